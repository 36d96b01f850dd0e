'use strict';
// Text channels: the chat view, sending, polling and the checks against late replies.

const { test, before, after, beforeEach } = require('node:test');
const assert = require('node:assert/strict');
const { startHarness, DEMO } = require('./support/page-harness');

let harness;
before(async () => { harness = await startHarness(); });
after(async () => { await harness.close(); });
beforeEach(async () => { await harness.service.reset(); });

const isMessages = (id) => (args) => args.method === 'GET' && args.path === `/api/desktop/channels/${id}/messages`;
const isSend = (id) => (args) => args.method === 'POST' && args.path === `/api/desktop/channels/${id}/messages`;

function channels(count = 2) {
  return Array.from({ length: count }, (_, i) => ({ id: `c${i + 1}`, name: `kanal-${i + 1}`, type: 'TEXT' }));
}

function bootstrap(extraChannels = []) {
  return {
    user: { username: 'demo', status: 'ONLINE', locale: 'tr' },
    servers: [{ id: 's', name: 'Sunucu', channels: [...channels(), ...extraChannels], members: [] }],
    friends: [], pendingFriends: [],
  };
}

async function scripted(extraChannels) {
  const page = await harness.open({ script: [['desktop_restore', { resolve: bootstrap(extraChannels) }]], waitFor: 'app' });
  await page.click('#server-list .server');
  return page;
}

const openChannel = (page, index) => page.evaluate((i) => { openTextChannel(state.server.channels[i]); }, index);
const listed = (page) => page.evaluate(() => [...document.querySelectorAll('#message-list > *')].map((e) =>
  (e.classList.contains('message') ? e.querySelector('p').textContent : e.className)));

function message(content, extra = {}) {
  return { content, createdAt: '2024-12-04T09:05:00Z', member: { profile: { username: 'ayşe' } }, ...extra };
}

test('the chat view: heading, placeholders while loading, then the messages at the bottom', async () => {
  const page = await harness.open({ signIn: DEMO, waitFor: 'app' });
  await page.click('#server-list .server[data-id="srv-1"]');
  const gate = page.host.script('desktop_api', { match: isMessages('ch-genel'), hold: true });
  await page.click('#nav-content .channel');
  await gate.arrived;
  const loading = await page.evaluate(() => ({
    title: document.getElementById('channel-title').textContent,
    icon: document.getElementById('channel-icon').innerHTML.includes('M10 3'),
    chat: document.querySelector('#content-body > section.chat') !== null,
    rows: [...document.querySelectorAll('#message-list > *')].map((e) => e.className),
    composer: (() => {
      const f = document.getElementById('composer');
      const [plus, field, send] = f.children;
      return [f.className, plus.type, plus.textContent, plus.title, field.tagName, field.name, field.rows, field.maxLength,
        field.placeholder, send.type, send.className, send.title, send.querySelector('svg') !== null];
    })(),
  }));
  assert.deepEqual(loading, {
    title: 'genel', icon: true, chat: true, rows: ['skeleton-message', 'skeleton-message short'],
    composer: ['composer', 'button', '+', 'Dosya yükleme web istemcisinde', 'TEXTAREA', 'content', 1, 4000,
      '#genel kanalına mesaj gönder', 'submit', 'send', 'Gönder', true],
  });
  gate.release();
  await page.waitForSelector('#message-list .message');
  const first = await page.evaluate(() => {
    const m = document.querySelector('#message-list .message');
    return [m.tagName, m.querySelector('.avatar').textContent, m.querySelector('header b').textContent, m.querySelector('header time').textContent];
  });
  assert.deepEqual(first, ['ARTICLE', 'A', 'ayşe', '20/05 16:30']);
  const shownTexts = await listed(page);
  assert.deepEqual(shownTexts.slice(0, 3), ['Herkese merhaba!', 'Selam, akşam oyun var mı?', 'Saat dokuzda ses kanalındayım.']);
  assert.deepEqual(await page.evaluate(() => state.messages.map((m) => m.content.replace(/\n/g, ''))), shownTexts);
});

