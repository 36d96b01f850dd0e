'use strict';
// Home: the navigation, the friends view with its tabs and search, friend requests.

const { test, before, after, beforeEach } = require('node:test');
const assert = require('node:assert/strict');
const { startHarness, DEMO } = require('./support/page-harness');

let harness;
before(async () => { harness = await startHarness(); });
after(async () => { await harness.close(); });
beforeEach(async () => { await harness.service.reset(); });

const FRIENDS = [
  { username: 'ılgın', status: 'IDLE' },
  { username: 'emir', status: 'ONLINE' },
  { username: 'deniz', status: 'DND' },
  { username: 'irmak', status: 'OFFLINE' },
  { username: 'selin', status: 'ONLINE' },
];
const PENDING = [
  { id: 'p 1', direction: 'incoming', user: { username: 'kaan', status: 'ONLINE' } },
  { id: 'p2', direction: 'outgoing', user: { username: 'ece', status: 'IDLE' } },
  { id: 'p3', direction: 'sent', user: { username: 'oya' } },
];

function world(friends = FRIENDS, pendingFriends = PENDING) {
  return { user: { username: 'demo', status: 'ONLINE', locale: 'tr' }, servers: [{ id: 's', name: 'S', channels: [] }], friends, pendingFriends };
}

const openWith = (bootstrap) => harness.open({ script: [['desktop_restore', { resolve: bootstrap }]], waitFor: 'app' });

const rows = (page) => page.evaluate(() => [...document.querySelectorAll('#friend-list > *')].map((r) => {
  if (!r.classList.contains('friend')) return `empty: ${r.querySelector('h2').textContent} / ${r.querySelector('p').textContent}`;
  const extra = [...r.querySelectorAll('button, .friend-state')].map((b) => b.title || b.textContent).join(',');
  return `${r.classList.contains('hidden') ? '(hidden) ' : ''}${r.querySelector('.avatar').textContent} ${r.querySelector('b').textContent} | ${r.querySelector('small').textContent} | ${extra}`;
}));

const tab = (page, filter) => page.click(`.friends .tabs [data-filter="${filter}"]`);

test('Home: navigation, heading, tabs, count and the friends in the member column', async () => {
  const page = await openWith(world());
  const shown = await page.evaluate(() => ({
    space: document.getElementById('space-title').textContent,
    title: document.getElementById('channel-title').textContent,
    nav: [...document.querySelectorAll('#nav-content > *')].map((e) => `${e.tagName}.${e.className}#${e.id}:${e.textContent}`),
    tabs: [...document.querySelectorAll('.friends .tabs > *')].map((e) => `${e.tagName}.${e.className}:${e.dataset.filter || e.id}:${e.textContent}`),
    search: document.getElementById('friend-search').placeholder,
    count: document.getElementById('friend-count').textContent,
    members: [...document.querySelectorAll('#member-list .member b')].map((b) => b.textContent),
    heading: document.querySelector('#members h4').textContent,
  }));
  assert.deepEqual(shown, {
    space: 'Arkadaşlar',
    title: 'Arkadaşlar',
    nav: ['BUTTON.channel active#:Arkadaşlar', 'BUTTON.channel#message-requests:Mesaj İstekleri', 'DIV.category#:DİREKT MESAJLAR+'],
    tabs: ['B.::Arkadaşlar', 'BUTTON.active:all:Tümü', 'BUTTON.:online:Çevrimiçi', 'BUTTON.:pending:Bekleyen', 'BUTTON.add-friend:add-friend:Arkadaş Ekle'],
    search: 'Arkadaşlarda ara',
    count: '5 ARKADAŞ',
    members: ['emir', 'selin', 'ılgın', 'deniz', 'irmak'],
    heading: 'ÜYELER',
  });
  assert.deepEqual(await rows(page), [
    'I ılgın | Boşta | Mesaj', 'E emir | Çevrimiçi | Mesaj', 'D deniz | Rahatsız etmeyin | Mesaj',
    'I irmak | Çevrimdışı | Mesaj', 'S selin | Çevrimiçi | Mesaj',
  ]);
});

test('tabs: online keeps ONLINE only, pending lists requests; the count stays', async () => {
  const page = await openWith(world());
  await tab(page, 'online');
  assert.deepEqual(await rows(page), ['E emir | Çevrimiçi | Mesaj', 'S selin | Çevrimiçi | Mesaj']);
  assert.deepEqual(await page.evaluate(() => [...document.querySelectorAll('.friends .tabs .active')].map((b) => b.dataset.filter)), ['online']);
  await tab(page, 'pending');
  assert.deepEqual(await rows(page), [
    'K kaan | Gelen arkadaşlık isteği | Kabul et,Reddet',
    'E ece | İstek gönderildi | Gönderildi',
    'O oya | İstek gönderildi | Gönderildi',
  ]);
  assert.equal(await page.text('#friend-count'), '5 ARKADAŞ');
  await page.click('#message-requests');
  assert.deepEqual(await page.evaluate(() => [
    [...document.querySelectorAll('.friends .tabs .active')].map((b) => b.dataset.filter),
    [...document.querySelectorAll('#nav-content .active')].map((b) => b.textContent),
  ]), [['pending'], ['Arkadaşlar']]);
});

