'use strict';
// Replies that come late, twice or in a shape the page cannot use: a send on its way, a dialog
// answered after another one opened, records with missing entries or wrong types, statuses that
// look like the page's own classes, ids that are dot segments. Also the rail's selection pill at
// every width.

const { test, before, after, beforeEach } = require('node:test');
const assert = require('node:assert/strict');
const { startHarness } = require('./support/page-harness');

const UNUSABLE = 'Kovanta API beklenmeyen bir yanıt verdi.';

let harness;
before(async () => { harness = await startHarness(); });
after(async () => { await harness.close(); });
beforeEach(async () => { await harness.service.reset(); });

const USER = { username: 'demo', status: 'ONLINE', locale: 'tr' };

function world(extra = {}) {
  return {
    user: USER,
    servers: [{
      id: 's', name: 'Sunucu', inviteCode: 'DAVET',
      channels: [{ id: 'c1', name: 'genel', type: 'TEXT' }],
      members: [{ profile: { username: 'ayşe', status: 'ONLINE' } }],
    }],
    friends: [{ username: 'can', status: 'IDLE' }],
    pendingFriends: [{ id: 'p1', direction: 'incoming', user: { username: 'elif', status: 'ONLINE' } }],
    ...extra,
  };
}

const openWith = (bootstrap, options = {}) =>
  harness.open({ script: [['desktop_restore', { resolve: bootstrap }]], waitFor: 'app', ...options });

const apiCalls = (page, method) => page.host.calls
  .filter((call) => call.command === 'desktop_api' && (!method || call.args.method === method));

function message(content) {
  return { content, createdAt: '2024-12-04T09:05:00Z', member: { profile: { username: 'demo' } } };
}

async function openChat(page, messages = []) {
  page.host.script('desktop_api', { match: (a) => a.method === 'GET', resolve: { messages } });
  await page.click('#server-list .server');
  await page.click('#nav-content .channel');
  await page.waitForFunction(() => !document.querySelector('#message-list .skeleton-message'));
}

const dialog = (page) => page.evaluate(() => ({
  open: document.getElementById('modal').open,
  title: document.getElementById('modal-title').textContent,
  error: document.getElementById('modal-error').textContent,
  submitDisabled: document.getElementById('modal-submit').disabled,
  callback: typeof state.modalSubmit,
}));

// The dialogs whose reply is a Bootstrap: how to open each and fill it.
const DIALOGS = [
  { name: 'profile save', method: 'PATCH', open: async (page) => { await page.click('#settings'); } },
  {
    name: 'create server', method: 'POST',
    open: async (page) => { await page.click('.servers .add'); await page.type('#modal [name=name]', 'Yeni'); },
  },
  {
    name: 'join', method: 'POST',
    open: async (page) => { await page.click('.servers .add'); await page.type('#modal [name=invite]', 'KOD'); },
  },
  {
    name: 'create channel', method: 'POST',
    open: async (page) => {
      await page.click('#server-list .server');
      await page.click('#nav-content .category button');
      await page.type('#modal [name=name]', 'plan');
    },
  },
  {
    name: 'add friend', method: 'POST',
    open: async (page) => {
      await page.click('.servers .home');
      await page.click('#add-friend');
      await page.type('#modal [name=identity]', 'zeynep');
    },
  },
];

test('a send on its way: Enter again and two presses of the send button send nothing more', async () => {
  const page = await openWith(world());
  await page.useFakeTimers();
  await openChat(page);
  const gate = page.host.script('desktop_api', { match: (a) => a.method === 'POST', hold: true, resolve: { message: message('bir kez') } });
  await page.type('#composer textarea', 'bir kez');
  await page.keyboard.press('Enter');
  await gate.arrived;
  await page.focus('#composer textarea');
  await page.keyboard.press('Enter');
  await page.click('#composer .send');
  await page.click('#composer .send');
  assert.deepEqual(await page.evaluate(() => [window.__KOVANTA_TEST__.inFlight().length,
    document.querySelector('#composer textarea').disabled]), [1, true], 'only the first send is on its way');
  gate.release();
  await page.waitForSelector('#message-list .message');
  await page.settle();
  assert.equal(apiCalls(page, 'POST').length, 1);
  assert.deepEqual(await page.evaluate(() => [document.querySelectorAll('#message-list .message').length,
    document.querySelector('#composer textarea').value, document.querySelector('#composer textarea').disabled]), [1, '', false]);
  // Once it is back, the next text goes out as usual.
  page.host.script('desktop_api', { match: (a) => a.method === 'POST', resolve: { message: message('ikinci') } });
  await page.type('#composer textarea', 'ikinci');
  await page.keyboard.press('Enter');
  await page.waitForFunction(() => document.querySelectorAll('#message-list .message').length === 2);
  assert.equal(apiCalls(page, 'POST').length, 2);
});

