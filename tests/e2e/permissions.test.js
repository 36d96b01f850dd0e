'use strict';
// The permission table and the shell's plugin commands in the real program: event subscriptions
// and emissions between the two windows, the window commands each page may and may not call,
// and desktop notifications through a notification server on a private bus.

const test = require('node:test');
const assert = require('node:assert/strict');
const { spawn } = require('child_process');
const fs = require('fs');
const os = require('os');
const path = require('path');
const h = require('./harness');
const { showMain, isMaximized } = require('./gestures');

const UPDATE_EVENTS = ['updater-status', 'updater-progress', 'updater-error'];

let service;

test.before(async () => {
  service = await h.startService();
});
test.after(async () => {
  await service.stop();
});

// Runs in a page: invokes one command and tells its answer from its refusal.
function settle(command, args) {
  return window.__KOVANTA__.core.invoke(command, args).then((ok) => ({ ok }), (error) => ({ error }));
}

async function invoke(page, command, args = {}) {
  return page.evaluate(settle, command, args);
}

function notAllowed(command) {
  return new RegExp(`^${command.replace(/[|]/g, '\\|')} not allowed\\.`);
}

const RECORD = 'kovanta-e2e-events';

// Subscribes the page to events. What arrives is kept in `window.__received` and in the app
// origin's local storage, which outlives a page whose window closes right after an emission.
async function subscribe(page, events) {
  return page.evaluate(async (names, key) => {
    window.__received = window.__received || [];
    const kinds = [];
    for (const name of names) {
      const unlisten = await window.__KOVANTA__.event.listen(name, (e) => {
        window.__received.push(e);
        localStorage.setItem(key, JSON.stringify([...JSON.parse(localStorage.getItem(key) || '[]'), e]));
      });
      kinds.push(typeof unlisten);
    }
    return kinds;
  }, events, RECORD);
}

// What `subscribe` recorded, read from any page of the app origin.
async function recorded(page) {
  return page.evaluate((key) => JSON.parse(localStorage.getItem(key) || '[]'), RECORD);
}

async function forgetRecord(page) {
  await page.evaluate((key) => localStorage.removeItem(key), RECORD);
}

test('the updater page receives status, progress and error of a real update run', async () => {
  await service.holdUpdateCheck();
  await h.withApp(async (app) => {
    const updater = await app.page('/updater.html');
    const main = await app.page('/index.html');
    await forgetRecord(updater);
    assert.deepEqual(await subscribe(updater, UPDATE_EVENTS), ['function', 'function', 'function']);

    const artifact = Buffer.alloc(3000, 7);
    await service.call('POST', '/__updates/artifacts/kovanta-e2e', {
      bodyBase64: artifact.toString('base64'), pieces: [1000, 1000], pauseMs: 80,
    });
    await service.call('POST', '/__updates/manifest', {
      json: {
        version: '99.0.0',
        platforms: {
          'linux-x86_64': {
            url: `${service.origin}/updates/artifacts/kovanta-e2e`,
            // Not a signature of these bytes: the run must end in an error, never install.
            signature: Buffer.from('not a signature').toString('base64'),
          },
        },
      },
    });
    await updater.evaluate(() => { window.__KOVANTA__.core.invoke('retry_update'); });
    // The error hands over to the main window and closes the updater.
    await h.waitFor('the hand-over', () => {
      const w = h.xWindows(app.proc.pid);
      return w.length === 1 && h.mapState(w[0].id) === 'IsViewable';
    });
    const arrived = await h.waitFor('the error event', async () => {
      const events = await recorded(main);
      return events.some((e) => e.event === 'updater-error') ? events : null;
    });
    await forgetRecord(main);

    const statuses = arrived.filter((e) => e.event === 'updater-status').map((e) => e.payload);
    assert.deepEqual(statuses, ['checking', 'available', 'installing']);
    const progress = arrived.filter((e) => e.event === 'updater-progress').map((e) => e.payload);
    assert.ok(progress.length >= 1, JSON.stringify(arrived));
    assert.ok(progress.every((p) => p.total === artifact.length), JSON.stringify(progress));
    for (let i = 1; i < progress.length; i += 1) assert.ok(progress[i].downloaded > progress[i - 1].downloaded);
    assert.equal(progress.at(-1).downloaded, artifact.length);
    const errors = arrived.filter((e) => e.event === 'updater-error');
    assert.equal(errors.length, 1);
    assert.match(errors[0].payload, /^update rejected: /);
    const order = arrived.map((e) => (e.event === 'updater-status' ? e.payload : e.event));
    assert.ok(order.indexOf('available') < order.indexOf('updater-progress'), order.join());
    assert.ok(order.lastIndexOf('updater-progress') < order.indexOf('installing'), order.join());
    assert.equal(order.at(-1), 'updater-error');
    assert.equal(app.proc.exitCode, null);
  });
});

