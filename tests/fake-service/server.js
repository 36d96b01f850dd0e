#!/usr/bin/env node
'use strict';
// A stateful stand-in of the Kovanta chat service for tests and for scripts/dev. Node only, no
// packages. Plain HTTP on loopback.
//
//   node tests/fake-service/server.js [--port N] [--host 127.0.0.1] [--exit-on-stdin-close]
//        [--voice-url URL] [--voice-secret SECRET]
//
// The first line on stdout is "listening HOST:PORT" (with --port 0 the port the system chose).
// Nothing else is printed on stdout.
//
// Seeded world (`seed` below): the account demo@kovanta.test / kovanta123 in two servers with
// text, voice and video channels, members of every status, messages, four friends, one incoming
// and one sent friend request; a third server it can join with the invite code KITAP. Every
// other seeded user signs in as <id without "u-">@kovanta.test with the same password
// (ayse@kovanta.test is user "ayşe").
//
// Voice credentials: GET /api/livekit?room=ID answers {url, token} for an AUDIO or VIDEO
// channel of one of the user's servers. url is --voice-url (or $KOVANTA_FAKE_VOICE_URL;
// default ws://127.0.0.1:7880). token is a JWT signed with HS256 by --voice-secret (or
// $KOVANTA_FAKE_VOICE_SECRET; without either, a random secret made at start, readable at
// GET /__control/voice), payload {room, identity, name}: the channel id, the user's id and the
// user's name.
//
// Control endpoints (never under /api; JSON bodies; users are named by id, user name or e-mail):
//   GET    /__control/log     requests received so far, oldest first:
//                             [{method, path, headers, body, at}] (path with its query, headers as
//                             Node lower-cases them, body as UTF-8 text, at in ms since the epoch);
//                             ?method=GET and ?match=PREFIX (of the path) narrow it
//   DELETE /__control/log     forgets the log
//   POST   /__control/next    queues a change of coming replies (below): failure injection
//   DELETE /__control/next    drops every queued change
//   POST   /__control/reset   seeds the state again, empties the log and the queue, restores the
//                             voice settings given at start
//   GET    /__control/state   {sessions: [{userId, deviceName}]} (no tokens)
//   GET    /__control/voice   {url, secret} handed out and used for voice credentials now
//   POST   /__control/voice   {url?, secret?}: changes them until the next reset
//   POST   /__control/messages        {channelId, from, content, createdAt?} -> {message}: a
//                                     message posted by another user
//   POST   /__control/friend-requests {from, to} -> {id}: a friend request sent by `from`
//   POST   /__control/friendships     {a, b}: the two become friends
//   POST   /__control/users           {username, email?, password?, status?, locale?} -> {user}
//   POST   /__control/servers         {name, inviteCode?, members: [user], channels: [{name, type}]}
//                                     -> {server}
//   POST   /__control/populate        a large world for one user (see worldControls.populate)
//
// A queued change applies to the next request whose method and path match; members:
//   match       path prefix the request path (with query) must start with; default: any
//   method      request method that must match; default: any
//   times       how many replies it changes, or "always"; default 1
//   status      status code of the reply
//   error       text: the reply is {"error": text} (the handler does not run); with status,
//               a failure of one endpoint: {match, method, status: 500, error: "..."}
//   json        JSON value sent instead of the handler's reply (the handler does not run)
//   raw         text sent instead (the handler does not run); "" gives an empty body
//   bodyBase64  bytes sent instead (the handler does not run)
//   html        true: an HTML error page instead (text/html; the handler does not run)
//   contentType the Content-Type header as given; null leaves the header out
//   charset     sends "application/json; charset=<label>" and encodes the text accordingly
//               (utf-8, utf-16le, utf-16be, iso-8859-1/latin1, iso-8859-9/windows-1254)
//   bom         "utf-8", "utf-16le" or "utf-16be": the text is encoded so, behind its mark
//   delayMs     waits this long before the status line
//   stall       "headers": never answers; "body": sends status, headers and half of the
//               body, then nothing more. Either way the connection stays open until the client
//               gives up or the server stops.
//
// Extra routes: if a sibling module updates.js exists it is loaded as
// `require('./updates.js')(app)`, with `app` offering:
//   app.route(method, pattern, handler)   also app.get / app.post / app.patch / app.delete
//     pattern: a path without query; ":name" segments are captured into req.params
//     handler(req, res): may be async. Either returns a reply {status, json} or
//       {status, headers, body: Buffer|string}, to which queued changes apply, or writes to
//       `res` (a Node ServerResponse) itself and returns undefined (for streaming).
//     req: {method, path (with query), pathname, query (URLSearchParams), headers, body (Buffer),
//           json (the parsed body, or undefined), params}
//   app.origin()                          "http://HOST:PORT" of this server
//   app.error(status, message)            a reply {status, json: {error: message}}
//   app.state                             the chat state (users, servers, ...), read-only by
//                                         convention
// Routes whose path begins with "/__" are set-up routes: not logged, no queued change applies.