test('message elements: line breaks, markup as text, missing author, dates', async () => {
  const page = await scripted();
  page.host.script('desktop_api', { match: isMessages('c1'), resolve: { messages: [
    message('bir\nikinci <b>satır</b> & "tırnak"'),
    { content: 'yazarsız', createdAt: '2024-12-04T09:05:00Z' },
    { content: 'profilsiz', member: {}, createdAt: 'dün' },
    message('boş ad', { member: { profile: { username: '' } }, createdAt: null }),
  ] } });
  await openChannel(page, 0);
  await page.waitForSelector('#message-list .message');
  const rows = await page.evaluate(() => [...document.querySelectorAll('#message-list .message')].map((m) => ({
    avatar: m.querySelector('.avatar').textContent,
    name: m.querySelector('header b').textContent,
    time: m.querySelector('time').textContent,
    html: m.querySelector('p').innerHTML,
  })));
  // Day/month hour:minute on the 24-hour clock, in local time (UTC in the harness).
  const when = '04/12 09:05';
  assert.deepEqual(rows, [
    { avatar: 'A', name: 'ayşe', time: when, html: 'bir<br>ikinci &lt;b&gt;satır&lt;/b&gt; &amp; "tırnak"' },
    { avatar: 'K', name: 'Üye', time: when, html: 'yazarsız' },
    { avatar: 'K', name: 'Üye', time: 'Invalid Date', html: 'profilsiz' },
    { avatar: 'K', name: 'Üye', time: 'Invalid Date', html: 'boş ad' },
  ]);
});

test('sending: Enter sends the trimmed text, Shift+Enter adds a line, blanks are not sent', async () => {
  const page = await harness.open({ signIn: DEMO, waitFor: 'app' });
  await page.click('#server-list .server[data-id="srv-1"]');
  await page.click('#nav-content .channel');
  await page.waitForSelector('#message-list .message');
  const before = await page.evaluate(() => state.messages.length);
  page.host.clear();
  await page.focus('#composer textarea');
  await page.keyboard.type('  ');
  await page.keyboard.down('Shift');
  await page.keyboard.press('Enter');
  await page.keyboard.up('Shift');
  await page.keyboard.type(' ');
  await page.keyboard.press('Enter');
  await page.settle();
  assert.deepEqual(page.host.calls, [], 'blank text is not sent');
  assert.equal(await page.evaluate(() => document.querySelector('#composer textarea').value), '  \n ');
  await page.evaluate(() => { document.querySelector('#composer textarea').value = ''; });
  await page.keyboard.type('  ilk satır');
  await page.keyboard.down('Shift');
  await page.keyboard.press('Enter');
  await page.keyboard.up('Shift');
  await page.keyboard.type('ikinci <i>satır</i>  ');
  await page.keyboard.down('Control');
  await page.keyboard.press('Enter');
  await page.keyboard.up('Control');
  await page.waitForFunction(() => document.querySelector('#composer textarea').value === '');
  assert.deepEqual(page.host.calls.map((c) => c.args), [
    { method: 'POST', path: '/api/desktop/channels/ch-genel/messages', body: { content: 'ilk satır\nikinci <i>satır</i>' } },
  ]);
  const last = await page.evaluate(() => {
    const list = document.getElementById('message-list');
    const m = list.lastElementChild;
    return { html: m.querySelector('p').innerHTML, name: m.querySelector('b').textContent, count: state.messages.length,
      atBottom: list.scrollHeight - list.scrollTop - list.clientHeight < 2, focused: document.activeElement.name,
      disabled: document.querySelector('#composer textarea').disabled };
  });
  assert.deepEqual(last, { html: 'ilk satır<br>ikinci &lt;i&gt;satır&lt;/i&gt;', name: 'demo', count: before + 1, atBottom: true, focused: 'content', disabled: false });
  await page.click('#composer .send');  // the send button with an empty field sends nothing
  await page.settle();
  assert.equal(page.host.calls.length, 1);
  const stored = (await harness.service.call('GET', '/__control/log')).filter((r) => r.method === 'POST' && r.path.endsWith('/messages'));
  assert.deepEqual(stored.map((r) => JSON.parse(r.body)), [{ content: 'ilk satır\nikinci <i>satır</i>' }]);
});

test('sending: the field is disabled while the send runs; a failure toasts and keeps the text', async () => {
  const page = await scripted();
  page.host.script('desktop_api', { match: isMessages('c1'), resolve: { messages: [] } });
  await openChannel(page, 0);
  await page.waitForFunction(() => state.messageTimer !== null);
  const gate = page.host.script('desktop_api', { match: isSend('c1'), hold: true, reject: 'Mesaj gönderilemedi: <b>sınır</b>' });
  await page.focus('#composer textarea');
  await page.keyboard.type('merhaba');
  await page.keyboard.press('Enter');
  await gate.arrived;
  assert.equal(await page.evaluate(() => document.querySelector('#composer textarea').disabled), true);
  gate.release();
  await page.waitForFunction(() => !document.querySelector('#composer textarea').disabled);
  assert.deepEqual(await page.evaluate(() => ({
    value: document.querySelector('#composer textarea').value,
    focused: document.activeElement.name,
    toast: [document.getElementById('toast').textContent, document.getElementById('toast').dataset.type],
    rows: document.querySelectorAll('#message-list .message').length,
  })), { value: 'merhaba', focused: 'content', toast: ['Mesaj gönderilemedi: <b>sınır</b>', 'error'], rows: 0 });
});

