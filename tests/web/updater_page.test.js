'use strict';
// The updater page in Chromium under the policy the shell composes for it (its inline script
// admitted by hash, its style by nonce), with the page harness's bridge: the test sees the
// page's invokes and listens and emits host events.

const { test, before, after, beforeEach } = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const { startHarness, FRONTEND } = require('./support/page-harness');

let harness;
let page;

before(async () => {
  const source = fs.readFileSync(path.join(FRONTEND, 'updater.html'), 'utf8');
  assert.equal([...source.matchAll(/<script>[\s\S]*?<\/script>/g)].length, 1, 'one inline script');
  harness = await startHarness();
});

after(async () => {
  if (harness) await harness.close();
});

beforeEach(async () => {
  if (page) await page.close();
  page = await harness.open({ path: 'updater.html', viewport: { width: 520, height: 320 }, waitFor: null });
});

const emit = (name, payload) => page.hostEvent(name, payload);
const calls = () => page.bridgeLog();

async function view() {
  return page.evaluate(() => {
    const $ = (id) => document.getElementById(id);
    return {
      status: $('status').textContent,
      detail: $('detail').textContent,
      bar: $('bar').style.width,
      animated: $('track').classList.contains('indeterminate'),
      actions: getComputedStyle($('actions')).display,
    };
  });
}

test('on load it subscribes to the three events, then invokes retry_update', async () => {
  assert.deepEqual(await calls(), [
    'listen updater-status', 'listen updater-progress', 'listen updater-error', 'invoke retry_update {}',
  ]);
  assert.deepEqual(await view(), {
    status: 'Güncellemeler denetleniyor…', detail: 'Lütfen bekle', bar: '', animated: true, actions: 'none',
  });
});

test('the policy admits the inline script by hash and the style by nonce', async () => {
  assert.deepEqual(await page.violations(), []);
  const look = await page.evaluate(() => ({
    body: getComputedStyle(document.body).backgroundColor,
    bar: getComputedStyle(document.getElementById('bar')).animationName,
    sizing: getComputedStyle(document.querySelector('.mark')).boxSizing,
  }));
  assert.deepEqual(look, { body: 'rgb(16, 18, 24)', bar: 'scan', sizing: 'border-box' });
  assert.deepEqual(page.errors, []);
});

test('markup: the brand, the heading and the two buttons', async () => {
  const texts = await page.evaluate(() => ({
    lang: document.documentElement.lang,
    title: document.title,
    mark: document.querySelector('main > .mark').textContent,
    h1: document.querySelector('main > h1').textContent,
    retry: document.getElementById('retry').textContent,
    continue: document.getElementById('continue').textContent,
    secondary: document.getElementById('continue').classList.contains('secondary'),
    handlers: [...document.querySelectorAll('*')].some((e) => [...e.attributes].some((a) => a.name.startsWith('on'))),
  }));
  assert.deepEqual(texts, {
    lang: 'tr', title: 'Kovanta Güncelleniyor', mark: 'K', h1: 'Kovanta başlatılıyor', retry: 'Yeniden dene',
    continue: 'Kurulu sürümle devam et', secondary: true, handlers: false,
  });
});

