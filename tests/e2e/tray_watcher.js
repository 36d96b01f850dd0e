'use strict';
// Drives tray_watcher.py: a tray host of our own on the session bus, owned before the program
// starts, which sees the program's item register and talks to it through the item's protocol.

const { spawn } = require('child_process');
const path = require('path');
const readline = require('readline');
const { waitFor } = require('./harness');

async function startWatcher() {
  const proc = spawn('/usr/bin/python3', [path.join(__dirname, 'tray_watcher.py')],
    { stdio: ['pipe', 'pipe', 'inherit'] });
  const registered = [];
  const pending = new Map();
  let ready = false;
  let lost = false;
  let nextId = 1;
  readline.createInterface({ input: proc.stdout }).on('line', (line) => {
    const msg = JSON.parse(line);
    if (msg.ready) ready = true;
    else if (msg.lost) lost = true;
    else if (msg.registered !== undefined) registered.push(msg);
    else if (pending.has(msg.id)) {
      const { resolve, reject } = pending.get(msg.id);
      pending.delete(msg.id);
      if (msg.error) reject(new Error(msg.error));
      else resolve(msg.result);
    }
  });
  const exited = new Promise((resolve) => proc.on('exit', resolve));
  await waitFor('the tray watcher on the bus', () => {
    if (lost) throw new Error('another tray watcher owns the name');
    return ready;
  }, 10000);
  const request = (op, extra = {}) => new Promise((resolve, reject) => {
    const id = nextId++;
    pending.set(id, { resolve, reject });
    proc.stdin.write(`${JSON.stringify({ id, op, ...extra })}\n`);
  });
  return {
    registered,
    item: (index = 0) => ({
      props: () => request('props', { item: index }),
      activate: () => request('activate', { item: index }),
      layout: () => request('layout', { item: index }),
      click: (menuId) => request('click', { item: index, menuId }),
    }),
    stop() {
      proc.stdin.end();
      return exited;
    },
  };
}

module.exports = { startWatcher };
