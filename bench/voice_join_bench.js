#!/usr/bin/env node
'use strict';
// Joining a voice room of the stand-in voice server on loopback: the real program from the click
// on the channel to the stage showing "connected", against a bare page of the voice library
// (same options, credentials, microphone) in Debian's Chromium joining the same server, run
// alternately. Prints both medians and their ratio.
//
//   KOVANTA_DEV_PORT=<port of the dev origin> tests/keyring-session.sh tests/xvfb-session.sh \
//     node bench/voice_join_bench.js <kovanta-dev> [runs]

const path = require('node:path');

const h = require(path.join(__dirname, '..', 'tests', 'e2e', 'harness'));
const { startProgramInVoiceServer } = require(path.join(__dirname, '..', 'tests', 'voice-server', 'program'));

const [, , program, runsArg] = process.argv;
const runs = Number(runsArg || 5);
const median = (xs) => [...xs].sort((a, b) => a - b)[xs.length >> 1];

async function main() {
  if (!program) throw new Error('usage: voice_join_bench.js <kovanta-dev> [runs]');
  const room = await startProgramInVoiceServer({ program });
  try {
    const { page } = room;
    const bare = await room.participants.open();
    await room.credentials('ayse@kovanta.test');
    const programTimes = [];
    const credentialTimes = [];
    const bareTimes = [];
    for (let i = 0; i < runs; i += 1) {
      // The program: click, then the join ends with the stage connected.
      const button = await page.waitForFunction((t) => [...document.querySelectorAll('#nav-content button')]
        .find((b) => b.textContent.includes(t)), {}, room.CHANNEL.name);
      let start = process.hrtime.bigint();
      const clickedAt = Date.now();
      await button.asElement().click();
      await room.joined();
      programTimes.push(Number(process.hrtime.bigint() - start) / 1e6);
      // Of that, the time until the credentials request reaches the service.
      const asked = await room.service.log({ method: 'GET', match: '/api/livekit' });
      credentialTimes.push(asked[asked.length - 1].at - clickedAt);
      await room.click('#panel-leave');
      await page.waitForFunction(() => !document.querySelector('.voice-stage .connection.online'));

      // The bare page: credentials, then the same four steps as the program's join.
      start = process.hrtime.bigint();
      const c = await room.credentials('ayse@kovanta.test');
      await bare.evaluate((u, t) => window.joinRoom(u, t), c.url, c.token);
      bareTimes.push(Number(process.hrtime.bigint() - start) / 1e6);
      await bare.evaluate(() => window.leave());
    }
    const p = median(programTimes);
    const b = median(bareTimes);
    const fmt = (xs) => xs.map((x) => x.toFixed(0)).join(' ');
    console.log(`program join to connected (ms): ${fmt(programTimes)}; median ${p.toFixed(0)}`);
    console.log(`  of which click to the credentials request at the service (ms): ${fmt(credentialTimes)}`);
    console.log(`bare voice page join (ms):      ${fmt(bareTimes)}; median ${b.toFixed(0)}`);
    console.log(`ratio program / bare page: ${(p / b).toFixed(2)}`);
  } finally {
    await room.stop();
  }
}

main().catch((e) => {
  console.error(e.stack || e);
  process.exit(1);
});
