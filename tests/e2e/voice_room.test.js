'use strict';
// The real program in a voice room of the stand-in voice server, with a second participant
// beside it (the voice library alone in Debian's Chromium): it joins, hears the other, mutes,
// deafens, leaves, and shows the server closing the room. The voice server is reached over wss,
// as the page's policy wants; both browsers accept its throw-away certificate by key hash.

const { test, before, after } = require('node:test');
const assert = require('node:assert/strict');
const h = require('./harness');
const { startProgramInVoiceServer } = require('../voice-server/program');
const { eventually, mark, since, is } = require('../voice-server/participants');

let room;
let page;
let ayse;
const stage = () => room.stage();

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
  room = await startProgramInVoiceServer();
  page = room.page;
});

after(async () => {
  if (room) await room.stop();
});

test('the program joins the room where another participant waits, lists both and plays the other voice', async () => {
  ayse = await room.joinAs('ayse@kovanta.test');
  await room.openChannel();
  assert.deepEqual(await stage(), {
    status: 'Bağlandı',
    people: ['ayşe', 'demo (Sen)'],
    nav: ['ayşe', 'demo'],
    error: '',
    panel: true,
    mic: [],
  });
  await eventually(ayse, 'Ayşe sees the program join', is('ParticipantConnected', 'u-demo', 'demo'));
  await eventually(ayse, "Ayşe hears the program's microphone", is('TrackSubscribed', 'u-demo', 'audio'));
  await h.waitFor('a remote audio element', () => page.evaluate(() => document.querySelectorAll('[data-kovanta-audio="true"]').length === 1));
  assert.ok((await programPeak(3000)) > 0.01, "Ayşe's voice plays in the program");
  // The program's capture (echo canceller, gain control) takes a few seconds to settle: its
  // voice starts faint.
  await h.waitFor("the program's voice at Ayşe's", async () => (await ayse.evaluate(() => window.peakFrom('u-demo', 1000))) > 0.01, 20000);
});

test('muting in the program is seen by the other side, and unmuting too', async () => {
  let from = await mark(ayse);
  await room.click('#mic');
  await eventually(ayse, 'Ayşe sees the program muted', since(from, is('TrackMuted', 'u-demo')));
  assert.equal(await page.evaluate(() => document.getElementById('mic').classList.contains('off')), true);
  from = await mark(ayse);
  await room.click('#mic');
  await eventually(ayse, 'Ayşe sees the program unmuted', since(from, is('TrackUnmuted', 'u-demo')));
});

test('deafening mutes the audio elements of the program, and undeafening restores them', async () => {
  const muted = () => page.evaluate(() => [...document.querySelectorAll('[data-kovanta-audio]')].map((e) => e.muted));
  await room.click('#deafen');
  assert.deepEqual(await muted(), [true]);
  await room.click('#deafen');
  assert.deepEqual(await muted(), [false]);
});

test('leaving is seen by the other side as the participant going', async () => {
  const from = await mark(ayse);
  await room.click('#panel-leave');
  await eventually(ayse, 'Ayşe sees the program go', since(from, is('ParticipantDisconnected', 'u-demo')));
  // The program draws the stage once its own disconnect has finished.
  await h.waitFor('the stage ready again', async () => (await stage()).status === 'Hazır');
  assert.equal((await stage()).panel, false);
  assert.equal(await page.evaluate(() => document.querySelectorAll('[data-kovanta-audio]').length), 0);
});

// The library has detached the track's elements before it reports the unsubscription, so the
// page removes the element it attached itself.
test('the other participant leaving takes its audio element away', async () => {
  await room.openChannel();
  await h.waitFor('the remote audio element', () => page.evaluate(() => document.querySelectorAll('[data-kovanta-audio]').length === 1));
  await ayse.evaluate(() => window.leave());
  await h.waitFor('the stage without Ayşe', async () => (await stage()).people.join() === 'demo (Sen)');
  assert.equal(await page.evaluate(() => document.querySelectorAll('[data-kovanta-audio]').length), 0);
});

// Records in the page what a person could miss: every toast, every microphone capture, how many
// joins are under way, and how many voice credentials have come back, so that a test can wait for
// an abandoned join to have run its course.
function watchPage() {
  return page.evaluate(() => {
    window.__toasts = [];
    window.__captures = [];
    window.__credentials = 0;
    if (window.__watching) return;
    window.__watching = true;
    const join = joinVoice;
    const show = toast;
    const ask = invoke;
    window.invoke = (command, args) => {
      const call = ask(command, args);
      if (command === 'desktop_livekit_token') {
        const back = () => { window.__credentials += 1; };
        call.then(back, back);
      }
      return call;
    };
    const capture = navigator.mediaDevices.getUserMedia.bind(navigator.mediaDevices);
    window.__joins = 0;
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
    navigator.mediaDevices.getUserMedia = async (constraints) => {
      const stream = await capture(constraints);
      window.__captures.push(...stream.getTracks());
      return stream;
    };
  });
}
const joinsEnded = () => h.waitFor('the join to end', () => page.evaluate(() => window.__joins === 0), 30000);
const seen = () => page.evaluate(() => ({
  room: state.room !== null,
  captures: window.__captures.map((t) => `${t.kind} ${t.readyState}`),
  toasts: window.__toasts.slice(),
}));
const inVoiceServer = async () => Object.values((await room.voice.control('GET', 'state')).rooms).flat().map((p) => p.identity);

