'use strict';
// The host bridge script in Chromium: a document of any origin but the app's gets neither the
// bridge nor the channel's client.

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
