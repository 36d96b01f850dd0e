'use strict';
// Drives the real program under the test session's X server: the stand-in service on the
// development origin, the program with its DevTools endpoint on loopback, and the X11 state of
// its windows.

const { spawn, execFileSync } = require('child_process');
const fs = require('fs');
const net = require('net');
const os = require('os');
const path = require('path');
const puppeteer = require('puppeteer-core');
const { startService: startStandIn } = require('../fake-service/client');

const ROOT = path.resolve(__dirname, '..', '..');
// The port of the development origin: the environment's, else the one the program in build/ was
// built for (its CMake cache), else the build's default.
function builtDevPort() {
  try {
    const cache = fs.readFileSync(path.join(ROOT, 'build', 'CMakeCache.txt'), 'utf8');
    const setting = /^KOVANTA_DEV_ORIGIN:STRING=http:\/\/127\.0\.0\.1:(\d+)/m.exec(cache);
    if (setting) return setting[1];
  } catch (error) { /* no build here */ }
  return '27831';
}
const DEV_PORT = Number(process.env.KOVANTA_DEV_PORT || builtDevPort());
const PROGRAM = process.env.KOVANTA_DEV_BIN || path.join(ROOT, 'build', 'program', 'kovanta-dev');

// The program keeps its session in the keyring and draws on an X server: a suite uses the
// throwaway ones, never the user's. Outside them it stops here, before anything waits.
if (process.env.KOVANTA_TEST_KEYRING !== '1' || !process.env.DISPLAY ||
    process.env.KOVANTA_TEST_DISPLAY !== process.env.DISPLAY) {
  throw new Error('the end-to-end suites run inside tests/keyring-session.sh tests/xvfb-session.sh ' +
    '(ctest starts each suite so): a throwaway keyring and a private X server');
}

const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

// Polls `fn` until it gives a value: anything but undefined, null and false, so that 0 and the
// empty text can be waited for too.
// `fatal(error)`: an error of `fn` that ends the wait at once (others are tried again).
async function waitFor(what, fn, timeoutMs = 20000, stepMs = 100, fatal = () => false) {
  const end = Date.now() + timeoutMs;
  let last;
  while (Date.now() < end) {
    try {
      const value = await fn();
      if (value !== undefined && value !== null && value !== false) return value;
    } catch (error) {
      if (fatal(error)) throw error;
      last = error;
    }
    await sleep(stepMs);
  }
  throw new Error(`timed out waiting for ${what}${last ? `: ${last.message}` : ''}`);
}

// A free port below the range the system hands out for port 0 (and for outgoing connections),
// so that no other program is given it between this check and the program's own bind. Another
// test that picks the same number is caught after the start: see ownsPort.
function freePort() {
  const [low] = fs.readFileSync('/proc/sys/net/ipv4/ip_local_port_range', 'utf8').trim().split(/\s+/).map(Number);
  const from = 10000;
  const to = Math.max(from + 1000, low - 1);
  const attempt = (left) => new Promise((resolve, reject) => {
    const port = from + Math.floor(Math.random() * (to - from));
    const server = net.createServer();
    server.once('error', () => (left > 0 ? attempt(left - 1).then(resolve, reject) : reject(new Error('no free port'))));
    server.listen(port, '127.0.0.1', () => server.close(() => resolve(port)));
  });
  return attempt(50);
}

// The inodes of the sockets that listen on a port.
function listeners(port) {
  const hex = `:${port.toString(16).toUpperCase().padStart(4, '0')}`;
  const inodes = new Set();
  for (const file of ['/proc/net/tcp', '/proc/net/tcp6']) {
    let text = '';
    try { text = fs.readFileSync(file, 'utf8'); } catch (error) { continue; }
    for (const line of text.split('\n').slice(1)) {
      const f = line.trim().split(/\s+/);
      if (f.length > 9 && f[1].endsWith(hex) && f[3] === '0A') inodes.add(f[9]);
    }
  }
  return inodes;
}

// Whether the process `pid` holds the socket that listens on 127.0.0.1:port.
function ownsPort(pid, port) {
  const inodes = listeners(port);
  if (inodes.size === 0) return false;
  let fds = [];
  try { fds = fs.readdirSync(`/proc/${pid}/fd`); } catch (error) { return false; }
  return fds.some((fd) => {
    try {
      const m = /^socket:\[(\d+)\]$/.exec(fs.readlinkSync(`/proc/${pid}/fd/${fd}`));
      return Boolean(m && inodes.has(m[1]));
    } catch (error) {
      return false;
    }
  });
}