test('an unlistened subscription and a page without one receive nothing', async () => {
  // Every check waits: the run emits "checking" and the updater window stays.
  await service.holdUpdateCheck(3);
  await h.withApp(async (app) => {
    const updater = await app.page('/updater.html');
    const main = await app.page('/index.html');
    await h.tapChannel(updater);
    await subscribe(updater, ['updater-status']);
    // A subscription taken and given back through the plugin commands themselves.
    const dropped = await updater.evaluate(async () => {
      const invoke = window.__KOVANTA__.core.invoke;
      const id = await invoke('plugin:event|listen', { event: 'updater-status' });
      return { id, unlisten: await invoke('plugin:event|unlisten', { event: 'updater-status', eventId: id }) };
    });
    assert.equal(dropped.unlisten, null);
    assert.equal(typeof dropped.id, 'number');

    // The main window's page subscribes to nothing.
    await h.tapChannel(main);

    await updater.evaluate(() => { window.__KOVANTA__.core.invoke('retry_update'); });
    await h.waitFor('the checking status', () => updater.evaluate(() => window.__received.length > 0));
    assert.deepEqual(await updater.evaluate(() => window.__received.map((e) => [e.event, e.payload])),
      [['updater-status', 'checking']]);
    // The event went to the live listeners and not to the one given back.
    const sent = await updater.evaluate(() => window.__channel.map((m) => JSON.parse(m))
      .filter((m) => Array.isArray(m.args) && m.args[0] === 'updater-status').map((m) => m.args[1]));
    assert.ok(sent.length >= 1);
    assert.ok(!sent.includes(dropped.id), JSON.stringify({ sent, dropped }));

    // An answer to a later call comes behind anything emitted to the page before it.
    assert.deepEqual(await invoke(main, 'plugin:window|title'), { ok: 'Kovanta' });
    const seen = await main.evaluate(() => window.__channel);
    assert.ok(seen.some((m) => m.includes('Kovanta')), 'the tap sees the channel');
    assert.deepEqual(seen.filter((m) => m.includes('updater-')), []);
  });
});

test('emit reaches every window, emit_to only the target; the updater may not emit', async () => {
  await service.holdUpdateCheck();
  await h.withApp(async (app) => {
    const main = await app.page('/index.html');
    const updater = await app.page('/updater.html');
    await main.waitForFunction(() => document.readyState === 'complete');
    await subscribe(main, ['e2e-ping']);
    await subscribe(updater, ['e2e-ping']);

    assert.deepEqual(await invoke(main, 'plugin:event|emit', { event: 'e2e-ping', payload: { n: 1 } }), { ok: null });
    assert.deepEqual(await invoke(main, 'plugin:event|emit_to',
      { target: 'updater', event: 'e2e-ping', payload: { n: 2 } }), { ok: null });
    assert.deepEqual(await invoke(main, 'plugin:event|emit_to',
      { target: 'main', event: 'e2e-ping', payload: [3, 'üç'] }), { ok: null });
    assert.deepEqual(await invoke(main, 'plugin:event|emit_to',
      { target: 'nowhere', event: 'e2e-ping', payload: 4 }), { ok: null });
    assert.match((await invoke(main, 'plugin:event|emit', { payload: 5 })).error, /missing required key event/);

    const refused = await invoke(updater, 'plugin:event|emit', { event: 'e2e-ping', payload: { n: 6 } });
    assert.match(refused.error, notAllowed('plugin:event|emit'));
    assert.match((await invoke(updater, 'plugin:window|title')).error, notAllowed('plugin:window|title'));
    assert.match((await invoke(updater, 'plugin:path|join', { paths: ['a', 'b'] })).error,
      notAllowed('plugin:path|join'));
    assert.match((await invoke(updater, 'plugin:updater|check')).error, notAllowed('plugin:updater|check'));

    // Round trips behind the emissions, so both pages have had everything sent to them.
    await invoke(main, 'plugin:app|name');
    await invoke(updater, 'plugin:event|unlisten', { event: 'e2e-ping', eventId: 0 });
    const payloads = (page) => page.evaluate(() => window.__received.map((e) => [e.event, e.payload]));
    assert.deepEqual(await payloads(main), [['e2e-ping', { n: 1 }], ['e2e-ping', [3, 'üç']]]);
    assert.deepEqual(await payloads(updater), [['e2e-ping', { n: 1 }], ['e2e-ping', { n: 2 }]]);
  });
});