const http = require('http');
const crypto = require('crypto');
const fs = require('fs');
const path = require('path');

const MAX_BODY = 1024 * 1024;
const INVALID_SESSION = 'Oturum geçersiz';

// ---- state ---------------------------------------------------------------------------------

const STATUSES = ['ONLINE', 'IDLE', 'DND', 'OFFLINE'];
const CHANNEL_TYPES = ['TEXT', 'AUDIO', 'VIDEO'];

function seed() {
  const minutesAgo = (m) => new Date(Date.UTC(2024, 4, 20, 18, 0, 0) - m * 60000).toISOString();
  const user = (id, username, status, locale = 'tr') =>
    ({ id, email: `${id.slice(2)}@kovanta.test`, password: 'kovanta123', username, status, locale });
  const users = [
    user('u-demo', 'demo', 'ONLINE'),
    user('u-ayse', 'ayşe', 'ONLINE'),
    user('u-mehmet', 'mehmet', 'IDLE'),
    user('u-zeynep', 'zeynep', 'DND', 'en'),
    user('u-can', 'can', 'OFFLINE'),
    user('u-elif', 'elif', 'ONLINE'),
    user('u-burak', 'burak', 'OFFLINE'),
    user('u-irmak', 'ırmak', 'IDLE'),
  ];
  const servers = [
    {
      id: 'srv-1', name: 'Kovanta Topluluğu', inviteCode: 'KOVANTA',
      memberIds: ['u-demo', 'u-ayse', 'u-mehmet', 'u-zeynep', 'u-can', 'u-elif', 'u-burak'],
      channels: [
        { id: 'ch-genel', name: 'genel', type: 'TEXT' },
        { id: 'ch-duyurular', name: 'duyurular', type: 'TEXT' },
        { id: 'ch-yardim', name: 'yardım', type: 'TEXT' },
        { id: 'ch-sohbet', name: 'Sohbet Odası', type: 'AUDIO' },
        { id: 'ch-muzik', name: 'Müzik', type: 'AUDIO' },
        { id: 'ch-ekran', name: 'Ekran Paylaşımı', type: 'VIDEO' },
      ],
    },
    {
      id: 'srv-2', name: 'Oyun Gecesi', inviteCode: 'OYUN2024', memberIds: ['u-demo', 'u-mehmet', 'u-can'],
      channels: [
        { id: 'ch-oyun', name: 'oyun-sohbeti', type: 'TEXT' },
        { id: 'ch-oyun-ses', name: 'Takım Sesi', type: 'AUDIO' },
      ],
    },
    {
      id: 'srv-3', name: 'Kitap Kulübü', inviteCode: 'KITAP', memberIds: ['u-ayse', 'u-zeynep', 'u-irmak'],
      channels: [
        { id: 'ch-kitap', name: 'okuma-listesi', type: 'TEXT' },
        { id: 'ch-kitap-ses', name: 'Okuma Saati', type: 'AUDIO' },
      ],
    },
  ];
  const messages = new Map([
    ['ch-genel', [
      { id: 'm-1', authorId: 'u-ayse', content: 'Herkese merhaba!', createdAt: minutesAgo(90) },
      { id: 'm-2', authorId: 'u-mehmet', content: 'Selam, akşam oyun var mı?', createdAt: minutesAgo(60) },
      { id: 'm-3', authorId: 'u-demo', content: 'Saat dokuzda ses kanalındayım.', createdAt: minutesAgo(30) },
      { id: 'm-6', authorId: 'u-elif', content: 'Ben de geliyorum.\nKulaklığımı şarj edeyim.', createdAt: minutesAgo(25) },
      { id: 'm-7', authorId: 'u-zeynep', content: 'Toplantı notları duyurularda.', createdAt: minutesAgo(12) },
    ]],
    ['ch-duyurular', [
      { id: 'm-4', authorId: 'u-zeynep', content: 'Yeni sürüm yayında.', createdAt: minutesAgo(300) },
    ]],
    ['ch-oyun', [
      { id: 'm-5', authorId: 'u-mehmet', content: 'Takımlar hazır.', createdAt: minutesAgo(15) },
    ]],
    ['ch-kitap', [
      { id: 'm-8', authorId: 'u-ayse', content: 'Bu ayın kitabı belli oldu.', createdAt: minutesAgo(600) },
    ]],
  ]);
  const friendships = [['u-demo', 'u-ayse'], ['u-demo', 'u-mehmet'], ['u-demo', 'u-elif'], ['u-demo', 'u-burak'],
    ['u-ayse', 'u-zeynep']];
  const requests = [
    { id: 'fr-1', fromId: 'u-zeynep', toId: 'u-demo' },
    { id: 'fr-2', fromId: 'u-demo', toId: 'u-can' },
  ];
  return { users, servers, messages, friendships, requests, sessions: new Map(), nextId: 100 };
}

