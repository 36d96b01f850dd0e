'use strict';
// A stand-in voice server for the tests: it speaks the voice client's signalling protocol over a
// WebSocket (protobuf messages of @livekit/protocol) and relays each participant's microphone to
// the other participants of the same room over WebRTC (werift). Every participant has two peer
// connections: a publisher that the client offers and the server answers, and a subscriber that
// the server offers. What it leaves out is listed in README.md beside this file.
//
//   node tests/voice-server/server.js --port 47902 [--host 127.0.0.1] [--cert C --key K | --self-signed]
// with the token secret in KOVANTA_VOICE_SECRET (or --secret). It prints the line
// "voice server listening on ws://HOST:PORT" (wss with a certificate) when ready, followed with
// --self-signed by "certificate spki BASE64", the key hash that Chromium's
// --ignore-certificate-errors-spki-list takes; on SIGTERM it leaves every room cleanly.

const crypto = require('node:crypto');
const fs = require('node:fs');
const http = require('node:http');
const https = require('node:https');
const { WebSocketServer } = require('ws');
const proto = require('@livekit/protocol');
const werift = require('werift');
const { verifyToken } = require('./token');
const { makeLoopbackCertificate } = require('./tls');

const VERSION = '1.9.0';
const PROTOCOL = 16;
const PING_INTERVAL = 5;
const PING_TIMEOUT = 20;
const AUDIO_LEVEL_URI = 'urn:ietf:params:rtp-hdrext:ssrc-audio-level';
// Audio levels are -dBov (0 loudest, 127 silence). Louder than this counts as speech, and a
// speaker stays active for a while after the last loud packet so that pauses do not flicker.
const SPEECH_LEVEL = 60;
const SPEECH_HOLD_MS = 800;
const SPEAKER_CHECK_MS = 200;
// The client drops speaker updates that come before its room is connected: a participant is told
// about speakers only a while after its publisher connection is up.
const SPEAKER_GRACE_MS = 1000;

const randomId = (prefix) => prefix + crypto.randomBytes(9).toString('base64url');
const nowSeconds = () => BigInt(Math.floor(Date.now() / 1000));

function peerConfig() {
  return {
    codecs: {
      audio: [
        new werift.RTCRtpCodecParameters({
          mimeType: 'audio/opus',
          clockRate: 48000,
          channels: 2,
          payloadType: 111,
          parameters: 'minptime=10;useinbandfec=1',
        }),
      ],
      video: [],
    },
    headerExtensions: { audio: [werift.useAudioLevelIndication()], video: [] },
    iceUseIpv6: false,
    // The library leaves loopback out of its host candidates; the clients are on this machine,
    // and in a sandbox whose only interface is loopback that address is the only one they reach.
    iceAdditionalHostAddresses: ['127.0.0.1'],
    bundlePolicy: 'max-bundle',
  };
}

// mid → msid track id of every media section of an offer. The client's track id is the cid it
// gave in its AddTrackRequest, which is how a published track finds its announcement.
function trackIdsByMid(sdp) {
  const result = new Map();
  for (const section of sdp.split(/\r?\nm=/).slice(1)) {
    const mid = /\r?\na=mid:(\S+)/.exec(section);
    const msid = /\r?\na=msid:\S+ (\S+)/.exec(section);
    if (mid && msid) result.set(mid[1], msid[1]);
  }
  return result;
}

class Publication {
  constructor(owner, info) {
    this.owner = owner;
    this.info = info;
    this.remote = null;
    this.relays = new Set();
    this.loudAt = 0;
    this.level = 127;
  }

  forward(rtp, extensions) {
    const level = extensions && extensions[AUDIO_LEVEL_URI];
    if (level && typeof level.level === 'number') {
      this.level = level.level;
      if (level.level < SPEECH_LEVEL) this.loudAt = Date.now();
    }
    if (this.relays.size === 0) return;
    // Each sender rewrites the header it is given, and the publisher's extension ids mean
    // nothing on the subscriber's connection: every relay gets its own bare copy.
    const copy = rtp.clone();
    copy.header.extensions = [];
    copy.header.extension = false;
    const bytes = copy.serialize();
    for (const relay of this.relays) relay.writeRtp(bytes);
  }

  get speaking() {
    return !this.info.muted && Date.now() - this.loudAt < SPEECH_HOLD_MS;
  }
}

