'use strict';
// The real program in a voice room of the stand-in voice server, with a second participant
// beside it (the voice library alone in Debian's Chromium): it joins, hears the other, mutes,
// deafens, leaves, and shows the server closing the room. The voice server is reached over wss,
// as the page's policy wants; both browsers accept its throw-away certificate by key hash.

const { test, before, after } = require('node:test');
const assert = require('node:assert/strict');
const crypto = require('node:crypto');
const fs = require('node:fs');
const h = require('./harness');
const { startVoiceServer } = require('../voice-server/launch');
const { makeLoopbackCertificate } = require('../voice-server/tls');
const { startParticipants, eventually, mark, since, is } = require('../voice-server/participants');

const secret = crypto.randomBytes(32).toString('hex');
const CHANNEL = { id: 'ch-sohbet', name: 'Sohbet Odası', server: 'Kovanta Topluluğu' };
let tls;
let voice;
let service;
let participants;
let app;
let page;
let ayse;

// Voice credentials of the service for one of its users, as the program gets them.
async function credentials(email, room) {
  const login = await service.call('POST', '/api/desktop/auth/login', { email, password: 'kovanta123' });
  const res = await fetch(`${service.origin}/api/livekit?room=${encodeURIComponent(room)}`, {
    headers: { authorization: `Bearer ${login.token}` },
  });
  return res.json();
}

async function joinAsAyse() {
  const guest = await participants.open();
  const c = await credentials('ayse@kovanta.test', CHANNEL.id);
  await guest.evaluate((u, t) => window.joinRoom(u, t), c.url, c.token);
  return guest;
}

// The program's view of the room, as the user sees it.
function stage() {
  return page.evaluate(() => {
    const texts = (s) => [...document.querySelectorAll(s)].map((e) => e.textContent);
    const pill = document.querySelector('.voice-stage .connection');
    const panel = document.getElementById('voice-panel');
    return {
      status: pill ? pill.textContent : null,
      people: texts('#voice-grid .voice-person b').sort(),
      nav: texts('.voice-nav-person span:last-child').sort(),
      error: texts('.voice-error span').join(''),
      panel: Boolean(panel) && !panel.classList.contains('hidden'),
    };
  });
}

async function openChannel() {
  await h.clickText(page, '#nav-content button', CHANNEL.name);
  await page.waitForFunction(() => {
    const pill = document.querySelector('.voice-stage .connection');
    return pill && pill.classList.contains('online');
  }, { timeout: 30000 });
}

// Peak amplitude of what the program's remote audio elements play, through WebAudio.
function programPeak(milliseconds) {
  return page.evaluate(async (ms) => {
    const elements = [...document.querySelectorAll('[data-kovanta-audio]')];
    if (elements.length === 0 || !elements[0].srcObject) return -1;
    const context = new AudioContext();
    await context.resume();
    const analyser = context.createAnalyser();
    analyser.fftSize = 2048;
    context.createMediaStreamSource(elements[0].srcObject).connect(analyser);
    const samples = new Float32Array(analyser.fftSize);
    let peak = 0;
    const until = performance.now() + ms;
    while (performance.now() < until) {
      analyser.getFloatTimeDomainData(samples);
      for (const s of samples) peak = Math.max(peak, Math.abs(s));
      await new Promise((r) => setTimeout(r, 20));
    }
    await context.close();
    return peak;
  }, milliseconds);
}

before(async () => {
  h.clearStoredSession();
  tls = makeLoopbackCertificate();
  voice = await startVoiceServer({ secret, cert: tls.cert, key: tls.key });
  service = await h.startService({ args: ['--voice-url', voice.url, '--voice-secret', secret] });
  participants = await startParticipants({ spki: tls.spki });
  app = await h.launch({
    env: {
      QTWEBENGINE_CHROMIUM_FLAGS: `--use-fake-device-for-media-stream --ignore-certificate-errors-spki-list=${tls.spki}`,
    },
  });
  page = await h.mainPage(app);
  await h.signIn(page);
  await h.shownView(page, 'app');
  await h.click(page, `.server[title="${CHANNEL.server}"]`);
});

after(async () => {
  if (app) await app.stop();
  if (participants) await participants.close();
  if (service) await service.stop();
  if (voice) await voice.stop();
  if (tls) fs.rmSync(tls.dir, { recursive: true, force: true });
  h.clearStoredSession();
});

test('the program joins the room where another participant waits, lists both and plays the other voice', async () => {
  ayse = await joinAsAyse();
  await openChannel();
  assert.deepEqual(await stage(), {
    status: 'Bağlandı',
    people: ['ayşe', 'demo (Sen)'],
    nav: ['ayşe', 'demo'],
    error: '',
    panel: true,
  });
  await eventually(ayse, 'Ayşe sees the program join', is('ParticipantConnected', 'u-demo', 'demo'));
  await eventually(ayse, "Ayşe hears the program's microphone", is('TrackSubscribed', 'u-demo', 'audio'));
  await h.waitFor('a remote audio element', () => page.evaluate(() => document.querySelectorAll('[data-kovanta-audio="true"]').length === 1));
  assert.ok((await programPeak(3000)) > 0.01, "Ayşe's voice plays in the program");
  // The program's echo canceller sees the other side's fake beep in what it plays and takes most
  // of its own identical beep for an echo: what leaves it is faint, though not silence.
  assert.ok((await ayse.evaluate(() => window.peakFrom('u-demo', 4000))) > 0.003, "the program's voice reaches Ayşe");
});

test('muting in the program is seen by the other side, and unmuting too', async () => {
  let from = await mark(ayse);
  await h.click(page, '#mic');
  await eventually(ayse, 'Ayşe sees the program muted', since(from, is('TrackMuted', 'u-demo')));
  assert.equal(await page.evaluate(() => document.getElementById('mic').classList.contains('off')), true);
  from = await mark(ayse);
  await h.click(page, '#mic');
  await eventually(ayse, 'Ayşe sees the program unmuted', since(from, is('TrackUnmuted', 'u-demo')));
});

test('deafening mutes the audio elements of the program, and undeafening restores them', async () => {
  const muted = () => page.evaluate(() => [...document.querySelectorAll('[data-kovanta-audio]')].map((e) => e.muted));
  await h.click(page, '#deafen');
  assert.deepEqual(await muted(), [true]);
  await h.click(page, '#deafen');
  assert.deepEqual(await muted(), [false]);
});

test('leaving is seen by the other side as the participant going', async () => {
  const from = await mark(ayse);
  await h.click(page, '#panel-leave');
  await eventually(ayse, 'Ayşe sees the program go', since(from, is('ParticipantDisconnected', 'u-demo')));
  // The program draws the stage once its own disconnect has finished.
  await h.waitFor('the stage ready again', async () => (await stage()).status === 'Hazır');
  assert.equal((await stage()).panel, false);
  assert.equal(await page.evaluate(() => document.querySelectorAll('[data-kovanta-audio]').length), 0);
});

test('the voice server stopping mid-call shows the server-closed text on the stage', async () => {
  await openChannel();
  await voice.stop();
  voice = null;
  await h.waitForText(page, '.voice-error span', 'Ses sunucusu bağlantıyı kapattı (3).');
  const after = await stage();
  assert.equal(after.panel, false);
  assert.equal(await page.evaluate(() => document.querySelectorAll('[data-kovanta-audio]').length), 0);
});
