'use strict';
// Voice rooms on the main page: joining step by step, the limits of each step, the room's events,
// the error texts, microphone, deafen, push-to-talk, leaving. The voice library is a scripted
// stand-in; the page's timers run on a clock the tests move.

const { test, before, after, beforeEach, afterEach } = require('node:test');
const assert = require('node:assert/strict');
const { startBrowser } = require('./voice_support');

const SERVER = {
  id: 's1', name: 'Stüdyo', channels: [
    { id: 't1', name: 'sohbet', type: 'TEXT' },
    { id: 'v1', name: 'Genel Ses', type: 'AUDIO' },
    { id: 'v2', name: 'Kamera', type: 'VIDEO' },
  ],
};
const CREDENTIALS = { url: 'wss://voice.kovanta.test', token: 'room-token' };
const TIMEOUT_TEXT = 'Ses bağlantısı zaman aşımına uğradı. Ağını kontrol edip yeniden dene.';

let session;
let page;

before(async () => { session = await startBrowser(); });
after(async () => { if (session) await session.close(); });

beforeEach(async () => {
  page = await session.open();
  await page.evaluate((server) => { state.server = server; }, SERVER);
  await page.evaluate(`window.readView = ${readView}`);
  page.host.clear();
  answerCredentials({ resolve: CREDENTIALS });
});

afterEach(async () => {
  assert.deepEqual(session.errors.splice(0), []);
  assert.deepEqual(await page.violations(), []);
  await page.close();
});

// The host's answer to the next credential requests; a held answer waits for gate.release().
function answerCredentials(options) {
  page.host.scripted = page.host.scripted.filter((s) => s.command !== 'desktop_livekit_token');
  return page.host.script('desktop_livekit_token', { times: 1000, ...options });
}

const tick = (ms = 0) => page.evaluate((n) => window.__KOVANTA_CLOCK__.run(n), ms);
// Lets the page's invokes come back from the host, then runs what they started.
const flush = async () => {
  await page.waitForFunction(() => !state.voiceJoining || Object.keys(window.__voice.held).length > 0 || window.__waitHost,
    { polling: 'raf', timeout: 5000 }).catch(() => {});
  await tick();
};
const run = async (fn, ...args) => {
  await page.evaluate(fn, ...args);
  await flush();
};
const join = (id = 'v1') => run((channelId) => {
  joinVoice(state.server.channels.find((c) => c.id === channelId));
}, id);
const voiceLog = () => page.evaluate(() => window.__voice.log.splice(0));
const VOICE_COMMANDS = ['desktop_livekit_token', 'desktop_logout'];
const invokes = () => page.host.calls.filter((c) => VOICE_COMMANDS.includes(c.command))
  .map((c) => `${c.command} ${JSON.stringify(c.args)}`);

// What the user sees of the room, read off the page.
function readView() {
  const text = (sel) => { const el = document.querySelector(sel); return el ? el.textContent : null; };
  const toastEl = document.getElementById('toast');
  const panel = document.getElementById('voice-panel');
  const action = document.getElementById('voice-action');
  return {
    title: text('#channel-title'),
    detail: text('.voice-title span'),
    pill: text('.connection'),
    error: text('.voice-error span'),
    action: action ? `${action.textContent}${action.disabled ? ' (disabled)' : ''}` : null,
    people: [...document.querySelectorAll('.voice-person b')].map((b) => b.textContent),
    empty: Boolean(document.querySelector('.voice-empty')),
    panel: panel.classList.contains('hidden') ? null : panel.textContent,
    toast: toastEl.classList.contains('hidden') ? null : `${toastEl.dataset.type}: ${toastEl.textContent}`,
    status: state.voiceStatus,
    joining: state.voiceJoining,
    room: Boolean(state.room),
  };
}
const view = () => page.evaluate(readView);

async function joined() {
  await join();
  await voiceLog();
  page.host.calls = [];
  await page.evaluate(() => { document.getElementById('toast').classList.add('hidden'); });
}

test('a join goes through its steps in order, each drawn on the stage', async () => {
  const gate = answerCredentials({ hold: true, resolve: CREDENTIALS });
  for (const name of ['prepareConnection', 'connect', 'startAudio', 'setMicrophoneEnabled']) {
    await page.evaluate((n) => { window.__voice.plan[n] = 'hold'; }, name);
  }
  await page.evaluate(() => { window.__waitHost = true; });
  await join();
  await gate.arrived;
  assert.deepEqual(await view(), {
    title: 'Genel Ses', detail: 'Oda yetkisi alınıyor…', pill: 'Bağlanıyor', error: null,
    action: 'Bağlanıyor… (disabled)', people: [], empty: true, panel: null, toast: null,
    status: 'connecting', joining: true, room: false,
  });
  assert.deepEqual(await invokes(), ['desktop_livekit_token {"channelId":"v1"}']);

  await page.evaluate(() => { window.__waitHost = false; });
  gate.release();
  await flush();
  const preparing = await view();
  assert.equal(preparing.detail, 'Güvenli ses bağlantısı kuruluyor…');
  assert.equal(preparing.room, true);
  assert.equal(preparing.empty, true, 'nothing redrawn since the room exists');
  assert.deepEqual(await voiceLog(), [
    'Room {"adaptiveStream":true,"dynacast":true,"disconnectOnPageLeave":false,"stopLocalTrackOnUnpublish":true}',
    'prepareConnection wss://voice.kovanta.test room-token',
  ]);

  await run(() => window.__voice.release('prepareConnection'));
  assert.deepEqual(await voiceLog(), ['connect wss://voice.kovanta.test room-token {"autoSubscribe":true}']);
  await run(() => window.__voice.release('connect'));
  const microphone = await view();
  assert.equal(microphone.detail, 'Mikrofon hazırlanıyor…');
  assert.equal(microphone.panel, 'Ses BağlandıGenel Ses / Stüdyo×');
  assert.deepEqual(microphone.people, ['Deniz Kaya (Sen)']);
  assert.deepEqual(await voiceLog(), ['startAudio']);

  await run(() => window.__voice.release('startAudio'));
  assert.deepEqual(await voiceLog(), [
    'setMicrophoneEnabled true {"echoCancellation":true,"noiseSuppression":true,"autoGainControl":true}',
  ]);
  await page.evaluate(() => { state.muted = true; document.getElementById('mic').classList.add('off'); });
  await run(() => window.__voice.release('setMicrophoneEnabled'));
  assert.deepEqual(await view(), {
    title: 'Genel Ses', detail: 'Şifreli ses bağlantısı etkin', pill: 'Bağlandı', error: null,
    action: 'Aramadan ayrıl', people: ['Deniz Kaya (Sen)'], empty: false, panel: 'Ses BağlandıGenel Ses / Stüdyo×',
    toast: 'info: Genel Ses kanalına bağlandın.', status: 'connected', joining: false, room: true,
  });
  const after = await page.evaluate(() => ({
    muted: state.muted, mic: document.getElementById('mic').className, phase: state.voicePhase,
    nav: [...document.querySelectorAll('.voice-nav-person')].map((r) => [r.children[0].textContent, r.children[1].textContent]),
  }));
  assert.deepEqual(after, { muted: false, mic: 'icon-button', phase: '', nav: [['DK', 'Deniz Kaya']] });
});

