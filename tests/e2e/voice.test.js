'use strict';
// Voice in the real program: the real voice library in the real web view, who gets the
// microphone, and a join whose voice server does not answer.

const test = require('node:test');
const assert = require('node:assert/strict');
const h = require('./harness');

let service;
let app;
let main;

const FRIENDLY = [
  'Kovanta ses sinyal ağına ulaşılamadı. Bağlantını kontrol edip yeniden dene.',
  'Ses bağlantısı zaman aşımına uğradı. Ağını kontrol edip yeniden dene.',
  'Ses medya yolu kurulamadı. Güvenlik duvarı veya kurumsal ağ WebRTC bağlantısını engelliyor olabilir.',
];

// Asks for a capture in the page and tells how it went, in the page's own words.
function capture(page, kind) {
  return page.evaluate(async (what) => {
    try {
      const stream = what === 'screen'
        ? await navigator.mediaDevices.getDisplayMedia({ video: true })
        : await navigator.mediaDevices.getUserMedia({ [what]: true });
      const kinds = stream.getTracks().map((t) => t.kind);
      stream.getTracks().forEach((t) => t.stop());
      return `granted ${kinds.join(',')}`;
    } catch (error) {
      return `refused ${error.name}`;
    }
  }, kind);
}

test.before(async () => {
  ({ service } = await h.startClient({
    // The updater page stays while these tests ask it for the microphone.
    prepare: (stand) => stand.next({ match: '/updates/latest.json', delayMs: 60000 }),
  }));
  app = await h.launch();
  main = await app.page('/index.html');
  await main.waitForFunction(() => document.readyState === 'complete');
});

test.after(async () => {
  if (app) await app.stop();
  if (service) await service.stop();
});

test('the real voice library is loaded and takes this web view for a supported one', async () => {
  const library = await main.evaluate(() => ({
    version: LivekitClient.version,
    room: typeof LivekitClient.Room,
    supported: LivekitClient.isBrowserSupported(),
    events: ['Disconnected', 'Reconnecting', 'TrackSubscribed', 'MediaDevicesError'].every((n) => n in LivekitClient.RoomEvent),
  }));
  assert.deepEqual(library, { version: '2.22.0', room: 'function', supported: true, events: true });
});

test('the main page gets the microphone and nothing else; the updater page gets nothing', async () => {
  assert.equal(await capture(main, 'audio'), 'granted audio');
  assert.equal(await capture(main, 'video'), 'refused NotAllowedError');
  assert.equal(await capture(main, 'screen'), 'refused NotAllowedError');
  const updater = await app.page('/updater.html');
  assert.equal(await capture(updater, 'audio'), 'refused NotAllowedError');
});

test('a voice server that does not answer ends on the stage with the friendly text, the microphone released', async (t) => {
  const nowhere = await new Promise((resolve) => {
    const probe = require('net').createServer().listen(0, '127.0.0.1', () => {
      const { port } = probe.address();
      probe.close(() => resolve(port));
    });
  });
  await service.next({ match: '/api/livekit', json: { url: `wss://127.0.0.1:${nowhere}`, token: 'not-a-token' } });

  await main.waitForSelector('#auth:not(.hidden)', { timeout: 20000 });
  await main.type('#email', 'demo@kovanta.test');
  await main.type('#password', 'kovanta123');
  await main.click('#login button[type="submit"]');
  await main.waitForSelector('#app:not(.hidden)', { timeout: 20000 });
  await main.evaluate(() => {
    // Every track the page takes, to see that none stays live.
    window.__tracks = [];
    const take = navigator.mediaDevices.getUserMedia.bind(navigator.mediaDevices);
    navigator.mediaDevices.getUserMedia = async (constraints) => {
      const stream = await take(constraints);
      window.__tracks.push(...stream.getTracks());
      return stream;
    };
    document.querySelector('.servers [data-id="srv-1"]').click();
  });
  await main.evaluate(() => {
    const row = [...document.querySelectorAll('#nav-content .channel')].find((b) => b.textContent.includes('Sohbet Odası'));
    row.click();
  });
  await main.waitForFunction(() => state.voiceStatus === 'error' && !state.voiceJoining, { timeout: 45000 });
  const shown = await main.evaluate(() => ({
    error: document.querySelector('.voice-error span') && document.querySelector('.voice-error span').textContent,
    pill: document.querySelector('.connection').textContent,
    action: document.getElementById('voice-action').textContent,
    toast: `${document.getElementById('toast').dataset.type}: ${document.getElementById('toast').textContent}`,
    room: state.room,
    panel: document.getElementById('voice-panel').classList.contains('hidden'),
    live: window.__tracks.filter((t) => t.readyState === 'live').length,
    audio: document.querySelectorAll('[data-kovanta-audio]').length,
  }));
  t.diagnostic(shown.error);
  assert.ok(FRIENDLY.includes(shown.error), shown.error);
  assert.deepEqual(shown, {
    error: shown.error, pill: 'Bağlantı hatası', action: 'Yeniden dene', toast: `error: Ses bağlantısı: ${shown.error}`,
    room: null, panel: true, live: 0, audio: 0,
  });
  const asked = (await service.log()).filter((r) => r.path.startsWith('/api/livekit'));
  assert.deepEqual(asked.map((r) => r.path), ['/api/livekit?room=ch-sohbet']);
});

// Last: the main window leaves its page here, if it may at all.
test('a page of another origin gets no microphone', async (t) => {
  const foreign = `${service.origin}/__control/state`;
  await main.goto(foreign, { timeout: 10000 }).catch(() => {});
  if (!main.url().startsWith(service.origin)) {
    // The window keeps to the app's pages: no foreign page exists to ask.
    assert.match(main.url(), /^kovanta:\/\/app\//);
    t.diagnostic('the window did not leave the app origin');
    return;
  }
  assert.equal(await main.evaluate(() => window.isSecureContext), true);
  assert.equal(await capture(main, 'audio'), 'refused NotAllowedError');
});
