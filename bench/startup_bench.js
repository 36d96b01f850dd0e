#!/usr/bin/env node
'use strict';
// Start-up of the real program against a bare QtWebEngine program (bench/startup_baseline: the
// same two frameless windows on one profile, each on a page of one line, both shown at once),
// run alternately on the same X server, from the spawn to what the pages themselves report over
// the DevTools endpoint:
//   - the updater page's first contentful paint, against the bare program's small window's
//     (a run whose update check is held, so the updater window stays up);
//   - the main page's first contentful paint after the check found no update (204), and the
//     first frame that draws Home from a stored session (keyring, Bootstrap), both against the
//     bare program's large window's first contentful paint, in the same run.
// Prints the medians with their spread, their ratios, the median of each round's own ratio, and
// the load average before and after.
//
//   tests/keyring-session.sh tests/xvfb-session.sh \
//     node bench/startup_bench.js build/program/kovanta-dev build/bench/startup_baseline [runs]
//
// KOVANTA_BENCH_BEFORE=<another kovanta-dev> measures that build too, in the same rounds.
// The program must have been built for the port in KOVANTA_DEV_PORT (default: build/'s setting).

const { spawn, execFileSync } = require('child_process');
const fs = require('fs');
const net = require('net');
const os = require('os');
const path = require('path');

const ROOT = path.resolve(__dirname, '..');
const [, , program, baseline, runsArg] = process.argv;
if (!program || !baseline) {
  console.error('usage: startup_bench.js <kovanta-dev> <startup_baseline> [runs]');
  process.exit(2);
}
const runs = Number(runsArg || 9);
const h = require(path.join(ROOT, 'tests', 'e2e', 'harness.js'));
const puppeteer = require('puppeteer-core');

const median = (xs) => [...xs].sort((a, b) => a - b)[xs.length >> 1];
const load = () => os.loadavg().map((x) => x.toFixed(1)).join(' ');

// Web storage, caches and the profiles of both programs, kept across the runs as a user's are.
const data = fs.mkdtempSync(path.join(os.tmpdir(), 'kovanta-startup-bench-'));
process.on('exit', () => fs.rmSync(data, { recursive: true, force: true }));

// A port the system has just handed out and taken back: the bench runs one program at a time.
const freePort = () => new Promise((resolve, reject) => {
  const server = net.createServer();
  server.once('error', reject);
  server.listen(0, '127.0.0.1', () => {
    const { port } = server.address();
    server.close(() => resolve(port));
  });
});

// Starts `file` with its DevTools endpoint on a free loopback port; `observe(browser, spawnedAt)`
// gives the run's figures, in ms since the spawn. The program ends with its run.
async function timedRun(file, observe) {
  const port = await freePort();
  const proc = spawn(file, [], {
    env: {
      ...process.env,
      XDG_DATA_HOME: path.join(data, 'data'),
      XDG_CACHE_HOME: path.join(data, 'cache'),
      XDG_CONFIG_HOME: path.join(data, 'config'),
      QTWEBENGINE_DISABLE_SANDBOX: '1',
      QTWEBENGINE_REMOTE_DEBUGGING: `127.0.0.1:${port}`,
    },
    stdio: 'ignore',
    detached: true,
  });
  const spawnedAt = Date.now();
  const exited = new Promise((resolve) => proc.on('exit', resolve));
  let browser = null;
  try {
    const endpoint = await h.waitFor(`the DevTools endpoint of ${path.basename(file)}`, async () => {
      if (proc.exitCode !== null) throw new Error(`${file} ended with ${proc.exitCode}`);
      const res = await fetch(`http://127.0.0.1:${port}/json/version`);
      return res.ok && (await res.json()).webSocketDebuggerUrl;
    }, 60000, 10, (error) => /ended with/.test(error.message));
    browser = await puppeteer.connect({ browserWSEndpoint: endpoint, defaultViewport: null, protocolTimeout: 60000 });
    return await observe(browser, spawnedAt);
  } finally {
    if (browser) browser.disconnect();
    try { process.kill(-proc.pid, 'SIGKILL'); } catch (error) { /* gone already */ }
    await exited;
  }
}

async function pageOf(browser, test) {
  const target = await browser.waitForTarget((t) => t.type() === 'page' && test(t.url()), { timeout: 60000 });
  return target.page();
}

// The page's first contentful paint, in ms since the spawn: the entry stays in the page's
// buffer, so it is read whenever the page is reached.
function firstPaint(page, spawnedAt) {
  return page.evaluate(() => new Promise((resolve) => {
    new PerformanceObserver((list, observer) => {
      const entry = list.getEntriesByName('first-contentful-paint')[0];
      if (!entry) return;
      observer.disconnect();
      resolve(performance.timeOrigin + entry.startTime);
    }).observe({ type: 'paint', buffered: true });
  })).then((at) => at - spawnedAt);
}

