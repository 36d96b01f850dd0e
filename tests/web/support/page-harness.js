'use strict';
// The pages in Debian's Chromium, as the shell serves them, with a test bridge in place of the
// host. Reusable by every page suite.
//
//   const { startHarness } = require('./support/page-harness');
//   const harness = await startHarness();        // in before(); harness.close() in after()
//   const page = await harness.open(options);    // a fresh tab on index.html (or options.path)
//
// startHarness({ csp = true })
//   Starts the stand-in service (tests/fake-service/server.js on a free loopback port), a
//   loopback HTTP server for the staged front end (KOVANTA_FRONTEND, or build/... by default)
//   and Chromium (puppeteer-core). A page is served with the policy the shell composes for it
//   (the configured policy, its script-src extended by the hash of every script file, app.js
//   first, then of each inline script of the page; its style-src by a fresh nonce for each style
//   element, which carries it); csp: false serves the pages without a policy, so that escaping
//   is tested on its own.
//   harness.service: { origin, call(method, path, body), log(), next(change), reset() }, the
//     control endpoints of the stand-in (see its header).
//   harness.url: the page's address. harness.close(): stops everything.
//
// harness.open({ path, token, signIn, viewport, script, waitFor }) -> page
//   path: the page to open (default index.html), such as updater.html;
//   token: a session token the emulated host already holds (as if restored from the keyring);
//   signIn: { email, password } signs in through the stand-in first and holds that token
//   (default: none, so the page's restore answers "Kayıtlı oturum yok.");
//   script: answers scripted before the page loads (as host.script below);
//   waitFor: 'auth' | 'app' | 'loading' | null: the view to wait for after load (default: the
//   first of auth/app/retry that shows).
//   The page is a puppeteer Page with these additions:
//   page.host                 the host emulation of this tab:
//     .calls                  every invoke, in order: { command, args }
//     .commands()             the command names of .calls
//     .token                  the session token it holds (null when signed out)
//     .script(command, { match, times = 1, delayMs, reject, resolve, hold })
//                             the next matching invoke (match(args) -> bool, default any) is
//                             answered so: after delayMs, with the rejection text `reject`, with
//                             the value `resolve` (nothing sent to the service), or, with
//                             hold: true, only once the returned gate's release() is called;
//                             without reject/resolve the call then goes on to the service.
//                             Returns { arrived: Promise<args>, release() }.
//     .clear()                forgets the calls and the scripted answers
//   page.hostEvent(name, payload)  calls the page's listeners of a host event
//   page.hostListeners(name)  how many listeners the page registered for it
//   page.errors               uncaught page errors (texts)
//   page.violations()         policy violations seen by the page
//   page.bridgeLog()          the page's bridge calls in the order it made them:
//                             "listen NAME" and "invoke COMMAND ARGS-AS-JSON"
//   page.text(selector)       textContent of the first match, or null
//   page.visible(selector)    whether the first match is rendered (has a layout box)
//   page.settle()             waits until no host call is in flight and a frame has passed
//   page.useFakeTimers()      replaces the page's setTimeout/setInterval (and clear*) by a
//                             virtual clock (window.__KOVANTA_CLOCK__); page.tick(ms) then runs
//                             the timers due, in order; __KOVANTA_CLOCK__.run(ms) does so
//                             letting the page's promises and tasks run between them
//
// Host commands emulated like the real host: desktop_restore, desktop_login, desktop_logout,
// desktop_api (path allow-list after resolving dot segments, method list, bearer token, the
// service's "error" text or the request helper's own texts), desktop_livekit_token (their
// answers checked against the host's by the table tests/support/host_commands.json),
// start_dragging, window_action ("minimize", "maximize", "close", else "Geçersiz pencere
// işlemi"), retry_update, startup_continue. Anything else rejects with "Command NAME not found".
// The bridge rejects with plain strings, as the real one does. Its invokes travel as
// POST /__host/<tab> to the front end's own server ('self' in the policy's connect-src), so no
// page binding of the browser is involved.

