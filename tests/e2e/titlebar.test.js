'use strict';
// The main window's title bar driven with the X pointer under the window manager: one window
// move per press, none from its buttons, one maximise toggle per double-click outside the
// buttons, and two toggles from two quick clicks on the maximise button.

const test = require('node:test');
const assert = require('node:assert/strict');
const { spawn } = require('child_process');
const h = require('./harness');
const g = require('./gestures');

let service;
let app;
let main;
let win;

test.before(async () => {
  service = await h.startService();
  await service.call('POST', '/__control/reset');
  // The start-up check waits, so the updater hands over only when told to.
  await service.next({ match: '/updates/latest.json', delayMs: 60000 });
  app = await h.launch();
  ({ main, win } = await g.showMain(app));
});
// Also after a before hook that failed half way, so that the suite ends.
test.after(() => h.stopClient({ service, app }));

const current = () => h.xWindow(app.proc.pid, 'Kovanta');

async function placeWindow(x, y) {
  h.xdotool('windowmove', '--sync', win.id, String(x), String(y));
  return h.waitFor(`the window at ${x},${y}`, () => {
    const w = current();
    return w.x === x && w.y === y ? w : null;
  });
}

// Every change of the maximised state while `fn` runs, as the window manager records it: once
// `expected` changes have shown (or a while has passed), and what came after them.
async function maximiseChanges(fn, expected) {
  const spy = spawn('xprop', ['-id', win.id, '-spy', '_NET_WM_STATE'], { stdio: ['ignore', 'pipe', 'ignore'] });
  let text = '';
  spy.stdout.on('data', (chunk) => { text += chunk; });
  const changes = () => text.split('\n').filter(Boolean)
    .map((line) => g.MAXIMIZED.every((state) => line.includes(state)))
    .filter((state, i, seen) => i > 0 && state !== seen[i - 1]);
  try {
    await h.waitFor('the first state line', () => text.includes('\n'));
    await fn();
    await h.waitFor(`${expected} changes`, () => changes().length >= expected, 10000).catch(() => {});
    // Anything else the gesture caused has been asked for by now, and shows within this time.
    await g.settled(main);
    await h.sleep(600);
  } finally {
    spy.kill();
  }
  return changes();
}

async function press(point, moves) {
  await g.pointerTo(point);
  const presses = await g.countPresses(main);
  h.xdotool('mousedown', '1');
  await h.waitFor('the press in the page', async () => await g.countPresses(main) > presses);
  await g.settled(main);
  await h.sleep(300);  // the window manager takes the pointer
  for (const step of moves) await g.pointerTo({ x: point.x + step.x, y: point.y + step.y });
  h.xdotool('mouseup', '1');
}

const steps = Array.from({ length: 6 }, (_, i) => ({ x: 25 * (i + 1), y: 20 * (i + 1) }));

test('a press anywhere on the title bar but its buttons moves the window once, with the pointer', async () => {
  const targets = [
    { name: 'the bare title bar', selector: '.titlebar' },
    { name: 'the marked product name', selector: '.wordmark span' },
    { name: 'the unmarked brand letter', selector: '.wordmark b' },
  ];
  const marked = await main.$$eval('.titlebar, .titlebar *', (list) => list
    .filter((el) => el.hasAttribute('data-drag-region')).map((el) => el.className || el.tagName));
  assert.deepEqual(marked, ['titlebar', 'wordmark', 'SPAN']);
  for (const target of targets) {
    const before = await placeWindow(100, 60);
    const point = await g.screenPoint(main, before, target.selector);
    await press(point, steps);
    const moved = await h.waitFor(`the window moved from ${target.name}`, () => {
      const w = current();
      return w.x === before.x + 150 && w.y === before.y + 120 ? w : null;
    });
    // The move ended with the release: the pointer alone takes the window nowhere.
    await g.pointerTo({ x: point.x + 400, y: point.y + 300 });
    await h.sleep(400);
    const still = current();
    assert.deepEqual([still.x, still.y, still.width, still.height], [moved.x, moved.y, win.width, win.height], target.name);
    assert.equal(g.isMaximized(win.id), false, target.name);
  }
});

test('a press on a window button and a move starts no drag and takes no action', async () => {
  for (const action of ['minimize', 'maximize', 'close']) {
    const before = await placeWindow(100, 60);
    const point = await g.screenPoint(main, before, `[data-win="${action}"]`);
    const changes = await maximiseChanges(() => press(point, steps), 0);
    const after = current();
    assert.deepEqual([after.x, after.y], [before.x, before.y], action);
    assert.deepEqual(changes, [], action);
    assert.equal(h.mapState(win.id), 'IsViewable', action);
  }
});

// As a hand does it: each press held long enough for the move it asks for to start.
async function heldDoubleClickAt(point) {
  await g.pointerTo(point);
  for (const pause of [60, 0]) {
    h.xdotool('mousedown', '1');
    await h.sleep(120);
    h.xdotool('mouseup', '1');
    await h.sleep(pause);
  }
}

test('a double-click outside the buttons toggles maximise once, quick or held', async () => {
  for (const selector of ['.titlebar', '.wordmark span', '.wordmark b']) {
    const before = await placeWindow(100, 60);
    const point = await g.screenPoint(main, before, selector);
    assert.deepEqual(await maximiseChanges(() => g.doubleClickAt(point), 1), [true], `${selector} maximises`);
    assert.equal(g.isMaximized(win.id), true);
    // Maximised the title bar spans the screen from its top left corner.
    const spread = await g.screenPoint(main, { x: 0, y: 0 }, selector);
    assert.deepEqual(await maximiseChanges(() => heldDoubleClickAt(spread), 1), [false], `${selector} restores`);
    await h.waitFor('the restored size', () => current().width === win.width);
  }
});

test('two quick clicks on the maximise button toggle twice', async () => {
  // In the top right corner the button stays under the pointer when the window grows.
  const root = h.rootSize();
  const before = await placeWindow(root.width - win.width, 0);
  const point = await g.screenPoint(main, before, '[data-win="maximize"]');
  assert.deepEqual(await maximiseChanges(() => g.doubleClickAt(point), 2), [true, false]);
  const after = await h.waitFor('the restored size', () => (current().width === win.width ? current() : null));
  assert.deepEqual([after.x, after.y], [before.x, before.y]);
});
