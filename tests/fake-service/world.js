'use strict';
// The stand-in's world: the seeded chat state, the records the endpoints answer with, the voice
// settings, and the changes control requests make as another user or the service would.

const crypto = require('crypto');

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

// A refused request: its status and message become the reply {error: message}.
class HttpError extends Error {
  constructor(status, message) {
    super(message);
    this.status = status;
  }
}

function requireText(body, key, message) {
  const value = body && body[key];
  if (typeof value !== 'string' || value.trim() === '') throw new HttpError(400, message);
  return value.trim();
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


// Seeds the state again and restores the voice settings given at start.
function reset() {
  state = seed();
  voice = { ...voiceDefaults };
}

// The voice settings given at start, restored by every reset.
function setVoiceDefaults(url, secret) {
  voiceDefaults.url = url;
  voiceDefaults.secret = secret;
  voice = { ...voiceDefaults };
}

module.exports = {
  get state() {
    return state;
  },
  get voice() {
    return voice;
  },
  voiceDefaults,
  reset,
  setVoiceDefaults,
  controls: worldControls,
  HttpError,
  requireText,
  newId,
  userById,
  findUser,
  profile,
  areFriends,
  serverRecord,
  bootstrap,
  messageRecord,
  addMessage,
  signVoiceToken,
};
