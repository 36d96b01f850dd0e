'use strict';
// Servers, channels, messages and friends in the real program, by clicks and keys: a new
// server and text channel, sending with Enter, another user's message arriving by polling, Home
// ending the polling, answering a friend request and joining by invite code.

const test = require('node:test');
const assert = require('node:assert/strict');
const h = require('./harness');

let service;
let app;
let page;

test.before(async () => {
  ({ service, app, page } = await h.startClient({
    signedIn: true,
    // Another user's friend request, there before the sign-in: the page learns of requests from
    // the Bootstrap it receives.
    prepare: (stand) => stand.friendRequest('ırmak', 'demo'),
  }));
});
test.after(() => h.stopClient({ service, app }));

const modalOpen = () => h.dialogOpen(page);
const modalClosed = () => page.waitForFunction(() => !document.getElementById('modal').open);
const railTitles = () => page.$$eval('#server-list .server', (els) => els.map((el) => el.title));
// A message's text with its line breaks (br elements) as line feeds.
const messageTexts = () => page.$$eval('#message-list .message p', (els) => els.map((el) => [...el.childNodes]
  .map((n) => (n.nodeName === 'BR' ? '\n' : n.textContent)).join('')));

test('create a server and a text channel, chat in it', async () => {
  await h.click(page, '.servers .server.add');
  await modalOpen();
  await h.typeInto(page, '#modal-fields [name=name]', 'Deneme Sunucusu');
  await page.keyboard.press('Enter');
  await h.waitForText(page, '#toast', 'Sunucun oluşturuldu.');
  await modalClosed();
  assert.deepEqual(await railTitles(), ['Kovanta Topluluğu', 'Oyun Gecesi', 'Deneme Sunucusu']);
  assert.equal(await h.textOf(page, '#channel-title'), 'Arkadaşlar', 'back on Home');

  await h.click(page, '#server-list .server[title="Deneme Sunucusu"]');
  await h.waitForText(page, '#content-body .server-welcome h1', 'Deneme Sunucusu');
  assert.equal(await h.textOf(page, '#space-title'), 'Deneme Sunucusu');

  // The "+" of the first category (text channels).
  await h.click(page, '#nav-content .category button');
  await modalOpen();
  assert.equal(await h.textOf(page, '#modal-title'), 'Kanal oluştur');
  await h.typeInto(page, '#modal-fields [name=name]', 'plan');
  await h.click(page, '#modal-submit');
  await h.waitForText(page, '#toast', 'Kanal oluşturuldu.');
  await h.waitForText(page, '#nav-content', 'plan');
  const created = (await service.log({ match: '/api/desktop/servers/' })).at(-1);
  assert.deepEqual(JSON.parse(created.body), { name: 'plan', type: 'TEXT' });

  await h.clickText(page, '#nav-content .channel', 'plan');
  await page.waitForSelector('#composer textarea');
  assert.equal(await h.textOf(page, '#channel-title'), 'plan');
  await page.waitForFunction(() => !document.querySelector('#message-list .skeleton-message'));

  // Shift+Enter keeps a line break; Enter sends.
  await h.click(page, '#composer textarea');
  await page.keyboard.type('birinci satır');
  await page.keyboard.down('Shift');
  await page.keyboard.press('Enter');
  await page.keyboard.up('Shift');
  await page.keyboard.type('ikinci satır');
  assert.equal(await page.$eval('#composer textarea', (el) => el.value), 'birinci satır\nikinci satır');
  await page.keyboard.press('Enter');
  await page.waitForFunction(() => document.querySelectorAll('#message-list .message').length === 1);
  assert.deepEqual(await messageTexts(), ['birinci satır\nikinci satır']);
  assert.equal(await page.$eval('#composer textarea', (el) => el.value), '');
  const sent = (await service.log({ method: 'POST', match: '/api/desktop/channels/' })).at(-1);
  assert.deepEqual(JSON.parse(sent.body), { content: 'birinci satır\nikinci satır' });

  // A blank text is not sent.
  const posts = (await service.log({ method: 'POST', match: '/api/desktop/channels/' })).length;
  await page.keyboard.type('   ');
  await page.keyboard.press('Enter');
  await h.sleep(500);
  assert.equal((await service.log({ method: 'POST', match: '/api/desktop/channels/' })).length, posts);
  assert.equal(await page.$eval('#composer textarea', (el) => el.value), '   ');
});

test('another user\'s message arrives by polling; Home ends the polling', async () => {
  await h.click(page, '#server-list .server[title="Kovanta Topluluğu"]');
  await h.clickText(page, '#nav-content .channel', 'genel');
  await page.waitForFunction(() => document.querySelectorAll('#message-list .message').length > 0);
  const before = (await messageTexts()).length;

  await service.postMessage('ch-genel', 'ayşe', 'Yoklamadan gelen mesaj');
  await page.waitForFunction((n) => document.querySelectorAll('#message-list .message').length === n + 1,
    { timeout: 12000 }, before);
  assert.equal((await messageTexts()).at(-1), 'Yoklamadan gelen mesaj');
  assert.ok((await h.textOf(page, '#message-list .message:last-child b')).includes('ayşe'));

  await h.click(page, '.servers .server.home');
  await h.waitForText(page, '#channel-title', 'Arkadaşlar');
  const polls = () => service.log({ method: 'GET', match: '/api/desktop/channels/ch-genel/messages' });
  // A poll already under way may still land; after that nothing more comes.
  await h.sleep(1000);
  const settled = (await polls()).length;
  await h.sleep(11000);
  assert.equal((await polls()).length, settled, 'no message requests after Home');
});

