'use strict';
// The stand-in voice server against the voice library itself: bare participant pages in
// Chromium (fake microphone) join rooms of the server, hear each other and follow each other's
// mute, speech and leave, as the main page's room events need.

const { test, before, after } = require('node:test');
const { spawn } = require('node:child_process');
const assert = require('node:assert/strict');
const crypto = require('node:crypto');
const path = require('node:path');
const { startVoiceServer } = require('../voice-server/launch');
const { startParticipants, events, eventually, mark, since, is, speakers } = require('../voice-server/participants');
const { signToken } = require('../voice-server/token');

const ROOT = path.join(__dirname, '..', '..');
const secret = crypto.randomBytes(32).toString('hex');
let voice;
let participants;

before(async () => {
  voice = await startVoiceServer({ secret });
  participants = await startParticipants();
});

after(async () => {
  if (participants) await participants.close();
  if (voice) await voice.stop();
});

const participant = () => participants.open();
const token = (room, identity, name = identity, key = secret) => signToken(key, { room, identity, name });
const join = (page, room, identity, name) =>
  page.evaluate((u, t) => window.joinRoom(u, t), voice.url, token(room, identity, name));

// Sound from one participant reaches the page: sampled a second at a time until it does. A
// subscribed track's first sound can take a while on a busy machine.
async function heard(page, identity, what) {
  const end = Date.now() + 20000;
  let loudest = -1;
  while (Date.now() < end) {
    const peak = await page.evaluate((id) => window.peakFrom(id, 1000), identity);
    if (peak > 0.01) return;
    loudest = Math.max(loudest, peak);
    // No element plays that participant yet.
    if (peak < 0) await new Promise((resolve) => setTimeout(resolve, 100));
  }
  assert.fail(`${what}: the loudest sample in 20 s was ${loudest}`);
}
test('tokens that the server did not sign, or that name no room or identity, are refused', async () => {
  const page = await participant();
  const forged = signToken('another secret', { room: 'r', identity: 'mallory', name: 'M' });
  const unsigned = `${Buffer.from('{"alg":"none"}').toString('base64url')}.${Buffer.from(
    '{"room":"r","identity":"mallory"}',
  ).toString('base64url')}.`;
  const cases = [
    ['another secret', forged, /invalid token signature/],
    ['no signature algorithm', unsigned, /unsupported token algorithm/],
    ['no identity', signToken(secret, { room: 'r', name: 'x' }), /token names no identity/],
    ['no room', signToken(secret, { identity: 'x' }), /token names no room/],
    ['expired', signToken(secret, { room: 'r', identity: 'x', exp: 1 }), /token expired/],
  ];
  for (const [what, bad, reason] of cases) {
    const error = await page.evaluate(
      (u, t) => window.joinRoom(u, t).then(() => 'joined', (e) => `${e && e.message} (status ${e && e.status})`),
      voice.url,
      bad,
    );
    assert.match(error, reason, what);
    assert.match(error, /status 401/, what);
  }
  await page.close();
});

// The stand-in service, handing out credentials for this voice server.
async function startService() {
  const child = spawn(
    process.execPath,
    [path.join(ROOT, 'tests', 'fake-service', 'server.js'), '--port', '0', '--voice-url', voice.url, '--voice-secret', secret],
    { stdio: ['ignore', 'pipe', 'inherit'] },
  );
  const origin = await new Promise((resolve, reject) => {
    let out = '';
    child.stdout.on('data', (chunk) => {
      out += chunk;
      const m = /^listening (\S+)\n/.exec(out);
      if (m) resolve(`http://${m[1]}`);
    });
    child.once('exit', (code) => reject(new Error(`service ended (${code})`)));
  });
  const call = async (method, route, body, bearer) => {
    const headers = { 'content-type': 'application/json' };
    if (bearer) headers.authorization = `Bearer ${bearer}`;
    const res = await fetch(origin + route, { method, headers, body: body && JSON.stringify(body) });
    return res.json();
  };
  return { child, call };
}

test("the service's voice credentials admit their holder to the channel's room, with the shared secret only", async () => {
  const service = await startService();
  try {
    const { token: session } = await service.call('POST', '/api/desktop/auth/login', {
      email: 'demo@kovanta.test',
      password: 'kovanta123',
    });
    const credentials = await service.call('GET', '/api/livekit?room=ch-sohbet', null, session);
    assert.equal(credentials.url, voice.url);
    const page = await participant();
    await page.evaluate((c) => window.joinRoom(c.url, c.token), credentials);
    assert.deepEqual(
      await page.evaluate(() => [window.room.name, window.room.state, window.room.localParticipant.isMicrophoneEnabled]),
      ['ch-sohbet', 'connected', true],
    );
    await page.evaluate(() => window.leave());

    await service.call('POST', '/__control/voice', { secret: 'not the voice server secret' });
    const forged = await service.call('GET', '/api/livekit?room=ch-sohbet', null, session);
    const error = await page.evaluate((c) => window.joinRoom(c.url, c.token).then(() => 'joined', (e) => e.message), forged);
    assert.match(error, /invalid token signature/);
    await page.close();
  } finally {
    service.child.kill();
  }
});

