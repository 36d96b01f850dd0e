'use strict';
// The host bridge script in Chromium: a document of any origin but the app's gets neither the
// bridge nor the channel's client; every call settles once, whatever text its answer holds.

const { test, before, after } = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const http = require('node:http');
const os = require('node:os');
const path = require('node:path');
const { launchChromium } = require('./support/chromium');

const BRIDGE = path.join(__dirname, '..', '..', 'shell', 'bridge.js');

// The script as the shell runs it, with a stand-in for the channel's client that records use.
function bridgeSource() {
  const stand_in = 'function QWebChannel() { window.__channelMade = true; }';
  return fs.readFileSync(BRIDGE, 'utf8').replace('/* @QWEBCHANNEL@ */', stand_in);
}

let browser;
let server;
let userDataDir;

before(async () => {
  server = http.createServer((req, res) => {
    res.writeHead(200, { 'content-type': 'text/html; charset=utf-8' });
    res.end('<!DOCTYPE html><title>elsewhere</title><p>elsewhere</p>');
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  userDataDir = fs.mkdtempSync(path.join(os.tmpdir(), 'kovanta-bridge-'));
  browser = await launchChromium(userDataDir);
});

after(async () => {
  if (browser) await browser.close();
  if (server) server.close();
  if (userDataDir) fs.rmSync(userDataDir, { recursive: true, force: true, maxRetries: 5 });
});

test('a page of another origin gets no bridge and no channel', async () => {
  const origins = [`http://127.0.0.1:${server.address().port}/`, 'about:blank',
    'data:text/html,<p>data</p>'];
  for (const url of origins) {
    const page = await browser.newPage();
    try {
      await page.evaluateOnNewDocument(() => { window.qt = { webChannelTransport: {} }; });
      await page.evaluateOnNewDocument(bridgeSource());
      await page.goto(url, { waitUntil: 'load' });
      const seen = await page.evaluate(() => ({
        bridge: typeof window.__KOVANTA__,
        channel: window.__channelMade === true,
      }));
      assert.deepEqual(seen, { bridge: 'undefined', channel: false }, url);
    } finally {
      await page.close();
    }
  }
});

// The script as it runs on the app's own pages, in a page of the test server: the origin check is
// the one line taken out. The channel's stand-in hands the test the host object, whose signals the
// test fires as the shell would.
const ORIGIN_CHECK = "window.location.protocol !== 'kovanta:' || window.location.host !== 'app'";
function appBridgeSource() {
  const source = fs.readFileSync(BRIDGE, 'utf8');
  assert.ok(source.includes(ORIGIN_CHECK), 'the bridge checks its origin as this suite expects');
  const standIn = `function QWebChannel(transport, ready) {
    const signal = () => {
      const slots = [];
      return { connect: (slot) => slots.push(slot), fire: (...args) => slots.forEach((slot) => slot(...args)) };
    };
    const host = {
      reply: signal(), host_event: signal(), calls: [],
      open_document() {},
      invoke(document, id, command, args) { this.calls.push({ document, id, command, args }); },
    };
    window.__host = host;
    ready({ objects: { kovanta: host } });
  }`;
  return source.replace(ORIGIN_CHECK, 'false').replace('/* @QWEBCHANNEL@ */', standIn);
}

async function openAppPage() {
  const page = await browser.newPage();
  page.errors = [];
  page.on('pageerror', (error) => page.errors.push(String(error)));
  await page.evaluateOnNewDocument(() => { window.qt = { webChannelTransport: {} }; });
  await page.evaluateOnNewDocument(appBridgeSource());
  await page.goto(`http://127.0.0.1:${server.address().port}/`, { waitUntil: 'load' });
  return page;
}

// Answers a call with `text` as the shell's reply signal carries it (ok: a value's JSON text),
// then once more with a good value; what the call's promise did and what the signal threw.
async function answerWith(page, text) {
  return page.evaluate(async (text) => {
    const settled = [];
    window.__KOVANTA__.core.invoke('desktop_restore').then(
      (value) => settled.push({ resolved: value }),
      (reason) => settled.push({ rejected: reason, type: typeof reason }));
    const { document, id } = window.__host.calls.at(-1);
    const thrown = [];
    for (const answer of [text, '{"again":true}']) {
      try {
        window.__host.reply.fire(document, id, true, answer);
      } catch (error) {
        thrown.push(String(error));
      }
    }
    // A macrotask turn: every reaction of the promise has run by then.
    await new Promise((resolve) => setTimeout(resolve, 0));
    return { settled, thrown };
  }, text);
}

test('a reply the bridge cannot read rejects its call once, with one plain text', async () => {
  const page = await openAppPage();
  try {
    const unreadable = {
      nul_after_the_value: '{"user":{"id":"u1"}}\u0000',
      nul_then_bytes: '{"user":{"id":"u1"}}\u0000junk',
      truncated: '{"user":',
      empty: '',
    };
    for (const [name, text] of Object.entries(unreadable)) {
      assert.deepEqual(await answerWith(page, text), {
        settled: [{
          rejected: 'invalid reply of command desktop_restore: not a JSON text',
          type: 'string',
        }],
        thrown: [],
      }, name);
    }
    assert.deepEqual(await answerWith(page, '{"user":{"id":"u1"}}'),
      { settled: [{ resolved: { user: { id: 'u1' } } }], thrown: [] });
    assert.deepEqual(page.errors, []);
  } finally {
    await page.close();
  }
});

test('an event whose payload the bridge cannot read is dropped; the next one arrives', async () => {
  const page = await openAppPage();
  try {
    const seen = await page.evaluate(async () => {
      const payloads = [];
      const listening = window.__KOVANTA__.event.listen('ptt-state', (event) => {
        payloads.push(event.payload);
      });
      const { document, id } = window.__host.calls.at(-1);
      window.__host.reply.fire(document, id, true, '41');
      await listening;
      const thrown = [];
      for (const payload of ['tru', 'true\u0000', '', 'true']) {
        try {
          window.__host.host_event.fire('ptt-state', 41, payload);
        } catch (error) {
          thrown.push(String(error));
        }
      }
      await new Promise((resolve) => setTimeout(resolve, 0));
      return { payloads, thrown };
    });
    assert.deepEqual(seen, { payloads: [true], thrown: [] });
    assert.deepEqual(page.errors, []);
  } finally {
    await page.close();
  }
});
