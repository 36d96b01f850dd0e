'use strict';
// The stand-in service's own behaviour, as the end-to-end suites and scripts/dev rely on it:
// reply records, state kept across calls, the control interface and the voice tokens.

const test = require('node:test');
const assert = require('node:assert/strict');
const crypto = require('crypto');
const { spawn } = require('child_process');
const path = require('path');

const SECRET = 'test-voice-secret';
let proc;
let origin;

test.before(async () => {
  proc = spawn(process.execPath, [path.join(__dirname, 'server.js'), '--port', '0', '--exit-on-stdin-close',
    '--voice-url', 'ws://127.0.0.1:1/voice', '--voice-secret', SECRET], { stdio: ['pipe', 'pipe', 'inherit'] });
  origin = await new Promise((resolve, reject) => {
    proc.stdout.once('data', (chunk) => resolve(`http://${/listening (\S+)/.exec(String(chunk))[1]}`));
    proc.on('exit', (code) => reject(new Error(`service ended with ${code}`)));
  });
});
test.after(() => proc.kill());
test.beforeEach(() => call('POST', '/__control/reset'));

async function call(method, route, body, token) {
  const headers = {};
  if (token) headers.authorization = `Bearer ${token}`;
  const res = await fetch(origin + route, { method, headers, body: body === undefined ? undefined : JSON.stringify(body) });
  const text = await res.text();
  return { status: res.status, json: text ? JSON.parse(text) : null };
}

async function signIn(email = 'demo@kovanta.test') {
  const reply = await call('POST', '/api/desktop/auth/login', { email, password: 'kovanta123', deviceName: 'Kovanta Linux' });
  assert.equal(reply.status, 200, JSON.stringify(reply.json));
  return reply.json.token;
}

function assertBootstrap(b) {
  assert.deepEqual(Object.keys(b).sort(), ['friends', 'pendingFriends', 'servers', 'user']);
  assert.equal(typeof b.user.username, 'string');
  for (const s of b.servers) {
    for (const key of ['id', 'name', 'inviteCode']) assert.equal(typeof s[key], 'string', key);
    for (const c of s.channels) assert.ok(['TEXT', 'AUDIO', 'VIDEO'].includes(c.type));
    for (const m of s.members) assert.ok(['ONLINE', 'IDLE', 'DND', 'OFFLINE'].includes(m.profile.status));
  }
  for (const p of b.pendingFriends) {
    assert.equal(typeof p.id, 'string');
    assert.equal(typeof p.user.username, 'string');
  }
}

test('sign-in, the seeded world, sign-out', async () => {
  const wrong = await call('POST', '/api/desktop/auth/login', { email: 'demo@kovanta.test', password: 'yanlış-parola' });
  assert.deepEqual(wrong, { status: 401, json: { error: 'E-posta adresi veya şifre hatalı.' } });

  const reply = await call('POST', '/api/desktop/auth/login', { email: 'demo@kovanta.test', password: 'kovanta123', deviceName: null });
  const { token, bootstrap } = reply.json;
  assertBootstrap(bootstrap);
  assert.ok(bootstrap.servers.length >= 2);
  const channelTypes = new Set(bootstrap.servers.flatMap((s) => s.channels.map((c) => c.type)));
  assert.deepEqual([...channelTypes].sort(), ['AUDIO', 'TEXT', 'VIDEO']);
  const statuses = new Set(bootstrap.servers.flatMap((s) => s.members.map((m) => m.profile.status)));
  assert.equal(statuses.size, 4);
  assert.ok(bootstrap.friends.length > 0);
  assert.deepEqual(bootstrap.pendingFriends.map((p) => p.direction).sort(), ['incoming', 'outgoing']);

  assert.deepEqual((await call('GET', '/api/desktop/bootstrap', undefined, token)).json, bootstrap);
  assert.equal((await call('POST', '/api/desktop/auth/logout', undefined, token)).status, 200);
  assert.deepEqual(await call('GET', '/api/desktop/bootstrap', undefined, token),
    { status: 401, json: { error: 'Oturum geçersiz' } });
  // A second account signs in too.
  assert.equal((await call('GET', '/api/desktop/bootstrap', undefined, await signIn('ayse@kovanta.test'))).json.user.username, 'ayşe');
});