test('a late dialog reply is applied but leaves the newer dialog alone', async () => {
  const rows = [
    {
      name: 'a late success while the profile dialog is open',
      reply: { resolve: world({ servers: [...world().servers, { id: 's2', name: 'Geç Gelen', channels: [] }] }) },
      newer: async (page) => { await page.click('#settings'); },
      wantNewer: { open: true, title: 'Kullanıcı ayarları', error: '', submitDisabled: false, callback: 'function' },
      check: async (page) => {
        await page.waitForFunction(() => document.querySelector('#server-list .server[title="Geç Gelen"]'));
        assert.deepEqual(await page.evaluate(() => state.data.servers.map((s) => s.id)), ['s', 's2']);
        assert.equal(await page.text('#toast'), 'Sunucun oluşturuldu.');
      },
    },
    {
      name: 'a late failure while the newer dialog waits for its own reply',
      reply: { reject: 'Sunucu oluşturulamadı.' },
      newer: async (page) => {
        await page.click('#settings');
        page.host.script('desktop_api', { match: (a) => a.method === 'PATCH', hold: true });
        await page.click('#modal-submit');
      },
      wantNewer: { open: true, title: 'Kullanıcı ayarları', error: '', submitDisabled: true, callback: 'function' },
    },
  ];
  for (const row of rows) {
    const page = await openWith(world());
    const late = page.host.script('desktop_api', { match: (a) => a.path === '/api/desktop/servers', hold: true, ...row.reply });
    await page.click('.servers .add');
    await page.type('#modal [name=name]', 'Geç Gelen');
    await page.click('#modal-submit');
    await late.arrived;
    await page.keyboard.press('Escape');
    await page.waitForFunction(() => !document.getElementById('modal').open);
    await row.newer(page);
    const waiting = await page.evaluate(() => window.__KOVANTA_TEST__.inFlight().length);
    late.release();
    await page.waitForFunction((n) => window.__KOVANTA_TEST__.inFlight().length < n, {}, waiting);
    await page.evaluate(() => window.__KOVANTA_TEST__.tick());
    if (row.check) await row.check(page);
    assert.deepEqual(await dialog(page), row.wantNewer, row.name);
    await page.close();
  }
});

test('a late reply to the same dialog opened again leaves the new opening alone', async () => {
  const page = await openWith(world());
  const late = page.host.script('desktop_api', { match: (a) => a.path === '/api/desktop/servers', hold: true, reject: 'Geç hata.' });
  await page.click('.servers .add');
  await page.type('#modal [name=name]', 'Bir');
  await page.click('#modal-submit');
  await late.arrived;
  await page.click('#modal-cancel');
  await page.click('.servers .add');
  assert.equal((await dialog(page)).submitDisabled, false, 'a new opening starts enabled');
  late.release();
  await page.settle();
  assert.deepEqual(await dialog(page), { open: true, title: 'Bir topluluğa katıl', error: '', submitDisabled: false, callback: 'function' });
  // The new opening's own reply closes it.
  page.host.script('desktop_api', { resolve: world({ servers: [{ id: 's2', name: 'İki', channels: [] }] }) });
  await page.type('#modal [name=name]', 'İki');
  await page.click('#modal-submit');
  await page.waitForFunction(() => !document.getElementById('modal').open);
  assert.ok(await page.evaluate(() => state.data.servers.some((s) => s && s.name === 'İki')));
});

test('a dialog reply that cannot be drawn keeps the dialog open with the error and the data as it was', async () => {
  const BAD = [
    ['no user', { servers: [] }],
    ['servers a text', { user: USER, servers: 'metin' }],
    ['null', null],
    ['a list', [USER]],
  ];
  const page = await openWith(world());
  const before = await page.evaluate(() => JSON.stringify(state.data));
  for (const row of DIALOGS) {
    for (const [shape, reply] of BAD) {
      const where = `${row.name}, ${shape}`;
      await row.open(page);
      await page.waitForSelector('#modal[open]');
      page.host.script('desktop_api', { match: (a) => a.method === row.method, resolve: reply });
      await page.click('#modal-submit');
      await page.waitForFunction(() => document.getElementById('modal-error').textContent !== '');
      const shown = await dialog(page);
      assert.deepEqual([shown.open, shown.error, shown.submitDisabled], [true, UNUSABLE, false], where);
      assert.equal(await page.evaluate(() => JSON.stringify(state.data)), before, where);
      assert.deepEqual(await page.evaluate(() => [...document.querySelectorAll('#server-list .server')].map((b) => b.title)), ['Sunucu'], where);
      assert.deepEqual(page.errors, [], where);
      await page.click('#modal-cancel');
    }
  }
});

