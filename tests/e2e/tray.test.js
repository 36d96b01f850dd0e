'use strict';
// The tray through its real protocol: a tray host of the test's own on the private session bus
// sees the program's item, reads its icon, tooltip and menu, and clicks it. Without any tray
// host, closing the main window minimises it instead of hiding it.

const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('fs');
const h = require('./harness');
const { startWatcher } = require('./tray_watcher');

const LABELS = ["Kovanta'i Aç", 'Güncellemeleri Denetle', "Kovanta'dan Çık"];

let service;

test.before(async () => {
  service = await h.startService();
});
test.after(async () => {
  await service.stop();
});

// The context's icon as the build extracted it: 16 x 16 RGBA, rows from the top.
function contextIcon() {
  const text = fs.readFileSync(process.env.KOVANTA_ICON_SOURCE, 'utf8');
  const body = /pixels = \{([^}]*)\}/.exec(text)[1];
  return body.split(',').map((s) => s.trim()).filter(Boolean).map(Number);
}

// StatusNotifierItem pixmaps are ARGB32 in network byte order.
function argbToRgba(bytes) {
  const out = [];
  for (let i = 0; i < bytes.length; i += 4) out.push(bytes[i + 1], bytes[i + 2], bytes[i + 3], bytes[i]);
  return out;
}

function mainShownAndFocused(app) {
  const main = h.xWindow(app.proc.pid, 'Kovanta');
  if (!main || h.mapState(main.id) !== 'IsViewable') return false;
  if (h.netWmState(main.id).includes('_NET_WM_STATE_HIDDEN')) return false;
  return Number(h.xdotool('getactivewindow').trim()) === parseInt(main.id, 16) ? main : false;
}


test('the item: icon, tooltip, menu, and what each click does', async () => {
  const watcher = await startWatcher();
  await service.holdUpdateCheck();
  const app = await h.launch();
  try {
    await h.waitFor('the item to register', () => watcher.registered.length === 1);
    const item = watcher.item(0);

    const props = await item.props();
    const [, , title] = props.ToolTip;
    assert.equal(title, 'Kovanta');
    const pixmap = props.IconPixmap.find(([w, hgt]) => w === 16 && hgt === 16);
    assert.ok(pixmap, `a 16 x 16 pixmap among ${props.IconPixmap.map(([w, hgt]) => `${w}x${hgt}`)}`);
    assert.deepEqual(argbToRgba(pixmap[2]), contextIcon());

    const layout = await item.layout();
    const items = layout.children.filter((c) => c.props.visible !== false);
    assert.deepEqual(items.map((c) => c.props.label), LABELS);
    for (const c of items) {
      assert.notEqual(c.props.enabled, false, c.props.label);
      assert.notEqual(c.props.type, 'separator');
      assert.equal(c.props.shortcut, undefined, `${c.props.label} has no accelerator`);
      assert.equal(c.children.length, 0);
    }
    const id = Object.fromEntries(items.map((c, i) => [['open', 'update', 'quit'][i], c.id]));

    // Activate (a left click on the icon) shows the hidden main window.
    await item.activate();
    const main = await h.waitFor('main shown by Activate', () => mainShownAndFocused(app));
    // The menu opens with it, as a popup at the pointer.
    const popup = () => h.xWindows(app.proc.pid).find((w) => w.name === 'Kovanta' && w.width < 400 &&
      h.mapState(w.id) === 'IsViewable');
    await h.waitFor('the menu on a left click', popup);
    h.xdotool('key', 'Escape');
    await h.waitFor('the menu closed', () => !popup());

    // "open" brings it back from hidden and from minimised.
    const page = await app.page('/index.html');
    await page.evaluate(() => window.__KOVANTA__.core.invoke('window_action', { action: 'close' }));
    await h.waitFor('main hidden', () => h.mapState(main.id) === 'IsUnMapped');
    await item.click(id.open);
    await h.waitFor('main shown by "open"', () => mainShownAndFocused(app));
    await page.evaluate(() => window.__KOVANTA__.core.invoke('window_action', { action: 'minimize' }));
    await h.waitFor('main minimised', () => h.netWmState(main.id).includes('_NET_WM_STATE_HIDDEN'));
    await item.click(id.open);
    await h.waitFor('main restored by "open"', () => mainShownAndFocused(app));

    // "update" asks the update host again, this time with no delay.
    const checks = async () => (await service.log()).filter((r) => r.path === '/updates/latest.json').length;
    const before = await checks();
    await item.click(id.update);
    await h.waitFor('the manual update check', async () => (await checks()) === before + 1);

    // "quit" ends with 0 and keeps the stored session.
    await page.evaluate(() => window.__KOVANTA__.core.invoke('desktop_login',
      { input: { email: 'demo@kovanta.test', password: 'kovanta123', deviceName: 'Kovanta Linux' } }));
    const token = h.storedToken();
    assert.ok(token, 'signed in: a session is stored');
    await item.click(id.quit).catch(() => {});  // the program may be gone before it answers
    const { code } = await app.exited;
    assert.equal(code, 0);
    assert.equal(h.storedToken(), token);
  } finally {
    await app.stop();
    await watcher.stop();
    h.clearStoredSession();
  }
});

test('without any tray host, closing the main window minimises it', async () => {
  await service.holdUpdateCheck();
  const app = await h.launch();
  try {
    const page = await app.page('/index.html');
    await page.evaluate(() => window.__KOVANTA__.core.invoke('startup_continue')).catch(() => {});
    const main = await h.waitFor('main shown', () => mainShownAndFocused(app));

    // The window manager's close request (Alt+F4), then the title bar's close button.
    for (const close of [
      // Typed on the keyboard, not sent to the window: the window manager's binding takes it.
      async () => {
        h.xdotool('windowactivate', '--sync', main.id);
        await h.waitFor('main focused', () => mainShownAndFocused(app));
        h.xdotool('key', 'alt+F4');
      },
      () => page.evaluate(() => window.__KOVANTA__.core.invoke('window_action', { action: 'close' })),
    ]) {
      await close();
      await h.waitFor('main minimised', () => h.netWmState(main.id).includes('_NET_WM_STATE_HIDDEN'));
      assert.equal(app.proc.exitCode, null);
      // Reachable as any minimised window is: the window manager brings it back.
      h.xdotool('windowactivate', '--sync', main.id);
      await h.waitFor('main back', () => mainShownAndFocused(app));
    }
  } finally {
    await app.stop();
  }
});