// Who listens on a loopback port, in the words of ss, or null.
function portHolder(port) {
  try {
    const out = execFileSync('ss', ['-Hltnp', `sport = :${port}`], { encoding: 'utf8', timeout: 5000 }).trim();
    return out || null;
  } catch (error) {
    return null;
  }
}

// The stand-in service on the origin that kovanta-dev was built for. `args`: more options of
// tests/fake-service/server.js (--voice-url, --voice-secret).
async function startService({ args = [] } = {}) {
  // The program talks to the origin it was built for and to nothing else: with its port taken
  // (a scripts/dev still running) every test would only time out.
  const taken = await new Promise((resolve) => {
    const probe = net.createServer();
    probe.once('error', (error) => resolve(error.code || String(error)));
    probe.listen(DEV_PORT, '127.0.0.1', () => probe.close(() => resolve(null)));
  });
  if (taken) {
    const holder = portHolder(DEV_PORT);
    throw new Error(`the development origin's port 127.0.0.1:${DEV_PORT} is in use (${taken})` +
      `${holder ? `: ${holder}` : ''}; end what holds it (a scripts/dev still running?)`);
  }
  const service = await startStandIn({ port: DEV_PORT, args });
  return {
    ...service,
    // A fresh state, no update settings kept, whose start-up update check waits: the updater
    // window stays up and the main window hidden. So do the next `held` - 1 checks; later checks
    // get what the test sets up.
    async holdUpdateCheck(held = 1) {
      await service.reset();
      await service.call('POST', '/__updates/reset');
      await service.next({ match: '/updates/latest.json', delayMs: 60000, times: held });
    },
  };
}

// The programs of one suite keep their web storage, caches and settings in a folder of the
// suite's own, so that what one suite leaves behind cannot change the next one.
let dataDir = null;
function suiteDataDir() {
  if (!dataDir) {
    dataDir = fs.mkdtempSync(path.join(os.tmpdir(), 'kovanta-e2e-data-'));
    for (const sub of ['data', 'cache', 'config']) fs.mkdirSync(path.join(dataDir, sub));
  }
  return dataDir;
}

// Every program this suite started, to end whatever is left of them (web engine helpers and
// restarted copies included) when the suite ends, and to show what they printed if it failed.
const launched = [];
function killGroup(proc) {
  try {
    process.kill(-proc.pid, 'SIGKILL');
  } catch (error) {
    // the group is gone already
  }
}
// What a failed suite leaves for the reader: the display's windows and the busiest processes
// while the programs still run, then what the programs printed.
function machineState() {
  const run = (cmd, args) => {
    try {
      return execFileSync(cmd, args, { encoding: 'utf8', timeout: 5000 }).trim();
    } catch (error) {
      return `${cmd}: ${error.message.split('\n')[0]}`;
    }
  };
  const windows = run('xwininfo', ['-root', '-tree']).split('\n').filter((l) => /^\s+0x/.test(l) && !/has no name/.test(l));
  return [
    `--- windows on ${process.env.DISPLAY}:`, ...windows.slice(0, 20),
    '--- busiest processes:', ...run('ps', ['-eo', 'pid,pcpu,rss,etime,args', '--sort=-pcpu']).split('\n').slice(0, 8).map((l) => l.slice(0, 160)),
    '--- space:', run('df', ['-h', '/dev/shm', os.tmpdir()]),
  ].join('\n');
}
// Stopped by a signal (Ctrl+C, a time-out of the runner), the suite still ends its programs.
for (const signal of ['SIGINT', 'SIGTERM', 'SIGHUP']) {
  process.once(signal, () => {
    for (const app of launched) killGroup(app.proc);
    process.exit(128 + os.constants.signals[signal]);
  });
}
process.on('exit', (code) => {
  const failed = code !== 0 && launched.length > 0;
  if (failed) process.stderr.write(`${machineState()}\n`);
  for (const app of launched) killGroup(app.proc);
  if (failed) {
    for (const [i, app] of launched.entries()) {
      const text = app.stderr().trim().split('\n').slice(-40).join('\n');
      process.stderr.write(`--- stderr of program ${i + 1} of this suite (pid ${app.proc.pid}), last lines:\n${text}\n`);
    }
  }
  if (dataDir) fs.rmSync(dataDir, { recursive: true, force: true });
});

