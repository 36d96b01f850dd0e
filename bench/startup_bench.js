#!/usr/bin/env node
'use strict';
// Start-up to the updater window mapped: the real program against a frameless Qt window without
// a web view, run alternately on the same X server. Prints the medians and their ratio.
//
//   tests/xvfb-session.sh node bench/startup_bench.js <kovanta-dev> <startup_baseline> [runs]

const { spawn, execFileSync } = require('child_process');
const path = require('path');

const [, , program, baseline, runsArg] = process.argv;
const runs = Number(runsArg || 5);
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

function mapped(name) {
  try {
    return /Map State: IsViewable/.test(execFileSync('xwininfo', ['-name', name], { encoding: 'utf8', stdio: ['ignore', 'pipe', 'ignore'] }));
  } catch (error) {
    return false;
  }
}

async function timeToMapped(file, name, env) {
  const start = process.hrtime.bigint();
  const proc = spawn(file, [], { env: { ...process.env, ...env }, stdio: 'ignore' });
  try {
    for (;;) {
      if (mapped(name)) return Number(process.hrtime.bigint() - start) / 1e6;
      if (proc.exitCode !== null) throw new Error(`${file} ended with ${proc.exitCode}`);
      await sleep(10);
    }
  } finally {
    proc.kill('SIGKILL');
    await new Promise((r) => proc.on('exit', r));
    await sleep(300);
  }
}

const median = (xs) => [...xs].sort((a, b) => a - b)[xs.length >> 1];

(async () => {
  // Keeps the update check from closing the window before it is seen: no service answers.
  const env = { QTWEBENGINE_DISABLE_SANDBOX: '1' };
  const app = [];
  const base = [];
  for (let i = 0; i < runs; i++) {
    base.push(await timeToMapped(baseline, 'Kovanta baseline', {}));
    app.push(await timeToMapped(program, 'Kovanta Güncelleniyor', env));
  }
  const a = median(app);
  const b = median(base);
  console.log(`start-up to the updater window mapped: ${a.toFixed(1)} ms (median of ${runs})`);
  console.log(`baseline, plain Qt window mapped:      ${b.toFixed(1)} ms`);
  console.log(`ratio: ${(a / b).toFixed(2)}`);
  console.log(`program: ${path.basename(program)}`);
})().catch((error) => {
  console.error(error.message);
  process.exit(1);
});