class Participant {
  constructor(server, room, claims, ws) {
    this.server = server;
    this.room = room;
    this.ws = ws;
    this.sid = randomId('PA_');
    this.identity = claims.identity;
    this.name = claims.name;
    this.joinedAt = nowSeconds();
    this.version = 1;
    this.state = proto.ParticipantInfo_State.ACTIVE;
    this.publications = new Map(); // track sid → Publication
    this.announced = new Map(); // client track id (cid) → Publication awaiting its media
    this.downTracks = new Map(); // track sid → {transceiver, relay, publication}
    this.subscriberOfferId = 0;
    this.subscriberAgain = false;
    this.negotiated = false;
    this.speaking = false;
    this.listening = false;
    this.told = new Map(); // participant sid → the speaking state this client was last told
    this.closed = false;
    this.queue = Promise.resolve();
    this.publisher = this.makePeer(proto.SignalTarget.PUBLISHER);
    this.subscriber = this.makePeer(proto.SignalTarget.SUBSCRIBER);
    this.publisher.ontrack = (event) => this.onPublishedMedia(event);
    this.publisher.connectionStateChange.subscribe((state) => {
      if (state === 'connected' && !this.listening) {
        setTimeout(() => {
          this.listening = true;
        }, SPEAKER_GRACE_MS).unref();
      }
    });
  }

  makePeer(target) {
    const pc = new werift.RTCPeerConnection(peerConfig());
    pc.onicecandidate = ({ candidate }) => {
      if (!candidate || this.closed) return;
      const init = typeof candidate.toJSON === 'function' ? candidate.toJSON() : candidate;
      this.send('trickle', new proto.TrickleRequest({ candidateInit: JSON.stringify(init), target }));
    };
    return pc;
  }

  info() {
    const tracks = [...this.publications.values()].map((p) => p.info);
    return new proto.ParticipantInfo({
      sid: this.sid,
      identity: this.identity,
      name: this.name,
      state: this.state,
      tracks,
      joinedAt: this.joinedAt,
      version: this.version,
      permission: new proto.ParticipantPermission({
        canSubscribe: true,
        canPublish: true,
        canPublishData: true,
      }),
      isPublisher: tracks.length > 0,
    });
  }

  send(kind, value) {
    if (this.ws.readyState !== this.ws.OPEN) return;
    const message = new proto.SignalResponse({ message: { case: kind, value } });
    this.ws.send(message.toBinary());
  }

  // Signalling requests are handled one after another, so that a trickled candidate never
  // overtakes the description it belongs to.
  enqueue(task) {
    this.queue = this.queue.then(task).catch((e) => {
      if (!this.closed) this.server.log(`${this.identity}: ${e && e.stack ? e.stack : e}`);
    });
    return this.queue;
  }

  receive(data, isBinary) {
    let request;
    try {
      request = isBinary
        ? proto.SignalRequest.fromBinary(new Uint8Array(data))
        : proto.SignalRequest.fromJsonString(data.toString('utf8'), { ignoreUnknownFields: true });
    } catch (e) {
      this.server.log(`${this.identity}: undecodable signal message: ${e.message}`);
      return;
    }
    const { case: kind, value } = request.message;
    if (kind === 'ping') {
      this.send('pong', proto.protoInt64.parse(Date.now()));
      return;
    }
    if (kind === 'pingReq') {
      this.send('pongResp', new proto.Pong({ lastPingTimestamp: value.timestamp, timestamp: proto.protoInt64.parse(Date.now()) }));
      return;
    }
    this.enqueue(() => this.handle(kind, value));
  }

  async handle(kind, value) {
    if (this.closed) return;
    switch (kind) {
      case 'offer':
        return this.onPublisherOffer(value);
      case 'answer':
        return this.onSubscriberAnswer(value);
      case 'trickle':
        return this.onTrickle(value);
      case 'addTrack':
        return this.onAddTrack(value);
      case 'mute':
        return this.onMute(value);
      case 'leave':
        return this.room.remove(this);
      default:
        // Subscription settings, layers, metadata, sync state: nothing here depends on them.
        this.server.log(`${this.identity}: ignored ${kind}`);
    }
  }

