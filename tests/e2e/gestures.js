'use strict';
// The main window shown from the updater, and the X pointer driven on it: where an element of
// the page lies on the screen, pointer moves that wait for the X server, and the window's
// maximised state.

const h = require('./harness');

const MAXIMIZED = ['_NET_WM_STATE_MAXIMIZED_VERT', '_NET_WM_STATE_MAXIMIZED_HORZ'];

// Hands over from the updater window; resolves with the main page and its X window.
async function showMain(app) {
  const main = await app.page('/index.html');
  const updater = await app.page('/updater.html');
  await updater.evaluate(() => { window.__KOVANTA__.core.invoke('startup_continue'); }).catch(() => {});
  const win = await h.waitFor('the main window shown', () => {
    const w = h.xWindow(app.proc.pid, 'Kovanta');
    return w && h.mapState(w.id) === 'IsViewable' && h.xWindows(app.proc.pid).length === 1 ? w : null;
  });
  await main.waitForFunction(() => document.readyState === 'complete');
  return { main, win };
}

const isMaximized = (id) => MAXIMIZED.every((state) => h.netWmState(id).includes(state));

// Where an element of the main page lies on the X screen (dx: the fraction of its width).
async function screenPoint(page, win, selector, dx = 0.5) {
  const box = await page.evaluate((sel) => document.querySelector(sel).getBoundingClientRect().toJSON(), selector);
  return { x: Math.round(win.x + box.x + box.width * dx), y: Math.round(win.y + box.y + box.height / 2) };
}

// `mousemove --sync` waits for a motion, and there is none when the pointer is there already.
async function pointerTo(point) {
  h.xdotool('mousemove', String(point.x), String(point.y));
  await h.waitFor('the pointer', () => {
    const at = /x:(-?\d+) y:(-?\d+)/.exec(h.xdotool('getmouselocation'));
    return Number(at[1]) === point.x && Number(at[2]) === point.y;
  });
}

// Resolves once the host has answered every call the page made before: the page's calls share
// one channel, answered in order.
function settled(page) {
  return page.evaluate(() => window.__KOVANTA__.core.invoke('plugin:app|name'));
}

// Counts the presses the page has seen, so a test can wait for the page's own handling.
function countPresses(page) {
  return page.evaluate(() => {
    if (window.__presses === undefined) {
      window.__presses = 0;
      window.addEventListener('mousedown', () => { window.__presses += 1; }, true);
    }
    return window.__presses;
  });
}

async function doubleClickAt(point) {
  await pointerTo(point);
  h.xdotool('click', '--repeat', '2', '--delay', '80', '1');
}

module.exports = { MAXIMIZED, showMain, isMaximized, screenPoint, pointerTo, settled, countPresses, doubleClickAt };
