#!/usr/bin/env node
'use strict';
// Joining a voice room of the stand-in voice server on loopback: the real program from the click
// on the channel to the stage showing "connected", against a bare page of the voice library
// (the same options, a user's credentials, the fake microphone) in a bare QtWebEngine program
// (bench/webengine_baseline --page) joining the same server, run alternately in one run. Both
// web engines are the same; the baseline's credentials come from the service straight to the
// bench. Prints both medians, their ratio, and where the time of each goes, step by step, timed
// inside each page.
//
//   KOVANTA_DEV_PORT=<port of the dev origin> tests/keyring-session.sh tests/xvfb-session.sh \
//     node bench/voice_join_bench.js build/program/kovanta-dev build/bench/webengine_baseline [runs]

const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');

const ROOT = path.resolve(__dirname, '..');
const [, , program, baseline, runsArg] = process.argv;
if (!program || !baseline) {
  console.error('usage: voice_join_bench.js <kovanta-dev> <webengine_baseline> [runs]');
  process.exit(2);
}
const runs = Number(runsArg || 9);
// The renderer the program picks itself on a display without a graphics card, given to the
// baseline as well (and so to both).
process.env.QT_QUICK_BACKEND = process.env.QT_QUICK_BACKEND || 'software';

const h = require(path.join(ROOT, 'tests', 'e2e', 'harness'));
const { startProgramInVoiceServer, engineFlags } = require(path.join(ROOT, 'tests', 'voice-server', 'program'));

const median = (xs) => [...xs].sort((a, b) => a - b)[xs.length >> 1];
const since = (start) => Number(process.hrtime.bigint() - start) / 1e6;

// ---- in both pages -----------------------------------------------------------------------

// Notes when each step of a join starts and ends (performance.now()), by wrapping the voice
// library's calls; the program's page also notes its host call, its drawing and its toast.
function instrument() {
  const marks = [];
  window.__marks = marks;
  const note = (name) => marks.push([name, performance.now()]);
  const wrap = (owner, name) => {
    const original = owner[name];
    owner[name] = (...args) => {
      note(`${name} start`);
      const result = original.apply(owner, args);
      Promise.resolve(result).then(() => note(`${name} end`), () => note(`${name} end`));
      return result;
    };
  };
  const library = window.LivekitClient;
  const { LocalParticipant } = library;
  // Some of a room's methods are its own properties, made by its constructor.
  library.Room = class extends library.Room {
    constructor(...args) {
      super(...args);
      for (const name of ['prepareConnection', 'connect', 'startAudio']) wrap(this, name);
    }
  };
  const microphone = LocalParticipant.prototype.setMicrophoneEnabled;
  LocalParticipant.prototype.setMicrophoneEnabled = function wrapped(enabled, options, ...rest) {
    // The join's call is the one with capture options.
    if (!options) return microphone.call(this, enabled, options, ...rest);
    note('microphone start');
    const result = microphone.call(this, enabled, options, ...rest);
    result.then(() => note('microphone end'), () => note('microphone end'));
    return result;
  };
  if (typeof window.invoke === 'function') {
    const invoke = window.invoke;
    window.invoke = (command, args) => {
      if (command !== 'desktop_livekit_token') return invoke(command, args);
      note('credentials start');
      const reply = invoke(command, args);
      reply.then(() => note('credentials end'), () => note('credentials end'));
      return reply;
    };
    let drawing = 0;
    for (const name of ['renderVoice', 'renderChannelNav']) {
      const draw = window[name];
      window[name] = (...args) => {
        const started = performance.now();
        try {
          return draw(...args);
        } finally {
          drawing += performance.now() - started;
        }
      };
    }
    window.__drawing = () => drawing;
    const show = window.toast;
    window.toast = (message, type) => {
      note('toast');
      show(message, type);
      requestAnimationFrame(() => note('frame'));
    };
    document.addEventListener('click', () => { drawing = 0; note('click'); }, true);
  }
}

// The notes of the last join as step durations in ms.
function steps(marks) {
  const at = new Map();
  for (const [name, time] of marks) at.set(name, time);
  const span = (a, b) => (at.has(a) && at.has(b) ? at.get(b) - at.get(a) : NaN);
  return {
    'click to credentials asked': span('click', 'credentials start'),
    'credentials round trip': span('credentials start', 'credentials end'),
    'credentials to preparation': span('credentials end', 'prepareConnection start'),
    prepareConnection: span('prepareConnection start', 'prepareConnection end'),
    connect: span('connect start', 'connect end'),
    startAudio: span('startAudio start', 'startAudio end'),
    microphone: span('microphone start', 'microphone end'),
    'microphone to toast': span('microphone end', 'toast'),
    'toast to next frame': span('toast', 'frame'),
    'in the page, all': at.has('click') ? span('click', 'frame') : span('prepareConnection start', 'microphone end'),
  };
}