const crypto = require('node:crypto');
const fs = require('node:fs');
const http = require('node:http');
const os = require('node:os');
const path = require('node:path');
const { launchChromium } = require('./chromium');
const { startService: startStandIn } = require('../../fake-service/client');

const ROOT = path.resolve(__dirname, '..', '..', '..');
const FRONTEND = process.env.KOVANTA_FRONTEND ||
  path.join(ROOT, 'build', 'tools', 'pack-assets', 'kovanta_assets_embedded-staged');
const { composedPolicy, hashSource } = require('./page-policy');
const TYPES = {
  '.html': 'text/html; charset=utf-8', '.js': 'text/javascript; charset=utf-8', '.css': 'text/css; charset=utf-8',
  '.ico': 'image/x-icon', '.png': 'image/png', '.svg': 'image/svg+xml',
};
const WINDOW_ACTIONS = ['minimize', 'maximize', 'close'];
const API_METHODS = ['GET', 'POST', 'PATCH', 'DELETE'];

const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

// ---- the stand-in service ------------------------------------------------------------------

function startService() {
  return startStandIn();
}

// ---- the front end as the shell serves it --------------------------------------------------

// The hashes of every script file, app.js first: the shell admits them on every page.
function scriptFileHashes() {
  const scripts = [];
  const walk = (dir) => {
    for (const entry of fs.readdirSync(dir, { withFileTypes: true })) {
      const full = path.join(dir, entry.name);
      if (entry.isDirectory()) walk(full);
      else if (entry.name.endsWith('.js')) scripts.push('/' + path.relative(FRONTEND, full).split(path.sep).join('/'));
    }
  };
  walk(FRONTEND);
  scripts.sort((a, b) => (a === '/app.js') !== (b === '/app.js') ? (a === '/app.js' ? -1 : 1) : a < b ? -1 : a > b ? 1 : 0);
  return scripts.map((key) => hashSource(fs.readFileSync(path.join(FRONTEND, key))));
}

// A page as the shell serves it: each style element given a fresh nonce, and the policy that
// admits the script files, the page's inline scripts by their hashes and its styles by nonce.
function servedPage(source, fileHashes) {
  const inline = [...source.matchAll(/<script>([\s\S]*?)<\/script>/g)].map((m) => hashSource(m[1]));
  const style = [];
  const html = source.replace(/<style>/g, () => {
    const nonce = String(crypto.randomInt(1, 2 ** 48));
    style.push(`'nonce-${nonce}'`);
    return `<style nonce="${nonce}">`;
  });
  return { html, policy: composedPolicy({ script: [...fileHashes, ...inline], style }) };
}

// The page's invokes arrive as POST /__host/<tab> with {command, args, page, seq}; the answer is
// {value} or {error}. Two posts can cross on their way, so the host takes each call in the order
// the page made it (seq, counted anew by each document the tab loads).
function hostCall(hosts, req, res) {
  const chunks = [];
  req.on('data', (chunk) => chunks.push(chunk));
  req.on('end', async () => {
    const host = hosts.get(req.url.slice('/__host/'.length));
    let answer;
    try {
      if (!host) throw 'no such tab';
      const { command, args, page, seq } = JSON.parse(Buffer.concat(chunks).toString('utf8'));
      await host.turn(page, seq);
      const value = await host.invoke(command, args);
      answer = { value: value === undefined ? null : value };
    } catch (error) {
      answer = { error: typeof error === 'string' ? error : String(error) };
    }
    res.writeHead(200, { 'content-type': 'application/json; charset=utf-8', 'cache-control': 'no-store' });
    res.end(JSON.stringify(answer));
  });
}