test('the main page toggles maximise and asks about its window; changing it is refused', async () => {
  await service.holdUpdateCheck();
  await h.withApp(async (app) => {
    const { main, win } = await showMain(app);
    assert.deepEqual(await invoke(main, 'plugin:window|title'), { ok: 'Kovanta' });
    assert.deepEqual(await invoke(main, 'plugin:app|name'), { ok: 'Kovanta' });
    assert.match((await invoke(main, 'plugin:app|version')).ok, /^\d+\.\d+\.\d+/);
    assert.deepEqual(await invoke(main, 'plugin:window|get_all_windows'), { ok: ['main'] });
    assert.deepEqual(await invoke(main, 'plugin:window|is_visible'), { ok: true });
    assert.deepEqual(await invoke(main, 'plugin:window|is_decorated'), { ok: false });
    assert.deepEqual(await invoke(main, 'plugin:window|inner_size'), { ok: { width: win.width, height: win.height } });
    assert.deepEqual(await invoke(main, 'plugin:window|outer_position'), { ok: { x: win.x, y: win.y } });
    const root = h.rootSize();
    const monitor = (await invoke(main, 'plugin:window|current_monitor')).ok;
    assert.deepEqual(monitor.size, root);
    assert.deepEqual(monitor.position, { x: 0, y: 0 });
    assert.equal(monitor.scaleFactor, 1);
    assert.deepEqual(await invoke(main, 'plugin:window|available_monitors'), { ok: [monitor] });
    assert.deepEqual(await invoke(main, 'plugin:window|monitor_from_point', { x: 10, y: 10 }), { ok: monitor });
    assert.deepEqual(await invoke(main, 'plugin:window|monitor_from_point', { x: -10, y: 10 }), { ok: null });
    assert.ok(['light', 'dark'].includes((await invoke(main, 'plugin:window|theme')).ok));
    assert.equal((await invoke(main, 'plugin:path|join', { paths: ['a', 'b'] })).error,
      'plugin command plugin:path|join is not implemented by this shell');

    for (const command of ['start_dragging', 'close', 'set_size', 'maximize', 'toggle_maximize']) {
      const answer = await invoke(main, `plugin:window|${command}`, { value: { width: 300, height: 200 } });
      assert.match(answer.error, notAllowed(`plugin:window|${command}`), command);
    }
    assert.match((await invoke(main, 'plugin:updater|check')).error, notAllowed('plugin:updater|check'));
    assert.ok(!isMaximized(win.id));

    assert.deepEqual(await invoke(main, 'plugin:window|internal_toggle_maximize'), { ok: null });
    await h.waitFor('maximised', () => isMaximized(win.id));
    assert.deepEqual(await invoke(main, 'plugin:window|is_maximized'), { ok: true });
    await h.waitFor('the maximised size', () => h.xWindow(app.proc.pid, 'Kovanta').width === root.width);
    assert.deepEqual(await invoke(main, 'plugin:window|inner_size'), { ok: root });

    assert.deepEqual(await invoke(main, 'plugin:window|internal_toggle_maximize'), { ok: null });
    await h.waitFor('restored', () => !isMaximized(win.id));
    assert.deepEqual(await invoke(main, 'plugin:window|is_maximized'), { ok: false });
    const after = await h.waitFor('the restored size', () => {
      const w = h.xWindow(app.proc.pid, 'Kovanta');
      return w.width === win.width ? w : null;
    });
    assert.deepEqual([after.width, after.height, h.mapState(win.id)], [win.width, win.height, 'IsViewable']);
  });
});

// ---- notifications ------------------------------------------------------------------------