test('empty lists show their blocks', async () => {
  const page = await openWith(world([{ username: 'yalnız', status: 'IDLE' }], []));
  await tab(page, 'online');
  assert.deepEqual(await rows(page), ['empty: Çevrimiçi arkadaş yok / Arkadaş eklediğinde burada görünecek.']);
  await tab(page, 'pending');
  assert.deepEqual(await rows(page), ['empty: Bekleyen istek yok / Yeni istekler burada görünür.']);
  const none = await openWith({ user: { username: 'demo' }, servers: [] });
  assert.deepEqual(await rows(none), ['empty: Henüz burada kimse yok / Arkadaş eklediğinde burada görünecek.']);
  assert.equal(await none.text('#friend-count'), '0 ARKADAŞ');
  assert.equal(await none.text('#member-list'), 'Burada henüz kimse yok.');
  assert.equal(await none.evaluate(() => document.querySelector('.empty.compact .empty-illustration svg') !== null), true);
});

test('friends search: Turkish rules, status words, rebuilt lists unfiltered, and the home button resets', async () => {
  const page = await openWith(world());
  const search = async (value) => {
    await page.evaluate((v) => {
      const field = document.getElementById('friend-search');
      field.value = v;
      field.dispatchEvent(new Event('input'));
    }, value);
    return (await rows(page)).filter((r) => !r.startsWith('(hidden)')).map((r) => r.split(' | ')[0].split(' ')[1]);
  };
  assert.deepEqual(await search('ÇEVRİMİÇİ'), ['emir', 'selin']);
  assert.deepEqual(await search('I'), ['ılgın', 'deniz', 'irmak'], 'a capital I matches ı (Rahatsız, Çevrimdışı), never a dotted i alone');
  assert.deepEqual(await search('İR'), ['emir', 'irmak']);
  assert.deepEqual(await search('zzz'), []);
  assert.deepEqual(await search(''), ['ılgın', 'emir', 'deniz', 'irmak', 'selin']);
  await search('emir');
  await tab(page, 'online');
  assert.deepEqual((await rows(page)).filter((r) => r.startsWith('(hidden)')), [], 'a tab change shows every row');
  assert.equal(await page.evaluate(() => document.getElementById('friend-search').value), 'emir');
  await page.click('.servers .home');
  assert.deepEqual(await page.evaluate(() => [document.getElementById('friend-search').value,
    document.querySelector('.friends .tabs .active').dataset.filter]), ['', 'all']);
});

test('answering requests: accept and decline reach the service and show the pending tab again', async () => {
  const page = await harness.open({ signIn: DEMO, waitFor: 'app' });
  await tab(page, 'pending');
  const before = await page.evaluate(() => state.data.pendingFriends.length);
  const incoming = await page.evaluate(() => state.data.pendingFriends.find((p) => p.direction === 'incoming'));
  const friendsBefore = await page.evaluate(() => state.data.friends.length);
  page.host.clear();
  await page.click('#friend-list .friend-action[title="Kabul et"]');
  await page.waitForFunction(() => document.getElementById('toast').textContent === 'Arkadaşlık isteği kabul edildi.');
  assert.deepEqual(page.host.calls.map((c) => c.args), [{ method: 'PATCH', path: `/api/desktop/friends/${encodeURIComponent(incoming.id)}`, body: { action: 'accept' } }]);
  assert.deepEqual(await page.evaluate(() => document.querySelector('.friends .tabs .active').dataset.filter), 'pending');
  assert.equal(await page.evaluate(() => state.data.pendingFriends.length), before - 1);
  assert.equal(await page.text('#friend-count'), `${friendsBefore + 1} ARKADAŞ`);
  // A request made at the service meanwhile shows with the next reply, not on the home button:
  // Home is drawn from the record the page holds.
  await harness.service.call('POST', '/__control/users', { username: 'kerem' });
  const another = await harness.service.call('POST', '/__control/friend-requests', { from: 'kerem', to: 'demo' });
  page.host.clear();
  await page.click('.servers .home');
  assert.deepEqual(page.host.calls, []);
  await tab(page, 'pending');
  assert.equal((await rows(page)).some((r) => r.includes(' kerem |')), false);
  // The next reply brings it, and a decline of it reaches the service.
  await page.reload();
  await page.waitForSelector('#app:not(.hidden)');
  await tab(page, 'pending');
  assert.ok((await rows(page)).some((r) => r.startsWith('K kerem | Gelen arkadaşlık isteği')));
  page.host.clear();
  await page.evaluate(() => [...document.querySelectorAll('#friend-list .friend')]
    .find((r) => r.querySelector('b').textContent === 'kerem').querySelector('[title="Reddet"]').click());
  await page.waitForFunction(() => document.getElementById('toast').textContent === 'Arkadaşlık isteği reddedildi.');
  assert.deepEqual(page.host.calls.map((c) => c.args), [{ method: 'PATCH', path: `/api/desktop/friends/${encodeURIComponent(another.id)}`, body: { action: 'decline' } }]);
  assert.equal((await rows(page)).some((r) => r.includes(' kerem |')), false);
});