test('the text field takes at most 4000 characters', async () => {
  const page = await scripted();
  await openChannel(page, 0);
  await page.focus('#composer textarea');
  await page.evaluate(() => {
    const field = document.querySelector('#composer textarea');
    field.setRangeText('x'.repeat(3998), 0, field.value.length, 'end');
  });
  await page.keyboard.type('abcdef');
  assert.equal(await page.evaluate(() => document.querySelector('#composer textarea').value.length), 4000);
});

test('a send whose reply arrives after another channel opened is not added there', async () => {
  const page = await scripted();
  page.host.script('desktop_api', { match: isMessages('c1'), resolve: { messages: [message('A eski')] } });
  page.host.script('desktop_api', { match: isMessages('c2'), resolve: { messages: [message('B eski')] }, times: 5 });
  await openChannel(page, 0);
  await page.waitForSelector('#message-list .message');
  const gate = page.host.script('desktop_api', { match: isSend('c1'), hold: true, resolve: { message: message('A yeni') } });
  await page.focus('#composer textarea');
  await page.keyboard.type('A yeni');
  await page.keyboard.press('Enter');
  await gate.arrived;
  await openChannel(page, 1);
  await page.waitForFunction(() => document.querySelector('#message-list .message p').textContent === 'B eski');
  gate.release();
  await page.settle();
  assert.deepEqual(await listed(page), ['B eski']);
  assert.equal(await page.evaluate(() => state.messages.map((m) => m.content).join()), 'B eski');
});

test('A then B: the late reply of A is discarded, B is shown and only B is polled', async () => {
  const page = await scripted();
  await page.useFakeTimers();
  const a = page.host.script('desktop_api', { match: isMessages('c1'), hold: true, resolve: { messages: [message('A')] } });
  const b = page.host.script('desktop_api', { match: isMessages('c2'), hold: true, resolve: { messages: [message('B')] } });
  await openChannel(page, 0);
  await a.arrived;
  await openChannel(page, 1);
  await b.arrived;
  b.release();
  await page.waitForSelector('#message-list .message');
  a.release();
  await page.settle();
  assert.deepEqual(await listed(page), ['B']);
  assert.deepEqual(await page.evaluate(() => [state.channel.id, state.messages[0].content, window.__KOVANTA_CLOCK__.pending()]),
    ['c2', 'B', [{ in: 5000, every: 5000 }]]);
  page.host.clear();
  page.host.script('desktop_api', { match: isMessages('c2'), resolve: { messages: [message('B'), message('B2')] }, times: 2 });
  await page.tick(5000);
  await page.settle();
  await page.tick(5000);
  await page.settle();
  assert.deepEqual(page.host.calls.map((c) => c.args.path), ['/api/desktop/channels/c2/messages', '/api/desktop/channels/c2/messages']);
  assert.deepEqual(await listed(page), ['B', 'B2']);
});

for (const [name, leave] of [
  ['Home', (page) => page.click('.servers .home')],
  ['another server', (page) => page.evaluate(() => selectServer(state.data.servers[0]))],
  ['a voice stage', (page) => page.evaluate(() => renderVoice({ id: 'v', name: 'ses', type: 'AUDIO' }, 'ready', ''))],
]) {
  test(`opening ${name} while a first load runs starts no polling`, async () => {
    const page = await scripted();
    await page.useFakeTimers();
    const gate = page.host.script('desktop_api', { match: isMessages('c1'), hold: true, resolve: { messages: [message('A')] } });
    await openChannel(page, 0);
    await gate.arrived;
    await leave(page);
    gate.release();
    await page.settle();
    assert.deepEqual(await page.evaluate(() => [state.messageTimer, window.__KOVANTA_CLOCK__.pending().filter((t) => t.every)]), [null, []]);
    assert.equal(await page.evaluate(() => document.querySelectorAll('.message').length), 0);
  });
}