  onAddTrack(request) {
    if (request.type !== proto.TrackType.AUDIO) {
      this.server.log(`${this.identity}: only audio tracks are relayed, refused ${request.cid}`);
      return;
    }
    const info = new proto.TrackInfo({
      sid: randomId('TR_'),
      type: request.type,
      name: request.name,
      source: request.source,
      muted: request.muted,
      mimeType: 'audio/opus',
      disableDtx: request.disableDtx,
      stereo: request.stereo,
      disableRed: true,
      stream: request.stream,
    });
    const publication = new Publication(this, info);
    this.announced.set(request.cid, publication);
    const answer = () => {
      if (!this.closed) this.send('trackPublished', new proto.TrackPublishedResponse({ cid: request.cid, track: info }));
    };
    if (this.server.holdingPublication) this.server.heldPublications.push(answer);
    else answer();
  }

  async onPublisherOffer(description) {
    for (const [mid, cid] of trackIdsByMid(description.sdp)) {
      const publication = this.announced.get(cid);
      if (publication) publication.info.mid = mid;
    }
    await this.publisher.setRemoteDescription({ type: 'offer', sdp: description.sdp });
    await this.publisher.setLocalDescription(await this.publisher.createAnswer());
    this.send(
      'answer',
      new proto.SessionDescription({ type: 'answer', sdp: this.publisher.localDescription.sdp, id: description.id }),
    );
    if (!this.negotiated) {
      // The client has built its peer connections by now: the subscriber can be offered.
      this.negotiated = true;
      this.room.subscribeToAll(this);
    }
  }

  onPublishedMedia(event) {
    const mid = event.transceiver && event.transceiver.mid;
    const publication = [...this.announced.values()].find((p) => p.info.mid === mid);
    if (!publication) {
      this.server.log(`${this.identity}: media on mid ${mid} matches no announced track`);
      return;
    }
    for (const [cid, p] of this.announced) if (p === publication) this.announced.delete(cid);
    publication.remote = event.track;
    event.track.onReceiveRtp.subscribe((rtp, extensions) => publication.forward(rtp, extensions));
    this.publications.set(publication.info.sid, publication);
    this.version += 1;
    this.room.broadcastUpdate(this);
    this.room.offerToAll(publication);
  }

  onMute({ sid, muted }) {
    const publication = this.publications.get(sid);
    if (!publication) return;
    if (publication.info.muted === muted) return;
    publication.info.muted = muted;
    this.version += 1;
    this.room.broadcastUpdate(this);
  }

  async onTrickle(request) {
    const init = JSON.parse(request.candidateInit);
    if (!init || !init.candidate) return;
    const pc = request.target === proto.SignalTarget.SUBSCRIBER ? this.subscriber : this.publisher;
    await pc.addIceCandidate(init);
  }

  subscribe(publication) {
    const sid = publication.info.sid;
    if (this.closed || publication.owner === this || this.downTracks.has(sid)) return;
    const relay = new werift.MediaStreamTrack({ kind: 'audio' });
    // The client reads "participant sid|track sid" from the stream id of what it receives.
    const stream = new werift.MediaStream({ id: `${publication.owner.sid}|${sid}` });
    const transceiver = this.subscriber.addTransceiver(relay, { direction: 'sendonly', streams: [stream] });
    transceiver.sender.trackId = sid;
    publication.relays.add(relay);
    this.downTracks.set(sid, { transceiver, relay, publication });
    this.enqueue(() => this.offerSubscriber());
  }

  unsubscribe(sid) {
    const down = this.downTracks.get(sid);
    if (!down) return;
    this.downTracks.delete(sid);
    down.publication.relays.delete(down.relay);
    down.relay.stop();
    if (this.closed) return;
    try {
      this.subscriber.removeTrack(down.transceiver.sender);
    } catch (e) {
      this.server.log(`${this.identity}: could not remove ${sid}: ${e.message}`);
    }
    this.enqueue(() => this.offerSubscriber());
  }

  async offerSubscriber() {
    if (this.closed) return;
    if (this.subscriber.signalingState !== 'stable') {
      this.subscriberAgain = true;
      return;
    }
    this.subscriberAgain = false;
    await this.subscriber.setLocalDescription(await this.subscriber.createOffer());
    const midToTrackId = {};
    for (const [sid, down] of this.downTracks) if (down.transceiver.mid) midToTrackId[down.transceiver.mid] = sid;
    this.subscriberOfferId += 1;
    this.send(
      'offer',
      new proto.SessionDescription({
        type: 'offer',
        sdp: this.subscriber.localDescription.sdp,
        id: this.subscriberOfferId,
        midToTrackId,
      }),
    );
  }