// ---- the baseline program --------------------------------------------------------------------

// Started as the harness starts the program, with data folders of its own so that the two
// share no web storage.
async function startBaseline(url, spki) {
  const data = fs.mkdtempSync(path.join(os.tmpdir(), 'kovanta-voice-baseline-'));
  const removeData = () => fs.rmSync(data, { recursive: true, force: true });
  let app;
  try {
    app = await h.launch({
      program: baseline,
      args: ['--page', url],
      env: {
        XDG_DATA_HOME: path.join(data, 'data'),
        XDG_CACHE_HOME: path.join(data, 'cache'),
        XDG_CONFIG_HOME: path.join(data, 'config'),
        // The program's flags in the voice suites.
        QTWEBENGINE_CHROMIUM_FLAGS: engineFlags(spki),
      },
    });
    const target = await app.browser.waitForTarget((t) => t.type() === 'page' && t.url() === url);
    const page = await target.page();
    await page.waitForFunction(() => typeof window.joinRoom === 'function' && typeof window.LivekitClient === 'object');
    return { page, stop: async () => { await app.stop(); removeData(); } };
  } catch (error) {
    if (app) await app.stop();
    removeData();
    throw error;
  }
}

// ---- the runs -------------------------------------------------------------------------------

async function main() {
  const room = await startProgramInVoiceServer({ program });
  let bare = null;
  try {
    const { page } = room;
    bare = await startBaseline(room.participants.url, room.tls.spki);
    await page.evaluate(instrument);
    await bare.page.evaluate(instrument);
    await room.credentials('ayse@kovanta.test');

    const programTimes = [];
    const bareTimes = [];
    const programSteps = [];
    const bareSteps = [];
    const drawing = [];
    // One join of each before the runs: the first join of a process pays for starting its audio
    // and capture machinery, which is start-up, not joining.
    for (let i = -1; i < runs; i += 1) {
      // The program: a real click, then the join ends with the stage connected.
      const button = await page.waitForFunction((t) => [...document.querySelectorAll('#nav-content button')]
        .find((b) => b.textContent.includes(t)), {}, room.CHANNEL.name);
      await page.evaluate(() => { window.__marks.length = 0; });
      let start = process.hrtime.bigint();
      await button.asElement().click();
      await room.joined();
      const programTime = since(start);
      await page.waitForFunction(() => window.__marks.some(([name]) => name === 'frame'));
      const programMarks = await page.evaluate(() => window.__marks);
      const drawn = await page.evaluate(() => window.__drawing());
      await room.click('#panel-leave');
      await page.waitForFunction(() => !document.querySelector('.voice-stage .connection.online'));

      // The bare page: credentials, then the same four steps as the program's join.
      await bare.page.evaluate(() => { window.__marks.length = 0; });
      start = process.hrtime.bigint();
      const c = await room.credentials('ayse@kovanta.test');
      await bare.page.evaluate((u, t) => window.joinRoom(u, t), c.url, c.token);
      const bareTime = since(start);
      const bareMarks = await bare.page.evaluate(() => window.__marks);
      await bare.page.evaluate(() => window.leave());
      if (i < 0) continue;
      programTimes.push(programTime);
      bareTimes.push(bareTime);
      programSteps.push(steps(programMarks));
      bareSteps.push(steps(bareMarks));
      drawing.push(drawn);
    }

    const p = median(programTimes);
    const b = median(bareTimes);
    const fmt = (xs) => xs.map((x) => x.toFixed(0)).join(' ');
    console.log(`runs: ${runs}, alternately, after one join of each`);
    console.log(`program join, click to connected (ms):        ${fmt(programTimes)}; median ${p.toFixed(0)}`);
    console.log(`bare page in QtWebEngine, credentials to connected (ms): ${fmt(bareTimes)}; median ${b.toFixed(0)}`);
    console.log(`ratio program / bare page: ${(p / b).toFixed(2)}`);
    console.log('medians of the steps, timed in each page (ms):');
    console.log('  step                           program   bare page');
    for (const name of Object.keys(programSteps[0])) {
      const cell = (rows) => {
        const values = rows.map((r) => r[name]).filter((x) => !Number.isNaN(x));
        return values.length ? median(values).toFixed(1).padStart(9) : '        -';
      };
      console.log(`  ${name.padEnd(30)} ${cell(programSteps)}   ${cell(bareSteps)}`);
    }
    console.log(`  of the program's join, drawing the stage and navigation: ${median(drawing).toFixed(1)}`);
  } finally {
    if (bare) await bare.stop();
    await room.stop();
  }
}

main().catch((e) => {
  console.error(e.stack || e);
  process.exit(1);
});