test('a library without prepareConnection connects straight away', async () => {
  await page.evaluate(() => { delete window.LivekitClient.Room.prototype.prepareConnection; });
  await join();
  assert.deepEqual((await voiceLog()).map((l) => l.split(' ')[0]), ['Room', 'connect', 'startAudio', 'setMicrophoneEnabled']);
  assert.equal((await view()).status, 'connected');
});

const LIMITS = [
  { step: 'credentials', hold: 'desktop_livekit_token', ms: 15000 },
  { step: 'preparation', hold: 'prepareConnection', ms: 10000 },
  { step: 'connection', hold: 'connect', ms: 20000 },
  { step: 'audio start', hold: 'startAudio', ms: 10000 },
  { step: 'microphone', hold: 'setMicrophoneEnabled', ms: 15000 },
];

for (const row of LIMITS) {
  test(`the ${row.step} step times out after ${row.ms} ms with the friendly text`, async () => {
    const gate = row.hold === 'desktop_livekit_token' ? answerCredentials({ hold: true, resolve: CREDENTIALS }) : null;
    if (gate) await page.evaluate(() => { window.__waitHost = true; });
    else await page.evaluate((name) => { window.__voice.plan[name] = 'hold'; }, row.hold);
    await join();
    if (gate) await gate.arrived;
    await tick(row.ms - 1);
    assert.equal((await view()).status, 'connecting', 'one millisecond before the limit');
    await tick(1);
    const shown = await view();
    assert.equal(shown.error, TIMEOUT_TEXT);
    assert.equal(shown.toast, `error: Ses bağlantısı: ${TIMEOUT_TEXT}`);
    assert.equal(shown.pill, 'Bağlantı hatası');
    assert.equal(shown.action, 'Yeniden dene');
    assert.deepEqual([shown.room, shown.joining, shown.panel], [false, false, null]);
    const log = await voiceLog();
    assert.equal(log.includes('disconnect'), row.hold !== 'desktop_livekit_token', 'a room that exists is disconnected');
    // The raced call finishing late changes nothing, and no timer is left behind.
    if (gate) gate.release();
    else await page.evaluate((name) => window.__voice.release(name), row.hold);
    await new Promise((resolve) => setTimeout(resolve, 100));
    await tick(5000);
    const later = await view();
    assert.deepEqual([later.error, later.status, later.room], [TIMEOUT_TEXT, 'error', false]);
    assert.equal(await page.evaluate(() => window.__KOVANTA_CLOCK__.pending().length), 0, 'no timer left');
  });
}

const FAILURES = [
  { name: 'credentials refused by the host', credentials: { reject: 'Kayıtlı oturum yok.' },
    text: 'Kayıtlı oturum yok.', disconnects: false },
  { name: 'the service\'s own error text', credentials: 'service',
    text: /./, disconnects: false },
  { name: 'a rejection without a value', setup: () => { window.__voice.plan.connect = { reject: undefined }; },
    text: 'Bilinmeyen hata', disconnects: true },
  { name: 'credentials without the fields', credentials: { resolve: null },
    text: /null/, disconnects: false },
  { name: 'the signal connection fails', setup: () => { window.__voice.plan.connect = { reject: new Error('could not establish signal connection: Failed to fetch') }; },
    text: 'Kovanta ses sinyal ağına ulaşılamadı. Bağlantını kontrol edip yeniden dene.', disconnects: true },
  { name: 'the microphone is refused, and disconnecting fails too', setup: () => {
    window.__voice.plan.setMicrophoneEnabled = { reject: new DOMException('Permission denied', 'NotAllowedError') };
    window.__voice.plan.disconnect = { reject: new Error('already closed') };
  }, text: /^Mikrofon izni verilmedi\./, disconnects: true },
  { name: 'the room constructor throws', setup: () => { window.LivekitClient.Room = function Broken() { throw new TypeError('broken room'); }; },
    text: 'broken room', disconnects: false },
];

for (const row of FAILURES) {
  test(`a failed join: ${row.name}`, async () => {
    if (row.credentials === 'service') page.host.scripted = [];
    else if (row.credentials) answerCredentials(row.credentials);
    if (row.setup) await page.evaluate(row.setup);
    await join();
    const shown = await view();
    if (row.text instanceof RegExp) assert.match(shown.error, row.text);
    else assert.equal(shown.error, row.text);
    assert.equal(shown.toast, `error: Ses bağlantısı: ${shown.error}`);
    assert.deepEqual([shown.status, shown.room, shown.joining, shown.panel], ['error', false, false, null]);
    assert.equal((await voiceLog()).includes('disconnect'), row.disconnects);
    assert.equal(await page.evaluate(() => state.intentionalDisconnect), row.disconnects);
  });
}

// A voice server is reached over a WebSocket only: any other address ends the join before a room
// is made, without waiting for a step's limit.
const SIGNAL_TEXT = 'Kovanta ses sinyal ağına ulaşılamadı. Bağlantını kontrol edip yeniden dene.';
const ADDRESSES = [
  { name: 'an empty url', url: '' },
  { name: 'an ftp url', url: 'ftp://x' },
  { name: 'an http url', url: 'http://voice.kovanta.test' },
  { name: 'an https url', url: 'https://voice.kovanta.test/rtc' },
  { name: 'a url that does not parse', url: 'wss://[::1' },
  { name: 'a url without a host', url: 'wss://' },
  { name: 'a url that is not text', url: 7880 },
  { name: 'no url', url: undefined },
  { name: 'a ws url', url: 'ws://127.0.0.1:7880', joins: true },
  { name: 'a wss url in capitals', url: 'WSS://VOICE.kovanta.test/rtc', joins: true },
];

