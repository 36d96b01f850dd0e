'use strict';
// The voice stage and the voice panel as drawn from the page state: texts, states of the
// buttons, the cards, escaping, and the look the style sheet gives them.

const { test, before, after, beforeEach, afterEach } = require('node:test');
const assert = require('node:assert/strict');
const { startBrowser } = require('./voice_support');

const CHANNEL = { id: 'v1', name: 'Genel Ses', type: 'AUDIO' };

let session;
let page;

before(async () => { session = await startBrowser(); });
after(async () => { if (session) await session.close(); });

beforeEach(async () => {
  page = await session.open();
  await page.evaluate(() => {
    document.getElementById('app').classList.remove('hidden');
    for (const id of ['loading', 'auth']) document.getElementById(id)?.classList.add('hidden');
    // A room as the stand-in library builds it, with people the tests choose.
    window.fakeRoom = (people = []) => {
      const room = new window.LivekitClient.Room({});
      room.state = 'connected';
      for (const p of people) room.remoteParticipants.set(p.identity, new window.__voice.Participant(p.identity, p.name, p));
      state.room = room;
      return room;
    };
  });
});

afterEach(async () => {
  assert.deepEqual(session.errors.splice(0), []);
  await page.close();
});

function readStage() {
  const q = (sel) => document.querySelector(sel);
  const button = (sel) => { const b = q(sel); return `${b.className}${b.disabled ? ' disabled' : ''}|${b.textContent}`; };
  return {
    toolbar: [q('#channel-icon').innerHTML !== '', q('#channel-title').textContent],
    heading: [q('.voice-heading h2').textContent, q('.voice-title span').textContent],
    pill: `${q('.connection').className}|${q('.connection').textContent}`,
    notice: q('.voice-error') ? q('.voice-error').textContent : null,
    mic: button('#voice-mic'),
    deafen: button('#voice-deafen'),
    action: button('#voice-action'),
    grid: q('.voice-empty') ? q('.voice-empty').textContent : [...document.querySelectorAll('.voice-person')].map((c) =>
      `${c.classList.contains('speaking') ? '*' : ''}${c.querySelector('.voice-avatar').textContent}|${c.querySelector('b').textContent}|${c.querySelector('span').textContent}`),
  };
}
const stage = () => page.evaluate(readStage);
const draw = (status, error, setup) => page.evaluate((channel, s, e, prepare) => {
  if (prepare) (0, eval)(prepare)();
  if (s === undefined) renderVoice(channel);
  else renderVoice(channel, s, e);
}, CHANNEL, status, error, setup ? String(setup) : null);

const DRAWINGS = [
  { name: 'ready, no room', status: 'ready', error: '', expect: {
    heading: ['Genel Ses', 'Kanala katıl ve konuşmaya başla'], pill: 'connection|Hazır', notice: null,
    mic: 'round disabled|', deafen: 'round disabled|', action: 'voice-action|Sese katıl', grid: 'Kanal sessizİlk katılan sen ol.' } },
  { name: 'connecting without a phase', status: 'connecting', error: '', expect: {
    heading: ['Genel Ses', 'Kovanta ses ağı hazırlanıyor…'], pill: 'connection|Bağlanıyor', action: 'voice-action disabled|Bağlanıyor…' } },
  { name: 'connecting with the phase text', status: 'connecting', error: '', setup: () => { state.voicePhase = 'Mikrofon hazırlanıyor…'; },
    expect: { heading: ['Genel Ses', 'Mikrofon hazırlanıyor…'] } },
  { name: 'reconnecting: no colour, everything disabled', status: 'reconnecting', error: '', expect: {
    pill: 'connection|Yeniden bağlanıyor', mic: 'round disabled|', deafen: 'round disabled|', action: 'voice-action disabled|Yeniden bağlanıyor…' } },
  { name: 'error with its notice', status: 'error', error: 'Ses sunucusu bağlantıyı kapattı.', expect: {
    pill: 'connection failed|Bağlantı hatası', notice: 'Ses bağlantısı kurulamadıSes sunucusu bağlantıyı kapattı.',
    action: 'voice-action|Yeniden dene', heading: ['Genel Ses', 'Kanala katıl ve konuşmaya başla'] } },
  { name: 'connected, muted and deafened', status: 'connected', error: '', setup: () => { state.muted = true; state.deafened = true; fakeRoom(); },
    expect: { heading: ['Genel Ses', 'Şifreli ses bağlantısı etkin'], pill: 'connection online|Bağlandı', mic: 'round off|', deafen: 'round off|',
      action: 'voice-action leave|Aramadan ayrıl', grid: ['DK|Deniz Kaya (Sen)|Mikrofon kapalı'] } },
  { name: 'a status of its own shown as it is', status: 'waiting', error: '', expect: { pill: 'connection|waiting', action: 'voice-action|Sese katıl' } },
  { name: 'status and error left out: the stored ones', status: undefined, setup: () => { state.voiceStatus = 'error'; state.voiceError = 'eski hata'; },
    expect: { pill: 'connection failed|Bağlantı hatası', notice: 'Ses bağlantısı kurulamadıeski hata' } },
];

