#!/usr/bin/env node
'use strict';
// Redrawing the voice stage of a room with 50 participants after one of them started or stopped
// speaking, as a room's speaker event does (renderVoice), against putting the same finished
// markup of each of the two states in place in one step. Both force a layout, and they run
// alternately in one Chromium page. Prints the medians per redraw and their ratio.
//
//   KOVANTA_FRONTEND=build/tools/pack-assets/kovanta_assets_embedded-staged \
//     node bench/voice_stage_bench.js [samples] [redraws per sample]

const path = require('path');
const { startBrowser } = require(path.join(__dirname, '..', 'tests', 'web', 'voice_support'));

const samples = Number(process.argv[2] || 41);
const perSample = Number(process.argv[3] || 20);

async function main() {
  const session = await startBrowser();
  try {
    const page = await session.open();
    const result = await page.evaluate((count, repeat) => {
      const channel = { id: 'v1', name: 'Genel Ses', type: 'AUDIO' };
      const room = new window.LivekitClient.Room({});
      room.state = 'connected';
      for (let i = 1; i < 50; i += 1) {
        room.remoteParticipants.set(`u${i}`, new window.__voice.Participant(`u${i}`, `Katılımcı ${i} <${i}>`,
          { isSpeaking: i % 7 === 0, isMicrophoneEnabled: i % 2 === 0 }));
      }
      state.room = room;
      // The participant whose speaking flips on every redraw; an even count of redraws ends
      // where it started.
      const speaker = room.remoteParticipants.get('u1');
      const body = document.getElementById('content-body');
      const finished = [false, true].map((speaking) => {
        speaker.isSpeaking = speaking;
        renderVoice(channel, 'connected', '');
        return body.innerHTML;
      });
      speaker.isSpeaking = false;
      renderVoice(channel, 'connected', '');
      const cards = body.querySelectorAll('.voice-person').length;
      const stage = () => {
        for (let i = 0; i < repeat; i += 1) {
          speaker.isSpeaking = !speaker.isSpeaking;
          renderVoice(channel, 'connected', '');
          void body.offsetHeight;
        }
      };
      const baseline = () => {
        for (let i = 0; i < repeat; i += 1) {
          body.innerHTML = finished[(i + 1) % 2];
          void body.offsetHeight;
        }
      };
      const time = (fn) => {
        const start = performance.now();
        fn();
        return (performance.now() - start) / repeat;
      };
      stage();
      baseline();
      const a = [];
      const b = [];
      for (let s = 0; s < count; s += 1) {
        a.push(time(stage));
        b.push(time(baseline));
      }
      const median = (xs) => [...xs].sort((x, y) => x - y)[xs.length >> 1];
      return { cards, stage: median(a), baseline: median(b) };
    }, samples, perSample);
    console.log(`participants: ${result.cards}, samples: ${samples} x ${perSample} redraws`);
    console.log(`renderVoice     median ${result.stage.toFixed(3)} ms per redraw`);
    console.log(`finished markup median ${result.baseline.toFixed(3)} ms per redraw`);
    console.log(`ratio ${(result.stage / result.baseline).toFixed(2)}`);
    await page.close();
  } finally {
    await session.close();
  }
}

main().catch((error) => {
  console.error(error);
  process.exit(1);
});
