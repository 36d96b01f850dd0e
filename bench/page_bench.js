#!/usr/bin/env node
'use strict';
// The main page in the real program with a large world: 50 servers of 20 channels, 500 members
// in each server, 200 friends, a text channel of 1000 messages. Measures, in the program's own
// web view over its DevTools endpoint:
//   - drawing the Bootstrap (`render`: rail, Home with the friends, member column) and opening a
//     server (`selectServer`: channel navigation, welcome view, 500 members);
//   - polls of the 1000 messages (`loadMessages`, silent, the service's reply given without the
//     round trip): one that brings nothing new (and the element changes it makes), one that
//     brings one new message, one that edits the first message (a rebuild), then the poll with
//     the round trip; and a channel switch drawing the 1000 messages (`openTextChannel`);
// each as a median, the drawing, the rebuild and the switch against assigning the same finished
// markup in one step (innerHTML) in the same run, layout included in both. Before those, right
// after signing in, the processor time of the process tree with that channel open and polled
// every 5 s, over the first 60 s after it opened and over the 60 s after those, against the bare
// program below left idle as long. Then the memory of the whole process tree (PSS summed over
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
// The harness starts the program named here.
process.env.KOVANTA_DEV_BIN = path.resolve(program);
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

// ---- the bare program ------------------------------------------------------------------

// Starts the bare program, lets it settle once it is ready, gives `measure(pid)`, and ends it.
async function onBaseline(settleMs, measure) {
  const proc = spawn(baseline, [], { env: { ...process.env, QTWEBENGINE_DISABLE_SANDBOX: '1' }, stdio: ['ignore', 'pipe', 'ignore'] });
  try {
    await new Promise((resolve, reject) => {
      proc.stdout.on('data', (chunk) => { if (String(chunk).includes('ready')) resolve(); });
      proc.on('exit', (code) => reject(new Error(`baseline ended with ${code}`)));
    });
    await h.sleep(settleMs);
    return await measure(proc.pid);
  } finally {
    proc.kill('SIGKILL');
    await new Promise((resolve) => proc.on('exit', resolve));
  }
}

const baselinePss = (settleMs) => onBaseline(settleMs, treePss);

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

// Polls of the channel of 1000 messages, each with its reply already in the page (a fresh copy,
// as every reply is): one that brings nothing new, one that brings one new message, one with an
// edited first message (a rebuild, against the same list in one step), then the same poll
// through the host; and a channel switch that draws the 1000 messages (`openTextChannel` with
// its first reply ready).
async function polling(page, channelId) {
  const count = await page.evaluate(async (id) => {
    const server = state.data.servers.find((s) => s.channels.some((c) => c.id === id));
    const channel = server.channels.find((c) => c.id === id);
    selectServer(server);
    await openTextChannel(channel);
    stopMessagePolling();
    const last = state.messages[state.messages.length - 1];
    window.pollBench = {
      server, channel, real: api,
      base: JSON.stringify(state.messages),
      oneNew: JSON.stringify([...state.messages, { ...last, content: 'Yeni bir mesaj', createdAt: new Date().toISOString() }]),
      edited: JSON.stringify([{ ...state.messages[0], content: 'düzeltildi' }, ...state.messages.slice(1)]),
    };
    return document.querySelectorAll('#message-list .message').length;
  }, channelId);
  const out = { same: [], sameChanges: [], oneNew: [], rebuild: [], rebuildBase: [], domBase: [], poll: [], open: [], openBase: [] };
  // One round a call, so that no call runs into the protocol's time limit on a loaded machine.
  for (let i = 0; i < runs; i++) {
    const round = await page.evaluate(async () => {
      const { server, channel, real, base, oneNew, edited } = window.pollBench;
      const layout = () => document.body.getBoundingClientRect() && document.body.offsetHeight;
      const list = () => document.getElementById('message-list');
      const answer = (json) => {
        const reply = { messages: JSON.parse(json) };
        api = () => Promise.resolve(reply);
      };
      const timed = async (fn) => {
        const t0 = performance.now();
        await fn();
        layout();
        return performance.now() - t0;
      };
      const r = {};
      try {
        answer(base);
        await loadMessages(channel, true);
        layout();
        // Element changes that a poll with nothing new makes in the list.
        let changes = 0;
        const observer = new MutationObserver((records) => { changes += records.length; });
        observer.observe(list(), { subtree: true, childList: true, attributes: true, characterData: true });
        answer(base);
        r.same = await timed(() => loadMessages(channel, true));
        r.sameChanges = changes + observer.takeRecords().length;
        observer.disconnect();
        answer(oneNew);
        r.oneNew = await timed(() => loadMessages(channel, true));
        answer(edited);
        r.rebuild = await timed(() => loadMessages(channel, true));
        const markup = list().innerHTML;
        r.rebuildBase = await timed(() => { list().innerHTML = markup; });
        // The markup alone, without the layout that follows.
        const t0 = performance.now();
        list().innerHTML = markup;
        r.domBase = performance.now() - t0;
        layout();
        answer(base);
        await loadMessages(channel, true);
        layout();
        api = real;
        r.poll = await timed(() => loadMessages(channel, true));
        // A channel switch: another view first, then the channel drawn with its 1000 messages.
        selectServer(server);
        layout();
        answer(base);
        r.open = await timed(() => openTextChannel(channel));
        stopMessagePolling();
        const body = document.getElementById('content-body');
        const view = body.innerHTML;
        selectServer(server);
        layout();
        r.openBase = await timed(() => { body.innerHTML = view; });
        api = real;
        await openTextChannel(channel);
        stopMessagePolling();
      } finally {
        api = real;
      }
      return r;
    });
    for (const key of Object.keys(out)) out[key].push(round[key]);
  }
  return { ...out, count };
}