for (const row of DRAWINGS) {
  test(`stage: ${row.name}`, async () => {
    await draw(row.status, row.error, row.setup);
    const shown = await stage();
    assert.deepEqual(shown.toolbar, [true, 'Genel Ses']);
    for (const [key, value] of Object.entries(row.expect)) assert.deepEqual(shown[key], value, key);
  });
}

test('drawing records the channel, status and error, and stops the message polling', async () => {
  const recorded = await page.evaluate((channel) => {
    window.polls = 0;
    state.messageTimer = setInterval(() => { window.polls += 1; }, 5000);
    renderVoice(channel, 'error', 'x');
    return [state.channel.id, state.voiceChannel.id, state.voiceStatus, state.voiceError, state.messageTimer];
  }, CHANNEL);
  assert.deepEqual(recorded, ['v1', 'v1', 'error', 'x', null]);
  await page.evaluate(() => window.__KOVANTA_CLOCK__.run(20000));
  assert.equal(await page.evaluate(() => window.polls), 0);
});

test('cards: order, the own mark, speaking, microphones, names and identities, markup as text', async () => {
  await draw('connected', '', () => fakeRoom([
    { identity: 'ayse', name: 'Ayşe Nur Yılmaz', isSpeaking: true, isMicrophoneEnabled: true },
    { identity: 'bora-7', name: '' },
    { identity: '', name: '' },
    { identity: 'x', name: '<img src=x onerror=alert(1)> & "q"' },
  ]));
  assert.deepEqual((await stage()).grid, [
    'DK|Deniz Kaya (Sen)|Mikrofon kapalı',
    '*AN|Ayşe Nur Yılmaz|Mikrofon açık',
    'B|bora-7|Mikrofon kapalı',
    'K||Mikrofon kapalı',
    '<S|<img src=x onerror=alert(1)> & "q"|Mikrofon kapalı',
  ]);
  assert.equal(await page.evaluate(() => document.querySelectorAll('.voice-grid img').length), 0);
});

test('channel names and error texts enter as text', async () => {
  await page.evaluate(() => renderVoice({ id: 'v9', name: '<b>oda</b>', type: 'AUDIO' }, 'error', '<i>kötü</i> & son'));
  const shown = await page.evaluate(() => [document.querySelector('.voice-heading h2').textContent,
    document.querySelector('.voice-error span').textContent, document.querySelectorAll('.voice-heading h2 *, .voice-error span *').length,
    document.getElementById('channel-title').textContent]);
  assert.deepEqual(shown, ['<b>oda</b>', '<i>kötü</i> & son', 0, '<b>oda</b>']);
});

test('voicePeople: local first, then the remote ones in order; empty without a room', async () => {
  const people = await page.evaluate(() => {
    const none = voicePeople();
    fakeRoom([{ identity: 'b', name: 'B' }, { identity: 'a', name: 'A' }]);
    return [none, voicePeople().map((p) => p.identity)];
  });
  assert.deepEqual(people, [[], ['me', 'b', 'a']]);
});

