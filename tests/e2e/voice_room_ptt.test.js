'use strict';
// Push-to-talk in a voice room of the real program, with real key events on the test X server:
// a release closes the microphone and the next press opens it, as the other participant sees
// it; while the user has muted the microphone, the combination changes nothing.

const { test, before, after } = require('node:test');
const assert = require('node:assert/strict');
const h = require('./harness');
const { startProgramInVoiceServer } = require('../voice-server/program');
const { eventually, events, mark, since, is } = require('../voice-server/participants');

let room;
let ayse;

const press = () => h.xdotool('keydown', 'ctrl+shift+space');
function release() {
  h.xdotool('keyup', 'space');
  h.xdotool('keyup', 'ctrl', 'shift');
}
const micClasses = async () => (await room.stage()).mic;
// What the host has sent the page, so that a failure tells a lost key event from a page fault.
const heard = () => room.page.evaluate(() => window.__pttHeard.slice());
async function waitForMic(what, test) {
  try {
    await h.waitFor(what, async () => test(await micClasses()));
  } catch (e) {
    throw new Error(`${e.message}; ptt-state so far: ${JSON.stringify(await heard())}`);
  }
}

before(async () => {
  room = await startProgramInVoiceServer();
  ayse = await room.joinAs('ayse@kovanta.test');
  await room.page.evaluate(async () => {
    window.__pttHeard = [];
    await window.__KOVANTA__.event.listen('ptt-state', (e) => window.__pttHeard.push(e.payload));
  });
  await room.openChannel();
  await eventually(ayse, "Ayşe hears the program's microphone", is('TrackSubscribed', 'u-demo', 'audio'));
});

after(async () => {
  h.xdotool('keyup', 'space', 'ctrl', 'shift');
  if (room) await room.stop();
});

test('joined and not muted: a release leaves the microphone off, the next press opens it again', async () => {
  let from = await mark(ayse);
  press();
  await waitForMic('the talking mark', (mic) => mic.includes('talking'));
  release();
  await eventually(ayse, 'Ayşe sees the microphone closed', since(from, is('TrackMuted', 'u-demo')));
  await waitForMic('the talking mark gone', (mic) => mic.length === 0);
  assert.equal((await room.stage()).people.includes('demo (Sen)'), true);

  from = await mark(ayse);
  press();
  await eventually(ayse, 'Ayşe sees the microphone open', since(from, is('TrackUnmuted', 'u-demo')));
  assert.deepEqual(await micClasses(), ['talking']);
  release();
  await eventually(ayse, 'and closed again on release', since(from, is('TrackMuted', 'u-demo')));
});

test('muted with the button: the combination changes nothing', async () => {
  // Two toggles bring the microphone back on after push-to-talk left it off; the third mutes.
  let from = await mark(ayse);
  await room.click('#mic');
  await room.click('#mic');
  await eventually(ayse, 'the microphone is on again', since(from, is('TrackUnmuted', 'u-demo')));
  from = await mark(ayse);
  await room.click('#mic');
  await eventually(ayse, 'muted with the button', since(from, is('TrackMuted', 'u-demo')));
  assert.deepEqual(await micClasses(), ['off']);

  from = await mark(ayse);
  const heardBefore = (await heard()).length;
  press();
  await h.waitFor('the press at the page', async () => (await heard()).length > heardBefore);
  await h.hostCaughtUp(room.page);
  assert.deepEqual(await micClasses(), ['off'], 'no talking mark while muted');
  release();
  await h.waitFor('the release at the page', async () => (await heard()).length > heardBefore + 1);
  await h.hostCaughtUp(room.page);
  assert.deepEqual(await micClasses(), ['off']);
  // The button's unmute, after both, is the first change the other side sees: anything the
  // combination had changed would have reached it before, on the same connection.
  await room.click('#mic');
  await eventually(ayse, 'the unmute of the button', since(from, is('TrackUnmuted', 'u-demo')));
  const seen = (await events(ayse)).slice(from).filter((e) => e[1] === 'u-demo' && /^Track/.test(e[0]));
  assert.deepEqual(seen.map((e) => e[0]), ['TrackUnmuted'], 'the combination changed nothing the other side sees');
});
