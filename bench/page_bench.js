#!/usr/bin/env node
'use strict';
// The main page in the real program with a large world: 50 servers of 20 channels, 500 members
// in each server, 200 friends, a text channel of 1000 messages. Measures, in the program's own
// web view over its DevTools endpoint:
//   - drawing the Bootstrap (`render`: rail, Home with the friends, member column) and opening a
//     server (`selectServer`: channel navigation, welcome view, 500 members);
//   - one poll rebuild of the 1000 messages (`loadMessages`, silent, the service's reply given
//     without the round trip, then the same with it);
// each as a median, against assigning the same finished markup in one step (innerHTML) in the
// same run, layout included in both. Then the memory of the whole process tree (PSS summed over
// the program and its QtWebEngineProcess children, from /proc/PID/smaps_rollup) with Home drawn
// and the updater window closed, against bench/webengine_baseline (the same two windows, empty
// pages), alternately.
//
//   tests/keyring-session.sh tests/xvfb-session.sh \
//     node bench/page_bench.js build/program/kovanta-dev build/bench/webengine_baseline [runs]
//
// KOVANTA_BENCH_BEFORE=<another kovanta-dev> measures the memory of that build too, in the same
// rounds, to compare two builds side by side.
//
// The program must have been built for the port in KOVANTA_DEV_PORT (default: build/'s setting).

const { spawn } = require('child_process');
const fs = require('fs');
const path = require('path');

const ROOT = path.resolve(__dirname, '..');
const [, , program, baseline, runsArg] = process.argv;
if (!program || !baseline) {
  console.error('usage: page_bench.js <kovanta-dev> <webengine_baseline> [runs]');
  process.exit(2);
}
const runs = Number(runsArg || 21);
if (!process.env.KOVANTA_DEV_PORT) {
  const cache = fs.readFileSync(path.join(ROOT, 'build', 'CMakeCache.txt'), 'utf8');
  process.env.KOVANTA_DEV_PORT = /^KOVANTA_DEV_ORIGIN:STRING=http:\/\/127\.0\.0\.1:(\d+)/m.exec(cache)[1];
}
const h = require(path.join(ROOT, 'tests', 'e2e', 'harness.js'));

const median = (xs) => [...xs].sort((a, b) => a - b)[xs.length >> 1];
const ms = (x) => `${x.toFixed(2)} ms`;

// ---- memory ----------------------------------------------------------------------------

function children() {
  const map = new Map();
  for (const name of fs.readdirSync('/proc')) {
    if (!/^\d+$/.test(name)) continue;
    try {
      const stat = fs.readFileSync(`/proc/${name}/stat`, 'utf8');
      const ppid = Number(stat.slice(stat.lastIndexOf(')') + 2).split(' ')[1]);
      if (!map.has(ppid)) map.set(ppid, []);
      map.get(ppid).push(Number(name));
    } catch (error) {
      // gone meanwhile
    }
  }
  return map;
}

// PSS of a process and all its descendants, in kB, and each process's share by its role.
function treePss(root) {
  const kids = children();
  let total = 0;
  const parts = [];
  const walk = (pid) => {
    try {
      const rollup = fs.readFileSync(`/proc/${pid}/smaps_rollup`, 'utf8');
      const kb = Number(/^Pss:\s+(\d+) kB/m.exec(rollup)[1]);
      const cmdline = fs.readFileSync(`/proc/${pid}/cmdline`, 'utf8').replace(/\0/g, ' ');
      const type = /--type=(\S+)/.exec(cmdline);
      parts.push(`${type ? type[1] : path.basename(cmdline.split(' ')[0])} ${(kb / 1024).toFixed(0)}`);
      total += kb;
    } catch (error) {
      return;
    }
    for (const kid of kids.get(pid) || []) walk(kid);
  };
  walk(root);
  return { kb: total, processes: parts.length, parts: parts.join(', ') };
}

async function baselinePss(settleMs) {
  const proc = spawn(baseline, [], { env: { ...process.env, QTWEBENGINE_DISABLE_SANDBOX: '1' }, stdio: ['ignore', 'pipe', 'ignore'] });
  try {
    await new Promise((resolve, reject) => {
      proc.stdout.on('data', (chunk) => { if (String(chunk).includes('ready')) resolve(); });
      proc.on('exit', (code) => reject(new Error(`baseline ended with ${code}`)));
    });
    await h.sleep(settleMs);
    return treePss(proc.pid);
  } finally {
    proc.kill('SIGKILL');
    await new Promise((resolve) => proc.on('exit', resolve));
  }
}

// ---- the program -----------------------------------------------------------------------

async function signedInProgram(email = 'bench@kovanta.test', friends = '200 ARKADAŞ', bin = program) {
  const app = await h.launch({ program: bin });
  const page = await h.mainPage(app);
  await h.signIn(page, email, 'kovanta123');
  await h.shownView(page, 'app', 60000);
  await h.waitForText(page, '#friend-count', friends, 60000);
  // The updater window has closed by now (the check found no update before the page showed).
  await h.waitFor('the updater window to close', () => !h.xWindow(app.proc.pid, 'Kovanta Güncelleniyor'));
  return { app, page };
}

async function drawing(page) {
  return page.evaluate((n) => {
    const layout = () => document.body.getBoundingClientRect() && document.body.offsetHeight;
    const parts = ['#server-list', '#nav-content', '#content-body', '#member-list'].map((s) => document.querySelector(s));
    const time = (fn) => { const t0 = performance.now(); fn(); layout(); return performance.now() - t0; };
    const markupOf = () => parts.map((el) => el.innerHTML);
    const assign = (markup) => () => parts.forEach((el, i) => { el.innerHTML = markup[i]; });
    const data = state.data;
    const first = data.servers[0];
    const out = { render: [], renderBase: [], select: [], selectBase: [] };
    for (let i = 0; i < n; i++) {
      out.render.push(time(() => render(data)));
      const home = markupOf();
      out.select.push(time(() => selectServer(first)));
      const server = markupOf();
      out.renderBase.push(time(assign(home)));
      out.selectBase.push(time(assign(server)));
    }
    render(data);
    return { ...out, sizes: { servers: data.servers.length, channels: first.channels.length,
      members: first.members.length, friends: data.friends.length } };
  }, runs);
}