test('null entries in servers, members, friends, requests and messages are skipped', async () => {
  const good = world();
  const bootstrap = {
    ...good,
    servers: [null, { ...good.servers[0], members: [null, ...good.servers[0].members, null] }],
    friends: [null, ...good.friends],
    pendingFriends: [...good.pendingFriends, null],
  };
  const page = await openWith(bootstrap);
  const home = await page.evaluate(() => ({
    rail: [...document.querySelectorAll('#server-list .server')].map((b) => b.title),
    count: document.getElementById('friend-count').textContent,
    friends: [...document.querySelectorAll('#friend-list .friend b')].map((b) => b.textContent),
    members: [...document.querySelectorAll('#member-list .member b')].map((b) => b.textContent),
  }));
  assert.deepEqual(home, { rail: ['Sunucu'], count: '1 ARKADAŞ', friends: ['can'], members: ['can'] });
  await page.click('.friends .tabs [data-filter="pending"]');
  assert.deepEqual(await page.evaluate(() => [...document.querySelectorAll('#friend-list .friend b')].map((b) => b.textContent)), ['elif']);
  await page.click('#server-list .server');
  assert.deepEqual(await page.evaluate(() => [...document.querySelectorAll('#member-list .member b')].map((b) => b.textContent)), ['ayşe']);
  page.host.script('desktop_api', { match: (a) => a.method === 'GET', resolve: { messages: [null, message('tek'), null] } });
  await page.click('#nav-content .channel');
  await page.waitForSelector('#message-list .message');
  assert.deepEqual(await page.evaluate(() => [[...document.querySelectorAll('#message-list > *')].map((m) => m.textContent.includes('tek')),
    state.messages.length, document.getElementById('toast').classList.contains('hidden')]), [[true], 1, true]);
  assert.deepEqual(page.errors, []);
});

test('a status that reads like one of the page\'s classes never becomes one', async () => {
  const statuses = ['HIDDEN', 'ACTIVE', 'SEARCH-HIDDEN', 'BUSY', 'OFF', 'hidden', 'ONLINE', 'idle', 'OFFLINE'];
  const page = await openWith(world({
    servers: [{ id: 's', name: 'Sunucu', channels: [], members: statuses.map((status, i) => ({ profile: { username: `u${i}`, status } })) }],
  }));
  await page.click('#server-list .server');
  const rows = await page.evaluate(() => [...document.querySelectorAll('#member-list .member')].map((m) => {
    const dot = m.querySelector('.presence');
    return [m.querySelector('b').textContent, dot.className, dot.getClientRects().length > 0, m.getClientRects().length > 0];
  }));
  assert.deepEqual(rows, [
    ['u6', 'presence online', true, true],
    ['u0', 'presence', true, true],
    ['u1', 'presence', true, true],
    ['u2', 'presence', true, true],
    ['u3', 'presence', true, true],
    ['u4', 'presence', true, true],
    ['u5', 'presence', true, true],
    ['u7', 'presence idle', true, true],
    ['u8', 'presence offline', true, true],
  ]);
});

