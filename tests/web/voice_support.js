'use strict';
// The main page in Chromium for the voice suites: the staged front end served under the
// configured policy, a test bridge, a page clock the tests move by hand, and a scripted stand-in
// of the voice library in place of the vendor script.

const assert = require('node:assert/strict');
const fs = require('node:fs');
const http = require('node:http');
const os = require('node:os');
const path = require('node:path');
const puppeteer = require('puppeteer-core');

const FRONTEND = process.env.KOVANTA_FRONTEND;
const POLICY =
  "default-src 'self' https: wss:; connect-src 'self' https: wss:; img-src 'self' data: blob: https:; " +
  "media-src 'self' blob:; style-src 'self' 'unsafe-inline'; script-src 'self' 'unsafe-inline'";

// ---- in the page, before its scripts -------------------------------------------------------

// Timers of the page run only when the test moves the clock; a tick runs what falls due, in
// order, letting promise continuations run between timers.
function installPageClock() {
  const timers = new Map();
  let now = 0;
  let nextId = 1;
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
  const settle = () => new Promise((resolve) => realSetTimeout(resolve, 0));
  window.__clock = {
    pending: () => timers.size,
    async tick(ms) {
      const end = now + ms;
      for (;;) {
        await settle();
        let due = null;
        for (const [id, t] of timers) if (t.at <= end && (!due || t.at < due[1].at)) due = [id, t];
        if (!due) break;
        const [id, t] = due;
        now = t.at;
        if (t.every) t.at += t.every;
        else timers.delete(id);
        t.fn();
      }
      now = end;
      await settle();
    },
    settle,
  };
}

function installTestBridge() {
  const t = { calls: [], listeners: {}, answers: {}, held: {}, violations: [] };
  window.__test = t;
  document.addEventListener('securitypolicyviolation', (e) => t.violations.push(`${e.violatedDirective} ${e.blockedURI}`));
  window.__KOVANTA__ = {
    core: {
      invoke(command, args) {
        t.calls.push(`${command} ${JSON.stringify(args)}`);
        const answer = t.answers[command];
        if (answer === 'hold') return new Promise((resolve, reject) => { t.held[command] = { resolve, reject }; });
        if (answer && 'reject' in answer) return Promise.reject(answer.reject);
        return Promise.resolve(answer ? answer.resolve : null);
      },
    },
    event: {
      listen(name, handler) {
        t.calls.push(`listen ${name}`);
        (t.listeners[name] = t.listeners[name] || []).push(handler);
        return Promise.resolve(() => {});
      },
    },
  };
  window.__emit = (name, payload) => {
    for (const handler of t.listeners[name] || []) handler({ event: name, id: 1, payload });
  };
}