// Starts the program and connects to its web views. When another program took the DevTools port
// first, the start is tried again on another one.
async function launch(options = {}) {
  for (let attempt = 1; ; attempt++) {
    try {
      return await launchOn(await freePort(), options);
    } catch (error) {
      if (!(error instanceof PortTaken) || attempt >= 3) throw error;
    }
  }
}

class PortTaken extends Error {}
class ProgramEnded extends Error {}

async function launchOn(port, { program = PROGRAM, env = {}, args = [] } = {}) {
  const data = suiteDataDir();
  const proc = spawn(program, args, {
    env: {
      ...process.env,
      XDG_DATA_HOME: path.join(data, 'data'),
      XDG_CACHE_HOME: path.join(data, 'cache'),
      XDG_CONFIG_HOME: path.join(data, 'config'),
      QTWEBENGINE_DISABLE_SANDBOX: '1',
      QTWEBENGINE_REMOTE_DEBUGGING: `127.0.0.1:${port}`,
      QTWEBENGINE_CHROMIUM_FLAGS: '--use-fake-device-for-media-stream',
      ...env,
    },
    stdio: ['ignore', 'pipe', 'pipe'],
    // A process group of its own: stopping the program ends its helpers with it.
    detached: true,
  });
  let stderr = '';
  proc.stderr.on('data', (chunk) => { stderr += chunk; });
  proc.stdout.on('data', () => {});
  const exited = new Promise((resolve) => proc.on('exit', (code, signal) => resolve({ code, signal })));
  // Only the endpoint of this program: the port's listener must be a socket of its process.
  // A page that stops answering fails its test within a minute rather than three.
  // `previous`: the browser endpoint of a run that is ending; only another one will do, since the
  // run that restarts serves its endpoint until it replaces itself.
  const connect = (previous = null) => waitFor('the DevTools endpoint', async () => {
    // A program that ended has no endpoint to wait for: say so now, with what it wrote.
    if (proc.exitCode !== null || proc.signalCode !== null) {
      throw new ProgramEnded(`the program ended (${proc.exitCode ?? proc.signalCode}) before its DevTools endpoint opened`);
    }
    if (!ownsPort(proc.pid, port)) {
      // After a restart the old run's socket can outlive its exec for a moment, held by threads
      // still on their way out and listed under no process: only a first start can find the
      // port taken.
      if (previous === null && listeners(port).size > 0 && !ownsPort(proc.pid, port)) {
        throw new PortTaken(`port ${port} taken by another program: ${portHolder(port) || 'unknown'}`);
      }
      return null;
    }
    const res = await fetch(`http://127.0.0.1:${port}/json/version`);
    if (!res.ok) return null;
    const endpoint = (await res.json()).webSocketDebuggerUrl;
    return endpoint !== previous && puppeteer.connect({
      browserWSEndpoint: endpoint, defaultViewport: null, protocolTimeout: 60000,
    });
  }, 30000, 100, (error) => error instanceof PortTaken || error instanceof ProgramEnded);
  let browser;
  try {
    browser = await connect();
  } catch (error) {
    killGroup(proc);
    if (error instanceof PortTaken) throw error;
    throw new Error(`${error.message}\nprogram stderr:\n${stderr}`);
  }
  // A page of the app once its document has the bridge: a target takes its address before the
  // document that carries it exists. Timers poll, since a hidden window draws no frames.
  async function page(urlSuffix) {
    const found = await waitFor(`a page ${urlSuffix}`, async () => {
      for (const target of browser.targets()) {
        if (target.type() === 'page' && target.url().endsWith(urlSuffix)) return target.page();
      }
      return null;
    });
    await found.waitForFunction(() => typeof window.__KOVANTA__ === 'object', { polling: 100, timeout: 20000 });
    return found;
  }
  const app = {
    proc,
    exited,
    get browser() { return browser; },
    page,
    // After the program restarted itself: the same port, a new browser.
    async reconnect() {
      const previous = browser.wsEndpoint();
      try { browser.disconnect(); } catch (error) { /* already gone */ }
      browser = await connect(previous);
      return browser;
    },
    stderr: () => stderr,
    async stop() {
      browser.disconnect();
      killGroup(proc);
      return exited;
    },
  };
  launched.push(app);
  return app;
}