test('servers and channels: creation, joining, refusals', async () => {
  const token = await signIn();
  const created = await call('POST', '/api/desktop/servers', { name: 'Yeni Yer' }, token);
  assertBootstrap(created.json);
  const server = created.json.servers.find((s) => s.name === 'Yeni Yer');
  assert.ok(server && server.inviteCode);

  const channel = await call('POST', `/api/desktop/servers/${encodeURIComponent(server.id)}/channels`, { name: 'kod', type: 'VIDEO' }, token);
  assert.ok(channel.json.servers.find((s) => s.id === server.id).channels.some((c) => c.name === 'kod' && c.type === 'VIDEO'));

  // By code, in any case, and by link.
  for (const invite of ['kitap', 'https://kovanta.example/invite/KITAP/']) {
    const joined = await call('POST', '/api/desktop/servers/join', { invite }, token);
    assert.equal(joined.status, 200);
    assert.equal(joined.json.servers.filter((s) => s.name === 'Kitap Kulübü').length, 1);
  }

  const refusals = [
    ['POST', '/api/desktop/servers/join', { invite: 'YOKBOYLE' }, 404, 'Davet kodu geçersiz.'],
    ['POST', '/api/desktop/servers', { name: '   ' }, 400, 'Sunucu adı gerekli.'],
    ['POST', '/api/desktop/servers/srv-1/channels', { name: 'x', type: 'STAGE' }, 400, 'Kanal türü geçersiz.'],
    ['POST', '/api/desktop/servers/srv-1/channels', { name: '  ', type: 'TEXT' }, 400, 'Kanal adı gerekli.'],
    ['POST', '/api/desktop/servers/srv-404/channels', { name: 'x', type: 'TEXT' }, 404, 'Sunucu bulunamadı.'],
    ['GET', '/api/desktop/channels/ch-yok/messages', undefined, 404, 'Kanal bulunamadı.'],
    ['POST', '/api/desktop/channels/ch-genel/messages', { content: ' \n ' }, 400, 'Mesaj boş olamaz.'],
    ['POST', '/api/desktop/friends', { identity: 'kimse' }, 404, 'Kullanıcı bulunamadı.'],
    ['POST', '/api/desktop/friends', { identity: 'ayşe' }, 409, 'Zaten arkadaşsınız.'],
    ['PATCH', '/api/desktop/friends/fr-yok', { action: 'accept' }, 404, 'İstek bulunamadı.'],
    ['PATCH', '/api/desktop/profile', { username: 'ayşe', status: 'ONLINE', locale: 'tr' }, 409, 'Bu kullanıcı adı alınmış.'],
  ];
  for (const [method, route, body, status, error] of refusals) {
    assert.deepEqual(await call(method, route, body, token), { status, json: { error } }, `${method} ${route}`);
  }
});

test('messages: oldest first, own and other users\' posts', async () => {
  const token = await signIn();
  const before = (await call('GET', '/api/desktop/channels/ch-genel/messages', undefined, token)).json.messages;
  const times = before.map((m) => Date.parse(m.createdAt));
  assert.deepEqual(times, [...times].sort((a, b) => a - b));

  const sent = await call('POST', '/api/desktop/channels/ch-genel/messages', { content: '  iki\nsatır  ' }, token);
  assert.equal(sent.json.message.content, 'iki\nsatır');
  assert.equal(sent.json.message.member.profile.username, 'demo');

  const other = await call('POST', '/__control/messages', { channelId: 'ch-genel', from: 'ayse@kovanta.test', content: 'selam' });
  assert.equal(other.json.message.member.profile.username, 'ayşe');
  const after = (await call('GET', '/api/desktop/channels/ch-genel/messages', undefined, token)).json.messages;
  assert.deepEqual(after.slice(-2).map((m) => m.content), ['iki\nsatır', 'selam']);
  assert.equal(after.length, before.length + 2);
});

test('friends: a request by name, one from another user accepted, one declined', async () => {
  const token = await signIn();
  const sent = await call('POST', '/api/desktop/friends', { identity: 'ırmak' }, token);
  assert.ok(sent.json.pendingFriends.some((p) => p.direction === 'outgoing' && p.user.username === 'ırmak'));

  const { id } = (await call('POST', '/__control/friend-requests', { from: 'u-can', to: 'demo' })).json;
  const incoming = (await call('GET', '/api/desktop/bootstrap', undefined, token)).json.pendingFriends.find((p) => p.id === id);
  assert.deepEqual([incoming.direction, incoming.user.username], ['incoming', 'can']);

  const accepted = await call('PATCH', `/api/desktop/friends/${id}`, { action: 'accept' }, token);
  assert.ok(accepted.json.friends.some((f) => f.username === 'can'));
  assert.ok(!accepted.json.pendingFriends.some((p) => p.id === id));

  const declined = await call('PATCH', '/api/desktop/friends/fr-1', { action: 'decline' }, token);
  assert.ok(!declined.json.friends.some((f) => f.username === 'zeynep'));
  assert.ok(!declined.json.pendingFriends.some((p) => p.id === 'fr-1'));
});