const sequences = [
  {
    name: 'checking, available, then a tenth of the total',
    events: [['updater-status', 'checking'], ['updater-status', 'available'],
      ['updater-progress', { downloaded: 1048576, total: 10485760 }]],
    expect: { status: 'Yeni sürüm indiriliyor…', detail: '%10 · 1.0 / 10.0 MB', bar: '10%', animated: false, actions: 'none' },
  },
  {
    name: 'no total',
    events: [['updater-progress', { downloaded: 5767168, total: null }]],
    expect: { status: 'Güncellemeler denetleniyor…', detail: '5.5 MB indirildi', bar: '45%', animated: false, actions: 'none' },
  },
  {
    name: 'a total of 0',
    events: [['updater-progress', { downloaded: 5767168, total: 0 }]],
    expect: { status: 'Güncellemeler denetleniyor…', detail: '5.5 MB indirildi', bar: '45%', animated: false, actions: 'none' },
  },
  {
    name: 'more downloaded than the total',
    events: [['updater-progress', { downloaded: 3145728, total: 2097152 }]],
    expect: { status: 'Güncellemeler denetleniyor…', detail: '%100 · 3.0 / 2.0 MB', bar: '100%', animated: false, actions: 'none' },
  },
  {
    name: 'a half percent rounds up',
    events: [['updater-progress', { downloaded: 1, total: 200 }]],
    expect: { status: 'Güncellemeler denetleniyor…', detail: '%1 · 0.0 / 0.0 MB', bar: '1%', animated: false, actions: 'none' },
  },
  {
    name: 'a half percent rounds up where the floating ratio falls below it',
    events: [['updater-progress', { downloaded: 23, total: 40 }]],
    expect: { status: 'Güncellemeler denetleniyor…', detail: '%58 · 0.0 / 0.0 MB', bar: '58%', animated: false, actions: 'none' },
  },
  {
    name: 'megabytes round to one decimal',
    events: [['updater-progress', { downloaded: 1625293, total: 52428800 }]],
    expect: { status: 'Güncellemeler denetleniyor…', detail: '%3 · 1.6 / 50.0 MB', bar: '3%', animated: false, actions: 'none' },
  },
  {
    name: 'available straight after checking keeps the track moving',
    events: [['updater-status', 'checking'], ['updater-status', 'available']],
    expect: { status: 'Yeni sürüm indiriliyor…', detail: 'İndirme başlatıldı', bar: '', animated: true, actions: 'none' },
  },
  {
    name: 'installing after progress animates again',
    events: [['updater-status', 'available'], ['updater-progress', { downloaded: 100, total: 100 }],
      ['updater-status', 'installing']],
    expect: { status: 'Güncelleme kuruluyor…', detail: 'Kovanta birazdan yeniden başlayacak', bar: '100%', animated: true, actions: 'none' },
  },
  {
    name: 'installed',
    events: [['updater-status', 'installed']],
    expect: { status: 'Güncelleme tamamlandı', detail: 'Yeniden başlatılıyor…', bar: '', animated: true, actions: 'none' },
  },
  {
    name: 'current',
    events: [['updater-status', 'current']],
    expect: { status: 'Kovanta güncel', detail: 'Uygulama açılıyor…', bar: '', animated: true, actions: 'none' },
  },
  {
    name: 'checking',
    events: [['updater-status', 'checking']],
    expect: { status: 'Güncellemeler denetleniyor…', detail: 'Kovanta hazırlanıyor', bar: '', animated: true, actions: 'none' },
  },
  {
    name: 'an error shows fixed texts, an empty still bar and the buttons',
    events: [['updater-status', 'available'], ['updater-progress', { downloaded: 50, total: 100 }],
      ['updater-error', '<b>update download failed</b>']],
    expect: { status: 'Güncelleme sunucusuna ulaşılamadı', detail: 'Kurulu sürüm güvenle kullanılabilir.', bar: '0%', animated: false, actions: 'flex' },
  },
  {
    name: 'unknown status values change nothing, the buttons included',
    events: [['updater-error', 'x'], ['updater-status', 'downloading'], ['updater-status', 'toString'],
      ['updater-status', '__proto__'], ['updater-status', 42], ['updater-status', null], ['updater-status', ['current']]],
    expect: { status: 'Güncelleme sunucusuna ulaşılamadı', detail: 'Kurulu sürüm güvenle kullanılabilir.', bar: '0%', animated: false, actions: 'flex' },
  },
  {
    name: 'a status after an error hides the buttons',
    events: [['updater-error', 'x'], ['updater-status', 'checking']],
    expect: { status: 'Güncellemeler denetleniyor…', detail: 'Kovanta hazırlanıyor', bar: '0%', animated: true, actions: 'none' },
  },
];

for (const row of sequences) {
  test(`events: ${row.name}`, async () => {
    for (const [name, payload] of row.events) await emit(name, payload);
    assert.deepEqual(await view(), row.expect);
    assert.deepEqual(page.errors, []);
  });
}

test('retry hides the buttons, animates, and invokes retry_update again', async () => {
  await emit('updater-error', 'x');
  await page.click('#retry');
  assert.deepEqual(await view(), {
    status: 'Güncellemeler yeniden denetleniyor…', detail: 'Lütfen bekle', bar: '0%', animated: true, actions: 'none',
  });
  assert.deepEqual((await calls()).filter((c) => c.startsWith('invoke')), ['invoke retry_update {}', 'invoke retry_update {}']);
});

test('continue invokes startup_continue and changes nothing on the page', async () => {
  await emit('updater-error', 'x');
  const shown = await view();
  await page.click('#continue');
  assert.deepEqual(await view(), shown);
  assert.deepEqual((await calls()).filter((c) => c.startsWith('invoke')), ['invoke retry_update {}', 'invoke startup_continue {}']);
});

test('rejected invokes are ignored', async () => {
  for (const command of ['retry_update', 'startup_continue']) page.host.script(command, { reject: 'Command failed' });
  await emit('updater-error', 'x');
  await page.click('#retry');
  await emit('updater-error', 'x');
  await page.click('#continue');
  await page.settle();
  assert.equal((await view()).status, 'Güncelleme sunucusuna ulaşılamadı');
  assert.deepEqual(page.errors, []);
});