for (const row of ADDRESSES) {
  test(`credentials with ${row.name} ${row.joins ? 'join' : 'fail at once, before a room is made'}`, async () => {
    answerCredentials({ resolve: { url: row.url, token: 'room-token' } });
    await join();
    const shown = await view();
    const rooms = await page.evaluate(() => window.__voice.rooms.length);
    if (row.joins) {
      assert.deepEqual([shown.status, shown.room, rooms], ['connected', true, 1]);
      return;
    }
    assert.deepEqual(
      [shown.status, shown.error, shown.toast, shown.pill, shown.action, shown.room, shown.joining, shown.panel],
      ['error', SIGNAL_TEXT, `error: Ses bağlantısı: ${SIGNAL_TEXT}`, 'Bağlantı hatası', 'Yeniden dene', false, false, null]);
    // Shown with the page's clock not moved: no step's limit was waited for.
    assert.equal(rooms, 0, 'no room made');
  });
}

test('without the library, or with an engine the library does not support, the stage says so', async () => {
  await page.evaluate(() => { window.__voice.supported = false; });
  await join();
  let shown = await view();
  assert.deepEqual([shown.error, shown.toast, shown.room, shown.joining],
    ["Bu Qt WebEngine sürümü WebRTC'yi desteklemiyor.", null, false, false]);
  await page.evaluate(() => { delete window.LivekitClient; });
  await join('v2');
  shown = await view();
  assert.deepEqual([shown.title, shown.error, shown.pill, shown.action, shown.toast],
    ['Kamera', 'Ses motoru yüklenemedi. Uygulamayı yeniden başlat.', 'Bağlantı hatası', 'Yeniden dene', null]);
  assert.deepEqual(await invokes(), []);
});

test('a second join while one runs is turned away and the first goes on', async () => {
  await page.evaluate(() => { window.__voice.plan.connect = 'hold'; });
  await join('v1');
  await join('v2');
  assert.equal((await view()).toast, 'info: Ses bağlantısı zaten hazırlanıyor.');
  assert.deepEqual(await invokes(), ['desktop_livekit_token {"channelId":"v1"}']);
  assert.equal((await view()).title, 'Genel Ses');
  await run(() => window.__voice.release('connect'));
  const shown = await view();
  assert.deepEqual([shown.title, shown.status, shown.toast], ['Genel Ses', 'connected', 'info: Genel Ses kanalına bağlandın.']);
  assert.equal(await page.evaluate(() => window.__voice.rooms.length), 1);
});

test('joining while in a room leaves it without a toast; the old room\'s events change nothing', async () => {
  await joined();
  await page.evaluate(() => { window.__voice.plan.connect = 'hold'; });
  await join('v2');
  assert.deepEqual((await voiceLog()).slice(0, 1), ['disconnect']);
  assert.equal((await view()).toast, null, 'no leave toast');
  await run(() => window.__voice.release('connect'));
  assert.equal((await view()).toast, 'info: Kamera kanalına bağlandın.');
  await run(() => {
    const [old] = window.__voice.rooms;
    old.remoteParticipants.set('x', new window.__voice.Participant('x', 'Eski'));
    old.emit('participantConnected');
    old.emit('reconnecting');
    old.emit('mediaDevicesError', new Error('NotFoundError'));
    old.emit('disconnected', 3);
  });
  const shown = await view();
  assert.deepEqual([shown.title, shown.status, shown.error, shown.people, shown.room],
    ['Kamera', 'connected', null, ['Deniz Kaya (Sen)'], true]);
  assert.equal(await page.evaluate(() => window.__voice.rooms.filter((r) => r.state === 'connected').length), 1);
});

test('the same channel again while in it starts a fresh join', async () => {
  await joined();
  await join('v1');
  assert.equal(await page.evaluate(() => window.__voice.rooms.map((r) => r.state).join()), 'disconnected,connected');
  assert.equal((await view()).toast, 'info: Genel Ses kanalına bağlandın.');
});

// Room events, current room, stage shown unless said otherwise.
const EVENTS = [
  { name: 'a participant arrives: the stage lists them', emit: (room) => {
    room.remoteParticipants.set('ayse', new window.__voice.Participant('ayse', 'Ayşe', { isSpeaking: true, isMicrophoneEnabled: true }));
    room.emit('participantConnected');
  }, expect: { people: ['Deniz Kaya (Sen)', 'Ayşe'], status: 'connected' } },
  { name: 'a participant leaves', emit: (room) => {
    room.remoteParticipants.set('ayse', new window.__voice.Participant('ayse', 'Ayşe'));
    room.emit('participantConnected');
    room.remoteParticipants.delete('ayse');
    room.emit('participantDisconnected');
  }, expect: { people: ['Deniz Kaya (Sen)'] } },
  { name: 'mutes and speaker changes redraw', emit: (room) => {
    room.localParticipant.isSpeaking = true;
    room.emit('activeSpeakersChanged', [room.localParticipant]);
    room.localParticipant.isMicrophoneEnabled = false;
    room.emit('trackMuted');
  }, expect: { speaking: ['Deniz Kaya (Sen)'], micLines: ['Mikrofon kapalı'] } },
  { name: 'reconnecting', emit: (room) => room.emit('reconnecting'),
    expect: { status: 'reconnecting', detail: 'Bağlantı yeniden kuruluyor…', pill: 'Yeniden bağlanıyor', action: 'Yeniden bağlanıyor… (disabled)' } },
  { name: 'reconnected keeps the phase text', emit: (room) => { room.emit('reconnecting'); room.emit('reconnected'); },
    expect: { status: 'connected', phase: 'Bağlantı yeniden kuruluyor…', pill: 'Bağlandı' } },
  { name: 'a device error keeps the room and shows no toast', emit: (room) => room.emit('mediaDevicesError', new Error('Requested device not found')),
    expect: { status: 'error', room: true, toast: null, people: ['Deniz Kaya (Sen)'], action: 'Yeniden dene',
      error: 'Kullanılabilir mikrofon bulunamadı. Bir mikrofon bağlayıp masaüstü ayarlarının Ses bölümünde ses girişini kontrol et.' } },
  { name: 'the server closes the room with a reason', emit: (room) => { room.state = 'disconnected'; room.emit('disconnected', 3); },
    expect: { status: 'error', room: false, panel: null, error: 'Ses sunucusu bağlantıyı kapattı (3).', audio: 0, toast: null } },
  { name: 'the server closes the room with reason 0', emit: (room) => room.emit('disconnected', 0),
    expect: { error: 'Ses sunucusu bağlantıyı kapattı.', room: false } },
  { name: 'the server closes the room without a reason', emit: (room) => room.emit('disconnected'),
    expect: { error: 'Ses sunucusu bağlantıyı kapattı.', room: false } },
  { name: 'a disconnect the page started shows no error', emit: (room) => { state.intentionalDisconnect = true; room.emit('disconnected', 1); },
    expect: { error: null, status: 'connected', room: false, panel: null, audio: 0 } },
  { name: 'an audio track plays through a marked element', emit: (room) => room.emit('trackSubscribed', window.__voice.track('audio')),
    expect: { audio: 1, audioMuted: [false] } },
  { name: 'a video track gets no element but redraws', emit: (room) => {
    room.remoteParticipants.set('b', new window.__voice.Participant('b', 'Bora'));
    room.emit('trackSubscribed', window.__voice.track('video'));
  }, expect: { audio: 0, people: ['Deniz Kaya (Sen)', 'Bora'] } },
  { name: 'an unsubscribed track takes its elements away, nothing else', emit: (room) => {
    const kept = window.__voice.track('audio');
    const gone = window.__voice.track('audio');
    room.emit('trackSubscribed', kept);
    room.emit('trackSubscribed', gone);
    room.remoteParticipants.set('c', new window.__voice.Participant('c', 'Can'));
    room.emit('trackUnsubscribed', gone);
  }, expect: { audio: 1, people: ['Deniz Kaya (Sen)'] } },
  { name: 'a track the library detached before reporting it still loses its element', emit: (room) => {
    const gone = window.__voice.track('audio');
    room.emit('trackSubscribed', gone);
    gone.detach();
    room.emit('trackUnsubscribed', gone);
  }, expect: { audio: 0 } },
];

