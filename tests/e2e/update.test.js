'use strict';
// A signed update installed by the real program: it replaces the program file, keeping its mode,
// and restarts into the new version once its page has the last status. A tampered one changes
// nothing and the client opens as it is; one that installs the running version again is
// installed once, and the client opens.

const test = require('node:test');
const assert = require('node:assert/strict');
const crypto = require('crypto');
const fs = require('fs');
const os = require('os');
const path = require('path');
const { execFileSync } = require('child_process');
const h = require('./harness');

const NEXT = process.env.KOVANTA_DEV_NEXT_BIN;
const KEY = process.env.KOVANTA_TEST_KEY;

let service;
let dir;

test.before(async () => {
  assert.ok(NEXT && KEY, 'KOVANTA_DEV_NEXT_BIN and KOVANTA_TEST_KEY must be set');
  service = await h.startService();
  dir = fs.mkdtempSync(path.join(os.tmpdir(), 'kovanta-update-'));
});
test.after(async () => {
  await service.stop();
  fs.rmSync(dir, { recursive: true, force: true });
});

const sha256 = (file) => crypto.createHash('sha256').update(fs.readFileSync(file)).digest('hex');

// The installed program: a copy of the development build in a folder of its own.
function install(mode = 0o755) {
  const target = path.join(dir, 'kovanta-dev');
  fs.copyFileSync(h.PROGRAM, target);
  fs.chmodSync(target, mode);
  return target;
}

const mainWindowShown = (app) => {
  const w = h.xWindow(app.proc.pid, 'Kovanta');
  return w && h.mapState(w.id) === 'IsViewable';
};

function sign(file) {
  const sig = `${file}.minisig`;
  execFileSync('minisign', ['-S', '-s', KEY, '-m', file, '-x', sig], { input: '' });
  return fs.readFileSync(sig).toString('base64');
}

async function offer(artifact, signature, pauseMs = 60) {
  // The reset empties the service's log too.
  await service.call('POST', '/__control/reset');
  await service.call('POST', '/__updates/reset');
  await service.call('POST', '/__updates/artifacts/next', { file: artifact, pieces: [65536, 65536], pauseMs });
  await service.call('POST', '/__updates/manifest', {
    json: {
      version: '0.4.0',
      notes: 'test release',
      pub_date: '2026-12-16T00:00:00Z',
      platforms: { 'linux-x86_64': { url: `${service.origin}/updates/artifacts/next`, signature } },
    },
  });
}

test('a signed update is installed and the new version runs', async () => {
  // Not the usual mode: the installed file keeps it.
  const target = install(0o750);
  const artifact = path.join(dir, 'next');
  fs.copyFileSync(NEXT, artifact);
  // A slow download, so the test hears the statuses from "installing" on.
  await offer(artifact, sign(artifact), 1500);
  const app = await h.launch({ program: target });
  try {
    const updater = await app.page('/updater.html');
    // The page's warnings are written by the program on its standard error, which outlives the
    // restart; the DevTools connection of the run that ends may not.
    // The page is busy when "installed" is sent (as on a loaded machine), so it takes that in
    // only well after the program would have replaced itself without waiting for the page.
    await updater.evaluate(() => window.__KOVANTA__.event.listen('updater-status', (e) => {
      console.warn(`kovanta-status ${e.payload}`);
      if (e.payload !== 'installing') return;
      const until = Date.now() + 1500;
      while (Date.now() < until) { /* busy */ }
    }));
    await h.waitFor('the new program file', () => sha256(target) === sha256(artifact), 60000, 250);
    assert.equal(fs.statSync(target).mode & 0o777, 0o750);
    // The same process restarted into the new file; it finds itself current and opens the client.
    await app.reconnect().catch((error) => {
      throw new Error(`${error.message}; exit ${JSON.stringify([app.proc.exitCode, app.proc.signalCode])}; stderr: ${app.stderr()}`);
    });
    const main = await app.page('/index.html');
    await h.waitFor('the main window of the new version', () => mainWindowShown(app), 30000);
    const version = await main.evaluate(() => window.__KOVANTA__.core.invoke('plugin:app|version').catch(String));
    assert.equal(version, '0.4.0');
    // The last status of the old run reached its page before the restart.
    const statuses = [...app.stderr().matchAll(/kovanta-status (\w+)/g)].map((m) => m[1]);
    assert.deepEqual(statuses.slice(-2), ['installing', 'installed'], statuses.join());
    assert.equal(app.proc.exitCode, null);
    const leftovers = fs.readdirSync(dir).filter((f) => f.startsWith('kovanta-dev.'));
    assert.deepEqual(leftovers, []);
  } finally {
    await app.stop();
  }
});