function startStatic(csp, hosts) {
  if (!fs.existsSync(path.join(FRONTEND, 'index.html'))) throw new Error(`${FRONTEND} holds no staged front end: build first`);
  const fileHashes = scriptFileHashes();
  const server = http.createServer((req, res) => {
    if (req.method === 'POST' && req.url.startsWith('/__host/')) return hostCall(hosts, req, res);
    const pathname = decodeURIComponent(new URL(req.url, 'http://x').pathname);
    const relative = path.normalize(pathname === '/' ? '/index.html' : pathname).replace(/^(\.\.[/\\])+/, '');
    const file = path.join(FRONTEND, relative);
    if (!file.startsWith(FRONTEND + path.sep) || !fs.existsSync(file) || !fs.statSync(file).isFile()) {
      res.writeHead(404, { 'content-type': 'text/plain' });
      return res.end('not found');
    }
    const headers = { 'content-type': TYPES[path.extname(file)] || 'application/octet-stream', 'cache-control': 'no-store' };
    let body = fs.readFileSync(file);
    if (file.endsWith('.html') && csp) {
      const served = servedPage(body.toString('utf8'), fileHashes);
      headers['content-security-policy'] = served.policy;
      body = served.html;
    }
    res.writeHead(200, headers);
    res.end(body);
  });
  const policy = servedPage(fs.readFileSync(path.join(FRONTEND, 'index.html'), 'utf8'), fileHashes).policy;
  return new Promise((resolve) => server.listen(0, '127.0.0.1', () => resolve({ server, policy })));
}

// ---- the host emulation --------------------------------------------------------------------

// The request helper's reading of a reply: 2xx JSON is the value, an "error" string the text.
// token: null sends no authorization; any text, the empty one too, is sent as the bearer.
async function serviceRequest(origin, method, route, token, body) {
  let res;
  try {
    const headers = { accept: 'application/json' };
    if (token !== null && token !== undefined) headers.authorization = `Bearer ${token}`;
    if (body !== undefined && body !== null) headers['content-type'] = 'application/json';
    res = await fetch(origin + route, {
      method, headers, body: body !== undefined && body !== null ? JSON.stringify(body) : undefined,
      signal: AbortSignal.timeout(15000),
    });
  } catch (error) {
    throw 'Kovanta sunucusuna ulaşılamıyor.';
  }
  const answer = await res.text();
  let value;
  try {
    value = JSON.parse(answer);
  } catch (error) {
    throw `Kovanta API beklenmeyen bir yanıt verdi (HTTP ${res.status}).`;
  }
  if (res.status >= 200 && res.status <= 299) return value;
  if (value && typeof value === 'object' && !Array.isArray(value) && typeof value.error === 'string') throw value.error;
  throw 'İşlem başarısız.';
}

// The host's texts for arguments it cannot read.
const typeName = (value) => (value === null ? 'null' : Array.isArray(value) ? 'array'
  : typeof value === 'object' ? 'object' : typeof value === 'string' ? 'string'
  : typeof value === 'boolean' ? 'boolean' : 'number');
function stringArgument(args, command, name) {
  if (!args || typeof args !== 'object' || !(name in args)) {
    throw `invalid argument \`${name}\` of command \`${command}\`: command ${command} missing required key ${name}`;
  }
  if (typeof args[name] !== 'string') {
    throw `invalid argument \`${name}\` of command \`${command}\`: invalid type: ${typeName(args[name])}, expected a string`;
  }
  return args[name];
}

// The host's percent-encoding of a query value: all but the unreserved characters.
const percentEncoded = (text) => [...Buffer.from(text, 'utf8')].map((b) => (/[A-Za-z0-9\-._~]/.test(String.fromCharCode(b))
  ? String.fromCharCode(b) : `%${b.toString(16).toUpperCase().padStart(2, '0')}`)).join('');

// The path with its query as the host resolves it against the service origin; null when it
// leaves the origin or cannot be read.
function resolvedPath(route) {
  try {
    const url = new URL(String(route), 'http://host');
    if (url.origin !== 'http://host') return null;
    return url.pathname + url.search;
  } catch (error) {
    return null;
  }
}

class Host {
  constructor(origin, token = null) {
    this.origin = origin;
    this.token = token;
    this.calls = [];
    this.scripted = [];
    this.order = { page: null, next: 1, waiting: new Map() };
  }