async function readRoomView() {
  return page.evaluate(() => ({
    ...readView(),
    phase: state.voicePhase,
    speaking: [...document.querySelectorAll('.voice-person.speaking b')].map((b) => b.textContent),
    micLines: [...document.querySelectorAll('.voice-person span')].map((s) => s.textContent),
    audio: document.querySelectorAll('body > [data-kovanta-audio="true"]').length,
    audioMuted: [...document.querySelectorAll('[data-kovanta-audio]')].map((a) => a.muted),
  }));
}

for (const row of EVENTS) {
  test(`room event: ${row.name}`, async () => {
      await joined();
    await run(`(${row.emit})(window.__voice.room())`);
    const shown = await readRoomView();
    for (const [key, value] of Object.entries(row.expect)) assert.deepEqual(shown[key], value, key);
  });
}

test('room events while a text channel is shown: the chat stays, audio still plays, reconnecting takes over', async () => {
  await joined();
  await page.evaluate(() => {
    state.deafened = true;
    state.channel = state.server.channels[0];
    window.polls = 0;
    state.messageTimer = setInterval(() => { window.polls += 1; }, 5000);
    document.getElementById('content-body').innerHTML = '<div class="chat">sohbet</div>';
  });
  await run(() => {
    const room = window.__voice.room();
    room.remoteParticipants.set('ayse', new window.__voice.Participant('ayse', 'Ayşe'));
    room.emit('participantConnected');
    room.emit('trackSubscribed', window.__voice.track('audio'));
  });
  let shown = await readRoomView();
  assert.equal(await page.evaluate(() => document.getElementById('content-body').textContent), 'sohbet');
  assert.deepEqual(shown.audioMuted, [true], 'muted while deafened');
  await run(() => window.__voice.room().emit('reconnecting'));
  shown = await readRoomView();
  assert.deepEqual([shown.title, shown.status, shown.people], ['Genel Ses', 'reconnecting', ['Deniz Kaya (Sen)', 'Ayşe']]);
  await tick(10000);
  assert.deepEqual(await page.evaluate(() => [state.messageTimer, window.polls]), [null, 0], 'polling stopped');
});

test('roomEvent subscribes by the library\'s names and skips names it lacks', async () => {
  const result = await page.evaluate(() => {
    const seen = [];
    const room = { on: (name) => seen.push(name) };
    roomEvent(room, 'Reconnecting', () => {});
    roomEvent(room, 'NoSuchEvent', () => {});
    roomEvent(room, 'toString', () => {});
    const events = window.LivekitClient.RoomEvent;
    delete window.LivekitClient.RoomEvent;
    roomEvent(room, 'Reconnecting', () => {});
    window.LivekitClient.RoomEvent = events;
    return seen;
  });
  assert.deepEqual(result, ['reconnecting']);
});

test('withTimeout settles as the promise does, or with its message, and clears its timer', async () => {
  const result = await page.evaluate(async () => {
    const out = [];
    out.push(await withTimeout(Promise.resolve('ok'), 100, 'late'));
    out.push(await withTimeout(Promise.reject(new Error('no')), 100, 'late').catch((e) => e.message));
    out.push(window.__KOVANTA_CLOCK__.pending().length);
    const slow = withTimeout(new Promise(() => {}), 100, 'geç kaldı').catch((e) => `${e instanceof Error} ${e.message}`);
    await window.__KOVANTA_CLOCK__.run(100);
    out.push(await slow);
    return out;
  });
  assert.deepEqual(result, ['ok', 'no', 0, 'true geç kaldı']);
});

const PERMISSION = 'Mikrofon izni verilmedi. Masaüstü ayarlarının Gizlilik bölümünde Kovanta ve masaüstü uygulamalarına mikrofon erişimini aç, Ses bölümünde ses girişini kontrol et.';
const NO_DEVICE = 'Kullanılabilir mikrofon bulunamadı. Bir mikrofon bağlayıp masaüstü ayarlarının Ses bölümünde ses girişini kontrol et.';
const SIGNAL = 'Kovanta ses sinyal ağına ulaşılamadı. Bağlantını kontrol edip yeniden dene.';
const MEDIA = 'Ses medya yolu kurulamadı. Güvenlik duvarı veya kurumsal ağ WebRTC bağlantısını engelliyor olabilir.';
const ERRORS = [
  ['Permission denied', 'Error', PERMISSION],
  ['NotAllowedError: blocked', 'Error', PERMISSION],
  ['Mikrofon için izin yok', 'Error', PERMISSION],
  ['permission denied while the websocket timed out', 'Error', PERMISSION],
  ['NotFoundError', 'Error', NO_DEVICE],
  ['Requested device not found', 'Error', NO_DEVICE],
  ['WebSocket closed', 'Error', SIGNAL],
  ['could not establish signal connection', 'Error', SIGNAL],
  ['request timeout', 'Error', TIMEOUT_TEXT],
  ['Ses odası yetkisi alınırken zaman aşımı oluştu.', 'Error', TIMEOUT_TEXT],
  ['ZAMAN AŞIMI', 'Error', TIMEOUT_TEXT],
  ['ice failed', 'Error', MEDIA],
  ['peer connection closed', 'Error', MEDIA],
  ['no audio device', 'Error', MEDIA],
  ['voice service down', 'Error', MEDIA],
  ['ICE FAILED', 'Error', 'ICE FAILED'],
  ['TIMEOUT', 'Error', 'TIMEOUT'],
  ['PERMISSION', 'Error', 'PERMISSION'],
  ['İZİN', 'Error', PERMISSION],
  ['Oturum geçersiz', 'string', 'Oturum geçersiz'],
  ['<b>Sunucu</b> hatası', 'string', '<b>Sunucu</b> hatası'],
  ['', 'Error', 'Error'],
  ['', 'string', 'Bilinmeyen hata'],
  [null, 'null', 'Bilinmeyen hata'],
  [null, 'undefined', 'Bilinmeyen hata'],
  [42, 'number', '42'],
  [null, 'message-number', '[object Object]'],
  [null, 'bare-object', 'Bilinmeyen hata'],
];