let state = seed();
let log = [];
let changes = [];
// Voice credentials: the URL handed out and the HS256 secret that signs the tokens. Set at
// start (--voice-url, --voice-secret) and through /__control/voice; a reset restores the start values.
const voiceDefaults = { url: 'ws://127.0.0.1:7880', secret: '' };
let voice = { ...voiceDefaults };

function newId(prefix) {
  state.nextId += 1;
  return `${prefix}-${state.nextId}`;
}

function userById(id) {
  return state.users.find((u) => u.id === id);
}

// A user named by id, user name or e-mail address (control requests name users either way).
function findUser(who) {
  return state.users.find((u) => u.id === who || u.username === who || u.email === who);
}

function profile(user) {
  return { id: user.id, username: user.username, email: user.email, status: user.status, locale: user.locale };
}

function areFriends(a, b) {
  return state.friendships.some(([x, y]) => (x === a && y === b) || (x === b && y === a));
}

function serverRecord(server) {
  return {
    id: server.id,
    name: server.name,
    inviteCode: server.inviteCode,
    channels: server.channels.map((c) => ({ ...c })),
    members: server.memberIds.map((id) => ({ id: `${server.id}:${id}`, profile: profile(userById(id)) })),
  };
}

function bootstrap(user) {
  const friendIds = state.friendships
    .filter(([a, b]) => a === user.id || b === user.id)
    .map(([a, b]) => (a === user.id ? b : a));
  const pending = state.requests
    .filter((r) => r.fromId === user.id || r.toId === user.id)
    .map((r) => ({
      id: r.id,
      direction: r.toId === user.id ? 'incoming' : 'outgoing',
      user: profile(userById(r.toId === user.id ? r.fromId : r.toId)),
    }));
  return {
    user: profile(user),
    servers: state.servers.filter((s) => s.memberIds.includes(user.id)).map(serverRecord),
    friends: friendIds.map((id) => profile(userById(id))),
    pendingFriends: pending,
  };
}

function messageRecord(message) {
  const author = userById(message.authorId);
  return {
    id: message.id,
    content: message.content,
    createdAt: message.createdAt,
    member: { id: author.id, profile: profile(author) },
  };
}

function addMessage(channelId, authorId, content, createdAt = new Date().toISOString()) {
  const message = { id: newId('m'), authorId, content, createdAt };
  if (!state.messages.has(channelId)) state.messages.set(channelId, []);
  state.messages.get(channelId).push(message);
  return message;
}

// A JWT signed with HS256: what a voice server checks before it lets a participant in.
function signVoiceToken(payload) {
  const part = (value) => Buffer.from(JSON.stringify(value)).toString('base64url');
  const unsigned = `${part({ alg: 'HS256', typ: 'JWT' })}.${part(payload)}`;
  const signature = crypto.createHmac('sha256', voice.secret).update(unsigned).digest('base64url');
  return `${unsigned}.${signature}`;
}

// ---- replies -------------------------------------------------------------------------------

class HttpError extends Error {
  constructor(status, message) {
    super(message);
    this.status = status;
  }
}

const ok = (json, status = 200) => ({ status, json });
const fail = (status, message) => ({ status, json: { error: message } });

function requireText(body, key, message) {
  const value = body && body[key];
  if (typeof value !== 'string' || value.trim() === '') throw new HttpError(400, message);
  return value.trim();
}

function sessionUser(req) {
  const header = req.headers.authorization || '';
  const match = /^Bearer (.*)$/s.exec(header);
  const session = match ? state.sessions.get(match[1]) : undefined;
  const user = session && userById(session.userId);
  if (!user) throw new HttpError(401, INVALID_SESSION);
  return user;
}

function memberServer(user, serverId) {
  const server = state.servers.find((s) => s.id === serverId);
  if (!server || !server.memberIds.includes(user.id)) throw new HttpError(404, 'Sunucu bulunamadı.');
  return server;
}

function memberChannel(user, channelId) {
  for (const server of state.servers) {
    const channel = server.channels.find((c) => c.id === channelId);
    if (channel && server.memberIds.includes(user.id)) return channel;
  }
  throw new HttpError(404, 'Kanal bulunamadı.');
}

