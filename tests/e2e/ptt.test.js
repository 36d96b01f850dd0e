'use strict';
// Push-to-talk in the real program: real key events on the test X server reach the main page as
// "ptt-state", whatever window has the focus, whatever lock is on; a second copy cannot take
// the combination and ends at start-up.

const test = require('node:test');
const assert = require('node:assert/strict');
const { spawn, spawnSync, execFileSync } = require('child_process');
const h = require('./harness');
const { startWatcher } = require('./tray_watcher');

let service;

test.before(async () => {
  service = await h.startService();
});
test.after(async () => {
  await service.stop();
});

// Subscribes the main page through its bridge; `seen()` gives the payloads so far, and
// `settled()` those once the program has handled every key event sent before.
async function listenInMain(app) {
  const main = await app.page('/index.html');
  await main.evaluate(async () => {
    window.__pttSeen = [];
    await window.__KOVANTA__.event.listen('ptt-state', (e) => window.__pttSeen.push(e.payload));
  });
  const seen = () => main.evaluate(() => window.__pttSeen.slice());
  return { main, seen, settled: async () => { await h.hostCaughtUp(main); return seen(); } };
}

function releaseAll() {
  h.xdotool('keyup', 'space', 'ctrl', 'shift');
}

async function withApp(fn, options) {
  await service.holdUpdateCheck();
  const app = await h.launch(options);
  try {
    await fn(app);
  } finally {
    releaseAll();
    await app.stop();
  }
}

// One full press and release, checked at each step.
async function pressAndRelease(seen) {
  const before = (await seen()).length;
  h.xdotool('keydown', 'ctrl+shift+space');
  await h.waitFor('ptt-state true', async () => (await seen()).length === before + 1);
  h.xdotool('keyup', 'space');
  await h.waitFor('ptt-state false', async () => (await seen()).length === before + 2);
  h.xdotool('keyup', 'ctrl', 'shift');
  return (await seen()).slice(before);
}

test('a held combination gives one true, and false when Space goes up', async () => {
  await withApp(async (app) => {
    const { seen, settled } = await listenInMain(app);
    h.xdotool('keydown', 'ctrl+shift+space');
    // Held long past the server's auto-repeat delay (660 ms), then 25 repeats a second: the
    // repeats are no new presses. The hold is the input; what it did is read after the program
    // has caught up with it.
    await h.sleep(3000);
    assert.deepEqual(await settled(), [true]);
    h.xdotool('keyup', 'space');
    await h.waitFor('the release', async () => (await seen()).length >= 2);
    h.xdotool('keyup', 'ctrl', 'shift');
    assert.deepEqual(await settled(), [true, false]);

    // Control and Shift let go first: nothing until Space goes up.
    h.xdotool('keydown', 'ctrl+shift+space');
    await h.waitFor('the second press', async () => (await seen()).length >= 3);
    h.xdotool('keyup', 'ctrl', 'shift');
    assert.deepEqual(await settled(), [true, false, true]);
    h.xdotool('keyup', 'space');
    await h.waitFor('the second release', async () => (await seen()).length >= 4);
    assert.deepEqual(await settled(), [true, false, true, false]);

    // Space alone, or with one modifier only, is no push-to-talk.
    h.xdotool('key', 'space', 'ctrl+space', 'shift+space', 'ctrl+alt+shift+space');
    assert.deepEqual(await settled(), [true, false, true, false]);
  });
});

test('another program in front, main hidden: still reported', async () => {
  const other = spawn('xmessage', ['-name', 'kovanta-ptt-other', 'another program'], { stdio: 'ignore' });
  try {
    await withApp(async (app) => {
      const { seen } = await listenInMain(app);
      const id = await h.waitFor('the other window', () => {
        const out = execFileSync('xdotool', ['search', '--classname', 'kovanta-ptt-other'],
          { encoding: 'utf8' });
        return out.trim().split('\n').filter(Boolean).pop();
      });
      h.xdotool('windowactivate', '--sync', id);
      assert.equal(h.xdotool('getactivewindow').trim(), String(Number(id)));
      const main = h.xWindow(app.proc.pid, 'Kovanta');
      assert.equal(h.mapState(main.id), 'IsUnMapped');
      assert.deepEqual(await pressAndRelease(seen), [true, false]);
    });
  } finally {
    other.kill();
  }
});

// The pointer's modifier mask on the test X server: which locks are on.
function modifierMask() {
  const script = [
    'import ctypes',
    'x = ctypes.CDLL("libX11.so.6")',
    'x.XOpenDisplay.restype = ctypes.c_void_p',
    'd = ctypes.c_void_p(x.XOpenDisplay(None))',
    'x.XDefaultRootWindow.restype = ctypes.c_ulong',
    'root = ctypes.c_ulong(x.XDefaultRootWindow(d))',
    'w = ctypes.c_ulong(); i = ctypes.c_int(); m = ctypes.c_uint()',
    'x.XQueryPointer(d, root, ctypes.byref(w), ctypes.byref(w), ctypes.byref(i), ctypes.byref(i),'
      + ' ctypes.byref(i), ctypes.byref(i), ctypes.byref(m))',
    'print(m.value)',
  ].join('\n');
  return Number(execFileSync('/usr/bin/python3', ['-c', script], { encoding: 'utf8' }));
}

const LOCK = 0x02;
const NUM_LOCK = 0x10;  // Mod2, where the server maps Num_Lock

test('the grab holds with Num Lock and Caps Lock on', async () => {
  await withApp(async (app) => {
    const { seen } = await listenInMain(app);
    try {
      h.xdotool('key', 'Num_Lock');
      await h.waitFor('Num Lock on', () => (modifierMask() & NUM_LOCK) !== 0);
      assert.deepEqual(await pressAndRelease(seen), [true, false]);
      h.xdotool('key', 'Caps_Lock');
      await h.waitFor('Caps Lock on', () => (modifierMask() & LOCK) !== 0);
      assert.deepEqual(await pressAndRelease(seen), [true, false]);
    } finally {
      if (modifierMask() & NUM_LOCK) h.xdotool('key', 'Num_Lock');
      if (modifierMask() & LOCK) h.xdotool('key', 'Caps_Lock');
    }
  });
});

test('a second copy cannot take the combination: 101, no tray icon; the first goes on', async () => {
  const watcher = await startWatcher();
  try {
    await withApp(async (app) => {
      const { seen } = await listenInMain(app);
      await h.waitFor('the first copy in the tray', () => watcher.registered.length === 1);
      const second = spawnSync(h.PROGRAM, [], {
        env: { ...process.env, QTWEBENGINE_DISABLE_SANDBOX: '1' },
        encoding: 'utf8',
        timeout: 60000,
      });
      assert.equal(second.status, 101, second.stderr);
      assert.match(second.stderr,
        /^Failed to setup app: Control\+Shift\+Space is already registered by another program$/m);
      assert.equal(watcher.registered.length, 1, 'the second copy showed no tray icon');
      assert.equal(app.proc.exitCode, null);
      assert.deepEqual(await pressAndRelease(seen), [true, false]);
    });
  } finally {
    await watcher.stop();
  }
});