test('polling: one interval, stopped by every view change; a failed poll shows nothing', async () => {
  const page = await scripted();
  await page.useFakeTimers();
  const intervals = () => page.evaluate(() => window.__KOVANTA_CLOCK__.pending().filter((t) => t.every).length);
  await openChannel(page, 0);
  await page.waitForFunction(() => state.messageTimer !== null);
  await openChannel(page, 0);
  await page.waitForFunction(() => document.querySelector('#message-list .message, #message-list:empty') || state.messageTimer !== null);
  await page.settle();
  assert.equal(await intervals(), 1, 'opening the same channel again keeps one interval');
  page.host.script('desktop_api', { match: isMessages('c1'), reject: 'Kovanta sunucusuna ulaşılamıyor.' });
  page.host.script('desktop_api', { match: isMessages('c1'), resolve: { nothing: true } });
  await page.tick(5000);
  await page.settle();
  await page.tick(5000);
  await page.settle();
  assert.equal(await page.evaluate(() => document.getElementById('toast').classList.contains('hidden')), true);
  for (const [name, change, expected] of [
    ['Home', () => page.click('.servers .home'), 0],
    ['the server again', () => page.evaluate(() => selectServer(state.data.servers[0])), 0],
    ['a voice stage', () => page.evaluate(() => renderVoice(state.server.channels[0], 'ready', '')), 0],
    ['another text channel', () => page.evaluate(() => openTextChannel(state.server.channels[1])), 1],
  ]) {
    await page.evaluate(() => selectServer(state.data.servers[0]));
    await openChannel(page, 0);
    await page.waitForFunction(() => state.messageTimer !== null);
    await change();
    await page.settle();
    assert.equal(await intervals(), expected, name);
  }
});

test('a failed first load toasts, keeps the placeholders, and polling replaces them later', async () => {
  const page = await scripted();
  await page.useFakeTimers();
  page.host.script('desktop_api', { match: isMessages('c1'), reject: 'Kanal bulunamadı.' });
  await openChannel(page, 0);
  await page.waitForFunction(() => state.messageTimer !== null);
  assert.deepEqual(await page.evaluate(() => [document.getElementById('toast').textContent, document.getElementById('toast').dataset.type]),
    ['Kanal bulunamadı.', 'error']);
  assert.deepEqual(await listed(page), ['skeleton-message', 'skeleton-message short']);
  page.host.script('desktop_api', { match: isMessages('c1'), resolve: { messages: [message('geldi')] } });
  await page.tick(5000);
  await page.settle();
  assert.deepEqual(await listed(page), ['geldi']);
});

// [name, the texts sent while the first load is held back, its reply, the rows then]. A sent
// message is held by the reply when one of its messages shows the same author, time and text.
const DEMO_AT = '2024-12-04T10:00:00Z';
const mine = (content) => message(content, { member: { profile: { username: 'demo' } }, createdAt: DEMO_AT });
const SENT_DURING_FIRST_LOAD = [
  ['a reply without the sent message', ['yeni'], [message('eski 1'), message('eski 2')], ['eski 1', 'eski 2', 'yeni']],
  ['a reply that holds it', ['yeni'], [message('eski 1'), mine('yeni')], ['eski 1', 'yeni']],
  ['the same text by another author', ['yeni'], [message('eski'), message('yeni', { createdAt: DEMO_AT })], ['eski', 'yeni', 'yeni']],
  ['two sent, the reply holding the first', ['bir', 'iki'], [message('eski'), mine('bir')], ['eski', 'bir', 'iki']],
  ['the same text sent twice, the reply holding one', ['aynı', 'aynı'], [mine('aynı')], ['aynı', 'aynı']],
  ['an empty channel', ['yeni'], [], ['yeni']],
];

for (const [name, sends, reply, rows] of SENT_DURING_FIRST_LOAD) {
  test(`a message sent while the first load runs: ${name}`, async () => {
    const page = await scripted();
    await page.useFakeTimers();
    const first = page.host.script('desktop_api', { match: isMessages('c1'), hold: true, resolve: { messages: reply } });
    await openChannel(page, 0);
    await first.arrived;
    for (const [i, content] of sends.entries()) {
      page.host.script('desktop_api', { match: isSend('c1'), resolve: { message: mine(content) } });
      await page.focus('#composer textarea');
      await page.keyboard.type(content);
      await page.keyboard.press('Enter');
      await page.waitForFunction((n) => document.querySelectorAll('#message-list .message').length === n, {}, i + 1);
    }
    assert.deepEqual(await listed(page), ['skeleton-message', 'skeleton-message short', ...sends]);
    first.release();
    await page.waitForFunction(() => state.messageTimer !== null);
    await page.settle();
    assert.deepEqual(await listed(page), rows);
    assert.deepEqual(await page.evaluate(() => state.messages.map((m) => m.content)), rows);
    const list = await page.evaluate(() => {
      const l = document.getElementById('message-list');
      return { gap: l.scrollHeight - l.scrollTop - l.clientHeight, toast: document.getElementById('toast').classList.contains('hidden') };
    });
    assert.deepEqual(list, { gap: 0, toast: true });
    assert.deepEqual(page.errors, []);
  });
}