  async onSubscriberAnswer(description) {
    if (this.subscriber.signalingState !== 'have-local-offer') return;
    await this.subscriber.setRemoteDescription({ type: 'answer', sdp: description.sdp });
    if (this.subscriberAgain) await this.offerSubscriber();
  }

  // Leaves the room: with a reason the client is told to disconnect first.
  async close(reason) {
    if (this.closed) return;
    if (reason !== undefined) {
      this.send('leave', new proto.LeaveRequest({ reason, action: proto.LeaveRequest_Action.DISCONNECT }));
    }
    this.closed = true;
    for (const sid of [...this.downTracks.keys()]) this.unsubscribe(sid);
    if (this.ws.readyState === this.ws.OPEN) this.ws.close(1000, 'leave');
    await Promise.allSettled([this.publisher.close(), this.subscriber.close()]);
  }
}

class VoiceRoom {
  constructor(server, name) {
    this.server = server;
    this.name = name;
    this.sid = randomId('RM_');
    this.createdAt = nowSeconds();
    this.participants = new Map(); // identity → Participant
    this.timer = setInterval(() => this.checkSpeakers(), SPEAKER_CHECK_MS);
  }

  info() {
    return new proto.Room({
      sid: this.sid,
      name: this.name,
      emptyTimeout: 300,
      creationTime: this.createdAt,
      numParticipants: this.participants.size,
    });
  }

  others(participant) {
    return [...this.participants.values()].filter((p) => p !== participant);
  }

  async add(participant) {
    const previous = this.participants.get(participant.identity);
    if (previous) await this.remove(previous, proto.DisconnectReason.DUPLICATE_IDENTITY);
    this.participants.set(participant.identity, participant);
    participant.send(
      'join',
      new proto.JoinResponse({
        room: this.info(),
        participant: participant.info(),
        otherParticipants: this.others(participant).map((p) => p.info()),
        serverVersion: VERSION,
        subscriberPrimary: false,
        pingTimeout: PING_TIMEOUT,
        pingInterval: PING_INTERVAL,
        serverInfo: new proto.ServerInfo({
          edition: proto.ServerInfo_Edition.Standard,
          version: VERSION,
          protocol: PROTOCOL,
        }),
      }),
    );
    this.broadcastUpdate(participant);
  }

  async remove(participant, reason) {
    if (this.participants.get(participant.identity) !== participant) {
      await participant.close(reason);
      return;
    }
    this.participants.delete(participant.identity);
    const gone = [...participant.publications.keys()];
    await participant.close(reason);
    for (const other of this.participants.values()) for (const sid of gone) other.unsubscribe(sid);
    participant.state = proto.ParticipantInfo_State.DISCONNECTED;
    participant.version += 1;
    // A client keeps a speaker that it can no longer look up: it hears of the silence first.
    const silent = new proto.SpeakersChanged({ speakers: [new proto.SpeakerInfo({ sid: participant.sid, active: false })] });
    for (const p of this.participants.values()) {
      if (p.told.get(participant.sid)) p.send('speakersChanged', silent);
      p.told.delete(participant.sid);
    }
    this.broadcastUpdate(participant);
    if (this.participants.size === 0) this.server.dropRoom(this);
  }

  broadcastUpdate(subject) {
    const update = new proto.ParticipantUpdate({ participants: [subject.info()] });
    for (const p of this.others(subject)) p.send('update', update);
  }

  subscribeToAll(participant) {
    for (const other of this.others(participant)) {
      for (const publication of other.publications.values()) participant.subscribe(publication);
    }
  }

  offerToAll(publication) {
    for (const p of this.others(publication.owner)) if (p.negotiated) p.subscribe(publication);
  }

  // Each client is sent the changes between the speakers it was told about and those speaking
  // now, so that a newcomer learns who was already speaking.
  checkSpeakers() {
    const everyone = [...this.participants.values()];
    for (const p of everyone) p.speaking = [...p.publications.values()].some((pub) => pub.speaking);
    for (const listener of everyone) {
      if (!listener.listening) continue;
      const speakers = [];
      for (const p of everyone) {
        if ((listener.told.get(p.sid) || false) === p.speaking) continue;
        listener.told.set(p.sid, p.speaking);
        const loudest = Math.min(127, ...[...p.publications.values()].map((pub) => pub.level));
        speakers.push(new proto.SpeakerInfo({ sid: p.sid, level: p.speaking ? 10 ** (-loudest / 20) : 0, active: p.speaking }));
      }
      for (const [sid] of listener.told) {
        if (!everyone.some((p) => p.sid === sid)) listener.told.delete(sid);
      }
      if (speakers.length) listener.send('speakersChanged', new proto.SpeakersChanged({ speakers }));
    }
  }