// The stand-in voice library: rooms record what the page asks of them; each asynchronous step
// answers as `plan` says (default: at once), and a held step waits for the test.
function voiceLibraryStandIn() {
  const v = { log: [], rooms: [], plan: {}, held: {}, supported: true };
  window.__voice = v;
  const RoomEvent = {
    ParticipantConnected: 'participantConnected', ParticipantDisconnected: 'participantDisconnected',
    TrackSubscribed: 'trackSubscribed', TrackUnsubscribed: 'trackUnsubscribed', TrackMuted: 'trackMuted',
    TrackUnmuted: 'trackUnmuted', ActiveSpeakersChanged: 'activeSpeakersChanged', Reconnecting: 'reconnecting',
    Reconnected: 'reconnected', MediaDevicesError: 'mediaDevicesError', Disconnected: 'disconnected',
  };
  const step = (name, detail) => {
    v.log.push(detail === undefined ? name : `${name} ${detail}`);
    const plan = v.plan[name];
    if (plan === 'hold') return new Promise((resolve, reject) => { v.held[name] = { resolve, reject }; });
    if (plan && 'reject' in plan) return Promise.reject(plan.reject);
    if (plan && 'throw' in plan) throw plan.throw;
    return Promise.resolve();
  };
  class Participant {
    constructor(identity, name, extra = {}) {
      this.identity = identity;
      this.name = name;
      this.isSpeaking = false;
      this.isMicrophoneEnabled = false;
      Object.assign(this, extra);
    }
  }
  class LocalParticipant extends Participant {
    async setMicrophoneEnabled(enabled, options) {
      await step('setMicrophoneEnabled', options === undefined ? String(enabled) : `${enabled} ${JSON.stringify(options)}`);
      this.isMicrophoneEnabled = enabled;
    }
  }
  class Room {
    constructor(options) {
      v.log.push(`Room ${JSON.stringify(options)}`);
      this.options = options;
      this.state = 'disconnected';
      this.handlers = {};
      this.localParticipant = new LocalParticipant('me', 'Deniz Kaya');
      this.remoteParticipants = new Map();
      v.rooms.push(this);
    }
    on(event, handler) {
      (this.handlers[event] = this.handlers[event] || []).push(handler);
      return this;
    }
    emit(event, ...args) {
      for (const handler of this.handlers[event] || []) handler(...args);
    }
    prepareConnection(url, token) { return step('prepareConnection', `${url} ${token}`); }
    async connect(url, token, options) {
      this.state = 'connecting';
      await step('connect', `${url} ${token} ${JSON.stringify(options)}`);
      this.state = 'connected';
    }
    startAudio() { return step('startAudio'); }
    async disconnect() {
      const wasOpen = this.state !== 'disconnected';
      this.state = 'disconnected';
      if (wasOpen) this.emit('disconnected', 1);
      await step('disconnect');
    }
  }
  v.Participant = Participant;
  v.track = (kind) => {
    const attached = [];
    return {
      kind,
      attach() {
        const element = document.createElement(kind === 'audio' ? 'audio' : 'video');
        attached.push(element);
        return element;
      },
      detach() { return attached.splice(0); },
    };
  };
  v.release = (name, value) => { const h = v.held[name]; delete v.held[name]; h.resolve(value); };
  v.fail = (name, error) => { const h = v.held[name]; delete v.held[name]; h.reject(error); };
  v.room = () => v.rooms[v.rooms.length - 1];
  window.LivekitClient = {
    RoomEvent,
    Room,
    Track: { Kind: { Audio: 'audio', Video: 'video', Unknown: 'unknown' } },
    ConnectionState: { Disconnected: 'disconnected', Connecting: 'connecting', Connected: 'connected', Reconnecting: 'reconnecting' },
    DisconnectReason: { UNKNOWN_REASON: 0, CLIENT_INITIATED: 1, DUPLICATE_IDENTITY: 2, SERVER_SHUTDOWN: 3 },
    isBrowserSupported: () => v.supported,
  };
}

// ---- until the page's own markup and helpers are there -------------------------------------
// The voice section needs the client shell's elements and the page helpers; a front end that
// does not have them yet gets the smallest stand-ins, so that the voice suites run either way.

const SHELL_MARKUP = `
<main id="app" class="shell">
  <aside class="sidebar">
    <div id="nav-content" class="nav-content"></div>
    <div id="voice-panel" class="voice-panel hidden"></div>
    <div class="user-panel">
      <button id="mic" class="icon-button" title="Mikrofon" aria-label="Mikrofon"></button>
      <button id="deafen" class="icon-button" title="Sesi kapat" aria-label="Sesi kapat"></button>
    </div>
  </aside>
  <section class="content">
    <div class="toolbar"><div class="channel-heading"><span id="channel-icon"></span><b id="channel-title"></b></div></div>
    <div id="content-body" class="content-body"></div>
  </section>
</main>`;