// ---- router --------------------------------------------------------------------------------

const routes = [];
let origin = '';

function compile(pattern) {
  const names = [];
  const source = pattern
    .split('/')
    .map((part) => {
      if (part.startsWith(':')) {
        names.push(part.slice(1));
        return '([^/]+)';
      }
      return part.replace(/[.*+?^${}()|[\]\\]/g, '\\$&');
    })
    .join('/');
  return { regex: new RegExp(`^${source}$`), names };
}

function route(method, pattern, handler) {
  routes.push({ method, ...compile(pattern), handler });
}

function findRoute(method, pathname) {
  let pathMatched = false;
  for (const r of routes) {
    const m = r.regex.exec(pathname);
    if (!m) continue;
    pathMatched = true;
    if (r.method !== method) continue;
    const params = {};
    r.names.forEach((name, i) => {
      params[name] = decodeURIComponent(m[i + 1]);
    });
    return { handler: r.handler, params };
  }
  return { pathMatched };
}

const app = {
  route,
  get: (p, h) => route('GET', p, h),
  post: (p, h) => route('POST', p, h),
  patch: (p, h) => route('PATCH', p, h),
  delete: (p, h) => route('DELETE', p, h),
  origin: () => origin,
  error: fail,
  get state() {
    return state;
  },
};

// ---- the service's endpoints ---------------------------------------------------------------

app.post('/api/desktop/auth/login', (req) => {
  const body = req.json || {};
  const user = state.users.find((u) => u.email === body.email && u.password === body.password);
  if (typeof body.email !== 'string' || typeof body.password !== 'string' || !user)
    return fail(401, 'E-posta adresi veya şifre hatalı.');
  const token = crypto.randomBytes(24).toString('hex');
  const deviceName = typeof body.deviceName === 'string' ? body.deviceName : null;
  state.sessions.set(token, { userId: user.id, deviceName });
  return ok({ token, bootstrap: bootstrap(user) });
});

app.post('/api/desktop/auth/logout', (req) => {
  sessionUser(req);
  state.sessions.delete(/^Bearer (.*)$/s.exec(req.headers.authorization)[1]);
  return ok({ ok: true });
});

app.get('/api/desktop/bootstrap', (req) => ok(bootstrap(sessionUser(req))));

app.get('/api/livekit', (req) => {
  const user = sessionUser(req);
  const room = req.query.get('room');
  const channel = state.servers
    .filter((s) => s.memberIds.includes(user.id))
    .flatMap((s) => s.channels)
    .find((c) => c.id === room);
  if (!channel || (channel.type !== 'AUDIO' && channel.type !== 'VIDEO'))
    return fail(404, 'Ses kanalı bulunamadı.');
  return ok({ url: voice.url, token: signVoiceToken({ room, identity: user.id, name: user.username }) });
});

app.get('/api/desktop/channels/:channelId/messages', (req) => {
  const user = sessionUser(req);
  const channel = memberChannel(user, req.params.channelId);
  const list = state.messages.get(channel.id) || [];
  return ok({ messages: list.map(messageRecord) });
});

app.post('/api/desktop/channels/:channelId/messages', (req) => {
  const user = sessionUser(req);
  const channel = memberChannel(user, req.params.channelId);
  if (channel.type !== 'TEXT') return fail(400, 'Bu kanala mesaj yazılamaz.');
  const content = requireText(req.json, 'content', 'Mesaj boş olamaz.');
  if (content.length > 4000) return fail(400, 'Mesaj en fazla 4000 karakter olabilir.');
  return ok({ message: messageRecord(addMessage(channel.id, user.id, content)) });
});

app.post('/api/desktop/servers/join', (req) => {
  const user = sessionUser(req);
  // A code, or an invite link whose last path segment is the code.
  const invite = requireText(req.json, 'invite', 'Davet kodu gerekli.').replace(/\/+$/, '').split('/').pop();
  const server = state.servers.find((s) => s.inviteCode.toLowerCase() === invite.toLowerCase());
  if (!server) return fail(404, 'Davet kodu geçersiz.');
  if (!server.memberIds.includes(user.id)) server.memberIds.push(user.id);
  return ok(bootstrap(user));
});

app.post('/api/desktop/servers/:serverId/channels', (req) => {
  const user = sessionUser(req);
  const server = memberServer(user, req.params.serverId);
  const name = requireText(req.json, 'name', 'Kanal adı gerekli.');
  const type = req.json && req.json.type;
  if (!['TEXT', 'AUDIO', 'VIDEO'].includes(type)) return fail(400, 'Kanal türü geçersiz.');
  server.channels.push({ id: newId('ch'), name, type });
  return ok(bootstrap(user));
});

