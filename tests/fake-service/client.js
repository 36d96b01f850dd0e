'use strict';
// Starts the stand-in service as a child process for a test and talks to its control interface.
//
//   const service = await startService({ port, args });   // port 0: any free one
//   service.origin, service.call(method, route, body), service.log(filter), service.next(change),
//   service.reset(), service.postMessage(channelId, from, content), service.friendRequest(from, to),
//   service.control(name, body), service.stop()

const { spawn } = require('node:child_process');
const path = require('node:path');

async function startService({ port = 0, args = [] } = {}) {
  const proc = spawn(process.execPath, [path.join(__dirname, 'server.js'),
    '--port', String(port), '--exit-on-stdin-close', ...args], { stdio: ['pipe', 'pipe', 'inherit'] });
  const origin = await new Promise((resolve, reject) => {
    let text = '';
    proc.stdout.on('data', (chunk) => {
      text += chunk;
      const m = /listening (\S+)/.exec(text);
      if (m) resolve(`http://${m[1]}`);
    });
    proc.on('exit', (code) => reject(new Error(`stand-in service ended with ${code}`)));
  });
  async function call(method, route, body) {
    const res = await fetch(origin + route, {
      method,
      headers: body === undefined ? {} : { 'content-type': 'application/json' },
      body: body === undefined ? undefined : JSON.stringify(body),
    });
    const text = await res.text();
    return text ? JSON.parse(text) : null;
  }
  return {
    origin,
    call,
    // filter: {method, match} narrows the log to one method and a path prefix
    log: (filter = {}) => call('GET', `/__control/log?${new URLSearchParams(filter)}`),
    next: (change) => call('POST', '/__control/next', change),
    reset: () => call('POST', '/__control/reset'),
    // The world changed by others: a message, a friend request (users by id, name or e-mail).
    postMessage: (channelId, from, content) => call('POST', '/__control/messages', { channelId, from, content }),
    friendRequest: (from, to) => call('POST', '/__control/friend-requests', { from, to }),
    control: (name, body) => call('POST', `/__control/${name}`, body),
    stop: () => new Promise((resolve) => {
      if (proc.exitCode !== null) return resolve();
      proc.on('exit', resolve);
      proc.kill();
    }),
  };
}

module.exports = { startService };