test('the action button acts on the state it was drawn with', async () => {
  const calls = await page.evaluate((channel) => {
    const seen = [];
    fakeRoom();
    renderVoice(channel, 'connected', '');
    state.voiceStatus = 'error';
    state.room.disconnect = () => { seen.push('disconnect'); return Promise.resolve(); };
    document.getElementById('voice-action').click();
    renderVoice(channel, 'error', 'x');
    state.voiceJoining = true;
    document.getElementById('voice-action').click();
    seen.push(document.getElementById('toast').textContent);
    return seen;
  }, CHANNEL);
  assert.deepEqual(calls, ['disconnect', 'Ses bağlantısı zaten hazırlanıyor.']);
});

test('a refresh after a device error keeps the notice with the connected pill', async () => {
  page.host.script('desktop_livekit_token', { resolve: { url: 'wss://v', token: 't' } });
  await page.evaluate((channel) => { joinVoice(channel); }, CHANNEL);
  await page.waitForFunction(() => !state.voiceJoining, { polling: 'raf', timeout: 5000 });
  await page.evaluate(() => {
    const room = window.__voice.room();
    room.emit('mediaDevicesError', new Error('NotFoundError'));
    room.emit('participantConnected');
  });
  const shown = await stage();
  assert.equal(shown.pill, 'connection online|Bağlandı');
  assert.match(shown.notice, /^Ses bağlantısı kurulamadıKullanılabilir mikrofon bulunamadı/);
  assert.equal(shown.action, 'voice-action leave|Aramadan ayrıl');
});

test('voice panel: hidden without a room, else the channel over the server or Kovanta', async () => {
  const panel = () => page.evaluate(() => {
    const p = document.getElementById('voice-panel');
    return p.classList.contains('hidden') ? `hidden:${p.childElementCount}` : `${p.querySelector('b').textContent}|${p.querySelector('span').textContent}|${p.querySelector('#panel-leave').title}`;
  });
  await page.evaluate((channel) => renderVoice(channel, 'ready', ''), CHANNEL);
  assert.equal(await panel(), 'hidden:0');
  await page.evaluate((channel) => { fakeRoom(); state.server = { id: 's', name: '<Stüdyo>' }; renderVoice(channel, 'connecting', ''); }, CHANNEL);
  assert.equal(await panel(), 'Ses Bağlandı|Genel Ses / <Stüdyo>|Bağlantıyı kes');
  await page.evaluate(() => { state.server = null; renderVoicePanel(); });
  assert.equal(await panel(), 'Ses Bağlandı|Genel Ses / Kovanta|Bağlantıyı kes');
  await page.evaluate(() => { state.room = null; renderVoicePanel(); });
  assert.equal(await panel(), 'hidden:0');
});

test('navigation rows list the room under its own channel only', async () => {
  const rows = await page.evaluate((channel) => {
    state.server = { id: 's1', name: 'Stüdyo', channels: [channel, { id: 'v2', name: 'Başka', type: 'AUDIO' }] };
    fakeRoom([{ identity: 'ayse', name: 'Ayşe' }, { identity: 'id-only', name: '' }]);
    state.voiceChannel = channel;
    renderChannelNav();
    return [...document.querySelectorAll('#nav-content > *')].map((r) => (r.classList.contains('voice-nav-person')
      ? `${r.children[0].className}|${r.children[0].textContent}|${r.children[1].textContent}` : r.className.split(' ')[0]));
  }, CHANNEL);
  assert.deepEqual(rows, ['category', 'category', 'channel', 'avatar tiny|DK|Deniz Kaya', 'avatar tiny|A|Ayşe',
    'avatar tiny|I|id-only', 'channel', 'category']);
});