app.post('/api/desktop/servers', (req) => {
  const user = sessionUser(req);
  const name = requireText(req.json, 'name', 'Sunucu adı gerekli.');
  const id = newId('srv');
  state.servers.push({
    id, name, inviteCode: crypto.randomBytes(4).toString('hex').toUpperCase(), memberIds: [user.id],
    channels: [{ id: newId('ch'), name: 'genel', type: 'TEXT' }, { id: newId('ch'), name: 'Genel Ses', type: 'AUDIO' }],
  });
  return ok(bootstrap(user));
});

app.post('/api/desktop/friends', (req) => {
  const user = sessionUser(req);
  const identity = requireText(req.json, 'identity', 'Kullanıcı adı veya e-posta gerekli.');
  const other = state.users.find((u) => u.username === identity || u.email === identity);
  if (!other) return fail(404, 'Kullanıcı bulunamadı.');
  if (other.id === user.id) return fail(400, 'Kendinize arkadaşlık isteği gönderemezsiniz.');
  if (areFriends(user.id, other.id)) return fail(409, 'Zaten arkadaşsınız.');
  const existing = state.requests.find(
    (r) => (r.fromId === user.id && r.toId === other.id) || (r.fromId === other.id && r.toId === user.id));
  if (existing) return fail(409, 'Bekleyen bir istek zaten var.');
  state.requests.push({ id: newId('fr'), fromId: user.id, toId: other.id });
  return ok(bootstrap(user));
});

app.patch('/api/desktop/friends/:id', (req) => {
  const user = sessionUser(req);
  const action = req.json && req.json.action;
  const index = state.requests.findIndex(
    (r) => r.id === req.params.id && (r.toId === user.id || r.fromId === user.id));
  if (index < 0) return fail(404, 'İstek bulunamadı.');
  const request = state.requests[index];
  if (action === 'accept' && request.toId === user.id) {
    state.friendships.push([request.fromId, request.toId]);
  } else if (action !== 'decline') {
    return fail(400, 'Geçersiz işlem.');
  }
  state.requests.splice(index, 1);
  return ok(bootstrap(user));
});

app.patch('/api/desktop/profile', (req) => {
  const user = sessionUser(req);
  const body = req.json || {};
  const username = requireText(body, 'username', 'Kullanıcı adı gerekli.');
  if (!['ONLINE', 'IDLE', 'DND', 'OFFLINE'].includes(body.status)) return fail(400, 'Durum geçersiz.');
  if (!['tr', 'en'].includes(body.locale)) return fail(400, 'Dil geçersiz.');
  if (state.users.some((u) => u.id !== user.id && u.username === username))
    return fail(409, 'Bu kullanıcı adı alınmış.');
  Object.assign(user, { username, status: body.status, locale: body.locale });
  return ok(bootstrap(user));
});

// ---- encoding of injected replies ----------------------------------------------------------

const WINDOWS_1254_EXTRA = { 'Ğ': 0xd0, 'İ': 0xdd, 'Ş': 0xde, 'ğ': 0xf0, 'ı': 0xfd, 'ş': 0xfe };

function encodeText(text, encoding) {
  const enc = (encoding || 'utf-8').toLowerCase();
  if (enc === 'utf-16le') return Buffer.from(text, 'utf16le');
  if (enc === 'utf-16be') return Buffer.from(text, 'utf16le').swap16();
  if (enc === 'iso-8859-1' || enc === 'latin1') return Buffer.from(text, 'latin1');
  if (enc === 'iso-8859-9' || enc === 'windows-1254') {
    return Buffer.from(Array.from(text, (ch) => {
      if (ch in WINDOWS_1254_EXTRA) return WINDOWS_1254_EXTRA[ch];
      const code = ch.codePointAt(0);
      return code < 0x100 && !'ÐÝÞðýþ'.includes(ch) ? code : 0x3f;
    }));
  }
  return Buffer.from(text, 'utf8');
}

const BOMS = { 'utf-8': [0xef, 0xbb, 0xbf], 'utf-16le': [0xff, 0xfe], 'utf-16be': [0xfe, 0xff] };

const HTML_PAGE =
  '<!DOCTYPE html><html><head><title>502 Bad Gateway</title></head>' +
  '<body><h1>502 Bad Gateway</h1></body></html>';

function replacesBody(change) {
  return change && ['json', 'error', 'raw', 'bodyBase64', 'html'].some((k) => change[k] !== undefined);
}

