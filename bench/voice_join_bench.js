#!/usr/bin/env node
'use strict';
// Joining a voice room of the stand-in voice server on loopback: the real program from the click
// on the channel to the stage showing "connected", against a bare page of the voice library
// (same options, credentials, microphone) in Debian's Chromium joining the same server, run
// alternately. Prints both medians and their ratio.
//
//   KOVANTA_DEV_PORT=<port of the dev origin> tests/keyring-session.sh tests/xvfb-session.sh \
//     node bench/voice_join_bench.js <kovanta-dev> [runs]

const crypto = require('node:crypto');
const fs = require('node:fs');
const path = require('node:path');

const h = require(path.join(__dirname, '..', 'tests', 'e2e', 'harness'));
const { startVoiceServer } = require(path.join(__dirname, '..', 'tests', 'voice-server', 'launch'));
const { makeLoopbackCertificate } = require(path.join(__dirname, '..', 'tests', 'voice-server', 'tls'));
const { startParticipants } = require(path.join(__dirname, '..', 'tests', 'voice-server', 'participants'));

const [, , program, runsArg] = process.argv;
const runs = Number(runsArg || 5);
const CHANNEL = 'Sohbet Odası';
const median = (xs) => [...xs].sort((a, b) => a - b)[xs.length >> 1];

async function main() {
  if (!program) throw new Error('usage: voice_join_bench.js <kovanta-dev> [runs]');
  const secret = crypto.randomBytes(32).toString('hex');
  const tls = makeLoopbackCertificate();
  const voice = await startVoiceServer({ secret, cert: tls.cert, key: tls.key });
  const service = await h.startService({ args: ['--voice-url', voice.url, '--voice-secret', secret] });
  const participants = await startParticipants({ spki: tls.spki });
  h.clearStoredSession();
  const app = await h.launch({
    program,
    env: {
      QTWEBENGINE_CHROMIUM_FLAGS: `--use-fake-device-for-media-stream --ignore-certificate-errors-spki-list=${tls.spki}`,
    },
  });
  try {
    const page = await h.mainPage(app);
    await h.signIn(page);
    await h.shownView(page, 'app');
    await h.click(page, '.server[title="Kovanta Topluluğu"]');

    const bare = await participants.open();
    const login = await service.call('POST', '/api/desktop/auth/login', { email: 'ayse@kovanta.test', password: 'kovanta123' });
    const credentialsFor = async () => {
      const res = await fetch(`${service.origin}/api/livekit?room=ch-sohbet`, { headers: { authorization: `Bearer ${login.token}` } });
      return res.json();
    };

    const programTimes = [];
    const bareTimes = [];
    for (let i = 0; i < runs; i += 1) {
      // The program: click, then the stage's status turns to connected.
      const button = await page.waitForFunction((t) => [...document.querySelectorAll('#nav-content button')]
        .find((b) => b.textContent.includes(t)), {}, CHANNEL);
      let start = process.hrtime.bigint();
      await button.asElement().click();
      await page.waitForFunction(() => {
        const pill = document.querySelector('.voice-stage .connection');
        return pill && pill.classList.contains('online');
      }, { polling: 'mutation', timeout: 30000 });
      programTimes.push(Number(process.hrtime.bigint() - start) / 1e6);
      await h.click(page, '#panel-leave');
      await page.waitForFunction(() => !document.querySelector('.voice-stage .connection.online'));

      // The bare page: credentials, then the same four steps as the program's join.
      start = process.hrtime.bigint();
      const c = await credentialsFor();
      await bare.evaluate((u, t) => window.joinRoom(u, t), c.url, c.token);
      bareTimes.push(Number(process.hrtime.bigint() - start) / 1e6);
      await bare.evaluate(() => window.leave());
    }
    const p = median(programTimes);
    const b = median(bareTimes);
    const fmt = (xs) => xs.map((x) => x.toFixed(0)).join(' ');
    console.log(`program join to connected (ms): ${fmt(programTimes)}; median ${p.toFixed(0)}`);
    console.log(`bare voice page join (ms):      ${fmt(bareTimes)}; median ${b.toFixed(0)}`);
    console.log(`ratio program / bare page: ${(p / b).toFixed(2)}`);
  } finally {
    await app.stop();
    await participants.close();
    await service.stop();
    await voice.stop();
    fs.rmSync(tls.dir, { recursive: true, force: true });
    h.clearStoredSession();
  }
}

main().catch((e) => {
  console.error(e.stack || e);
  process.exit(1);
});