// ---- processor time --------------------------------------------------------------------

const TICK_MS = 1000 / Number(require('child_process').execFileSync('getconf', ['CLK_TCK'], { encoding: 'utf8' }).trim());

// Processor time (user and system) so far of a process and its descendants, in ms, by pid.
function treeCpuMs(root) {
  const kids = children();
  const times = new Map();
  const walk = (pid) => {
    try {
      const stat = fs.readFileSync(`/proc/${pid}/stat`, 'utf8');
      const fields = stat.slice(stat.lastIndexOf(')') + 2).split(' ');
      const cmdline = fs.readFileSync(`/proc/${pid}/cmdline`, 'utf8').replace(/\0/g, ' ');
      const type = /--type=(\S+)/.exec(cmdline);
      times.set(pid, { ms: (Number(fields[11]) + Number(fields[12])) * TICK_MS, role: type ? type[1] : path.basename(cmdline.split(' ')[0]) });
    } catch (error) {
      return;
    }
    for (const kid of kids.get(pid) || []) walk(kid);
  };
  walk(root);
  return times;
}

// The processor time of the tree over a span, in all and by process role.
async function cpuOver(pid, spanMs) {
  const t0 = Date.now();
  const before = treeCpuMs(pid);
  await h.sleep(spanMs);
  const after = treeCpuMs(pid);
  let ms = 0;
  const parts = [];
  for (const [id, p] of after) {
    const spent = p.ms - (before.has(id) ? before.get(id).ms : 0);
    ms += spent;
    if (spent > 0) parts.push(`${p.role} ${spent.toFixed(0)}`);
  }
  return { ms, spanMs: Date.now() - t0, parts: parts.join(', ') };
}

const baselineCpu = (settleMs, spanMs) => onBaseline(settleMs, (pid) => cpuOver(pid, spanMs));

// The program with the channel of 1000 messages open and polled as a user leaves it, the
// mouse away from the list.
async function pollingCpu(app, page, channelId, settleMs, spanMs) {
  await page.evaluate(async (id) => {
    const server = state.data.servers.find((s) => s.channels.some((c) => c.id === id));
    selectServer(server);
    await openTextChannel(server.channels.find((c) => c.id === id));
  }, channelId);
  await page.mouse.move(1, 1);
  await h.sleep(settleMs);
  const polls = () => page.evaluate(() => state.messageTimer !== null);
  if (!(await polls())) throw new Error('the channel is not polled');
  const first = await cpuOver(app.proc.pid, spanMs);
  const next = await cpuOver(app.proc.pid, spanMs);
  if (!(await polls())) throw new Error('the channel is no longer polled');
  return { first, next };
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
    const cpu = { app: [], base: [] };
    const cpuSpanMs = 60000;
    try {
      // First, as a user who signs in and opens the channel: the timed parts below leave much
      // to collect, which would fall into the span.
      cpu.app.push(await pollingCpu(app, page, world.channelId, 5000, cpuSpanMs));
      draw = await drawing(page);
      poll = await polling(page, world.channelId);
    } finally {
      await app.stop();
    }
    cpu.base.push(await baselineCpu(5000, cpuSpanMs));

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
    console.log(`poll that brings nothing new, ${poll.count} shown: ${ms(median(poll.same))}, ` +
      `element changes ${Math.max(...poll.sameChanges)} (60 Hz frame: 16.67 ms)`);
    console.log(`poll that brings one new message, ${poll.count} shown: ${ms(median(poll.oneNew))}`);
    line('poll that edits the first message (a rebuild)', poll.rebuild, poll.rebuildBase);
    console.log(`  the one-step markup without its layout: ${ms(median(poll.domBase))}`);
    console.log(`poll with the round trip through the host, nothing new: ${ms(median(poll.poll))}`);
    line(`channel switch drawing ${poll.count} messages`, poll.open, poll.openBase);
    const pct = (c) => `${((100 * c.ms) / c.spanMs).toFixed(2)} % of a core`;
    const [ca, cb] = [cpu.app[0], cpu.base[0]];
    const spent = (c) => `${c.ms.toFixed(0)} ms (${pct(c)}; ${c.parts})`;
    console.log(`processor time, channel of ${poll.count} messages open and polled, over the ${(ca.first.spanMs / 1000).toFixed(0)} s ` +
      `after it opened: ${spent(ca.first)}; over the ${(ca.next.spanMs / 1000).toFixed(0)} s after those: ${spent(ca.next)}; ` +
      `bare web view program idle over ${(cb.spanMs / 1000).toFixed(0)} s: ${spent(cb)}; ratio ${(ca.next.ms / Math.max(cb.ms, 1)).toFixed(2)}`);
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