// Turns a handler's reply and a queued change into status, headers and bytes.
function materialise(reply, change) {
  let status = reply.status || 200;
  let headers = { ...(reply.headers || {}) };
  let body;
  let text;
  if (reply.json !== undefined || reply.body === undefined) {
    text = JSON.stringify(reply.json === undefined ? null : reply.json);
    headers['content-type'] = 'application/json; charset=utf-8';
  } else {
    body = Buffer.isBuffer(reply.body) ? reply.body : Buffer.from(String(reply.body), 'utf8');
  }
  if (change) {
    if (change.status !== undefined) status = change.status;
    if (change.error !== undefined) { text = JSON.stringify({ error: change.error }); body = undefined; }
    if (change.json !== undefined) { text = JSON.stringify(change.json); body = undefined; }
    if (change.raw !== undefined) { text = String(change.raw); body = undefined; }
    if (change.html) {
      text = HTML_PAGE;
      body = undefined;
      headers['content-type'] = 'text/html; charset=utf-8';
    }
    if (change.bodyBase64 !== undefined) { body = Buffer.from(change.bodyBase64, 'base64'); text = undefined; }
    if (change.charset !== undefined) headers['content-type'] = `application/json; charset=${change.charset}`;
    if (change.contentType !== undefined) {
      if (change.contentType === null) delete headers['content-type'];
      else headers['content-type'] = change.contentType;
    }
    if (text !== undefined) {
      const encoding = change.bom || change.charset;
      body = encodeText(text, encoding);
      if (change.bom) body = Buffer.concat([Buffer.from(BOMS[change.bom] || []), body]);
    }
  }
  if (body === undefined) body = Buffer.from(text, 'utf8');
  headers['content-length'] = String(body.length);
  return { status, headers, body };
}

// ---- request handling ----------------------------------------------------------------------

function takeChange(method, fullPath) {
  const index = changes.findIndex(
    (c) => (!c.method || c.method === method) && (!c.match || fullPath.startsWith(c.match)));
  if (index < 0) return undefined;
  const change = changes[index];
  if (change.times === 'always') return change;
  change.times = (change.times === undefined ? 1 : change.times) - 1;
  if (change.times <= 0) changes.splice(index, 1);
  return change;
}

function sendJson(res, status, value) {
  const body = Buffer.from(JSON.stringify(value), 'utf8');
  res.writeHead(status, { 'content-type': 'application/json; charset=utf-8', 'content-length': body.length });
  res.end(body);
}

// Control requests that change the world as another user or the service itself would.
const worldControls = {
  // {username, email?, password?, status?, locale?} -> {user}
  users(body) {
    const username = requireText(body, 'username', 'username is required');
    if (findUser(username)) throw new HttpError(409, 'user exists');
    const id = newId('u');
    const user = {
      id, username, email: typeof body.email === 'string' ? body.email : `${id}@kovanta.test`,
      password: typeof body.password === 'string' ? body.password : 'kovanta123',
      status: typeof body.status === 'string' ? body.status : 'ONLINE',
      locale: typeof body.locale === 'string' ? body.locale : 'tr',
    };
    state.users.push(user);
    return { user: profile(user) };
  },
  // {name, inviteCode?, members: [who], channels: [{name, type}]} -> {server}
  servers(body) {
    const name = requireText(body, 'name', 'name is required');
    const memberIds = (body.members || []).map((who) => knownUser(who).id);
    const server = {
      id: newId('srv'), name, memberIds,
      inviteCode: typeof body.inviteCode === 'string' ? body.inviteCode : crypto.randomBytes(4).toString('hex').toUpperCase(),
      channels: (body.channels || []).map((c) => ({ id: newId('ch'), name: String(c.name), type: String(c.type) })),
    };
    state.servers.push(server);
    return { server: serverRecord(server) };
  },
  // {channelId, from: who, content, createdAt?} -> {message}: a message another user posted
  messages(body) {
    const author = knownUser(body.from);
    const channelId = body.channelId;
    if (!state.servers.some((s) => s.channels.some((c) => c.id === channelId))) throw new HttpError(404, 'no such channel');
    if (typeof body.content !== 'string') throw new HttpError(400, 'content must be text');
    return { message: messageRecord(addMessage(channelId, author.id, body.content, body.createdAt)) };
  },
  // {from: who, to: who} -> {id}: a friend request the first user sent
  'friend-requests'(body) {
    const from = knownUser(body.from);
    const to = knownUser(body.to);
    const id = newId('fr');
    state.requests.push({ id, fromId: from.id, toId: to.id });
    return { id };
  },
  // {a: who, b: who}
  friendships(body) {
    state.friendships.push([knownUser(body.a).id, knownUser(body.b).id]);
    return { ok: true };
  },
  // A large world for one user, for benchmarks and scale checks; every count optional:
  // {user: who (default demo), servers, channelsPerServer, members, friends, messages, channelId}
  // servers: that many servers, each with channelsPerServer channels (TEXT, AUDIO, VIDEO in turn)
  // and as members the user and the first `members` generated users; friends: the first
  // `friends` generated users become friends; messages: that many messages in channelId (default
  // the first channel of the first generated server), from the generated users in turn.
  populate(body) {
    const owner = knownUser(body.user === undefined ? 'u-demo' : body.user);
    const count = (key) => Math.max(0, Math.min(100000, Number(body[key]) || 0));
    const people = [];
    const wanted = Math.max(count('members'), count('friends'), count('messages') > 0 ? 1 : 0);
    for (let i = 0; i < wanted; i++) {
      const id = newId('u');
      const user = { id, username: `üye ${i + 1}`, email: `${id}@kovanta.test`, password: 'kovanta123',
        status: STATUSES[i % STATUSES.length], locale: 'tr' };
      state.users.push(user);
      people.push(user);
    }
    const created = [];
    for (let i = 0; i < count('servers'); i++) {
      const channels = [];
      for (let j = 0; j < count('channelsPerServer'); j++) {
        const type = CHANNEL_TYPES[j % CHANNEL_TYPES.length];
        channels.push({ id: newId('ch'), name: `${type === 'TEXT' ? 'metin' : 'oda'}-${j + 1}`, type });
      }
      const server = { id: newId('srv'), name: `Sunucu ${i + 1}`, inviteCode: `POP${state.nextId}`,
        memberIds: [owner.id, ...people.slice(0, count('members')).map((u) => u.id)], channels };
      state.servers.push(server);
      created.push(server);
    }
    for (const friend of people.slice(0, count('friends'))) state.friendships.push([owner.id, friend.id]);
    let channelId = body.channelId;
    if (channelId === undefined && created[0]) channelId = (created[0].channels[0] || {}).id;
    if (count('messages') > 0) {
      if (!channelId) throw new HttpError(400, 'messages need a channel');
      const base = Date.UTC(2024, 4, 20, 8, 0, 0);
      for (let i = 0; i < count('messages'); i++) {
        addMessage(channelId, people[i % people.length].id, `Mesaj ${i + 1}: kısa bir satır metin.`,
          new Date(base + i * 60000).toISOString());
      }
    }
    return { servers: created.map((s) => s.id), channelId: channelId || null, users: people.length };
  },
};