  // Resolves once every earlier call of the same document has been taken; a new document starts
  // its own count and lets any call of the old one go.
  turn(page, seq) {
    if (this.order.page !== page) {
      for (const go of this.order.waiting.values()) go();
      this.order = { page, next: 1, waiting: new Map() };
    }
    const order = this.order;
    const taken = new Promise((resolve) => order.waiting.set(seq, resolve));
    while (order.waiting.has(order.next)) {
      order.waiting.get(order.next)();
      order.waiting.delete(order.next);
      order.next += 1;
    }
    return taken;
  }

  commands() {
    return this.calls.map((call) => call.command);
  }

  clear() {
    this.calls = [];
    this.scripted = [];
  }

  script(command, { match, times = 1, delayMs = 0, reject, resolve, hold = false } = {}) {
    let release;
    let arrive;
    const gate = hold ? new Promise((r) => { release = r; }) : null;
    const arrived = new Promise((r) => { arrive = r; });
    this.scripted.push({ command, match, times, delayMs, reject, resolve, gate, arrive });
    return { arrived, release: () => release && release() };
  }

  take(command, args) {
    const index = this.scripted.findIndex((s) => s.command === command && (!s.match || s.match(args)));
    if (index < 0) return null;
    const entry = this.scripted[index];
    entry.times -= 1;
    if (entry.times <= 0) this.scripted.splice(index, 1);
    return entry;
  }

  async invoke(command, args) {
    this.calls.push({ command, args });
    const entry = this.take(command, args);
    if (entry) {
      entry.arrive(args);
      if (entry.gate) await entry.gate;
      if (entry.delayMs) await sleep(entry.delayMs);
      if (entry.reject !== undefined) throw entry.reject;
      if (entry.resolve !== undefined) return entry.resolve;
    }
    return this.run(command, args || {});
  }

  async run(command, args) {
    switch (command) {
      case 'desktop_restore':
        if (this.token === null) throw 'Kayıtlı oturum yok.';
        return serviceRequest(this.origin, 'GET', '/api/desktop/bootstrap', this.token);
      case 'desktop_login': {
        if (!('input' in args)) {
          throw 'invalid argument `input` of command `desktop_login`: command desktop_login missing required key input';
        }
        const input = args.input || {};
        const reply = await serviceRequest(this.origin, 'POST', '/api/desktop/auth/login', null,
          { email: input.email, password: input.password, deviceName: input.deviceName ?? null });
        if (!reply || typeof reply.token !== 'string' || !reply.token) throw 'Oturum anahtarı alınamadı.';
        this.token = reply.token;
        return reply;
      }
      case 'desktop_logout': {
        const token = this.token;
        this.token = null;
        if (token !== null) await serviceRequest(this.origin, 'POST', '/api/desktop/auth/logout', token).catch(() => {});
        return null;
      }
      case 'desktop_api': {
        const method = stringArgument(args, command, 'method');
        const route = resolvedPath(stringArgument(args, command, 'path'));
        if (!route || !route.startsWith('/api/desktop/')) throw 'İzin verilmeyen masaüstü API yolu';
        if (!API_METHODS.includes(method)) throw 'İzin verilmeyen HTTP yöntemi';
        if (this.token === null) throw 'Kayıtlı oturum yok.';
        return serviceRequest(this.origin, method, route, this.token, args.body);
      }
      case 'desktop_livekit_token': {
        const channel = stringArgument(args, command, 'channelId');
        if (this.token === null) throw 'Kayıtlı oturum yok.';
        return serviceRequest(this.origin, 'GET', `/api/livekit?room=${percentEncoded(channel)}`, this.token);
      }
      case 'window_action':
        if (!WINDOW_ACTIONS.includes(args.action)) throw 'Geçersiz pencere işlemi';
        return null;
      case 'start_dragging':
      case 'retry_update':
      case 'startup_continue':
        return null;
      default:
        throw `Command ${command} not found`;
    }
  }
}

// ---- the page side of the bridge -----------------------------------------------------------