// The look, where it does not hang on the theme's variables.
test('look: stage rows, grid, cards, buttons and the panel', async () => {
  await page.setViewport({ width: 1440, height: 900 });
  await draw('connected', 'hata', () => {
    fakeRoom([{ identity: 'a', name: 'A', isSpeaking: true }]);
    state.muted = true;
  });
  const look = await page.evaluate(() => {
    const s = (sel) => getComputedStyle(document.querySelector(sel));
    const stageEl = s('.voice-stage');
    return {
      stage: [stageEl.display, stageEl.position, stageEl.overflow, stageEl.backgroundImage.startsWith('radial-gradient'), stageEl.backgroundColor],
      heading: [s('.voice-heading').display, s('.voice-heading').gap, s('.voice-heading').padding, s('.voice-heading h2').fontSize, s('.voice-heading h2').marginTop],
      icon: [s('.voice-title-icon').width, s('.voice-title-icon').borderTopLeftRadius],
      pill: [s('.connection').color, s('.connection').backgroundColor, s('.connection').borderTopLeftRadius, s('.connection').fontWeight],
      notice: [s('.voice-error').position, s('.voice-error').zIndex, s('.voice-error').top, s('.voice-error').color, s('.voice-error').backgroundColor],
      grid: [s('.voice-grid').gap, s('.voice-grid').padding, s('.voice-grid').overflowY],
      card: [s('.voice-person').minHeight, s('.voice-person').borderTopLeftRadius, s('.voice-person').backgroundColor, s('.voice-person.speaking').boxShadow, s('.voice-person.speaking').borderTopWidth],
      avatar: [s('.voice-avatar').width, s('.voice-avatar').fontSize, s('.voice-avatar').fontWeight],
      round: [s('#voice-mic').width, s('#voice-mic').borderTopLeftRadius, s('#voice-mic').color, s('#voice-mic').backgroundColor],
      deafen: [s('#voice-deafen').backgroundColor],
      action: [s('#voice-action').minWidth, s('#voice-action').height, s('#voice-action').backgroundColor],
      controls: [s('.voice-controls').justifyContent, s('.voice-controls').padding, s('.voice-controls').backgroundColor],
      panel: [s('#voice-panel').display, s('#voice-panel').bottom, s('#voice-panel').minHeight, s('#voice-panel').backgroundColor],
    };
  });
  assert.deepEqual(look, {
    stage: ['grid', 'relative', 'hidden', true, 'rgb(23, 24, 29)'],
    heading: ['flex', '13px', '18px 22px', '18px', '0px'],
    icon: ['42px', '13px'],
    pill: ['rgb(67, 209, 126)', 'rgba(35, 165, 90, 0.15)', '999px', '750'],
    notice: ['absolute', '2', '94px', 'rgb(255, 180, 183)', 'rgba(76, 25, 29, 0.96)'],
    grid: ['12px', '24px', 'auto'],
    card: ['210px', '14px', 'rgb(34, 35, 41)', 'rgba(35, 165, 90, 0.12) 0px 0px 0px 2px', '2px'],
    avatar: ['92px', '28px', '900'],
    round: ['44px', '50%', 'rgb(255, 119, 123)', 'rgba(237, 66, 69, 0.17)'],
    deafen: ['rgb(45, 47, 54)'],
    action: ['145px', '44px', 'rgb(169, 31, 38)'],
    controls: ['center', '16px 20px 20px', 'rgb(17, 18, 22)'],
    panel: ['flex', '54px', '58px', 'rgb(19, 20, 25)'],
  });
});

test('look: user panel buttons off and talking; disabled buttons wait', async () => {
  await draw('connecting', '');
  const look = await page.evaluate(() => {
    const mic = document.getElementById('mic');
    const deafen = document.getElementById('deafen');
    mic.classList.add('talking');
    deafen.classList.add('off');
    const s = (el) => getComputedStyle(el);
    return [s(mic).color, s(mic).backgroundColor, s(deafen).color, s(document.getElementById('voice-action')).opacity,
      s(document.getElementById('voice-action')).cursor];
  });
  assert.deepEqual(look, ['rgb(53, 196, 114)', 'rgba(35, 165, 90, 0.15)', 'rgb(255, 119, 123)', '0.65', 'wait']);
});