test('accept a friend request from the pending tab', async () => {
  await h.click(page, '.servers .server.home');
  await h.click(page, '#content-body .tabs [data-filter=pending]');
  await h.waitForText(page, '#friend-list', 'ırmak');
  const rows = await page.$$eval('#friend-list .friend', (els) => els.map((el) => el.innerText));
  assert.ok(rows.some((t) => t.includes('zeynep') && t.includes('Gelen arkadaşlık isteği')));
  assert.ok(rows.some((t) => t.includes('can') && t.includes('İstek gönderildi')));

  const row = await page.waitForFunction(() => [...document.querySelectorAll('#friend-list .friend')]
    .find((el) => el.textContent.includes('ırmak')));
  const accept = await row.asElement().$('button[title="Kabul et"]');
  await accept.click();
  await h.waitForText(page, '#toast', 'Arkadaşlık isteği kabul edildi.');
  await page.waitForFunction(() => !document.getElementById('friend-list').textContent.includes('ırmak'));
  assert.equal(await page.$eval('#content-body .tabs .active', (el) => el.dataset.filter), 'pending');
  assert.ok((await h.textOf(page, '#friend-count')).startsWith('5 '));
  const answer = (await service.log({ method: 'PATCH', match: '/api/desktop/friends/' })).at(-1);
  assert.deepEqual(JSON.parse(answer.body), { action: 'accept' });
  assert.ok((await h.textOf(page, '#member-list')).includes('ırmak'), 'the new friend in the member column');
});

test('join a server by invite code; a wrong code shows the service\'s text', async () => {
  await h.click(page, '.servers .server.add');
  await modalOpen();
  await h.click(page, '#modal-fields [name=invite]');
  await page.keyboard.type('YANLIŞKOD');
  await page.keyboard.press('Enter');
  await h.waitForText(page, '#modal-error', 'Davet kodu geçersiz.');

  await h.typeInto(page, '#modal-fields [name=invite]', 'KITAP');
  await h.click(page, '#modal-submit');
  await h.waitForText(page, '#toast', 'Sunucuya katıldın.');
  await modalClosed();
  assert.ok((await railTitles()).includes('Kitap Kulübü'));
  const join = (await service.log({ match: '/api/desktop/servers/join' })).at(-1);
  assert.deepEqual(JSON.parse(join.body), { invite: 'KITAP' });
});

test('while a send is held back, Enter and two presses of the send button send it once', async () => {
  await h.click(page, '#server-list .server[title="Kovanta Topluluğu"]');
  await h.clickText(page, '#nav-content .channel', 'genel');
  await page.waitForFunction(() => document.querySelectorAll('#message-list .message').length > 0);
  const path = '/api/desktop/channels/ch-genel/messages';
  const posts = async () => (await service.log({ method: 'POST', match: path })).length;
  const before = await posts();
  await service.next({ method: 'POST', match: path, delayMs: 5000 });

  await h.click(page, '#composer textarea');
  await page.keyboard.type('bir kez gider');
  await page.keyboard.press('Enter');
  await h.waitFor('the send at the service', async () => (await posts()) === before + 1);
  await page.keyboard.press('Enter');
  await h.click(page, '#composer .send');
  await h.click(page, '#composer .send');
  assert.equal(await page.$eval('#composer textarea', (el) => el.disabled), true, 'the reply is still held back');

  // A poll may show the stored message first; the send is over when the field is back.
  await page.waitForFunction(() => !document.querySelector('#composer textarea').disabled, { timeout: 15000 });
  assert.equal(await page.$eval('#composer textarea', (el) => el.value), '');
  assert.equal((await messageTexts()).at(-1), 'bir kez gider');
  assert.equal(await posts(), before + 1);
});

test('a dialog reply that comes after another dialog opened leaves that dialog open', async () => {
  await h.click(page, '.servers .server.home');
  await h.click(page, '.servers .server.add');
  await modalOpen();
  await h.typeInto(page, '#modal-fields [name=name]', 'Geç Gelen Sunucu');
  await service.next({ method: 'POST', match: '/api/desktop/servers', delayMs: 4000 });
  const creations = async () => (await service.log({ method: 'POST', match: '/api/desktop/servers' })).length;
  const before = await creations();
  await page.keyboard.press('Enter');
  await h.waitFor('the creation at the service', async () => (await creations()) === before + 1);
  await page.keyboard.press('Escape');
  await modalClosed();
  await h.click(page, '#settings');
  await modalOpen();

  // The late reply still counts: the server is in the rail.
  await page.waitForSelector('#server-list .server[title="Geç Gelen Sunucu"]', { timeout: 15000 });
  const seen = await page.evaluate(() => ({
    open: document.getElementById('modal').open,
    title: document.getElementById('modal-title').textContent,
    error: document.getElementById('modal-error').textContent,
    submit: document.getElementById('modal-submit').disabled,
  }));
  assert.deepEqual(seen, { open: true, title: 'Kullanıcı ayarları', error: '', submit: false });
  await page.keyboard.press('Escape');
  await modalClosed();
});