test('friendlyVoiceError: the first matching rule, on the Turkish lower-cased message', async () => {
  const results = await page.evaluate((rows) => rows.map(([message, kind]) => {
    const error = {
      Error: () => new Error(message), string: () => message, null: () => null, undefined: () => undefined,
      number: () => message, 'message-number': () => ({ message: 5 }), 'bare-object': () => Object.create(null),
    }[kind]();
    return friendlyVoiceError(error);
  }), ERRORS);
  ERRORS.forEach(([message, kind, expected], i) => assert.equal(results[i], expected, `${kind} ${JSON.stringify(message)}`));
});

test('toggleMic mutes and unmutes both buttons; a failure changes nothing', async () => {
  await run(() => toggleMic());
  assert.equal((await view()).toast, 'info: Önce bir ses kanalına katıl.');
  await joined();
  const micState = () => page.evaluate(() => [state.muted, document.getElementById('mic').classList.contains('off'),
    document.getElementById('voice-mic').classList.contains('off')]);
  await run(() => document.getElementById('mic').click());
  assert.deepEqual(await voiceLog(), ['setMicrophoneEnabled false']);
  assert.deepEqual(await micState(), [true, true, true]);
  await run(() => document.getElementById('voice-mic').click());
  assert.deepEqual(await voiceLog(), ['setMicrophoneEnabled true']);
  assert.deepEqual(await micState(), [false, false, false]);
  await page.evaluate(() => { window.__voice.plan.setMicrophoneEnabled = { reject: new Error('NotAllowedError') }; });
  await run(() => toggleMic());
  assert.deepEqual(await micState(), [false, false, false]);
  assert.equal((await view()).toast, `error: ${PERMISSION}`);
});

test('toggleMic on a text channel leaves the chat; on Home it draws the stage', async () => {
  await joined();
  await page.evaluate(() => { state.channel = state.server.channels[0]; document.getElementById('content-body').innerHTML = 'chat'; });
  await run(() => toggleMic());
  assert.equal(await page.evaluate(() => document.getElementById('content-body').textContent), 'chat');
  await page.evaluate(() => { state.channel = null; state.server = null; document.getElementById('content-body').innerHTML = 'home'; });
  await run(() => toggleMic());
  const shown = await page.evaluate(() => [document.querySelector('.voice-stage') !== null, state.channel.id,
    document.getElementById('voice-panel').textContent]);
  assert.deepEqual(shown, [true, 'v1', 'Ses BağlandıGenel Ses / Kovanta×']);
});

test('deafen mutes existing and later audio, and undeafen brings them back', async () => {
  await run(() => toggleDeafen());
  assert.equal(await page.evaluate(() => [state.deafened, document.getElementById('toast').textContent].join()), 'false,Önce bir ses kanalına katıl.');
  await joined();
  await run(() => window.__voice.room().emit('trackSubscribed', window.__voice.track('audio')));
  await run(() => document.getElementById('deafen').click());
  await run(() => window.__voice.room().emit('trackSubscribed', window.__voice.track('audio')));
  const read = () => page.evaluate(() => ({
    muted: [...document.querySelectorAll('[data-kovanta-audio]')].map((a) => a.muted),
    buttons: [document.getElementById('deafen').classList.contains('off'), document.getElementById('voice-deafen').classList.contains('off')],
    mic: state.muted,
  }));
  assert.deepEqual(await read(), { muted: [true, true], buttons: [true, true], mic: false });
  await run(() => document.getElementById('voice-deafen').click());
  assert.deepEqual(await read(), { muted: [false, false], buttons: [false, false], mic: false });
  assert.deepEqual(await voiceLog(), [], 'the microphone is not touched');
});

test('push-to-talk opens and closes the microphone of a room, only while not muted', async () => {
  const ptt = async (on) => { await page.hostEvent('ptt-state', on); await flush(); };
  const talking = () => page.evaluate(() => document.getElementById('mic').classList.contains('talking'));
  assert.equal(await page.hostListeners('ptt-state'), 1);
  await page.evaluate(() => listenPushToTalk());
  await tick();
  assert.equal(await page.hostListeners('ptt-state'), 1, 'registered once');

  await ptt(true);
  assert.deepEqual([await voiceLog(), await talking()], [[], false], 'no room: ignored');

  await page.evaluate(() => { window.__voice.plan.connect = 'hold'; });
  await join();
  await voiceLog();
  await ptt(true);
  assert.deepEqual([await voiceLog(), await talking()], [['setMicrophoneEnabled true'], true], 'also while connecting');
  await ptt(false);
  assert.deepEqual([await voiceLog(), await talking()], [['setMicrophoneEnabled false'], false]);
  await run(() => window.__voice.release('connect'));
  await voiceLog();

  await ptt(true);
  await ptt(false);
  await voiceLog();
  assert.deepEqual(await page.evaluate(() => [state.muted, document.getElementById('mic').className]), [false, 'icon-button']);

  await run(() => toggleMic());
  await voiceLog();
  await ptt(true);
  assert.deepEqual([await voiceLog(), await talking()], [[], false], 'muted: ignored');
  await run(() => toggleMic());
  await voiceLog();

  await ptt(true);
  await page.evaluate(() => { window.__voice.plan.setMicrophoneEnabled = { reject: new Error('boom') }; });
  await ptt(false);
  assert.equal(await talking(), true, 'a failed call leaves the class');
  assert.equal(await page.evaluate(() => document.getElementById('toast').classList.contains('hidden') ||
    !document.getElementById('toast').textContent.includes('boom')), true);
});