let ada;
let bora;

test('two participants join one room, see each other and hear each other', async () => {
  ada = await participant();
  bora = await participant();
  await join(ada, 'lobby', 'u-ada', 'Ada');
  await join(bora, 'lobby', 'u-bora', 'Bora');

  await eventually(ada, 'Ada sees Bora connect', is('ParticipantConnected', 'u-bora', 'Bora'));
  assert.deepEqual(await bora.evaluate(() => window.remotes()), ['u-ada'], 'Bora finds Ada in the room');
  await eventually(ada, "Ada subscribes to Bora's microphone", is('TrackSubscribed', 'u-bora', 'audio'));
  await eventually(bora, "Bora subscribes to Ada's microphone", is('TrackSubscribed', 'u-ada', 'audio'));

  await heard(ada, 'u-bora', "Bora's voice reaches Ada");
  await heard(bora, 'u-ada', "Ada's voice reaches Bora");

  await eventually(ada, 'Bora speaks', speakers('u-bora'));
  await eventually(bora, 'Ada speaks', speakers('u-ada'));
});

test('mute and unmute reach the other side, and a muted participant stops speaking', async () => {
  let from = await mark(bora);
  await ada.evaluate(() => window.setMic(false));
  await eventually(bora, 'Bora sees Ada muted', since(from, is('TrackMuted', 'u-ada')));
  await eventually(bora, 'Ada leaves the speakers', since(from, speakers('u-ada', false)));

  from = await mark(bora);
  await ada.evaluate(() => window.setMic(true));
  await eventually(bora, 'Bora sees Ada unmuted', since(from, is('TrackUnmuted', 'u-ada')));
  await eventually(bora, 'Ada speaks again', since(from, speakers('u-ada')));
  await heard(bora, 'u-ada', "Ada's voice is back");
});

test('rooms are apart: a participant of another room sees and hears nobody of this one', async () => {
  const cem = await participant();
  await join(cem, 'elsewhere', 'u-cem', 'Cem');
  await new Promise((r) => setTimeout(r, 1500));
  assert.deepEqual(await cem.evaluate(() => window.remotes()), []);
  assert.deepEqual((await events(ada)).filter((e) => e[1] === 'u-cem'), []);
  await cem.close();
});

test('a leave is seen by the other side, whose audio of the leaver goes', async () => {
  const from = await mark(ada);
  await bora.evaluate(() => window.leave());
  await eventually(ada, 'Ada sees Bora go', since(from, is('ParticipantDisconnected', 'u-bora')));
  await eventually(ada, "Bora's audio goes", since(from, is('TrackUnsubscribed', 'u-bora')));
  await eventually(ada, 'Bora is no longer a speaker', since(from, speakers('u-bora', false)));
  assert.deepEqual(await ada.evaluate(() => window.room.activeSpeakers.map((p) => p.identity)), ['u-ada']);
  assert.deepEqual(await ada.evaluate(() => window.remotes()), []);
  assert.equal(await ada.evaluate(() => document.querySelectorAll('audio[data-from]').length), 0);
  await bora.close();
});

test('a participant who joins again after leaving is heard again', async () => {
  bora = await participant();
  await join(bora, 'lobby', 'u-bora', 'Bora');
  await eventually(ada, 'Ada sees Bora back', (e, i, all) => all.filter(is('ParticipantConnected', 'u-bora')).length === 2);
  await eventually(bora, "Bora subscribes to Ada's microphone", is('TrackSubscribed', 'u-ada', 'audio'));
  await heard(bora, 'u-ada', "Ada's voice reaches Bora");
});

test('the same identity joining again replaces its older session', async () => {
  const second = await participant();
  await join(second, 'lobby', 'u-bora', 'Bora');
  const duplicate = 2; // the protocol's duplicate-identity disconnect reason
  await eventually(bora, 'the older session is sent away', is('Disconnected', duplicate));
  await eventually(second, "the new session hears Ada", is('TrackSubscribed', 'u-ada', 'audio'));
  assert.deepEqual(await ada.evaluate(() => window.remotes()), ['u-bora']);
  await bora.close();
  bora = second;
});

test('stopping the server disconnects every participant with the shutdown reason', async () => {
  const result = await voice.stop();
  assert.deepEqual(result, { code: 0, signal: null });
  const shutdown = 3; // the protocol's server-shutdown disconnect reason
  await eventually(ada, 'Ada is disconnected', is('Disconnected', shutdown));
  await eventually(bora, 'Bora is disconnected', is('Disconnected', shutdown));
  voice = null;
});
