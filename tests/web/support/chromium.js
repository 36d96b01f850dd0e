'use strict';
// Debian's Chromium, headless, for the page suites, the voice participants and the benchmarks:
// the flags every caller needs; a caller adds its own after them.

const puppeteer = require('puppeteer-core');

const COMMON_FLAGS = [
  '--no-sandbox', '--disable-gpu', '--disable-background-networking', '--disable-component-update',
  '--no-first-run', '--disable-sync',
];

// userDataDir: the profile folder, the caller's to make and to remove.
function launchChromium(userDataDir, args = []) {
  return puppeteer.launch({
    executablePath: '/usr/bin/chromium',
    headless: 'new',
    userDataDir,
    args: [...COMMON_FLAGS, `--user-data-dir=${userDataDir}`, ...args],
  });
}

module.exports = { launchChromium };