// A notification server of the test's own on a private bus: it answers as a desktop's would
// (with body markup, so the body must arrive escaped) and prints each call as a JSON line.
const NOTIFICATION_SERVER = `
import json
from gi.repository import Gio, GLib
PATH = '/org/freedesktop/Notifications'
NAME = 'org.freedesktop.Notifications'
XML = '''<node><interface name="org.freedesktop.Notifications">
<method name="Notify"><arg type="s" direction="in"/><arg type="u" direction="in"/>
<arg type="s" direction="in"/><arg type="s" direction="in"/><arg type="s" direction="in"/>
<arg type="as" direction="in"/><arg type="a{sv}" direction="in"/><arg type="i" direction="in"/>
<arg type="u" direction="out"/></method>
<method name="CloseNotification"><arg type="u" direction="in"/></method>
<method name="GetCapabilities"><arg type="as" direction="out"/></method>
<method name="GetServerInformation"><arg type="s" direction="out"/><arg type="s" direction="out"/>
<arg type="s" direction="out"/><arg type="s" direction="out"/></method>
<signal name="NotificationClosed"><arg type="u"/><arg type="u"/></signal>
</interface></node>'''
interface = Gio.DBusNodeInfo.new_for_xml(XML).interfaces[0]
last = [0]
def out(record):
    print(json.dumps(record), flush=True)
def on_call(conn, sender, path, iface, method, params, invocation):
    args = params.unpack()
    if method == 'Notify':
        last[0] += 1
        out({'method': method, 'app': args[0], 'summary': args[3], 'body': args[4], 'id': last[0]})
        invocation.return_value(GLib.Variant('(u)', (last[0],)))
    elif method == 'CloseNotification':
        out({'method': method, 'id': args[0]})
        invocation.return_value(None)
        conn.emit_signal(None, PATH, NAME, 'NotificationClosed', GLib.Variant('(uu)', (args[0], 3)))
    elif method == 'GetCapabilities':
        invocation.return_value(GLib.Variant('(as)', (['body', 'body-markup'],)))
    else:
        invocation.return_value(GLib.Variant('(ssss)', ('e2e', 'kovanta', '1', '1.2')))
def on_bus(conn, name):
    conn.register_object(PATH, interface, on_call, None, None)
Gio.bus_own_name(Gio.BusType.SESSION, NAME, Gio.BusNameOwnerFlags.NONE, on_bus,
                 lambda conn, name: out({'ready': True}), None)
GLib.MainLoop().run()
`;

function lines(proc, onLine) {
  let text = '';
  proc.stdout.on('data', (chunk) => {
    text += chunk;
    let at;
    while ((at = text.indexOf('\n')) >= 0) {
      onLine(text.slice(0, at));
      text = text.slice(at + 1);
    }
  });
}

async function privateBus() {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'kovanta-e2e-bus-'));
  fs.writeFileSync(path.join(dir, 'bus.conf'), `<busconfig><type>session</type>
    <listen>unix:dir=${dir}</listen><auth>EXTERNAL</auth>
    <policy context="default"><allow send_destination="*" eavesdrop="true"/><allow eavesdrop="true"/>
    <allow own="*"/></policy></busconfig>`);
  const daemon = spawn('dbus-daemon', [`--config-file=${path.join(dir, 'bus.conf')}`, '--nofork',
    '--print-address=1'], { stdio: ['ignore', 'pipe', 'ignore'] });
  const address = await new Promise((resolve, reject) => {
    lines(daemon, resolve);
    daemon.on('exit', (code) => reject(new Error(`dbus-daemon ended with ${code}`)));
  });
  return {
    address,
    stop() {
      daemon.kill();
      fs.rmSync(dir, { recursive: true, force: true });
    },
  };
}

async function notificationServer(address) {
  const proc = spawn('/usr/bin/python3', ['-c', NOTIFICATION_SERVER],
    { env: { ...process.env, DBUS_SESSION_BUS_ADDRESS: address }, stdio: ['ignore', 'pipe', 'inherit'] });
  const calls = [];
  let ready = false;
  lines(proc, (line) => {
    const record = JSON.parse(line);
    if (record.ready) ready = true; else calls.push(record);
  });
  const exited = new Promise((resolve) => proc.on('exit', resolve));
  try {
    await h.waitFor('the notification server', () => ready);
  } catch (error) {
    proc.kill();
    throw error;
  }
  return {
    calls,
    stop() {
      if (proc.exitCode === null && proc.signalCode === null) proc.kill();
      return exited;
    },
  };
}