  async close(reason) {
    clearInterval(this.timer);
    await Promise.allSettled([...this.participants.values()].map((p) => p.close(reason)));
    this.participants.clear();
  }
}

class VoiceServer {
  constructor({ secret, log } = {}) {
    if (!secret) throw new Error('the voice server needs a token secret');
    this.secret = secret;
    this.log = log || (() => {});
    this.rooms = new Map();
    this.wss = new WebSocketServer({ noServer: true });
    // Answers to the clients' track publications kept back by the tests' control (onControl).
    this.holdingPublication = false;
    this.heldPublications = [];
  }

  room(name) {
    let room = this.rooms.get(name);
    if (!room) {
      room = new VoiceRoom(this, name);
      this.rooms.set(name, room);
    }
    return room;
  }

  dropRoom(room) {
    if (this.rooms.get(room.name) !== room) return;
    clearInterval(room.timer);
    this.rooms.delete(room.name);
  }

  // The snapshot the tests read: who is in which room, publishing what.
  snapshot() {
    const rooms = {};
    for (const [name, room] of this.rooms) {
      rooms[name] = [...room.participants.values()].map((p) => ({
        identity: p.identity,
        name: p.name,
        tracks: [...p.publications.values()].map((pub) => ({ sid: pub.info.sid, muted: pub.info.muted })),
      }));
    }
    return rooms;
  }

  claims(url) {
    return verifyToken(this.secret, url.searchParams.get('access_token'));
  }

  onRequest(req, res) {
    const url = new URL(req.url, 'http://localhost');
    const reply = (status, text) => {
      res.writeHead(status, { 'content-type': 'text/plain; charset=utf-8', 'access-control-allow-origin': '*' });
      res.end(req.method === 'HEAD' ? undefined : text);
    };
    if (url.pathname.endsWith('/rtc/validate')) {
      try {
        this.claims(url);
        return reply(200, 'success');
      } catch (e) {
        return reply(401, e.message);
      }
    }
    if (url.pathname.startsWith('/__control/')) return this.onControl(req, url, reply);
    if (url.pathname === '/' || url.pathname === '') return reply(200, 'ok');
    return reply(404, 'not found');
  }

  // For the tests, never for a client:
  //   POST /__control/hold-publication     keeps back the answers to the clients' track
  //                                        publications (a joining client's microphone) from now on
  //   POST /__control/release-publication  answers those kept back, and every later one at once
  //   GET  /__control/state                {heldPublications, rooms} (rooms as snapshot())
  onControl(req, url, reply) {
    const json = (status, value) => reply(status, JSON.stringify(value));
    const name = url.pathname.slice('/__control/'.length);
    if (req.method === 'POST' && name === 'hold-publication') {
      this.holdingPublication = true;
      return json(200, {});
    }
    if (req.method === 'POST' && name === 'release-publication') {
      this.holdingPublication = false;
      for (const answer of this.heldPublications.splice(0)) answer();
      return json(200, {});
    }
    if (req.method === 'GET' && name === 'state') {
      return json(200, { heldPublications: this.heldPublications.length, rooms: this.snapshot() });
    }
    return reply(404, 'unknown control');
  }

  onUpgrade(req, socket, head) {
    const url = new URL(req.url, 'http://localhost');
    const refuse = (status, text) => {
      socket.end(
        `HTTP/1.1 ${status} ${http.STATUS_CODES[status]}\r\nContent-Type: text/plain\r\n` +
          `Content-Length: ${Buffer.byteLength(text)}\r\nConnection: close\r\n\r\n${text}`,
      );
    };
    // Only the signalling path with two peer connections is offered; the client falls back to
    // it when the single-connection path is not found.
    if (!url.pathname.endsWith('/rtc')) return refuse(404, 'not found');
    if (url.searchParams.get('reconnect') === '1') return refuse(404, 'sessions are not resumed');
    let claims;
    try {
      claims = this.claims(url);
    } catch (e) {
      return refuse(401, e.message);
    }
    this.wss.handleUpgrade(req, socket, head, (ws) => this.join(ws, claims));
  }