// Runs in the page before its own scripts.
function installTestBridge(tab) {
  const listeners = {};
  const violations = [];
  const log = [];
  document.addEventListener('securitypolicyviolation', (e) => violations.push(`${e.violatedDirective} ${e.blockedURI}`));
  let nextListener = 1;
  const realSetTimeout = window.setTimeout.bind(window);
  const realFrame = window.requestAnimationFrame.bind(window);
  const inFlight = new Map();
  let nextCall = 1;
  // This document's calls are counted from 1; the host tells documents apart by this mark.
  const pageMark = `${Date.now()}-${Math.random()}`;
  const quiet = () => new Promise((resolve) => {
    const check = () => (inFlight.size === 0 ? resolve() : realSetTimeout(check, 5));
    check();
  });
  window.__KOVANTA_TEST__ = {
    // Resolves once no host call is in flight, a frame has been drawn and the tasks queued by
    // the last answers have run, with still no call in flight.
    async settle() {
      for (;;) {
        await quiet();
        await new Promise((resolve) => realFrame(() => realSetTimeout(resolve, 0)));
        if (inFlight.size === 0) return;
      }
    },
    inFlight: () => [...inFlight.values()],
    // One turn of the page's real task queue, also when the page runs on the fake clock.
    tick: () => new Promise((resolve) => realSetTimeout(resolve, 0)),
    listeners,
    violations,
    log,
    emit(name, payload) {
      for (const [id, handler] of listeners[name] || []) handler({ event: name, id, payload });
    },
  };
  window.__KOVANTA__ = Object.freeze({
    core: Object.freeze({
      invoke(command, args) {
        const request = { command: String(command), args: args === undefined ? {} : args };
        // Arguments that cannot be written throw here, before the call is counted.
        JSON.stringify(request);
        log.push(`invoke ${request.command} ${JSON.stringify(request.args)}`);
        const id = nextCall++;
        const body = JSON.stringify({ ...request, page: pageMark, seq: id });
        inFlight.set(id, String(command));
        const call = fetch(`/__host/${tab}`, { method: 'POST', body }).then((res) => res.json()).then((answer) => {
          if ('error' in answer) throw answer.error;
          return answer.value;
        });
        // Out of flight once the caller's own continuation has had its turn.
        const done = () => { realSetTimeout(() => inFlight.delete(id), 0); };
        call.then(done, done);
        return call;
      },
    }),
    event: Object.freeze({
      listen(name, handler) {
        log.push(`listen ${name}`);
        const id = nextListener++;
        (listeners[name] = listeners[name] || []).push([id, handler]);
        return Promise.resolve(() => {
          listeners[name] = listeners[name].filter(([other]) => other !== id);
        });
      },
    }),
  });
}

// Runs in the page: a virtual clock for the timers the page starts from now on. tick(ms) runs
// the timers due, in order, at once; run(ms) lets promise continuations (and the page's other
// tasks) run before each timer and after the last, for code that awaits between its timers.
function installPageClock() {
  let now = 0;
  let nextId = 1;
  const timers = new Map();
  const realSetTimeout = window.setTimeout.bind(window);
  const add = (fn, ms, repeat) => {
    const id = nextId++;
    timers.set(id, { fn, at: now + Math.max(0, Number(ms) || 0), every: repeat ? Math.max(1, Number(ms) || 0) : 0 });
    return id;
  };
  window.setTimeout = (fn, ms) => add(fn, ms, false);
  window.setInterval = (fn, ms) => add(fn, ms, true);
  window.clearTimeout = (id) => timers.delete(id);
  window.clearInterval = (id) => timers.delete(id);
  // Runs the earliest timer due by `end`; false when there is none.
  const runNext = (end) => {
    let due = null;
    for (const [id, t] of timers) if (t.at <= end && (!due || t.at < due[1].at)) due = [id, t];
    if (!due) return false;
    const [id, t] = due;
    now = t.at;
    if (t.every) t.at += t.every; else timers.delete(id);
    t.fn();
    return true;
  };
  const settle = () => new Promise((resolve) => realSetTimeout(resolve, 0));
  window.__KOVANTA_CLOCK__ = {
    pending: () => [...timers.values()].map((t) => ({ in: t.at - now, every: t.every })),
    tick(ms) {
      const end = now + ms;
      while (runNext(end));
      now = end;
    },
    async run(ms) {
      const end = now + ms;
      do await settle(); while (runNext(end));
      now = end;
      await settle();
    },
  };
}

