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

// The program on a held update check; the keys go up again however the test ends.
async function withApp(fn) {
  await service.holdUpdateCheck();
  await h.withApp(fn, { release: releaseAll });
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

test('a hold handled late, after the keys went up, is still one true and one false', async () => {
  await withApp(async (app) => {
    const { seen, settled } = await listenInMain(app);
    h.xdotool('keydown', 'ctrl+shift+space');
    await h.waitFor('ptt-state true', async () => (await seen()).length === 1);
    // Only the host process: its web engine helpers go on. The server queues the auto-repeats
    // of the hold and the real release behind the stopped program.
    process.kill(app.proc.pid, 'SIGSTOP');
    try {
      await h.sleep(1500);
      h.xdotool('keyup', 'space', 'ctrl', 'shift');
    } finally {
      process.kill(app.proc.pid, 'SIGCONT');
    }
    assert.deepEqual(await settled(), [true, false]);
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

// ---- a keyboard map changed while the program runs ----------------------------------------

// Talks to the test X server through libX11 and libXtst.
const X_PRELUDE = [
  'import ctypes, os, select, sys',
  'x = ctypes.CDLL("libX11.so.6")',
  'x.XOpenDisplay.restype = ctypes.c_void_p',
  'd = ctypes.c_void_p(x.XOpenDisplay(None))',
  'x.XDefaultRootWindow.restype = ctypes.c_ulong',
  'root = x.XDefaultRootWindow(d)',
];

function runX(lines, args = []) {
  return execFileSync('/usr/bin/python3', ['-c', [...X_PRELUDE, ...lines].join('\n'), ...args.map(String)],
    { encoding: 'utf8', timeout: 20000 });
}

// Asks a window of the program for an answer (_NET_WM_PING) and waits for it: the program
// handles its X events in order, so by then it has seen every event sent to it before.
function pingWindow(id) {
  runX([
    'class Client(ctypes.Structure):',
    '    _fields_ = [("type", ctypes.c_int), ("serial", ctypes.c_ulong), ("send_event", ctypes.c_int),',
    '                ("display", ctypes.c_void_p), ("window", ctypes.c_ulong), ("message_type", ctypes.c_ulong),',
    '                ("format", ctypes.c_int), ("l", ctypes.c_long * 5)]',
    'class Event(ctypes.Union):',
    '    _fields_ = [("type", ctypes.c_int), ("xclient", Client), ("pad", ctypes.c_long * 24)]',
    'x.XInternAtom.restype = ctypes.c_ulong',
    'protocols = x.XInternAtom(d, b"WM_PROTOCOLS", 0)',
    'ping = x.XInternAtom(d, b"_NET_WM_PING", 0)',
    'window = int(sys.argv[1], 0); stamp = os.getpid()',
    // The answer goes to the root window's structure listeners.
    'x.XSelectInput(d, ctypes.c_ulong(root), ctypes.c_long(1 << 17))',
    'e = Event(); e.xclient.type = 33; e.xclient.window = window; e.xclient.message_type = protocols',
    'e.xclient.format = 32; e.xclient.l[0] = ping; e.xclient.l[1] = stamp; e.xclient.l[2] = window',
    'x.XSendEvent(d, ctypes.c_ulong(window), 0, ctypes.c_long(0), ctypes.byref(e))',
    'x.XFlush(d)',
    'fd = x.XConnectionNumber(d)',
    'while True:',
    '    while x.XPending(d):',
    '        got = Event(); x.XNextEvent(d, ctypes.byref(got))',
    '        c = got.xclient',
    '        if got.type == 33 and c.message_type == protocols and c.l[0] == ping and c.l[1] == stamp:',
    '            sys.exit(0)',
    '    if not select.select([fd], [], [], 15)[0]:',
    '        sys.exit("no answer to the ping")',
  ], [id]);
}

// A key event of the test server's keyboard by key code, whatever symbol the map gives it.
function fakeKey(code, down) {
  runX([
    'xt = ctypes.CDLL("libXtst.so.6")',
    'xt.XTestFakeKeyEvent(d, int(sys.argv[1]), int(sys.argv[2]), ctypes.c_ulong(0))',
    'x.XSync(d, 0)',
  ], [code, down ? 1 : 0]);
}

function xmodmap(...expressions) {
  execFileSync('xmodmap', expressions.flatMap((e) => ['-e', e]));
}

// The key that gives Space and the first key that gives nothing, from the server's map.
function keyCodes() {
  const lines = execFileSync('xmodmap', ['-pke'], { encoding: 'utf8' }).split('\n');
  const code = (line) => Number(/^keycode\s+(\d+)/.exec(line)[1]);
  return {
    space: code(lines.find((l) => /^keycode\s+\d+ = space\b/.test(l))),
    free: code(lines.find((l) => /^keycode\s+\d+ =\s*$/.test(l) && code(l) > 8)),
  };
}

const MOD3 = 0x20;

async function setNumLock(on, mask) {
  if (((modifierMask() & mask) !== 0) !== on) h.xdotool('key', 'Num_Lock');
  await h.waitFor(`Num Lock ${on ? 'on' : 'off'}`, () => ((modifierMask() & mask) !== 0) === on);
}

test('after a keyboard map change the combination holds, with Num Lock on and off', async () => {
  await withApp(async (app) => {
    const { seen } = await listenInMain(app);
    const main = await h.waitFor('the main window', () => h.xWindow(app.proc.pid, 'Kovanta'));
    const keys = keyCodes();
    try {
      // Held while the map changes: the release still ends it. The server changes no modifier
      // while a modifier key is down, so only Space stays down.
      h.xdotool('keydown', 'ctrl+shift+space');
      await h.waitFor('the held press', async () => (await seen()).length === 1);
      h.xdotool('keyup', 'ctrl', 'shift');
      // Num Lock moves from Mod2 to Mod3, and Space to a key that had no symbol.
      xmodmap('clear mod2', 'add mod3 = Num_Lock', `keycode ${keys.space} =`, `keycode ${keys.free} = space`);
      pingWindow(main.id);
      fakeKey(keys.space, false);
      await h.waitFor('the release of the held key', async () => (await seen()).length === 2);

      for (const on of [true, false]) {
        await setNumLock(on, MOD3);
        assert.deepEqual(await pressAndRelease(seen), [true, false], `Num Lock ${on ? 'on' : 'off'}`);
      }
      // The key that gave Space before is an ordinary key now.
      h.xdotool('keydown', 'ctrl+shift');
      fakeKey(keys.space, true);
      fakeKey(keys.space, false);
      h.xdotool('keyup', 'ctrl', 'shift');
      pingWindow(main.id);
      assert.deepEqual(await pressAndRelease(seen), [true, false]);
      assert.deepEqual(await seen(), [true, false, true, false, true, false, true, false]);
    } finally {
      // The server changes no modifier while a key is down.
      releaseAll();
      await setNumLock(false, MOD3 | NUM_LOCK);
      xmodmap('clear mod3', 'add mod2 = Num_Lock', `keycode ${keys.free} =`, `keycode ${keys.space} = space NoSymbol space`);
    }
  });
});