test('profile save answers the whole record', async () => {
  const token = await signIn();
  const saved = await call('PATCH', '/api/desktop/profile', { username: 'demo2', status: 'DND', locale: 'en' }, token);
  assertBootstrap(saved.json);
  assert.deepEqual([saved.json.user.username, saved.json.user.status, saved.json.user.locale], ['demo2', 'DND', 'en']);
});

test('voice credentials: HS256 token naming room and user, URL set at start or by control', async () => {
  const token = await signIn();
  const { json } = await call('GET', '/api/livekit?room=ch-sohbet', undefined, token);
  assert.equal(json.url, 'ws://127.0.0.1:1/voice');
  const [header, payload, signature] = json.token.split('.');
  const expected = crypto.createHmac('sha256', SECRET).update(`${header}.${payload}`).digest('base64url');
  assert.equal(signature, expected);
  assert.deepEqual(JSON.parse(Buffer.from(header, 'base64url')), { alg: 'HS256', typ: 'JWT' });
  assert.deepEqual(JSON.parse(Buffer.from(payload, 'base64url')), { room: 'ch-sohbet', identity: 'u-demo', name: 'demo' });

  assert.deepEqual((await call('GET', '/api/livekit?room=ch-genel', undefined, token)).json, { error: 'Ses kanalı bulunamadı.' });
  await call('POST', '/__control/voice', { url: 'ws://127.0.0.1:2' });
  assert.equal((await call('GET', '/api/livekit?room=ch-ekran', undefined, token)).json.url, 'ws://127.0.0.1:2');
  await call('POST', '/__control/reset');
  assert.deepEqual((await call('GET', '/__control/voice')).json, { url: 'ws://127.0.0.1:1/voice', secret: SECRET });
});

test('failure injection per endpoint, and the request log', async () => {
  const token = await signIn();
  const messages = '/api/desktop/channels/ch-genel/messages';
  await call('POST', '/__control/next', { match: messages, method: 'POST', status: 503, error: 'Bakımdayız.', times: 2 });
  for (let i = 0; i < 2; i++) {
    assert.deepEqual(await call('POST', messages, { content: 'x' }, token), { status: 503, json: { error: 'Bakımdayız.' } });
  }
  assert.equal((await call('GET', messages, undefined, token)).status, 200, 'other methods untouched');
  assert.equal((await call('POST', messages, { content: 'x' }, token)).status, 200, 'used up');

  await call('POST', '/__control/next', { match: '/api/desktop/bootstrap', delayMs: 300, times: 'always' });
  for (let i = 0; i < 2; i++) {
    const start = Date.now();
    assert.equal((await call('GET', '/api/desktop/bootstrap', undefined, token)).status, 200);
    assert.ok(Date.now() - start >= 290);
  }
  await call('DELETE', '/__control/next');
  assert.equal((await call('POST', '/__control/next', { times: 0 })).status, 400);

  const log = (await call('GET', `/__control/log?method=GET&match=${encodeURIComponent(messages)}`)).json;
  assert.equal(log.length, 1);
  assert.equal(log[0].headers.authorization, `Bearer ${token}`);
  assert.ok(Math.abs(log[0].at - Date.now()) < 60000);
});

test('populate builds a large world for one user', async () => {
  const made = (await call('POST', '/__control/populate',
    { servers: 3, channelsPerServer: 4, members: 10, friends: 6, messages: 25 })).json;
  const token = await signIn();
  const b = (await call('GET', '/api/desktop/bootstrap', undefined, token)).json;
  const generated = b.servers.filter((s) => made.servers.includes(s.id));
  assert.deepEqual(generated.map((s) => [s.channels.length, s.members.length]), [[4, 11], [4, 11], [4, 11]]);
  assert.equal(b.friends.length, 4 + 6);
  const list = (await call('GET', `/api/desktop/channels/${made.channelId}/messages`, undefined, token)).json.messages;
  assert.equal(list.length, 25);
});