test('replies of the wrong shape show a plain text where the action shows its errors', async () => {
  // At start: the loading view with the retry button.
  const restoring = await harness.open({ script: [['desktop_restore', { resolve: { user: USER, servers: 'metin' } }]], waitFor: 'loading' });
  await restoring.waitForSelector('#restore-retry:not(.hidden)');
  assert.equal(await restoring.text('#loading-message'), UNUSABLE);

  // At sign-in: under the form.
  for (const reply of [{ token: 't', bootstrap: { servers: [] } }, { token: 't' }, null]) {
    const signing = await harness.open({ waitFor: 'auth' });
    signing.host.script('desktop_login', { resolve: reply });
    await signing.type('#email', 'demo@kovanta.test');
    await signing.type('#password', 'kovanta123');
    await signing.click('#login button[type=submit]');
    await signing.waitForFunction(() => document.getElementById('login-error').textContent !== '');
    assert.equal(await signing.text('#login-error'), UNUSABLE, JSON.stringify(reply));
    await signing.close();
  }

  // In a text channel: the first load and a send, in the error toast; the text stays.
  const page = await openWith(world());
  page.host.script('desktop_api', { match: (a) => a.method === 'GET', resolve: { items: [] } });
  await page.click('#server-list .server');
  await page.click('#nav-content .channel');
  await page.waitForFunction(() => document.getElementById('toast').dataset.type === 'error');
  assert.equal(await page.text('#toast'), UNUSABLE);
  for (const reply of [{}, { message: 'metin' }, null]) {
    page.host.script('desktop_api', { match: (a) => a.method === 'POST', resolve: reply });
    await page.evaluate(() => { document.getElementById('toast').textContent = ''; });
    await page.focus('#composer textarea');
    await page.evaluate(() => { document.querySelector('#composer textarea').value = 'kalır'; });
    await page.keyboard.press('Enter');
    await page.waitForFunction(() => document.getElementById('toast').textContent !== '');
    assert.deepEqual(await page.evaluate(() => [document.getElementById('toast').textContent, document.getElementById('toast').dataset.type,
      document.querySelector('#composer textarea').value, document.querySelectorAll('#message-list .message').length]),
    [UNUSABLE, 'error', 'kalır', 0], JSON.stringify(reply));
  }

  // Answering a friend request: the error toast, the data and the list as they were.
  await page.click('.servers .home');
  await page.click('.friends .tabs [data-filter="pending"]');
  const before = await page.evaluate(() => JSON.stringify(state.data));
  page.host.script('desktop_api', { match: (a) => a.method === 'PATCH', resolve: { friends: 'metin' } });
  await page.click('#friend-list button[title="Kabul et"]');
  await page.waitForFunction((t) => document.getElementById('toast').textContent === t, {}, UNUSABLE);
  assert.equal(await page.evaluate(() => JSON.stringify(state.data)), before);
  assert.equal(await page.text('#friend-list .friend b'), 'elif');
  assert.deepEqual(page.errors, []);
});

test('ids of "." and ".." stay one segment of the endpoint named', async () => {
  // The host resolves dot segments as a URL does; each request must still name its endpoint.
  const resolved = (path) => new URL(path, 'http://host').pathname.split('/').slice(1)
    .map((part, i) => (i === 3 ? 'ID' : part)).join('/');
  for (const id of ['.', '..']) {
    const dotted = world({
      servers: [{ id, name: 'Sunucu', channels: [{ id, name: 'genel', type: 'TEXT' }], members: [] }],
      pendingFriends: [{ id, direction: 'incoming', user: { username: 'elif' } }],
    });
    const page = await openWith(dotted);
    await page.useFakeTimers();
    await page.click('#server-list .server');
    await page.click('#nav-content .channel');
    await page.waitForSelector('#composer');
    await page.settle();
    await page.type('#composer textarea', 'x');
    await page.keyboard.press('Enter');
    await page.settle();
    await page.click('#nav-content .category button');
    await page.type('#modal [name=name]', 'plan');
    await page.click('#modal-submit');
    await page.settle();
    await page.click('#modal-cancel');
    page.host.script('desktop_api', { match: (a) => a.method === 'PATCH', resolve: dotted });
    await page.click('.servers .home');
    await page.click('.friends .tabs [data-filter="pending"]');
    await page.click('#friend-list button[title="Kabul et"]');
    await page.settle();
    const seen = apiCalls(page).map((call) => `${call.args.method} ${resolved(call.args.path)}`);
    assert.deepEqual(seen, [
      'GET api/desktop/channels/ID/messages',
      'POST api/desktop/channels/ID/messages',
      'POST api/desktop/servers/ID/channels',
      'PATCH api/desktop/friends/ID',
    ], `id ${id}`);
    await page.close();
  }
});

test('the rail\'s selection pill sits on the rail\'s left edge at every width', async () => {
  const rows = [
    { width: 1440, hidden: false }, { width: 1440, hidden: true },
    { width: 1100, hidden: false }, { width: 1100, hidden: true },
    { width: 940, hidden: false }, { width: 940, hidden: true },
    { width: 900, hidden: true },
  ];
  for (const row of rows) {
    const page = await openWith(world(), { viewport: { width: row.width, height: 800 } });
    if (row.hidden) await page.click('#toggle-members');
    const seen = await page.evaluate(() => {
      for (const animation of document.getAnimations()) animation.finish();
      const home = document.querySelector('.server.home');
      const left = home.getBoundingClientRect().left + parseFloat(getComputedStyle(home, '::before').left);
      return { rail: document.querySelector('.servers').getBoundingClientRect().left, pill: left };
    });
    assert.equal(seen.pill, seen.rail, `${row.width}${row.hidden ? ', members hidden' : ''}`);
    await page.close();
  }
});