// The first animation frame in which Home is shown with the user's friends, in ms since the
// spawn. A hidden page runs no frames, so this is a frame on the screen.
async function homeDrawn(page, spawnedAt) {
  const handle = await page.waitForFunction(() => {
    const app = document.getElementById('app');
    const count = document.getElementById('friend-count');
    return app && !app.classList.contains('hidden') && count && /ARKADAŞ/.test(count.textContent) &&
      performance.timeOrigin + performance.now();
  }, { polling: 'raf', timeout: 60000 });
  return (await handle.jsonValue()) - spawnedAt;
}

const bareRun = () => timedRun(baseline, async (browser, at) => {
  const [large, small] = await Promise.all([
    pageOf(browser, (url) => decodeURIComponent(url).includes('<title>main<')),
    pageOf(browser, (url) => decodeURIComponent(url).includes('<title>updater<')),
  ]);
  const [main, updater] = await Promise.all([firstPaint(large, at), firstPaint(small, at)]);
  return { main, updater };
});

// The update check held: the updater window stays up.
async function updaterRun(service, file) {
  await service.next({ match: '/updates/latest.json', delayMs: 60000 });
  try {
    return await timedRun(file, async (browser, at) => ({
      updater: await firstPaint(await pageOf(browser, (url) => url.endsWith('/updater.html')), at),
    }));
  } finally {
    await service.call('DELETE', '/__control/next');
  }
}

// No update (204), a stored session: the main page's first paint and Home.
const mainRun = (file) => timedRun(file, async (browser, at) => {
  const page = await pageOf(browser, (url) => url.endsWith('/index.html'));
  const [main, home] = await Promise.all([firstPaint(page, at), homeDrawn(page, at)]);
  return { main, home };
});

(async () => {
  const service = await h.startService();
  try {
    await service.reset();
    // The stored session the program restores: a sign-in's token in the keyring entry.
    const reply = await service.call('POST', '/api/desktop/auth/login', { email: 'demo@kovanta.test', password: 'kovanta123' });
    execFileSync('secret-tool', ['store', '--label=Kovanta', 'service', 'com.kovanta.desktop', 'user', 'desktop-session'], { input: reply.token });
    const programs = [['program', program]];
    if (process.env.KOVANTA_BENCH_BEFORE) programs.push(['before', process.env.KOVANTA_BENCH_BEFORE]);
    const figures = { bare: { main: [], updater: [] } };
    for (const [name] of programs) figures[name] = { updater: [], main: [], home: [] };
    const loadBefore = load();
    // One unmeasured run of each: the profiles and the system's caches as on a later start.
    await bareRun();
    for (const [, file] of programs) await mainRun(file);
    for (let i = 0; i < runs; i++) {
      // Alternately: each round the other way round.
      const order = [['bare', null], ...programs];
      if (i % 2) order.reverse();
      for (const [name, file] of order) {
        if (!file) {
          const r = await bareRun();
          figures.bare.main.push(r.main);
          figures.bare.updater.push(r.updater);
          continue;
        }
        figures[name].updater.push((await updaterRun(service, file)).updater);
        const r = await mainRun(file);
        figures[name].main.push(r.main);
        figures[name].home.push(r.home);
      }
    }
    const bare = { main: median(figures.bare.main), updater: median(figures.bare.updater) };
    const ms = (x) => `${x.toFixed(0)} ms`;
    const spread = (xs) => `(${Math.min(...xs).toFixed(0)}–${Math.max(...xs).toFixed(0)})`;
    console.log(`medians of ${runs} runs, ms from the spawn; load average ${loadBefore} before, ${load()} after`);
    console.log(`bare program: large window's first paint ${ms(bare.main)} ${spread(figures.bare.main)}, small window's ${ms(bare.updater)} ${spread(figures.bare.updater)}`);
    for (const [name, file] of programs) {
      const f = figures[name];
      const [u, m, hm] = [median(f.updater), median(f.main), median(f.home)];
      // Each round's own ratio as well: the load moves between rounds more than within one.
      const paired = (xs, base) => median(xs.map((x, i) => x / base[i])).toFixed(2);
      console.log(`${name} (${file}):`);
      console.log(`  updater page first paint ${ms(u)} ${spread(f.updater)}, ratio ${(u / bare.updater).toFixed(2)} against the small window, by round ${paired(f.updater, figures.bare.updater)}`);
      console.log(`  main page first paint    ${ms(m)} ${spread(f.main)}, ratio ${(m / bare.main).toFixed(2)} against the large window, by round ${paired(f.main, figures.bare.main)}`);
      console.log(`  Home from a stored session ${ms(hm)} ${spread(f.home)}, ratio ${(hm / bare.main).toFixed(2)} against the large window, by round ${paired(f.home, figures.bare.main)}`);
    }
  } finally {
    await service.stop();
  }
  process.exit(0);
})().catch((error) => {
  console.error(error.stack || error.message);
  process.exit(1);
});