test('leaving: room gone, audio removed, panel hidden, stage ready, toast; mute and deafen kept', async () => {
  await joined();
  await run(() => { window.__voice.room().emit('trackSubscribed', window.__voice.track('audio')); toggleDeafen(); });
  await run(() => toggleMic());
  await voiceLog();
  await run(() => document.getElementById('panel-leave').click());
  assert.deepEqual(await voiceLog(), ['disconnect']);
  const shown = await readRoomView();
  assert.deepEqual([shown.status, shown.pill, shown.action, shown.empty, shown.panel, shown.audio, shown.room, shown.toast],
    ['ready', 'Hazır', 'Sese katıl', true, null, 0, false, 'info: Ses kanalından ayrıldın.']);
  assert.deepEqual(await page.evaluate(() => [state.muted, state.deafened, state.voiceChannel.id, state.intentionalDisconnect]),
    [true, true, 'v1', true]);
  assert.equal(await page.evaluate(() => document.querySelectorAll('.voice-nav-person').length), 0);

  // The next completed join opens the microphone again and keeps deafen.
  await join();
  assert.deepEqual(await page.evaluate(() => [state.muted, state.deafened, document.getElementById('mic').classList.contains('off'),
    document.getElementById('voice-deafen').classList.contains('off')]), [false, true, false, true]);
});

test('leaving while another view is shown does not draw the stage; a failing disconnect is ignored', async () => {
  await joined();
  await page.evaluate(() => {
    window.__voice.plan.disconnect = { reject: new Error('gone') };
    state.channel = state.server.channels[0];
    document.getElementById('content-body').innerHTML = 'chat';
  });
  await run(() => leaveVoice(false));
  assert.deepEqual(await page.evaluate(() => [document.getElementById('content-body').textContent, state.room, state.voiceStatus,
    document.getElementById('toast').classList.contains('hidden'), document.getElementById('voice-panel').classList.contains('hidden')]),
  ['chat', null, 'connected', true, true]);
});

// ---- joins that cross other actions ------------------------------------------------------

// Counts the joins under way and records every toast, so that a test can wait for an overtaken
// join to have run to its end and see what it showed on the way.
function watchJoins() {
  return page.evaluate(() => {
    const join = joinVoice;
    const show = toast;
    window.__joins = 0;
    window.__toasts = [];
    window.joinVoice = async (...args) => {
      window.__joins += 1;
      try {
        return await join(...args);
      } finally {
        window.__joins -= 1;
      }
    };
    window.toast = (message, type = 'info') => {
      window.__toasts.push(`${type}: ${message}`);
      show(message, type);
    };
  });
}
const joinsEnded = async () => {
  await page.waitForFunction(() => window.__joins === 0, { polling: 'raf', timeout: 5000 });
  await tick();
};
const toasts = () => page.evaluate(() => window.__toasts.splice(0));

// The steps of a join, in order, as the stand-in names its calls; the first is the host's.
const JOIN_STEPS = ['credentials', 'prepareConnection', 'connect', 'startAudio', 'setMicrophoneEnabled'];

// Holds the first join at `step`; later joins go through.
async function holdJoinAt(step) {
  if (step === 'credentials') {
    page.host.scripted = page.host.scripted.filter((s) => s.command !== 'desktop_livekit_token');
    const gate = page.host.script('desktop_livekit_token', { hold: true, resolve: CREDENTIALS });
    page.host.script('desktop_livekit_token', { times: 1000, resolve: CREDENTIALS });
    await page.evaluate(() => { window.__waitHost = true; });
    return { arrived: () => gate.arrived, release: () => gate.release() };
  }
  await page.evaluate((name) => { window.__voice.plan[name] = 'hold'; }, step);
  return {
    arrived: () => page.waitForFunction((name) => name in window.__voice.held, { timeout: 5000 }, step),
    release: () => page.evaluate((name) => window.__voice.release(name), step),
  };
}

const leave = () => run(() => {
  const button = document.getElementById('panel-leave');
  if (button) button.click();
  else leaveVoice();
});
const signOut = async () => {
  await page.evaluate(() => {
    openSettings();
    document.querySelector('.logout-button').click();
  });
  await page.waitForSelector('#auth:not(.hidden)', { timeout: 5000 });
};

const OVERTAKERS = [
  { name: 'a leave', act: leave, expect: {
    view: { title: 'Genel Ses', status: 'ready', pill: 'Hazır', action: 'Sese katıl', room: false, joining: false, panel: null },
    toasts: ['info: Ses kanalından ayrıldın.'], rooms: 0,
  } },
  { name: 'signing out', act: signOut, expect: {
    view: { room: false, joining: false, panel: null }, auth: true, toasts: [], rooms: 0,
  } },
  { name: 'a second join after a leave', act: async () => {
    await leave();
    await page.evaluate(() => { window.__voice.plan = {}; window.__waitHost = false; });
    await join('v2');
  }, expect: {
    view: { title: 'Kamera', status: 'connected', pill: 'Bağlandı', room: true, joining: false, panel: 'Ses BağlandıKamera / Stüdyo×' },
    toasts: ['info: Ses kanalından ayrıldın.', 'info: Kamera kanalına bağlandın.'], rooms: 1,
  } },
];

for (const step of JOIN_STEPS) {
  for (const row of OVERTAKERS) {
    test(`a join held at ${step} and overtaken by ${row.name} stops there and shows nothing of its own`, async () => {
      await watchJoins();
      const held = await holdJoinAt(step);
      await join('v1');
      await held.arrived();
      await row.act();
      await held.release();
      await joinsEnded();

      const shown = await view();
      for (const [key, value] of Object.entries(row.expect.view)) assert.deepEqual(shown[key], value, key);
      assert.equal(await page.evaluate(() => !document.getElementById('auth').classList.contains('hidden')),
        Boolean(row.expect.auth), 'sign-in view');
      assert.deepEqual(await toasts(), row.expect.toasts);
      const rooms = await page.evaluate(() => window.__voice.rooms.map((r) => ({ state: r.state, calls: r.calls })));
      const made = step === 'credentials' ? 0 : 1;
      assert.equal(rooms.length, made + row.expect.rooms, 'rooms made');
      if (made) {
        // The overtaken room went as far as the held step, then was only disconnected.
        const [first] = rooms;
        const reached = JOIN_STEPS.slice(1, JOIN_STEPS.indexOf(step) + 1).map((name) =>
          (name === 'setMicrophoneEnabled' ? 'setMicrophoneEnabled true' : name));
        assert.deepEqual(first.calls.slice(0, reached.length), reached);
        assert.ok(first.calls.length > reached.length, 'disconnected');
        assert.deepEqual([...new Set(first.calls.slice(reached.length))], ['disconnect']);
        assert.equal(first.state, 'disconnected');
      }
      assert.equal(await page.evaluate((later) => state.room === (later ? window.__voice.room() : null), row.expect.rooms), true,
        'the room in the state is the overtaking join\'s, if any');
      assert.equal(await page.evaluate(() => window.__voice.rooms.filter((r) => r.state === 'connected').length), row.expect.rooms);
    });
  }
}