  join(ws, claims) {
    const room = this.room(claims.room);
    const participant = new Participant(this, room, claims, ws);
    ws.on('message', (data, isBinary) => participant.receive(data, isBinary));
    ws.on('close', () => {
      if (!participant.closed) participant.enqueue(() => room.remove(participant));
    });
    ws.on('error', (e) => this.log(`${claims.identity}: ${e.message}`));
    participant.enqueue(() => room.add(participant));
    this.log(`${claims.identity} joins ${claims.room}`);
  }

  listen({ port = 0, host = '127.0.0.1', cert, key } = {}) {
    const handler = (req, res) => this.onRequest(req, res);
    this.tls = Boolean(cert && key);
    this.http = this.tls ? https.createServer({ cert, key }, handler) : http.createServer(handler);
    this.http.on('upgrade', (req, socket, head) => this.onUpgrade(req, socket, head));
    return new Promise((resolve, reject) => {
      this.http.once('error', reject);
      this.http.listen(port, host, () => {
        this.http.off('error', reject);
        const { port: bound } = this.http.address();
        this.url = `${this.tls ? 'wss' : 'ws'}://${host}:${bound}`;
        resolve(this.url);
      });
    });
  }

  // Tells every client that the server is going away, then stops listening.
  async close() {
    await Promise.allSettled([...this.rooms.values()].map((r) => r.close(proto.DisconnectReason.SERVER_SHUTDOWN)));
    this.rooms.clear();
    for (const ws of this.wss.clients) ws.terminate();
    if (this.http) {
      this.http.closeAllConnections();
      await new Promise((resolve) => this.http.close(() => resolve()));
    }
  }
}

function parseArgs(argv) {
  const options = {};
  for (let i = 0; i < argv.length; i += 2) {
    const name = argv[i];
    if (name === '--self-signed') {
      options.selfSigned = true;
      i -= 1;
      continue;
    }
    const value = argv[i + 1];
    if (!/^--(port|host|secret|cert|key)$/.test(name) || value === undefined) {
      throw new Error(
        `usage: server.js --port N [--host H] [--secret S] [--cert FILE --key FILE | --self-signed] (bad "${name}")`,
      );
    }
    options[name.slice(2)] = value;
  }
  return options;
}

async function main() {
  let options;
  try {
    options = parseArgs(process.argv.slice(2));
  } catch (e) {
    process.stderr.write(`${e.message}\n`);
    process.exit(2);
  }
  const secret = options.secret || process.env.KOVANTA_VOICE_SECRET;
  if (!secret) {
    process.stderr.write('voice server: no token secret (KOVANTA_VOICE_SECRET or --secret)\n');
    process.exit(2);
  }
  if (Boolean(options.cert) !== Boolean(options.key) || (options.selfSigned && options.cert)) {
    process.stderr.write('voice server: --cert and --key go together, without --self-signed\n');
    process.exit(2);
  }
  let generated = null;
  if (options.selfSigned) {
    generated = makeLoopbackCertificate();
    options.cert = generated.cert;
    options.key = generated.key;
  }
  const debug = process.env.KOVANTA_VOICE_DEBUG === '1';
  // A failure inside the WebRTC stack ends one participant's media, not every room.
  process.on('unhandledRejection', (e) => process.stderr.write(`voice server: ${e && e.stack ? e.stack : e}\n`));
  const server = new VoiceServer({ secret, log: debug ? (m) => process.stderr.write(`voice: ${m}\n`) : undefined });
  const url = await server.listen({
    port: Number(options.port || 0),
    host: options.host || '127.0.0.1',
    cert: options.cert && fs.readFileSync(options.cert),
    key: options.key && fs.readFileSync(options.key),
  });
  process.stdout.write(`voice server listening on ${url}\n`);
  if (generated) process.stdout.write(`certificate spki ${generated.spki}\n`);
  let stopping = false;
  const stop = async () => {
    if (stopping) return;
    stopping = true;
    await server.close();
    if (generated) fs.rmSync(generated.dir, { recursive: true, force: true });
    process.exit(0);
  };
  process.on('SIGTERM', stop);
  process.on('SIGINT', stop);
}

if (require.main === module) {
  main().catch((e) => {
    process.stderr.write(`voice server: ${e.stack || e}\n`);
    process.exit(1);
  });
}

module.exports = { VoiceServer };