// ---- the harness ---------------------------------------------------------------------------

async function startHarness({ csp = true } = {}) {
  const service = await startService();
  const hosts = new Map();
  const { server, policy } = await startStatic(csp, hosts);
  const url = `http://127.0.0.1:${server.address().port}/index.html`;
  const userDataDir = fs.mkdtempSync(path.join(os.tmpdir(), 'kovanta-page-'));
  const browser = await launchChromium(userDataDir);
  const pages = new Set();
  let nextTab = 1;

  async function open({ path: pagePath = 'index.html', token = null, signIn = null,
    viewport = { width: 1440, height: 900 }, script = [], waitFor } = {}) {
    const host = new Host(service.origin, token);
    if (signIn) {
      const reply = await serviceRequest(service.origin, 'POST', '/api/desktop/auth/login', null,
        { email: signIn.email, password: signIn.password, deviceName: 'Kovanta Linux' });
      host.token = reply.token;
    }
    for (const [command, options] of script) host.script(command, options);
    const page = await browser.newPage();
    pages.add(page);
    page.host = host;
    page.errors = [];
    page.on('pageerror', (error) => page.errors.push(String(error)));
    await page.setViewport(viewport);
    // Local time is UTC whatever the machine's zone: dates in the page are the service's own.
    await page.emulateTimezone('UTC');
    const tab = String(nextTab++);
    hosts.set(tab, host);
    await page.evaluateOnNewDocument(installTestBridge, tab);
    page.hostEvent = (name, payload) => page.evaluate((n, p) => window.__KOVANTA_TEST__.emit(n, p), name, payload);
    page.hostListeners = (name) => page.evaluate((n) => (window.__KOVANTA_TEST__.listeners[n] || []).length, name);
    page.violations = () => page.evaluate(() => window.__KOVANTA_TEST__.violations.slice());
    page.bridgeLog = () => page.evaluate(() => window.__KOVANTA_TEST__.log.slice());
    page.text = (selector) => page.evaluate((s) => {
      const found = document.querySelector(s);
      return found ? found.textContent : null;
    }, selector);
    page.visible = (selector) => page.evaluate((s) => {
      const found = document.querySelector(s);
      return Boolean(found && found.getClientRects().length > 0);
    }, selector);
    page.useFakeTimers = () => page.evaluate(installPageClock);
    page.tick = (ms) => page.evaluate((n) => window.__KOVANTA_CLOCK__.tick(n), ms);
    page.settle = async () => {
      let timer;
      const late = new Promise((resolve) => { timer = setTimeout(() => resolve(true), 10000); });
      const settled = page.evaluate(() => window.__KOVANTA_TEST__.settle()).then(() => false);
      const timedOut = await Promise.race([settled, late]).finally(() => clearTimeout(timer));
      if (timedOut) {
        const calls = await page.evaluate(() => window.__KOVANTA_TEST__.inFlight()).catch(() => []);
        throw new Error(`the page did not settle in 10 s: host calls in flight: ${JSON.stringify(calls)}`);
      }
    };
    await page.goto(new URL(pagePath, url).href, { waitUntil: 'load' });
    if (waitFor !== null) {
      const selector = waitFor ? `#${waitFor}:not(.hidden)` : '#auth:not(.hidden), #app:not(.hidden), #restore-retry:not(.hidden)';
      await page.waitForSelector(selector, { timeout: 10000 });
    }
    return page;
  }

  async function close() {
    for (const page of pages) await page.close().catch(() => {});
    await browser.close().catch(() => {});
    server.close();
    await service.stop();
    fs.rmSync(userDataDir, { recursive: true, force: true, maxRetries: 5 });
  }

  return { service, url, policy, open, close, browser };
}

const DEMO = { email: 'demo@kovanta.test', password: 'kovanta123' };

module.exports = { startHarness, startService, serviceRequest, Host, DEMO, FRONTEND, sleep };