test('answering requests: ids are percent-encoded, decline toasts, a failure keeps everything', async () => {
  const page = await openWith(world());
  await tab(page, 'pending');
  page.host.script('desktop_api', { resolve: world(FRIENDS, PENDING.slice(1)) });
  await page.click('#friend-list .friend-action[title="Reddet"]');
  await page.waitForFunction(() => document.getElementById('toast').textContent === 'Arkadaşlık isteği reddedildi.');
  assert.deepEqual(page.host.calls.find((c) => c.command === 'desktop_api').args,
    { method: 'PATCH', path: '/api/desktop/friends/p%201', body: { action: 'decline' } });
  assert.equal((await rows(page)).length, 2);

  const failing = await openWith(world());
  await tab(failing, 'pending');
  failing.host.script('desktop_api', { reject: 'İstek bulunamadı.' });
  await failing.click('#friend-list .friend-action[title="Kabul et"]');
  await failing.waitForFunction(() => document.getElementById('toast').dataset.type === 'error');
  assert.equal(await failing.text('#toast'), 'İstek bulunamadı.');
  assert.equal((await rows(failing)).length, 3);
  assert.equal(await failing.evaluate(() => state.data.pendingFriends.length), 3);
  failing.host.script('desktop_api', { resolve: world(FRIENDS, []) });
  await failing.click('#friend-list .friend-action[title="Kabul et"]');
  await failing.waitForFunction(() => document.getElementById('toast').textContent === 'Arkadaşlık isteği kabul edildi.');
});

test('add friend: the dialog, the identity as typed, the all tab afterwards; a failure stays in the dialog', async () => {
  const page = await harness.open({ signIn: DEMO, waitFor: 'app' });
  await tab(page, 'pending');
  await page.click('#add-friend');
  await page.waitForSelector('#modal[open]');
  const dialog = await page.evaluate(() => ({
    title: document.getElementById('modal-title').textContent,
    copy: document.getElementById('modal-copy').textContent,
    field: [...document.querySelectorAll('#modal-fields label')].map((l) => {
      const i = l.querySelector('input');
      return [l.firstChild.textContent, i.name, i.required, i.maxLength, /@/.test(i.placeholder)];
    }),
    submit: document.querySelector('#modal-submit span').textContent,
  }));
  assert.deepEqual(dialog, {
    title: 'Arkadaş ekle', copy: 'Kullanıcı adı veya e-posta adresiyle arkadaşlık isteği gönder.',
    field: [['KULLANICI ADI VEYA E-POSTA', 'identity', true, 300, true]], submit: 'İstek gönder',
  });
  await page.waitForFunction(() => document.activeElement && document.activeElement.name === 'identity');
  await page.keyboard.type('kimse-yok');
  await page.click('#modal-submit');
  await page.waitForFunction(() => document.getElementById('modal-error').textContent !== '');
  assert.equal(await page.text('#modal-error'), 'Kullanıcı bulunamadı.');
  assert.equal(await page.evaluate(() => document.querySelector('[name=identity]').value), 'kimse-yok');
  const users = await harness.service.call('POST', '/__control/users', { username: 'yeni kişi' });
  assert.ok(users.user);
  await page.evaluate(() => { document.querySelector('[name=identity]').value = 'yeni kişi'; });
  page.host.clear();
  await page.click('#modal-submit');
  await page.waitForSelector('#modal:not([open])');
  assert.deepEqual(page.host.calls[0].args, { method: 'POST', path: '/api/desktop/friends', body: { identity: 'yeni kişi' } });
  assert.equal(await page.text('#toast'), 'Arkadaşlık isteği gönderildi.');
  assert.equal(await page.evaluate(() => document.querySelector('.friends .tabs .active').dataset.filter), 'all');
  await tab(page, 'pending');
  assert.ok((await rows(page)).some((r) => r.includes('yeni kişi | İstek gönderildi')));
});