test('events of an overtaken join\'s room change nothing, a subscribed track included', async () => {
  const held = await holdJoinAt('connect');
  await join('v1');
  await held.arrived();
  await leave();
  await page.evaluate(() => { window.__voice.plan = {}; });
  await join('v2');
  // The overtaken join stays held at its step, so the flush of join() does not wait for this one.
  await page.waitForFunction(() => !state.voiceJoining, { polling: 'raf', timeout: 10000 });
  await tick();
  await run(() => {
    const [old] = window.__voice.rooms;
    old.remoteParticipants.set('x', new window.__voice.Participant('x', 'Eski'));
    old.emit('trackSubscribed', window.__voice.track('audio'));
    old.emit('participantConnected');
    old.emit('reconnecting');
  });
  const shown = await readRoomView();
  assert.deepEqual([shown.title, shown.status, shown.people, shown.audio], ['Kamera', 'connected', ['Deniz Kaya (Sen)'], 0]);
});

test('a join whose room the server closes during a step ends on the disconnect text, without success', async () => {
  await watchJoins();
  const held = await holdJoinAt('startAudio');
  await join('v1');
  await held.arrived();
  await page.evaluate(() => window.__voice.room().emit('disconnected', 3));
  await held.release();
  await joinsEnded();
  const shown = await view();
  assert.deepEqual([shown.status, shown.error, shown.room, shown.joining, shown.panel],
    ['error', 'Ses sunucusu bağlantıyı kapattı (3).', false, false, null]);
  assert.deepEqual(await toasts(), []);
  assert.deepEqual(await page.evaluate(() => window.__voice.room().calls), ['prepareConnection', 'connect', 'startAudio']);
});

// Microphone and deafen while a join runs are turned away: the stage keeps showing the join,
// and the join opens the microphone as it always does.
const TOGGLES = [
  { name: 'the microphone', button: '#mic' },
  { name: 'deafen', button: '#deafen' },
];
const TOGGLE_STEPS = ['credentials', 'connect', 'setMicrophoneEnabled'];

for (const row of TOGGLES) {
  for (const step of TOGGLE_STEPS) {
    test(`${row.name} pressed while the join waits for ${step} is turned away`, async () => {
      await watchJoins();
      const held = await holdJoinAt(step);
      await join('v1');
      await held.arrived();
      if (step !== 'credentials') {
        await page.evaluate(() => window.__voice.room().emit('mediaDevicesError', new Error('Requested device not found')));
      }
      const before = await view();
      await run((selector) => document.querySelector(selector).click(), row.button);
      const during = await view();
      assert.deepEqual({ ...during, toast: null }, { ...before, toast: null }, 'the stage and panel as they were');
      assert.equal(during.toast, 'info: Ses bağlantısı zaten hazırlanıyor.');
      const buttons = () => page.evaluate(() => ({
        muted: state.muted, deafened: state.deafened,
        off: ['mic', 'deafen', 'voice-mic', 'voice-deafen'].filter((id) => document.getElementById(id).classList.contains('off')),
        calls: window.__voice.rooms.flatMap((r) => r.calls).filter((c) => c.startsWith('setMicrophoneEnabled')),
        disabled: ['voice-mic', 'voice-deafen'].filter((id) => document.getElementById(id).disabled),
      }));
      const pressed = await buttons();
      assert.deepEqual(pressed, {
        muted: false, deafened: false, off: [], calls: step === 'setMicrophoneEnabled' ? ['setMicrophoneEnabled true'] : [],
        disabled: ['voice-mic', 'voice-deafen'],
      });

      await page.evaluate(() => { window.__waitHost = false; });
      await held.release();
      await joinsEnded();
      const after = await view();
      assert.deepEqual([after.status, after.room, after.toast], ['connected', true, 'info: Genel Ses kanalına bağlandın.']);
      assert.deepEqual({ ...(await buttons()), disabled: [] }, { muted: false, deafened: false, off: [],
        calls: ['setMicrophoneEnabled true'], disabled: [] });
    });
  }
}

test('a microphone toggle that comes back after a leave changes nothing', async () => {
  await joined();
  await page.evaluate(() => { window.__voice.plan.setMicrophoneEnabled = 'hold'; });
  await page.evaluate(() => { toggleMic(); });
  await page.waitForFunction(() => 'setMicrophoneEnabled' in window.__voice.held);
  await leave();
  await run(() => window.__voice.release('setMicrophoneEnabled'));
  const shown = await view();
  assert.deepEqual([shown.status, shown.pill, shown.action, shown.room, shown.toast],
    ['ready', 'Hazır', 'Sese katıl', false, 'info: Ses kanalından ayrıldın.']);
  assert.deepEqual(await page.evaluate(() => [state.muted, document.getElementById('mic').className]), [false, 'icon-button']);
});

// The push-to-talk mark belongs to the room it was made in and to an open microphone.
const ptt = async (on) => { await page.hostEvent('ptt-state', on); await flush(); };
const talking = () => page.evaluate(() => document.getElementById('mic').classList.contains('talking'));
const MARKS = [
  { name: 'a leave', end: () => leave() },
  { name: 'signing out', end: () => signOut() },
  { name: 'the server closing the room', end: () => run(() => window.__voice.room().emit('disconnected', 3)) },
  { name: 'a mute', end: () => run(() => toggleMic()) },
  { name: 'a join into another room', end: () => join('v2') },
];

for (const row of MARKS) {
  test(`the push-to-talk mark goes with ${row.name}`, async () => {
    await joined();
    await ptt(true);
    assert.equal(await talking(), true);
    await row.end();
    assert.equal(await talking(), false);
  });
}

test('the push-to-talk mark goes when a join that had it fails', async () => {
  await page.evaluate(() => { window.__voice.plan.connect = 'hold'; });
  await join();
  await ptt(true);
  assert.equal(await talking(), true);
  await run(() => window.__voice.fail('connect', new Error('could not establish signal connection')));
  assert.deepEqual([(await view()).status, await talking()], ['error', false]);
});

test('a press that comes back after its room has gone marks nothing', async () => {
  await joined();
  await page.evaluate(() => { window.__voice.plan.setMicrophoneEnabled = 'hold'; });
  await page.hostEvent('ptt-state', true);
  await page.waitForFunction(() => 'setMicrophoneEnabled' in window.__voice.held);
  await leave();
  await run(() => window.__voice.release('setMicrophoneEnabled'));
  assert.equal(await talking(), false);
});