function knownUser(who) {
  const user = typeof who === 'string' ? findUser(who) : undefined;
  if (!user) throw new HttpError(404, `no such user: ${JSON.stringify(who)}`);
  return user;
}

function parseControlBody(body) {
  if (body.length === 0) return {};
  const value = JSON.parse(body.toString('utf8'));
  if (!value || typeof value !== 'object' || Array.isArray(value)) throw new HttpError(400, 'body must be an object');
  return value;
}

function control(req, res, url, body) {
  const key = `${req.method} ${url.pathname}`;
  let input;
  try {
    input = parseControlBody(body);
  } catch (error) {
    return sendJson(res, 400, { error: error instanceof HttpError ? error.message : 'body is not JSON' });
  }
  if (key === 'GET /__control/log') {
    const method = url.searchParams.get('method');
    const match = url.searchParams.get('match');
    return sendJson(res, 200, log.filter((r) => (!method || r.method === method) && (!match || r.path.startsWith(match))));
  }
  if (key === 'DELETE /__control/log') { log = []; return sendJson(res, 200, { ok: true }); }
  if (key === 'DELETE /__control/next') { changes = []; return sendJson(res, 200, { ok: true }); }
  if (key === 'GET /__control/state') {
    const sessions = [...state.sessions.values()].map((s) => ({ userId: s.userId, deviceName: s.deviceName }));
    return sendJson(res, 200, { sessions });
  }
  if (key === 'POST /__control/reset') {
    state = seed();
    log = [];
    changes = [];
    voice = { ...voiceDefaults };
    return sendJson(res, 200, { ok: true });
  }
  if (key === 'POST /__control/next') {
    if (input.times !== undefined && input.times !== 'always' && !(Number(input.times) > 0))
      return sendJson(res, 400, { error: 'times must be a positive number or "always"' });
    changes.push(input);
    return sendJson(res, 200, { ok: true });
  }
  if (key === 'GET /__control/voice') return sendJson(res, 200, voice);
  if (key === 'POST /__control/voice') {
    for (const name of ['url', 'secret']) {
      if (input[name] === undefined) continue;
      if (typeof input[name] !== 'string') return sendJson(res, 400, { error: `${name} must be text` });
      voice[name] = input[name];
    }
    return sendJson(res, 200, voice);
  }
  const world = req.method === 'POST' && worldControls[url.pathname.slice('/__control/'.length)];
  if (world) {
    try {
      return sendJson(res, 200, world(input));
    } catch (error) {
      if (error instanceof HttpError) return sendJson(res, error.status, { error: error.message });
      throw error;
    }
  }
  return sendJson(res, 404, { error: 'unknown control endpoint' });
}