async function polling(page, channelId) {
  return page.evaluate(async (id, n) => {
    const layout = () => document.body.getBoundingClientRect() && document.body.offsetHeight;
    const server = state.data.servers.find((s) => s.channels.some((c) => c.id === id));
    const channel = server.channels.find((c) => c.id === id);
    selectServer(server);
    await openTextChannel(channel);
    stopMessagePolling();
    const list = document.getElementById('message-list');
    const count = list.querySelectorAll('.message').length;
    const reply = { messages: state.messages.slice() };
    const real = api;
    const out = { rebuild: [], rebuildBase: [], domBase: [], poll: [] };
    try {
      for (let i = 0; i < n; i++) {
        api = () => Promise.resolve(reply);
        let t0 = performance.now();
        await loadMessages(channel, true);
        layout();
        out.rebuild.push(performance.now() - t0);
        const markup = list.innerHTML;
        t0 = performance.now();
        list.innerHTML = markup;
        layout();
        out.rebuildBase.push(performance.now() - t0);
        // The markup alone, without the layout that follows.
        t0 = performance.now();
        list.innerHTML = markup;
        out.domBase.push(performance.now() - t0);
        layout();
        api = real;
        t0 = performance.now();
        await loadMessages(channel, true);
        layout();
        out.poll.push(performance.now() - t0);
      }
    } finally {
      api = real;
    }
    return { ...out, count };
  }, channelId, runs);
}

(async () => {
  const service = await h.startService();
  try {
    await service.reset();
    h.clearStoredSession();
    await service.control('users', { username: 'bench', email: 'bench@kovanta.test' });
    const world = await service.control('populate',
      { user: 'bench', servers: 50, channelsPerServer: 20, members: 499, friends: 200, messages: 1000 });

    const { app, page } = await signedInProgram();
    let draw;
    let poll;
    try {
      draw = await drawing(page);
      poll = await polling(page, world.channelId);
    } finally {
      await app.stop();
    }

    // Alternately: the bare program, the program with the large world, the program with the
    // seeded demo world (what the large world itself costs); with KOVANTA_BENCH_BEFORE naming an
    // earlier build of the program, that build too, in the same rounds.
    const settleMs = 5000;
    const builds = [['', program]];
    if (process.env.KOVANTA_BENCH_BEFORE) builds.push([' (before)', process.env.KOVANTA_BENCH_BEFORE]);
    const memory = { base: [] };
    const last = {};
    const programPss = async (key, email, friends, bin) => {
      h.clearStoredSession();
      const run = await signedInProgram(email, friends, bin);
      try {
        await h.sleep(settleMs);
        const pss = treePss(run.app.proc.pid);
        (memory[key] = memory[key] || []).push(pss.kb);
        last[key] = pss;
      } finally {
        await run.app.stop();
      }
    };
    for (let i = 0; i < 3; i++) {
      last.base = await baselinePss(settleMs);
      memory.base.push(last.base.kb);
      for (const [tag, bin] of builds) {
        await programPss(`app${tag}`, 'bench@kovanta.test', '200 ARKADAŞ', bin);
        await programPss(`demo${tag}`, 'demo@kovanta.test', 'ARKADAŞ', bin);
      }
    }

    const line = (label, a, b) => console.log(`${label}: ${ms(median(a))}, one-step markup ${ms(median(b))}, ratio ${(median(a) / median(b)).toFixed(2)}`);
    const s = draw.sizes;
    console.log(`world: ${s.servers} servers x ${s.channels} channels, ${s.members} members, ${s.friends} friends, ${poll.count} messages; medians of ${runs}`);
    line('render (rail, Home, friends)', draw.render, draw.renderBase);
    line('selectServer (channels, welcome, members)', draw.select, draw.selectBase);
    line('poll rebuild of the messages', poll.rebuild, poll.rebuildBase);
    console.log(`  the one-step markup without its layout: ${ms(median(poll.domBase))} (the page's rebuild lays the list out itself when it scrolls)`);
    console.log(`poll with the round trip through the host: ${ms(median(poll.poll))} (60 Hz frame: 16.67 ms)`);
    const mb = (kb) => `${(kb / 1024).toFixed(1)} MB`;
    const b = median(memory.base);
    const runsOf = (key) => memory[key].map((kb) => (kb / 1024).toFixed(0)).join(', ');
    console.log('memory, PSS of the process tree, median of 3 (every run; the last run by process, MB):');
    for (const [tag] of builds) {
      const a = median(memory[`app${tag}`]);
      const d = median(memory[`demo${tag}`]);
      console.log(`  program${tag}, Home of the large world: ${mb(a)}, ratio ${(a / b).toFixed(2)} (${runsOf(`app${tag}`)}; ${last[`app${tag}`].parts})`);
      console.log(`  program${tag}, Home of the seeded world: ${mb(d)}, ratio ${(d / b).toFixed(2)} (${runsOf(`demo${tag}`)}; ${last[`demo${tag}`].parts})`);
    }
    console.log(`  bare web view program, two windows, empty pages: ${mb(b)} (${runsOf('base')}; ${last.base.parts})`);
  } finally {
    await service.stop();
  }
})().catch((error) => {
  console.error(error.stack || error.message);
  process.exit(1);
});