test('a participant during the microphone step is already drawn connected', async () => {
  await page.evaluate(() => { window.__voice.plan.setMicrophoneEnabled = 'hold'; });
  await join();
  await run(() => {
    const room = window.__voice.room();
    room.remoteParticipants.set('ayse', new window.__voice.Participant('ayse', 'Ayşe'));
    room.emit('participantConnected');
  });
  const shown = await view();
  assert.deepEqual([shown.pill, shown.people, shown.joining], ['Bağlandı', ['Deniz Kaya (Sen)', 'Ayşe'], true]);
});

test('signing out while in a room leaves it without the leave toast before the host signs out', async () => {
  await joined();
  await page.evaluate(() => {
    window.__voice.plan.disconnect = 'hold';
    openSettings();
    document.querySelector('.logout-button').click();
  });
  await tick();
  assert.deepEqual(await invokes(), [], 'the host waits for the room');
  assert.deepEqual(await voiceLog(), ['disconnect']);
  await page.evaluate(() => window.__voice.release('disconnect'));
  await page.waitForSelector('#auth:not(.hidden)', { timeout: 5000 });
  assert.deepEqual(await invokes(), ['desktop_logout {}']);
  const shown = await view();
  assert.deepEqual([shown.room, shown.panel, shown.toast], [false, null, null]);
});

// ---- a disconnect that never settles ----------------------------------------------------------

// Every disconnect the page starts is given this long; then the room is dropped whatever the
// library does, and whatever waited for it goes on.
const DISCONNECT_LIMIT = 5000;
const disconnectAsked = (count = 1) => page.waitForFunction((n) =>
  window.__voice.rooms.flatMap((r) => r.calls).filter((c) => c === 'disconnect').length >= n,
{ polling: 'raf', timeout: 5000 }, count);

const STALLS = [
  { name: 'a join that fails', act: async () => {
    await page.evaluate(() => {
      window.__voice.plan.connect = { reject: new Error('could not establish signal connection: Failed to fetch') };
      joinVoice(state.server.channels.find((c) => c.id === 'v1'));
    });
    await disconnectAsked();
  }, during: { pill: 'Bağlanıyor', joining: true }, expect: {
    view: { title: 'Genel Ses', status: 'error', error: SIGNAL_TEXT, pill: 'Bağlantı hatası', action: 'Yeniden dene', room: false, joining: false, panel: null },
    toasts: [`error: Ses bağlantısı: ${SIGNAL_TEXT}`],
  } },
  { name: 'a leave', joined: true, act: async () => {
    await page.evaluate(() => document.getElementById('panel-leave').click());
    await disconnectAsked();
  }, expect: {
    view: { title: 'Genel Ses', status: 'ready', pill: 'Hazır', action: 'Sese katıl', room: false, joining: false, panel: null },
    toasts: ['info: Ses kanalından ayrıldın.'],
  } },
  { name: 'a join into another room', joined: true, act: async () => {
    await page.evaluate(() => { joinVoice(state.server.channels.find((c) => c.id === 'v2')); });
    await disconnectAsked();
  }, during: { joining: true }, expect: {
    view: { title: 'Kamera', status: 'connected', pill: 'Bağlandı', room: true, joining: false, panel: 'Ses BağlandıKamera / Stüdyo×' },
    toasts: ['info: Kamera kanalına bağlandın.'],
  } },
  { name: 'a leave while the join waits to connect', act: async () => {
    await page.evaluate(() => {
      window.__voice.plan.connect = 'hold';
      joinVoice(state.server.channels.find((c) => c.id === 'v1'));
    });
    await page.waitForFunction(() => 'connect' in window.__voice.held, { polling: 'raf', timeout: 5000 });
    // The panel with its leave button comes with the connected room.
    await page.evaluate(() => { leaveVoice(); });
    await disconnectAsked();
  }, expect: {
    view: { title: 'Genel Ses', status: 'ready', pill: 'Hazır', action: 'Sese katıl', room: false, joining: false, panel: null },
    toasts: ['info: Ses kanalından ayrıldın.'],
  } },
  { name: 'a leave while a failed join disconnects', act: async () => {
    await page.evaluate(() => {
      window.__voice.plan.connect = { reject: new Error('could not establish signal connection: Failed to fetch') };
      joinVoice(state.server.channels.find((c) => c.id === 'v1'));
    });
    await disconnectAsked();
    await page.evaluate(() => { leaveVoice(); });
    await disconnectAsked(2);
  }, expect: {
    view: { title: 'Genel Ses', status: 'ready', pill: 'Hazır', action: 'Sese katıl', room: false, joining: false, panel: null },
    toasts: ['info: Ses kanalından ayrıldın.'],
  } },
  { name: 'signing out', joined: true, act: async () => {
    await page.evaluate(() => {
      openSettings();
      document.querySelector('.logout-button').click();
    });
    await disconnectAsked();
  }, expect: { view: { room: false, joining: false, panel: null }, toasts: [], auth: true } },
];

for (const row of STALLS) {
  test(`a disconnect that never settles holds up ${row.name} only for its limit; a join after it works`, async () => {
    if (row.joined) await joined();
    await watchJoins();
    await page.evaluate(() => { window.__voice.plan.disconnect = 'stall'; });
    await row.act();
    page.host.calls = [];
    await tick(DISCONNECT_LIMIT - 1);
    const during = await view();
    for (const [key, value] of Object.entries(row.during || {})) assert.deepEqual(during[key], value, `${key} before the limit`);
    assert.deepEqual(await invokes(), [], 'nothing asked of the host meanwhile');

    await tick(1);
    await joinsEnded();
    if (row.expect.auth) await page.waitForSelector('#auth:not(.hidden)', { timeout: 5000 });
    const shown = await view();
    for (const [key, value] of Object.entries(row.expect.view)) assert.deepEqual(shown[key], value, key);
    assert.deepEqual(await toasts(), row.expect.toasts);
    assert.equal(await page.evaluate(() => state.room === null || (state.room === window.__voice.room() &&
      state.room.state === 'connected')), true, 'no room but the latest join\'s');
    if (row.expect.auth) {
      assert.deepEqual(await invokes(), ['desktop_logout {}']);
      return;
    }

    // The stalled room is gone from the page: a join after it makes its own and connects.
    page.host.calls = [];
    await page.evaluate(() => { window.__voice.plan = {}; });
    await join('v1');
    await joinsEnded();
    const again = await view();
    assert.deepEqual([again.title, again.status, again.room, again.joining], ['Genel Ses', 'connected', true, false]);
    assert.equal(await page.evaluate(() => state.room === window.__voice.room()), true);
  });
}
