'use strict';
// Starts the stand-in voice server as a child process for a test and stops it again.

const { spawn } = require('node:child_process');
const path = require('node:path');

const SERVER = path.join(__dirname, 'server.js');

// Resolves with {url, process, stop()} once the server listens. stop() asks it to leave every
// room cleanly (SIGTERM) and resolves when it has exited.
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
        async stop() {
          if (child.exitCode === null && child.signalCode === null) child.kill('SIGTERM');
          return exited;
        },
      });
    });
    exited.then(({ code, signal }) => reject(new Error(`voice server ended (${code ?? signal}) before listening: ${output}`)));
  });
}

module.exports = { startVoiceServer };