test('the main page shows and withdraws desktop notifications; the updater page may not', async () => {
  const bus = await privateBus();
  let server;
  let app;
  try {
    server = await notificationServer(bus.address);
    await service.holdUpdateCheck();
    app = await h.launch({ env: { DBUS_SESSION_BUS_ADDRESS: bus.address } });
    const main = await app.page('/index.html');
    const updater = await app.page('/updater.html');
    assert.deepEqual(await invoke(main, 'plugin:notification|is_permission_granted'), { ok: true });
    assert.deepEqual(await invoke(main, 'plugin:notification|request_permission'), { ok: 'granted' });
    assert.deepEqual(await invoke(main, 'plugin:notification|permission_state'), { ok: 'granted' });

    const shown = await invoke(main, 'plugin:notification|notify',
      { options: { title: 'Yeni mesaj', body: 'Ayşe: <merhaba> & selam' } });
    assert.equal(typeof shown.ok, 'number', JSON.stringify(shown));
    const second = await invoke(main, 'plugin:notification|show', { title: 'Arkadaşlık isteği' });
    // The server's lines come through a pipe of their own, not behind the page's answers.
    await h.waitFor('both notifications at the server', () => server.calls.length === 2);
    assert.deepEqual(server.calls, [
      { method: 'Notify', app: 'Kovanta', summary: 'Yeni mesaj', body: 'Ayşe: &lt;merhaba&gt; &amp; selam', id: shown.ok },
      { method: 'Notify', app: 'Kovanta', summary: 'Arkadaşlık isteği', body: '', id: second.ok },
    ]);
    assert.deepEqual(await invoke(main, 'plugin:notification|get_active'), { ok: [
      { id: shown.ok, title: 'Yeni mesaj', body: 'Ayşe: <merhaba> & selam' },
      { id: second.ok, title: 'Arkadaşlık isteği', body: '' },
    ] });
    assert.deepEqual(await invoke(main, 'plugin:notification|remove_active', { notifications: [{ id: shown.ok }] }),
      { ok: null });
    await h.waitFor('the withdrawal at the server', () => server.calls.length === 3);
    assert.deepEqual(server.calls.at(-1), { method: 'CloseNotification', id: shown.ok });
    assert.deepEqual((await invoke(main, 'plugin:notification|get_active')).ok.map((n) => n.id), [second.ok]);
    assert.deepEqual(await invoke(main, 'plugin:notification|cancel', { notifications: [1] }), { ok: null });

    // Bad arguments are refused with a text, and nothing reaches the server.
    const before = server.calls.length;
    assert.match((await invoke(main, 'plugin:notification|notify', { options: { body: 'x' } })).error,
      /missing required key title/);
    assert.match((await invoke(main, 'plugin:notification|notify', { title: 5 })).error, /expected a string/);
    assert.match((await invoke(main, 'plugin:notification|remove_active', { notifications: ['a'] })).error,
      /expected notification ids/);
    assert.match((await invoke(updater, 'plugin:notification|notify', { title: 'x' })).error,
      notAllowed('plugin:notification|notify'));
    // A call that does reach the server comes behind any that would have.
    assert.deepEqual(await invoke(main, 'plugin:notification|notify', { title: 'son' }), { ok: second.ok + 1 });
    await h.waitFor('the last notification at the server', () => server.calls.length > before);
    assert.deepEqual(server.calls.slice(before).map((c) => c.summary), ['son']);

    // Without a server there is no permission, and a notification fails with the bus's words.
    await server.stop();
    assert.deepEqual(await invoke(main, 'plugin:notification|is_permission_granted'), { ok: false });
    assert.deepEqual(await invoke(main, 'plugin:notification|permission_state'), { ok: 'denied' });
    assert.deepEqual(await invoke(main, 'plugin:notification|get_active'), { ok: [] });
    assert.match((await invoke(main, 'plugin:notification|notify', { title: 'x' })).error,
      /^could not show the notification: /);
  } finally {
    if (app) await app.stop();
    if (server) await server.stop();
    bus.stop();
  }
});