const HELPERS = `'use strict';
const state = { data: null, server: null, channel: null, room: null, voiceChannel: null, voiceStatus: 'ready',
  voicePhase: '', voiceError: '', voiceJoining: false, muted: false, deafened: false, messages: [],
  messageTimer: null, intentionalDisconnect: false };
const icons = { voice: '<svg data-icon="voice"></svg>', mic: '<svg data-icon="mic"></svg>',
  headphones: '<svg data-icon="headphones"></svg>' };
function invoke(command, args = {}) { return window.__KOVANTA__.core.invoke(command, args); }
function escapeHtml(value = '') {
  return String(value).replace(/[&<>'"]/g, (c) => ({ '&': '&amp;', '<': '&lt;', '>': '&gt;', "'": '&#39;', '"': '&quot;' })[c]);
}
function initials(name = 'K') {
  const text = String(name).trim().split(/\\s+/).slice(0, 2).map((w) => w.charAt(0)).join('').toUpperCase();
  return text || 'K';
}
function toast(message, type = 'info') {
  const el = document.getElementById('toast');
  el.textContent = message; el.dataset.type = type; el.classList.remove('hidden');
  clearTimeout(toast.timer); toast.timer = setTimeout(() => el.classList.add('hidden'), 4200);
}
function stopMessagePolling() { if (state.messageTimer) clearInterval(state.messageTimer); state.messageTimer = null; }
function renderChannelNav() {
  if (!state.server) return;
  const nav = document.getElementById('nav-content');
  nav.replaceChildren();
  for (const channel of state.server.channels || []) {
    const row = document.createElement('button');
    row.className = 'channel'; row.textContent = channel.name;
    row.addEventListener('click', () => (channel.type === 'TEXT' ? null : joinVoice(channel)));
    nav.append(row);
    if (state.room && state.voiceChannel && state.voiceChannel.id === channel.id) nav.append(...voiceNavRows(channel));
  }
}
`;

const HELPERS_TAIL = `
initializeVoiceButtons();
listenPushToTalk();
`;

function servedFiles() {
  assert.ok(FRONTEND, 'KOVANTA_FRONTEND names the staged front end');
  let html = fs.readFileSync(path.join(FRONTEND, 'index.html'), 'utf8');
  let script = fs.readFileSync(path.join(FRONTEND, 'app.js'), 'utf8');
  if (!html.includes('id="content-body"')) html = html.replace('<div id="toast"', `${SHELL_MARKUP}\n<div id="toast"`);
  if (!/function escapeHtml\b/.test(script)) script = HELPERS + script.replace(/^'use strict';/, '') + HELPERS_TAIL;
  return {
    '/index.html': ['text/html; charset=utf-8', html],
    '/app.js': ['text/javascript; charset=utf-8', script],
    '/styles.css': ['text/css; charset=utf-8', fs.readFileSync(path.join(FRONTEND, 'styles.css'), 'utf8')],
    '/vendor/livekit-client.umd.js': ['text/javascript; charset=utf-8', `(${voiceLibraryStandIn})();`],
  };
}

// ---- the browser --------------------------------------------------------------------------

async function startBrowser() {
  const files = servedFiles();
  const server = http.createServer((req, res) => {
    const file = files[new URL(req.url, 'http://x').pathname];
    if (!file) {
      res.writeHead(404);
      res.end();
      return;
    }
    res.writeHead(200, { 'content-type': file[0], 'content-security-policy': POLICY, 'cache-control': 'no-store' });
    res.end(file[1]);
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  const url = `http://127.0.0.1:${server.address().port}/index.html`;
  const userDataDir = fs.mkdtempSync(path.join(os.tmpdir(), 'kovanta-voice-page-'));
  const browser = await puppeteer.launch({
    executablePath: '/usr/bin/chromium',
    headless: 'new',
    userDataDir,
    args: ['--no-sandbox', '--disable-gpu', '--disable-background-networking', '--disable-component-update',
      '--no-first-run', '--disable-sync', `--user-data-dir=${userDataDir}`],
  });
  const errors = [];
  async function open({ width = 1440, height = 900 } = {}) {
    const page = await browser.newPage();
    await page.setViewport({ width, height });
    page.on('pageerror', (e) => errors.push(String(e)));
    await page.evaluateOnNewDocument(installPageClock);
    await page.evaluateOnNewDocument(installTestBridge);
    await page.goto(url, { waitUntil: 'load' });
    return page;
  }
  return {
    open,
    errors,
    async close() {
      await browser.close();
      server.close();
      fs.rmSync(userDataDir, { recursive: true, force: true, maxRetries: 5 });
    },
  };
}

module.exports = { startBrowser };
