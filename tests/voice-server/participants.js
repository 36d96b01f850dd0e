'use strict';
// Bare participants of voice rooms for the tests: pages in Debian's Chromium (fake microphone)
// that run the voice library alone (participant.html), served from loopback.

const fs = require('node:fs');
const http = require('node:http');
const os = require('node:os');
const path = require('node:path');
const { launchChromium } = require('../web/support/chromium');
const { LOOPBACK_PEER_FLAGS } = require('./launch');

const ROOT = path.join(__dirname, '..', '..');
const FILES = {
  '/participant.html': [path.join(__dirname, 'participant.html'), 'text/html; charset=utf-8'],
  '/livekit-client.umd.js': [
    path.join(ROOT, 'node_modules', 'livekit-client', 'dist', 'livekit-client.umd.js'),
    'text/javascript; charset=utf-8',
  ],
};

// Writes a WAV file of tone bursts at changing pitches (16-bit mono, 48 kHz): a microphone that
// sounds unlike Chromium's own fake beep, so that an echo canceller hearing both keeps them apart.
function writeTonesWav(file) {
  const rate = 48000;
  const samples = rate * 2;
  const data = Buffer.alloc(samples * 2);
  const pitches = [330, 523, 440, 659];
  for (let i = 0; i < samples; i += 1) {
    const t = i / rate;
    const slot = Math.floor(t / 0.5);
    const inBurst = t - slot * 0.5 < 0.3;
    const value = inBurst ? 0.5 * Math.sin(2 * Math.PI * pitches[slot % pitches.length] * t) : 0;
    data.writeInt16LE(Math.round(value * 32767), i * 2);
  }
  const header = Buffer.alloc(44);
  header.write('RIFF', 0);
  header.writeUInt32LE(36 + data.length, 4);
  header.write('WAVEfmt ', 8);
  header.writeUInt32LE(16, 16);
  header.writeUInt16LE(1, 20);
  header.writeUInt16LE(1, 22);
  header.writeUInt32LE(rate, 24);
  header.writeUInt32LE(rate * 2, 28);
  header.writeUInt16LE(2, 32);
  header.writeUInt16LE(16, 34);
  header.write('data', 36);
  header.writeUInt32LE(data.length, 40);
  fs.writeFileSync(file, Buffer.concat([header, data]));
}

// Resolves with {url, open(), close()}: url is the participant page as this server serves it
// (for a browser of another engine); open() gives a new participant page, ready to join. `spki`:
// the key hash of a voice server's certificate that this browser accepts (wss). `tones`: the
// microphone plays tone bursts instead of Chromium's fake beep.
async function startParticipants({ spki, tones = false } = {}) {
  const server = http.createServer((req, res) => {
    const file = FILES[new URL(req.url, 'http://x').pathname];
    if (!file) return res.writeHead(404).end();
    res.writeHead(200, { 'content-type': file[1] });
    res.end(fs.readFileSync(file[0]));
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  const url = `http://127.0.0.1:${server.address().port}/participant.html`;
  const userDataDir = fs.mkdtempSync(path.join(os.tmpdir(), 'kovanta-voice-participants-'));
  const args = [
    '--use-fake-device-for-media-stream', '--use-fake-ui-for-media-stream',
    '--autoplay-policy=no-user-gesture-required', ...LOOPBACK_PEER_FLAGS,
  ];
  if (spki) args.push(`--ignore-certificate-errors-spki-list=${spki}`);
  if (tones) {
    const wav = path.join(userDataDir, 'tones.wav');
    writeTonesWav(wav);
    args.push(`--use-file-for-fake-audio-capture=${wav}`);
  }
  let browser;
  try {
    browser = await launchChromium(userDataDir, args);
  } catch (e) {
    server.close();
    throw e;
  }
  return {
    url,
    async open() {
      const page = await browser.newPage();
      page.on('pageerror', (e) => process.stderr.write(`participant page error: ${e}\n`));
      await page.goto(url, { waitUntil: 'load' });
      return page;
    },
    async close() {
      await browser.close();
      server.close();
      fs.rmSync(userDataDir, { recursive: true, force: true, maxRetries: 5 });
    },
  };
}

// ---- what a participant page has recorded (window.rec.events: [name, ...details]) ----------

const events = (page) => page.evaluate(() => window.rec.events);

// Waits until the page has recorded an event that `match` accepts, and returns it.
async function eventually(page, what, match, timeout = 15000) {
  const until = Date.now() + timeout;
  for (;;) {
    const found = (await events(page)).find(match);
    if (found) return found;
    if (Date.now() > until) throw new Error(`${what}; events: ${JSON.stringify(await events(page))}`);
    await new Promise((r) => setTimeout(r, 100));
  }
}

// How many events the page has recorded so far, for `since`.
const mark = async (page) => (await events(page)).length;
// Accepts what `match` accepts among the events recorded after `from`.
const since = (from, match) => (e, i, all) => all.indexOf(e) >= from && match(e);
// An event with these leading values.
const is = (...want) => (e) => want.every((w, i) => JSON.stringify(e[i]) === JSON.stringify(w));
// An active-speakers change after which `identity` is (or is not) speaking.
const speakers = (identity, speaking = true) => (e) =>
  e[0] === 'ActiveSpeakersChanged' && e[1].includes(identity) === speaking;

module.exports = { startParticipants, events, eventually, mark, since, is, speakers };
