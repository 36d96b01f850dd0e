'use strict';
// Starts the stand-in voice server as a child process for a test and stops it again.

const { spawn } = require('node:child_process');
const fs = require('node:fs');
const http = require('node:http');
const https = require('node:https');
const path = require('node:path');

const SERVER = path.join(__dirname, 'server.js');

// The engine's flags for a browser whose peer connections reach this server on loopback: the
// loopback interface, which they otherwise leave out, and their addresses as they are, not as
// names the server would have to resolve over multicast, which loopback has not. The server's
// media is on loopback, and in a sandbox whose only interface is loopback nothing else is.
// Every browser that joins this server's rooms takes them.
const LOOPBACK_PEER_FLAGS = ['--allow-loopback-in-peer-connection', '--disable-features=WebRtcHideLocalIpsWithMdns'];

// A call of the server's test control (`/__control/NAME`, see onControl in server.js), trusting
// the server's own certificate; resolves with the parsed answer.
function controlCall(url, cert, method, name) {
  const target = new URL(`/__control/${name}`, url.replace(/^ws/, 'http'));
  const client = target.protocol === 'https:' ? https : http;
  return new Promise((resolve, reject) => {
    const request = client.request(target, { method, ca: cert ? fs.readFileSync(cert) : undefined }, (res) => {
      let body = '';
      res.setEncoding('utf8');
      res.on('data', (chunk) => { body += chunk; });
      res.on('end', () => {
        if (res.statusCode !== 200) reject(new Error(`voice server control ${name}: ${res.statusCode} ${body}`));
        else resolve(JSON.parse(body));
      });
    });
    request.on('error', reject);
    request.end();
  });
}

// Resolves with {url, process, control(method, name), stop()} once the server listens. stop()
// asks it to leave every room cleanly (SIGTERM) and resolves when it has exited.
function startVoiceServer({ secret, port = 0, host = '127.0.0.1', cert, key, env = {} } = {}) {
  const args = [SERVER, '--port', String(port), '--host', host];
  if (cert) args.push('--cert', cert, '--key', key);
  const child = spawn(process.execPath, args, {
    env: { ...process.env, ...env, KOVANTA_VOICE_SECRET: secret },
    stdio: ['ignore', 'pipe', 'pipe'],
  });
  let output = '';
  child.stderr.on('data', (chunk) => {
    output += chunk;
    if (process.env.KOVANTA_VOICE_DEBUG === '1') process.stderr.write(chunk);
  });
  const exited = new Promise((resolve) => child.once('exit', (code, signal) => resolve({ code, signal })));
  return new Promise((resolve, reject) => {
    let stdout = '';
    child.stdout.on('data', (chunk) => {
      stdout += chunk;
      const m = /voice server listening on (\S+)\n/.exec(stdout);
      if (!m) return;
      resolve({
        url: m[1],
        process: child,
        exited,
        output: () => output,
        control: (method, name) => controlCall(m[1], cert, method, name),
        async stop() {
          if (child.exitCode === null && child.signalCode === null) child.kill('SIGTERM');
          return exited;
        },
      });
    });
    exited.then(({ code, signal }) => reject(new Error(`voice server ended (${code ?? signal}) before listening: ${output}`)));
  });
}

module.exports = { startVoiceServer, LOOPBACK_PEER_FLAGS };
