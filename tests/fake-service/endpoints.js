'use strict';
// The service's endpoints under /api, and the router that extra modules (updates.js) add
// their routes to.

const crypto = require('crypto');
const world = require('./world');

const { HttpError, requireText, newId, userById, profile, areFriends, bootstrap, messageRecord, addMessage,
  signVoiceToken } = world;

const INVALID_SESSION = 'Oturum geçersiz';

const ok = (json, status = 200) => ({ status, json });
const fail = (status, message) => ({ status, json: { error: message } });

function sessionUser(req) {
  const header = req.headers.authorization || '';
  const match = /^Bearer (.*)$/s.exec(header);
  const session = match ? world.state.sessions.get(match[1]) : undefined;
  const user = session && userById(session.userId);
  if (!user) throw new HttpError(401, INVALID_SESSION);
  return user;
}

function memberServer(user, serverId) {
  const server = world.state.servers.find((s) => s.id === serverId);
  if (!server || !server.memberIds.includes(user.id)) throw new HttpError(404, 'Sunucu bulunamadı.');
  return server;
}

function memberChannel(user, channelId) {
  for (const server of world.state.servers) {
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
    return world.state;
  },
};

// ---- the service's endpoints ---------------------------------------------------------------

app.post('/api/desktop/auth/login', (req) => {
  const body = req.json || {};
  const user = world.state.users.find((u) => u.email === body.email && u.password === body.password);
  if (typeof body.email !== 'string' || typeof body.password !== 'string' || !user)
    return fail(401, 'E-posta adresi veya şifre hatalı.');
  const token = crypto.randomBytes(24).toString('hex');
  const deviceName = typeof body.deviceName === 'string' ? body.deviceName : null;
  world.state.sessions.set(token, { userId: user.id, deviceName });
  return ok({ token, bootstrap: bootstrap(user) });
});

app.post('/api/desktop/auth/logout', (req) => {
  sessionUser(req);
  world.state.sessions.delete(/^Bearer (.*)$/s.exec(req.headers.authorization)[1]);
  return ok({ ok: true });
});

app.get('/api/desktop/bootstrap', (req) => ok(bootstrap(sessionUser(req))));

app.get('/api/livekit', (req) => {
  const user = sessionUser(req);
  const room = req.query.get('room');
  const channel = world.state.servers
    .filter((s) => s.memberIds.includes(user.id))
    .flatMap((s) => s.channels)
    .find((c) => c.id === room);
  if (!channel || (channel.type !== 'AUDIO' && channel.type !== 'VIDEO'))
    return fail(404, 'Ses kanalı bulunamadı.');
  return ok({ url: world.voice.url, token: signVoiceToken({ room, identity: user.id, name: user.username }) });
});

app.get('/api/desktop/channels/:channelId/messages', (req) => {
  const user = sessionUser(req);
  const channel = memberChannel(user, req.params.channelId);
  const list = world.state.messages.get(channel.id) || [];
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
  const server = world.state.servers.find((s) => s.inviteCode.toLowerCase() === invite.toLowerCase());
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
  world.state.servers.push({
    id, name, inviteCode: crypto.randomBytes(4).toString('hex').toUpperCase(), memberIds: [user.id],
    channels: [{ id: newId('ch'), name: 'genel', type: 'TEXT' }, { id: newId('ch'), name: 'Genel Ses', type: 'AUDIO' }],
  });
  return ok(bootstrap(user));
});

app.post('/api/desktop/friends', (req) => {
  const user = sessionUser(req);
  const identity = requireText(req.json, 'identity', 'Kullanıcı adı veya e-posta gerekli.');
  const other = world.state.users.find((u) => u.username === identity || u.email === identity);
  if (!other) return fail(404, 'Kullanıcı bulunamadı.');
  if (other.id === user.id) return fail(400, 'Kendinize arkadaşlık isteği gönderemezsiniz.');
  if (areFriends(user.id, other.id)) return fail(409, 'Zaten arkadaşsınız.');
  const existing = world.state.requests.find(
    (r) => (r.fromId === user.id && r.toId === other.id) || (r.fromId === other.id && r.toId === user.id));
  if (existing) return fail(409, 'Bekleyen bir istek zaten var.');
  world.state.requests.push({ id: newId('fr'), fromId: user.id, toId: other.id });
  return ok(bootstrap(user));
});

app.patch('/api/desktop/friends/:id', (req) => {
  const user = sessionUser(req);
  const action = req.json && req.json.action;
  const index = world.state.requests.findIndex(
    (r) => r.id === req.params.id && (r.toId === user.id || r.fromId === user.id));
  if (index < 0) return fail(404, 'İstek bulunamadı.');
  const request = world.state.requests[index];
  if (action === 'accept' && request.toId === user.id) {
    world.state.friendships.push([request.fromId, request.toId]);
  } else if (action !== 'decline') {
    return fail(400, 'Geçersiz işlem.');
  }
  world.state.requests.splice(index, 1);
  return ok(bootstrap(user));
});

app.patch('/api/desktop/profile', (req) => {
  const user = sessionUser(req);
  const body = req.json || {};
  const username = requireText(body, 'username', 'Kullanıcı adı gerekli.');
  if (!['ONLINE', 'IDLE', 'DND', 'OFFLINE'].includes(body.status)) return fail(400, 'Durum geçersiz.');
  if (!['tr', 'en'].includes(body.locale)) return fail(400, 'Dil geçersiz.');
  if (world.state.users.some((u) => u.id !== user.id && u.username === username))
    return fail(409, 'Bu kullanıcı adı alınmış.');
  Object.assign(user, { username, status: body.status, locale: body.locale });
  return ok(bootstrap(user));
});

// ---- dispatch ------------------------------------------------------------------------------

// The reply of the route the request names, or undefined when the handler wrote it itself.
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


function setOrigin(value) {
  origin = value;
}

module.exports = { app, runHandler, setOrigin };