test('a first load without a messages list is a failure shown as a plain text', async () => {
  const page = await scripted();
  page.host.script('desktop_api', { match: isMessages('c1'), resolve: { items: [] } });
  await openChannel(page, 0);
  await page.waitForFunction(() => document.getElementById('toast').dataset.type === 'error');
  assert.equal(await page.text('#toast'), 'Kovanta API beklenmeyen bir yanıt verdi.');
  assert.deepEqual(await listed(page), ['skeleton-message', 'skeleton-message short']);
});

test('scroll: a poll keeps the position 100 px or more above the bottom, follows under 100 px', async () => {
  const page = await scripted();
  await page.useFakeTimers();
  const many = (n) => ({ messages: Array.from({ length: n }, (_, i) => message(`mesaj ${i}`)) });
  page.host.script('desktop_api', { match: isMessages('c1'), resolve: many(60) });
  await openChannel(page, 0);
  await page.waitForFunction(() => state.messageTimer !== null);
  const geometry = () => page.evaluate(() => {
    const l = document.getElementById('message-list');
    return { gap: l.scrollHeight - l.scrollTop - l.clientHeight, top: l.scrollTop, scrolls: l.scrollHeight > l.clientHeight + 300 };
  });
  // Without the layout's own styles the list must still scroll for this test.
  await page.evaluate(() => {
    const l = document.getElementById('message-list');
    l.style.height = '300px';
    l.style.overflowY = 'auto';
    l.scrollTop = l.scrollHeight;
  });
  assert.ok((await geometry()).scrolls);
  const rows = [
    { up: 100, follows: false },
    { up: 99, follows: true },
    { up: 400, follows: false },
    { up: 0, follows: true },
  ];
  let n = 60;
  for (const row of rows) {
    await page.evaluate((up) => {
      const l = document.getElementById('message-list');
      l.scrollTop = l.scrollHeight - l.clientHeight - up;
    }, row.up);
    const before = await geometry();
    n += 1;
    page.host.script('desktop_api', { match: isMessages('c1'), resolve: many(n) });
    await page.tick(5000);
    // The poll's reply comes back through the host emulation: wait for its rebuild.
    await page.waitForFunction((count) => state.messages.length === count, {}, n);
    await page.settle();
    const after = await geometry();
    if (row.follows) assert.ok(after.gap < 1, `${row.up}px up: at the bottom (${after.gap})`);
    else assert.equal(after.top, before.top, `${row.up}px up: position kept`);
  }
  // The first load always goes to the bottom.
  await page.evaluate(() => { document.getElementById('message-list').scrollTop = 0; });
  page.host.script('desktop_api', { match: isMessages('c1'), resolve: many(80) });
  await openChannel(page, 0);
  await page.waitForFunction(() => document.querySelectorAll('#message-list .message').length === 80);
  await page.evaluate(() => {
    const l = document.getElementById('message-list');
    return l.scrollHeight - l.scrollTop - l.clientHeight;
  });
  assert.equal(await page.evaluate(() => {
    const l = document.getElementById('message-list');
    return l.scrollTop === l.scrollHeight - l.clientHeight;
  }), true);
});

test('a message posted by another user arrives with the next poll', async () => {
  const page = await harness.open({ signIn: DEMO, waitFor: 'app' });
  await page.useFakeTimers();
  await page.click('#server-list .server[data-id="srv-1"]');
  await page.click('#nav-content .channel');
  await page.waitForSelector('#message-list .message');
  const before = await page.evaluate(() => state.messages.length);
  await harness.service.call('POST', '/__control/messages', { channelId: 'ch-genel', from: 'ayşe', content: 'Ben de geldim' });
  await page.tick(5000);
  await page.waitForFunction((n) => document.querySelectorAll('#message-list .message').length === n, {}, before + 1);
  assert.equal((await listed(page)).at(-1), 'Ben de geldim');
});