// Gives `fn` a program started with `options` (as for launch) and stops the program however
// `fn` ends. `release()`, when given, runs before the stop: it lets go of what the test holds
// outside the program, such as keys held down on the X server.
async function withApp(fn, { release, ...options } = {}) {
  const app = await launch(options);
  try {
    await fn(app);
  } finally {
    if (release) release();
    await app.stop();
  }
}

// ---- the stored session ------------------------------------------------------------------

const SESSION_ENTRY = ['service', 'com.kovanta.desktop', 'user', 'desktop-session'];

function storedToken() {
  try {
    return execFileSync('secret-tool', ['lookup', ...SESSION_ENTRY], { encoding: 'utf8' });
  } catch (error) {
    return null;  // no such entry
  }
}

function clearStoredSession() {
  try {
    execFileSync('secret-tool', ['clear', ...SESSION_ENTRY]);
  } catch (error) {
    // nothing was stored
  }
}

// The throwaway keyring locked, unlocked, stopped or resumed (tests/keyring-control.sh).
function keyring(action) {
  execFileSync(path.join(ROOT, 'tests', 'keyring-control.sh'), [action], { stdio: 'inherit' });
}

// ---- the main page, as a user drives it ---------------------------------------------------

async function mainPage(app) {
  const page = await app.page('/index.html');
  await page.waitForFunction(() => document.readyState === 'complete');
  return page;
}

// The one view of loading, auth and app that is shown, once the page has settled on one.
async function shownView(page, expected, timeoutMs = 20000) {
  await page.waitForFunction((id) => {
    const el = document.getElementById(id);
    return el && !el.classList.contains('hidden');
  }, { timeout: timeoutMs }, expected);
}

// Text of an element, or null when there is none.
function textOf(page, selector) {
  return page.evaluate((s) => {
    const el = document.querySelector(s);
    return el ? el.textContent : null;
  }, selector);
}

async function waitForText(page, selector, expected, timeoutMs = 20000) {
  try {
    await page.waitForFunction((s, t) => {
      const el = document.querySelector(s);
      return el && el.textContent.includes(t);
    }, { timeout: timeoutMs }, selector, expected);
  } catch (error) {
    throw new Error(`${selector} never held ${JSON.stringify(expected)}; it holds ${JSON.stringify(await textOf(page, selector))}`);
  }
}

// A real click: the pointer moved onto the element's middle and pressed there.
async function click(page, selector) {
  const handle = await page.waitForSelector(selector, { visible: true });
  await handle.click();
  return handle;
}

// Clicks the first element matching selector whose text holds `text`.
async function clickText(page, selector, text) {
  const handle = await page.waitForFunction((s, t) => [...document.querySelectorAll(s)]
    .find((el) => el.textContent.includes(t) && el.getClientRects().length > 0), {}, selector, text);
  await handle.asElement().click();
}

// Focuses a field by clicking it, selects what it holds and types over it.
async function typeInto(page, selector, text) {
  const handle = await click(page, selector);
  await handle.click({ clickCount: 3 });
  await page.keyboard.down('Control');
  await page.keyboard.press('KeyA');
  await page.keyboard.up('Control');
  await page.keyboard.press('Backspace');
  if (text) await page.keyboard.type(text);
}

// The dialog open and settled: it gives the focus to its first field a moment after it opens,
// and a click on another field before that would lose the focus to it. A dialog of read-only
// fields moves the focus nowhere, so there is nothing to wait for.
async function dialogOpen(page) {
  await page.waitForFunction(() => {
    const dialog = document.getElementById('modal');
    if (!dialog.open) return false;
    const first = dialog.querySelector('input:not([readonly]), select');
    return !first || document.activeElement === first;
  });
}

// Signs in through the sign-in form.
async function signIn(page, email = 'demo@kovanta.test', password = 'kovanta123') {
  await shownView(page, 'auth');
  await typeInto(page, '#email', email);
  await typeInto(page, '#password', password);
  await page.keyboard.press('Enter');
}

// ---- the suites of the chat client ------------------------------------------------------