test('leaving while the join publishes the microphone ends the join: no room, no live microphone, no success', async () => {
  if ((await stage()).panel) {
    await room.click('#panel-leave');
    await h.waitFor('the room left', async () => !(await stage()).panel);
  }
  await watchPage();
  await room.voice.control('POST', 'hold-publication');
  try {
    await h.clickText(page, '#nav-content button', room.CHANNEL.name);
    // The panel is drawn once the room is connected, before the microphone.
    await h.waitFor('the join waiting for its microphone to be published', async () =>
      (await room.voice.control('GET', 'state')).heldPublications > 0 && (await stage()).panel);
    await room.click('#panel-leave');
    await h.waitFor('the stage ready again', async () => (await stage()).status === 'Hazır');
  } finally {
    await room.voice.control('POST', 'release-publication');
  }
  await joinsEnded();
  const after = await seen();
  assert.deepEqual({ ...after, captures: after.captures.filter((c) => c.endsWith('live')) },
    { room: false, captures: [], toasts: ['info: Ses kanalından ayrıldın.'] });
  const shown = await stage();
  assert.deepEqual([shown.status, shown.error, shown.panel, shown.people], ['Hazır', '', false, []]);
  await h.waitFor('the program gone from the voice server', async () => (await inVoiceServer()).length === 0);
});

test('signing out while the voice credentials are held back: no microphone, no room, no success toast', async () => {
  await watchPage();
  const asked = (await room.service.log({ match: '/api/livekit' })).length;
  await room.service.next({ match: '/api/livekit', delayMs: 8000 });
  await h.clickText(page, '#nav-content button', room.CHANNEL.name);
  await h.waitFor('the credentials asked for', async () => (await room.service.log({ match: '/api/livekit' })).length > asked);
  await room.click('#settings');
  await h.dialogOpen(page);
  await room.click('.logout-button');
  await h.shownView(page, 'auth');
  // The sign-out ends the join at once, with its credentials still on their way.
  assert.deepEqual(await page.evaluate(() => [window.__joins, window.__credentials]), [0, 0]);
  await joinsEnded();
  assert.deepEqual(await seen(), { room: false, captures: [], toasts: [] });
  assert.equal((await stage()).panel, false);
  assert.equal(await page.evaluate(() => !document.getElementById('auth').classList.contains('hidden')), true);
  assert.deepEqual(await inVoiceServer(), []);

  // Signed in again for what follows.
  await h.signIn(page);
  await h.shownView(page, 'app');
  await h.click(page, `.server[title="${room.CHANNEL.server}"]`);
});

// The service handing out an empty voice server address: the join ends on its failure path, with
// no room and no microphone, and the user's retry joins once the address is good again.
test('credentials with an empty address end the join with the signalling text; the retry after it connects', async () => {
  if ((await stage()).panel) {
    await room.click('#panel-leave');
    await h.waitFor('the room left', async () => !(await stage()).panel);
  }
  await watchPage();
  const { url } = await room.service.call('GET', '/__control/voice');
  await room.service.control('voice', { url: '' });
  try {
    await h.clickText(page, '#nav-content button', room.CHANNEL.name);
    await h.waitFor('the join to fail', () => page.evaluate(() => state.voiceStatus === 'error' && !state.voiceJoining));
  } finally {
    await room.service.control('voice', { url });
  }
  await joinsEnded();
  const signal = 'Kovanta ses sinyal ağına ulaşılamadı. Bağlantını kontrol edip yeniden dene.';
  assert.deepEqual(await seen(), { room: false, captures: [], toasts: [`error: Ses bağlantısı: ${signal}`] });
  const failed = await stage();
  assert.deepEqual([failed.status, failed.error, failed.panel, failed.people], ['Bağlantı hatası', signal, false, []]);
  assert.equal(await page.evaluate(() => document.getElementById('voice-action').textContent), 'Yeniden dene');

  await room.click('#voice-action');
  await room.joined();
  assert.ok((await inVoiceServer()).includes('u-demo'), 'the program in the voice server');
});

test('the voice server stopping mid-call shows the server-closed text on the stage', async () => {
  if ((await stage()).status !== 'Bağlandı') await room.openChannel();
  await room.voice.stop();
  await h.waitForText(page, '.voice-error span', 'Ses sunucusu bağlantıyı kapattı (3).');
  const after = await stage();
  assert.equal(after.panel, false);
  assert.equal(await page.evaluate(() => document.querySelectorAll('[data-kovanta-audio]').length), 0);
});
