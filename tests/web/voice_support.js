'use strict';
// The main page for the voice suites: the page harness with a scripted stand-in of the voice
// library in place of the vendor script, and the harness's page clock, which the tests move by hand
// (window.__KOVANTA_CLOCK__.run).

const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');

const STAGED = process.env.KOVANTA_FRONTEND ||
  path.join(__dirname, '..', '..', 'build', 'tools', 'pack-assets', 'kovanta_assets_embedded-staged');

// ---- in the page ----------------------------------------------------------------------------

// The stand-in voice library: rooms record what the page asks of them; each asynchronous step
// answers as `plan` says (default: at once), a held step waits for the test, and a stalled one
// never settles (a disconnect stalled inside the library changes nothing of its room).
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
    if (plan === 'stall') return new Promise(() => {});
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
    constructor(room, ...rest) {
      super(...rest);
      this.room = room;
    }
    async setMicrophoneEnabled(enabled, options) {
      this.room.calls.push(`setMicrophoneEnabled ${enabled}`);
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
      // What the page asked of this room, step names only.
      this.calls = [];
      this.localParticipant = new LocalParticipant(this, 'me', 'Deniz Kaya');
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
    prepareConnection(url, token) {
      this.calls.push('prepareConnection');
      return step('prepareConnection', `${url} ${token}`);
    }
    async connect(url, token, options) {
      this.calls.push('connect');
      this.state = 'connecting';
      await step('connect', `${url} ${token} ${JSON.stringify(options)}`);
      // As the library does, a disconnect meanwhile ends the connection attempt.
      if (this.state !== 'connecting') throw new Error('Client initiated disconnect');
      this.state = 'connected';
    }
    startAudio() {
      this.calls.push('startAudio');
      return step('startAudio');
    }
    async disconnect() {
      this.calls.push('disconnect');
      if (v.plan.disconnect === 'stall') return step('disconnect');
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

// ---- the page ------------------------------------------------------------------------------

// The staged front end with the stand-in in place of the vendor script, served by the page
// harness under the policy the shell composes for it.
function frontEndWithStandIn() {
  const copy = fs.mkdtempSync(path.join(os.tmpdir(), 'kovanta-voice-front-'));
  fs.cpSync(STAGED, copy, { recursive: true });
  fs.writeFileSync(path.join(copy, 'vendor', 'livekit-client.umd.js'), `(${voiceLibraryStandIn})();\n`);
  return copy;
}

async function startBrowser() {
  const front = frontEndWithStandIn();
  process.env.KOVANTA_FRONTEND = front;
  const { startHarness, DEMO } = require('./support/page-harness');
  const harness = await startHarness();
  const errors = [];
  async function open(options = {}) {
    const page = await harness.open({ signIn: DEMO, waitFor: 'app', ...options });
    page.on('pageerror', (e) => errors.push(String(e)));
    await page.useFakeTimers();
    return page;
  }
  return {
    open,
    errors,
    async close() {
      await harness.close();
      fs.rmSync(front, { recursive: true, force: true });
    },
  };
}

module.exports = { startBrowser };