// How those suites begin: the stand-in with a fresh world and no session in the keyring;
// `prepare(service)` then changes the world. With signedIn, the program starts and signs in as
// demo, and the page shows Home with its friends. Gives { service, app, page }; on a failure
// ends what it started.
async function startClient({ signedIn = false, prepare } = {}) {
  const client = { service: await startService() };
  try {
    await client.service.reset();
    clearStoredSession();
    if (prepare) await prepare(client.service);
    if (signedIn) {
      client.app = await launch();
      client.page = await mainPage(client.app);
      await signIn(client.page);
      await shownView(client.page, 'app');
      await waitForText(client.page, '#friend-count', 'ARKADAŞ');
    }
    return client;
  } catch (error) {
    await stopClient(client);
    throw error;
  }
}

async function stopClient({ service, app }) {
  if (app) await app.stop();
  if (service) await service.stop();
}

// ---- X11 -------------------------------------------------------------------------------

// Top-level client windows of a process (of every process when none is given), by WM_NAME, in
// creation order (ascending ids). Two programs per poll, whatever the number of windows: the
// tree, and the windows whose _NET_WM_PID is the process's.
function xWindows(pid) {
  const tree = execFileSync('xwininfo', ['-root', '-tree'], { encoding: 'utf8' });
  let ofPid = null;
  if (pid !== undefined) {
    try {
      ofPid = new Set(execFileSync('xdotool', ['search', '--pid', String(pid)], { encoding: 'utf8' })
        .split('\n').filter(Boolean).map(Number));
    } catch (error) {
      ofPid = new Set();  // none yet
    }
  }
  const out = [];
  for (const line of tree.split('\n')) {
    // Client windows carry a WM_CLASS; Qt's helper windows (group leader, selection owner) do not
    // carry both names of ours.
    const m = /^\s+(0x[0-9a-f]+) "([^"]*)": \(("[^"]+" "[^"]+")\)\s+(\d+)x(\d+)\+(-?\d+)\+(-?\d+)\s+\+(-?\d+)\+(-?\d+)/.exec(line);
    if (!m) continue;
    const id = m[1];
    if (ofPid && !ofPid.has(parseInt(id, 16))) continue;
    out.push({ id, name: m[2], width: Number(m[4]), height: Number(m[5]), x: Number(m[8]), y: Number(m[9]) });
  }
  return out.sort((a, b) => parseInt(a.id, 16) - parseInt(b.id, 16));
}

// Records in the page's `window.__channel` every message its channel delivers from now on,
// whatever the bridge makes of it.
async function tapChannel(page) {
  await page.evaluate(() => {
    window.__channel = [];
    const transport = window.qt.webChannelTransport;
    const deliver = transport.onmessage;
    transport.onmessage = (message) => {
      window.__channel.push(String(message.data));
      deliver.call(transport, message);
    };
  });
}

// Resolves once the main page has received what the program sent it before answering a call
// made now: the answer travels on the same channel, behind the program's earlier messages. The
// key events that xdotool sent before (it waits for the server) reach the program's X connection
// ahead of the call, so a check that a key did nothing runs after it.
async function hostCaughtUp(page) {
  await page.evaluate(() => window.__KOVANTA__.core.invoke('plugin:app|name'));
}

function xWindow(pid, name) {
  return xWindows(pid).find((w) => w.name === name) || null;
}

function mapState(id) {
  const info = execFileSync('xwininfo', ['-id', id], { encoding: 'utf8' });
  return /Map State: (\w+)/.exec(info)[1];
}

function netWmState(id) {
  const text = execFileSync('xprop', ['-id', id, '_NET_WM_STATE'], { encoding: 'utf8' });
  return text.includes('=') ? text.split('=')[1].split(',').map((s) => s.trim()) : [];
}

function rootSize() {
  const info = execFileSync('xwininfo', ['-root'], { encoding: 'utf8' });
  return { width: Number(/Width: (\d+)/.exec(info)[1]), height: Number(/Height: (\d+)/.exec(info)[1]) };
}

function xdotool(...args) {
  return execFileSync('xdotool', args, { encoding: 'utf8' });
}

module.exports = { ROOT, DEV_PORT, PROGRAM, sleep, waitFor, startService, launch, withApp, xWindows, xWindow,
  mapState, netWmState, rootSize, xdotool, hostCaughtUp, tapChannel, storedToken, clearStoredSession, keyring, mainPage, shownView, textOf,
  waitForText, click, clickText, typeInto, dialogOpen, signIn, startClient, stopClient };