test('the running version offered as a newer one is installed once, and the client opens', async () => {
  const target = install();
  // The program's own bytes, offered as 0.4.0: a release mistake.
  const artifact = path.join(dir, 'same');
  fs.copyFileSync(h.PROGRAM, artifact);
  await offer(artifact, sign(artifact));
  const app = await h.launch({ program: target });
  try {
    // The run that installed it restarts; the new one is the same version and says so.
    await app.reconnect().catch((error) => {
      throw new Error(`${error.message}; exit ${JSON.stringify([app.proc.exitCode, app.proc.signalCode])}; stderr: ${app.stderr()}`);
    });
    await h.waitFor('the main window after the restart', () => mainWindowShown(app), 60000, 250);
    const main = await app.page('/index.html');
    assert.equal(await main.evaluate(() => window.__KOVANTA__.core.invoke('plugin:app|version').catch(String)), process.env.KOVANTA_VERSION);
    const requests = (await service.log({ match: '/updates/' })).map((r) => `${r.method} ${r.path}`);
    assert.deepEqual(requests, ['GET /updates/latest.json', 'GET /updates/artifacts/next']);
    assert.equal(sha256(target), sha256(artifact));
    assert.equal(app.proc.exitCode, null);
  } finally {
    await app.stop();
  }
});

test('a tampered update leaves the installed program as it was', async () => {
  const target = install();
  const before = sha256(target);
  const artifact = path.join(dir, 'tampered');
  fs.copyFileSync(NEXT, artifact);
  const signature = sign(artifact);
  const bytes = fs.readFileSync(artifact);
  bytes[bytes.length >> 1] ^= 0x01;
  fs.writeFileSync(artifact, bytes);
  await offer(artifact, signature);
  const app = await h.launch({ program: target });
  try {
    const updater = await app.page('/updater.html');
    await updater.evaluate(() => {
      window.__events = [];
      for (const name of ['updater-status', 'updater-error']) {
        window.__KOVANTA__.event.listen(name, (e) => window.__events.push([e.event, e.payload]));
      }
    }).catch(() => {});
    await h.waitFor('the main window', () => {
      const w = h.xWindow(app.proc.pid, 'Kovanta');
      return w && h.mapState(w.id) === 'IsViewable';
    }, 60000, 250);
    assert.equal(sha256(target), before);
    assert.equal(app.proc.exitCode, null);
    const main = await app.page('/index.html');
    assert.equal(await main.evaluate(() => window.__KOVANTA__.core.invoke('plugin:app|version').catch(String)), process.env.KOVANTA_VERSION);
    const leftovers = fs.readdirSync(dir).filter((f) => f.startsWith('kovanta-dev.'));
    assert.deepEqual(leftovers, []);
  } finally {
    await app.stop();
  }
});

test('an installed update that cannot be started ends the program with 101 and says why', async () => {
  const target = install();
  const artifact = path.join(dir, 'not-a-program');
  fs.writeFileSync(artifact, 'signed, but no program\n');
  await offer(artifact, sign(artifact));
  // Started as a user would, with the standard error stream kept: the program ends by itself.
  const { spawnSync } = require('child_process');
  const run = spawnSync(target, [], {
    env: { ...process.env, QTWEBENGINE_DISABLE_SANDBOX: '1' },
    encoding: 'utf8',
    timeout: 120000,
  });
  assert.equal(sha256(target), sha256(artifact), 'the update was installed');
  assert.equal(run.status, 101, `exit ${run.status} ${run.signal}; stderr: ${run.stderr}`);
  assert.match(run.stderr,
    new RegExp(`^Kovanta uygulaması başlatılamadı: cannot start the installed update ${target}: Exec format error$`, 'm'));
  assert.equal(run.stdout, '');
});