async function runHandler(req, res, url, body) {
  const { handler, params, pathMatched } = findRoute(req.method, url.pathname);
  if (!handler) return pathMatched ? fail(405, 'Yöntem desteklenmiyor.') : fail(404, 'Bulunamadı.');
  let json;
  if (body.length > 0) {
    try {
      json = JSON.parse(body.toString('utf8'));
    } catch {
      return fail(400, 'Geçersiz JSON gövdesi.');
    }
  }
  const request = {
    method: req.method, path: req.url, pathname: url.pathname, query: url.searchParams,
    headers: req.headers, body, json, params,
  };
  try {
    return await handler(request, res);
  } catch (error) {
    if (error instanceof HttpError) return fail(error.status, error.message);
    process.stderr.write(`fake-service: handler failed: ${error && error.stack}\n`);
    return fail(500, 'Sunucu hatası.');
  }
}

async function deliver(res, reply, change) {
  const delay = change && Number(change.delayMs) > 0 ? Number(change.delayMs) : 0;
  if (delay) await new Promise((resolve) => setTimeout(resolve, delay));
  if (change && change.stall === 'headers') return;  // the connection stays open, silent
  const { status, headers, body } = materialise(reply, change);
  res.writeHead(status, headers);
  if (change && change.stall === 'body') {
    res.write(body.subarray(0, Math.floor(body.length / 2)));
    return;
  }
  res.end(body);
}

async function serve(req, res, body) {
  const url = new URL(req.url, origin || 'http://127.0.0.1');
  if (url.pathname.startsWith('/__control/')) return control(req, res, url, body);
  // Set-up routes of extra modules ("/__name/...") are neither logged nor changed.
  const setUp = url.pathname.startsWith('/__');
  if (!setUp) {
    log.push({ method: req.method, path: req.url, headers: { ...req.headers }, body: body.toString('utf8'), at: Date.now() });
  }
  const change = setUp ? undefined : takeChange(req.method, req.url);
  const reply = replacesBody(change) ? { status: 200, json: null } : await runHandler(req, res, url, body);
  if (reply === undefined) return;  // an extra route wrote the reply itself
  await deliver(res, reply, change);
}

function onRequest(req, res) {
  const chunks = [];
  let size = 0;
  let tooLarge = false;
  req.on('data', (chunk) => {
    size += chunk.length;
    if (size > MAX_BODY) tooLarge = true;
    else chunks.push(chunk);
  });
  req.on('end', () => {
    if (tooLarge) return sendJson(res, 413, { error: 'İstek gövdesi çok büyük.' });
    serve(req, res, Buffer.concat(chunks)).catch((error) => {
      process.stderr.write(`fake-service: ${error && error.stack}\n`);
      if (!res.headersSent) sendJson(res, 500, { error: 'Sunucu hatası.' });
      else res.destroy();
    });
  });
}

// ---- start-up ------------------------------------------------------------------------------

function option(name, fallback) {
  const index = process.argv.indexOf(name);
  return index >= 0 && index + 1 < process.argv.length ? process.argv[index + 1] : fallback;
}

function main() {
  voiceDefaults.url = option('--voice-url', process.env.KOVANTA_FAKE_VOICE_URL || voiceDefaults.url);
  voiceDefaults.secret = option('--voice-secret', process.env.KOVANTA_FAKE_VOICE_SECRET || '') ||
    crypto.randomBytes(32).toString('base64url');
  voice = { ...voiceDefaults };
  const extra = path.join(__dirname, 'updates.js');
  if (fs.existsSync(extra)) require(extra)(app);

  const host = option('--host', '127.0.0.1');
  const port = Number(option('--port', '0'));
  const sockets = new Set();
  const server = http.createServer(onRequest);
  server.on('connection', (socket) => {
    sockets.add(socket);
    socket.on('close', () => sockets.delete(socket));
  });
  const stop = () => {
    server.close();
    for (const socket of sockets) socket.destroy();
    process.exit(0);
  };
  process.on('SIGTERM', stop);
  process.on('SIGINT', stop);
  if (process.argv.includes('--exit-on-stdin-close')) {
    process.stdin.on('end', stop);
    process.stdin.on('error', stop);
    process.stdin.resume();
  }
  server.listen(port, host, () => {
    const address = server.address();
    origin = `http://${address.address}:${address.port}`;
    process.stdout.write(`listening ${address.address}:${address.port}\n`);
  });
}

main();
