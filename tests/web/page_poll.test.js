'use strict';
// Polls of a text channel: a poll leaves the page exactly as a full rebuild from its reply would,
// while touching only what changed, and a reply older than what the list shows is not applied.

const { test, before, after } = require('node:test');
const assert = require('node:assert/strict');
const { startHarness } = require('./support/page-harness');

let harness;
before(async () => { harness = await startHarness(); });
after(async () => { await harness.close(); });

const isMessages = (id) => (args) => args.method === 'GET' && args.path === `/api/desktop/channels/${id}/messages`;
const isSend = (id) => (args) => args.method === 'POST' && args.path === `/api/desktop/channels/${id}/messages`;

const BOOTSTRAP = {
  user: { username: 'demo', status: 'ONLINE', locale: 'tr' },
  servers: [{ id: 's', name: 'Sunucu', members: [], channels: [
    { id: 'c1', name: 'genel', type: 'TEXT' }, { id: 'c2', name: 'ikinci', type: 'TEXT' },
  ] }],
  friends: [], pendingFriends: [],
};

function message(content, who = 'ayşe', createdAt = '2024-12-04T09:05:00Z') {
  return { content, createdAt, member: { profile: { username: who } } };
}

// Enough rows of two lines each that the list scrolls in the chat view.
const BASE = Array.from({ length: 40 }, (_, i) => message(`mesaj ${i}\nikinci satır ${i}`, i % 3 ? 'ayşe' : 'can'));
// Rows taller than a one-line message, more than the page lays out at all times.
const LONG = Array.from({ length: 150 }, (_, i) => message(`uzun ${i}\nikinci\nüçüncü satır`));
const A = message('a: <b>kalın</b> & "tırnak"');
const B = message('b\nçok\n\nsatırlı\n');
const C = message('c', 'zeynep');
const D = message('d', undefined, null);

// [name, first reply, second reply, what the poll may touch: 'nothing' | 'append' | 'rebuild']
const PAIRS = [
  ['the same', [...BASE, A, B], [...BASE, A, B], 'nothing'],
  ['one new', [...BASE, A], [...BASE, A, B], 'append'],
  ['one new after many tall rows', LONG, [...LONG, B], 'append'],
  ['several new', [...BASE], [...BASE, A, B, C, D], 'append'],
  ['the first ones into an empty list', [], [A, B], 'append'],
  ['an edit', [...BASE, A, B], [...BASE, A, { ...B, content: 'b düzeltildi' }], 'rebuild'],
  ['a new time', [...BASE, A, B], [...BASE, { ...A, createdAt: '2024-12-05T10:00:00Z' }, B], 'rebuild'],
  ['a removal', [...BASE, A, B, C], [...BASE, A, C], 'rebuild'],
  ['a removal at the end', [...BASE, A, B], [...BASE, A], 'rebuild'],
  ['all removed', [...BASE, A], [], 'rebuild'],
  ['a reorder', [...BASE, A, B, C], [...BASE, B, A, C], 'rebuild'],
  ['a new author', [...BASE, A, B], [...BASE, A, { ...B, member: { profile: { username: 'can' } } }], 'rebuild'],
  ['one new at the top', [...BASE, A], [B, ...BASE, A], 'rebuild'],
  ['a date as a number', [...BASE, A], [...BASE, { ...A, createdAt: Date.parse(A.createdAt) }], 'rebuild'],
  ['an author without a name, then without a profile', [...BASE, { ...A, member: { profile: {} } }],
    [...BASE, { ...A, member: {} }], 'nothing'],
];

// The list as markup and the scroll position, after the page's own poll or after a fresh opening
// of the channel with the same reply, which draws every row anew.
const snapshot = (page) => page.evaluate(() => {
  const list = document.getElementById('message-list');
  return { markup: list.innerHTML, stored: JSON.stringify(state.messages), top: list.scrollTop, height: list.scrollHeight,
    client: list.clientHeight, gap: list.scrollHeight - list.scrollTop - list.clientHeight };
});

async function openWith(page, reply) {
  page.host.script('desktop_api', { match: isMessages('c1'), resolve: { messages: reply } });
  await page.evaluate(() => openTextChannel(state.server.channels[0]));
}

// Watches the list: which rows of the first reply survived the poll, and what changed.
const watch = (page) => page.evaluate(() => {
  const list = document.getElementById('message-list');
  window.rowsBefore = [...list.children];
  window.changes = [];
  window.observer = new MutationObserver((records) => {
    for (const r of records) window.changes.push({ type: r.type, added: r.addedNodes.length, removed: r.removedNodes.length });
  });
  window.observer.observe(list, { subtree: true, childList: true, attributes: true, characterData: true });
});

const touched = (page) => page.evaluate(() => {
  window.observer.takeRecords().forEach((r) => window.changes.push({ type: r.type, added: r.addedNodes.length, removed: r.removedNodes.length }));
  window.observer.disconnect();
  const rows = [...document.getElementById('message-list').children];
  return { changes: window.changes, kept: window.rowsBefore.filter((row) => rows.includes(row)).length, before: window.rowsBefore.length };
});

for (const [name, first, second, work] of PAIRS) {
  test(`a poll with ${name} shows what a rebuild shows`, async () => {
    const page = await harness.open({ script: [['desktop_restore', { resolve: BOOTSTRAP }]], waitFor: 'app' });
    await page.click('#server-list .server');
    await page.useFakeTimers();
    // The full rebuild from the second reply.
    await openWith(page, second);
    const rebuilt = await snapshot(page);
    for (const up of [60, 150]) {
      await openWith(page, first);
      const start = await page.evaluate((px) => {
        const list = document.getElementById('message-list');
        list.scrollTop = list.scrollHeight - list.clientHeight - px;
        window.storedBefore = state.messages;
        return { top: list.scrollTop, gap: list.scrollHeight - list.scrollTop - list.clientHeight };
      }, up);
      if (first.length > 20) assert.ok(Math.abs(start.gap - up) < 1, `the list scrolls: ${JSON.stringify(start)}`);
      await watch(page);
      page.host.script('desktop_api', { match: isMessages('c1'), resolve: { messages: second } });
      const polls = page.host.calls.length;
      await page.tick(5000);
      await page.waitForFunction(() => state.messages !== window.storedBefore);
      await page.settle();
      assert.equal(page.host.calls.length, polls + 1, 'one poll');
      const seen = await touched(page);
      const polled = await snapshot(page);
      assert.equal(polled.markup, rebuilt.markup, `${up} px up: element for element`);
      assert.equal(polled.stored, rebuilt.stored);
      // Under 100 px from the bottom the list follows; further up it stays where it was, as far
      // as the new height allows.
      if (start.gap < 100) assert.ok(polled.gap < 1, `${up} px up: follows (${polled.gap})`);
      else assert.equal(polled.top, Math.min(start.top, polled.height - polled.client), `${up} px up: kept`);
      if (work === 'nothing') {
        assert.deepEqual(seen.changes, [], 'nothing drawn');
      } else if (work === 'append') {
        assert.equal(seen.kept, seen.before, 'every row stays');
        assert.ok(seen.changes.every((c) => c.type === 'childList' && c.removed === 0), JSON.stringify(seen.changes));
      }
    }
    assert.deepEqual(page.errors, []);
    await page.close();
  });
}

test('a poll leaves no row filtered by the content search, as a rebuild does', async () => {
  const page = await harness.open({ script: [['desktop_restore', { resolve: BOOTSTRAP }]], waitFor: 'app' });
  await page.click('#server-list .server');
  await page.useFakeTimers();
  await openWith(page, [...BASE, A]);
  const rebuilt = await snapshot(page);
  await page.type('#content-search', 'mesaj 1');
  assert.ok(await page.evaluate(() => document.querySelectorAll('#message-list .search-hidden').length > 20));
  await page.evaluate(() => { window.storedBefore = state.messages; });
  page.host.script('desktop_api', { match: isMessages('c1'), resolve: { messages: [...BASE, A] } });
  await page.tick(5000);
  await page.waitForFunction(() => state.messages !== window.storedBefore);
  assert.equal((await snapshot(page)).markup, rebuilt.markup);
  assert.equal(await page.evaluate(() => document.getElementById('content-search').value), 'mesaj 1');
  await page.close();
});

// Which rows skip layout while out of view: all but the last 60 of the drawn list, and never a
// row drawn after it (appended by a poll, or sent into a list not drawn yet).
const skipping = (page) => page.evaluate(() => [...document.querySelectorAll('#message-list > .message')]
  .map((row) => getComputedStyle(row).contentVisibility === 'auto'));

test('rows out of view skip layout, all but the last ones drawn', async () => {
  const page = await harness.open({ script: [['desktop_restore', { resolve: BOOTSTRAP }]], waitFor: 'app' });
  await page.click('#server-list .server');
  await page.useFakeTimers();
  await openWith(page, LONG);
  const expected = LONG.map((_, i) => i < LONG.length - 60);
  assert.deepEqual(await skipping(page), expected);
  await page.evaluate(() => { window.storedBefore = state.messages; });
  page.host.script('desktop_api', { match: isMessages('c1'), resolve: { messages: [...LONG, A, B] } });
  await page.tick(5000);
  await page.waitForFunction(() => state.messages !== window.storedBefore);
  assert.deepEqual(await skipping(page), [...expected, false, false]);
  // Another channel, its messages not here yet: a message sent meanwhile is laid out.
  const held = page.host.script('desktop_api', { match: isMessages('c2'), resolve: { messages: [C] }, hold: true });
  page.host.script('desktop_api', { match: isSend('c2'), resolve: { message: C } });
  await page.evaluate(() => { openTextChannel(state.server.channels[1]); });
  await held.arrived;
  await page.type('#composer textarea', 'c');
  await page.keyboard.press('Enter');
  await page.waitForFunction(() => document.querySelectorAll('#message-list > .message').length === 1);
  assert.deepEqual(await skipping(page), [false]);
  held.release();
  await page.settle();
  assert.deepEqual(page.errors, []);
  await page.close();
});

// Counts the messages replies that reached the page; a reply that is not applied changes
// nothing else there to wait for.
const countReplies = (page) => page.evaluate(() => {
  window.replies = 0;
  const real = api;
  api = (method, ...rest) => real(method, ...rest).finally(() => { if (method === 'GET') window.replies += 1; });
});
async function repliesReached(page, n) {
  await page.waitForFunction((count) => window.replies >= count, {}, n);
  await page.settle();
}

// The rows' texts and what the page holds as the channel's messages.
const shown = (page) => page.evaluate(() => ({
  rows: [...document.querySelectorAll('#message-list > *')].map((e) => (e.classList.contains('message') ? e.querySelector('p').textContent : e.className)),
  stored: state.messages.map((m) => m.content),
}));

test('polls answered out of order: an older reply never replaces what a newer one or a send drew', async () => {
  const page = await harness.open({ script: [['desktop_restore', { resolve: BOOTSTRAP }]], waitFor: 'app' });
  await page.click('#server-list .server');
  await page.useFakeTimers();
  await openWith(page, [message('eski')]);
  await page.waitForFunction(() => state.messageTimer !== null);
  await countReplies(page);

  // A poll leaves, then a message is sent and shown, then the poll answers without it.
  const late = page.host.script('desktop_api', { match: isMessages('c1'), hold: true, resolve: { messages: [message('eski')] } });
  await page.tick(5000);
  await late.arrived;
  page.host.script('desktop_api', { match: isSend('c1'), resolve: { message: message('yeni', 'demo') } });
  await page.focus('#composer textarea');
  await page.keyboard.type('yeni');
  await page.keyboard.press('Enter');
  await page.waitForFunction(() => state.messages.length === 2);
  late.release();
  await repliesReached(page, 1);
  assert.deepEqual(await shown(page), { rows: ['eski', 'yeni'], stored: ['eski', 'yeni'] });

  // Two polls: the second answers first with a new message, the first answers after it.
  const first = page.host.script('desktop_api', { match: isMessages('c1'), hold: true, resolve: { messages: [message('eski'), message('yeni', 'demo')] } });
  const second = page.host.script('desktop_api', { match: isMessages('c1'), hold: true,
    resolve: { messages: [message('eski'), message('yeni', 'demo'), message('başka', 'can')] } });
  await page.tick(5000);
  await first.arrived;
  await page.tick(5000);
  await second.arrived;
  second.release();
  await page.waitForFunction(() => state.messages.length === 3);
  first.release();
  await repliesReached(page, 3);
  assert.deepEqual(await shown(page), { rows: ['eski', 'yeni', 'başka'], stored: ['eski', 'yeni', 'başka'] });

  // The next poll is newer than everything shown and is applied.
  page.host.script('desktop_api', { match: isMessages('c1'), resolve: { messages: [message('eski'), message('başka', 'can')] } });
  await page.tick(5000);
  await page.waitForFunction(() => state.messages.length === 2);
  assert.deepEqual(await shown(page), { rows: ['eski', 'başka'], stored: ['eski', 'başka'] });
  assert.deepEqual(page.errors, []);
  await page.close();
});

test('a long channel opens at its true bottom once drawn, and a poll follows it there', async () => {
  const page = await harness.open({ script: [['desktop_restore', { resolve: BOOTSTRAP }]], waitFor: 'app' });
  await page.click('#server-list .server');
  await page.useFakeTimers();
  const frames = () => page.evaluate(() => new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(resolve))));
  const bottom = () => page.evaluate(() => {
    const list = document.getElementById('message-list');
    const last = list.lastElementChild.getBoundingClientRect();
    const box = list.getBoundingClientRect();
    return { gap: list.scrollHeight - list.scrollTop - list.clientHeight, lastInView: last.bottom <= box.bottom + 1 && last.top >= box.top };
  });
  await openWith(page, [...LONG, ...LONG]);
  await frames();
  assert.deepEqual(await bottom(), { gap: 0, lastInView: true });
  await page.evaluate(() => { window.storedBefore = state.messages; });
  page.host.script('desktop_api', { match: isMessages('c1'), resolve: { messages: [...LONG, ...LONG, B] } });
  await page.tick(5000);
  await page.waitForFunction(() => state.messages !== window.storedBefore);
  await frames();
  assert.deepEqual(await bottom(), { gap: 0, lastInView: true });
  await page.close();
});

test('after a failed first load, the first poll to succeed replaces the placeholders and keeps a message sent since', async () => {
  const page = await harness.open({ script: [['desktop_restore', { resolve: BOOTSTRAP }]], waitFor: 'app' });
  await page.click('#server-list .server');
  await page.useFakeTimers();
  page.host.script('desktop_api', { match: isMessages('c1'), reject: 'Kovanta sunucusuna ulaşılamıyor.' });
  await page.evaluate(() => openTextChannel(state.server.channels[0]));
  await page.waitForFunction(() => state.messageTimer !== null);
  await countReplies(page);
  // Two polls leave, then a message is sent; the later poll answers first, without it.
  const older = page.host.script('desktop_api', { match: isMessages('c1'), hold: true, resolve: { messages: [message('eski')] } });
  const newer = page.host.script('desktop_api', { match: isMessages('c1'), hold: true, resolve: { messages: [message('eski'), message('başka', 'can')] } });
  await page.tick(5000);
  await older.arrived;
  await page.tick(5000);
  await newer.arrived;
  page.host.script('desktop_api', { match: isSend('c1'), resolve: { message: message('yeni', 'demo') } });
  await page.focus('#composer textarea');
  await page.keyboard.type('yeni');
  await page.keyboard.press('Enter');
  await page.waitForFunction(() => state.messages.length === 1);
  assert.deepEqual(await shown(page), { rows: ['skeleton-message', 'skeleton-message short', 'yeni'], stored: ['yeni'] });
  newer.release();
  // The older poll is still held: the newer one's reply has been taken once its request settled.
  await page.waitForFunction(() => window.replies === 1);
  await page.evaluate(() => new Promise((resolve) => requestAnimationFrame(resolve)));
  assert.deepEqual(await shown(page), { rows: ['eski', 'başka', 'yeni'], stored: ['eski', 'başka', 'yeni'] });
  // The older poll is older than the send too: it takes nothing away.
  older.release();
  await repliesReached(page, 2);
  assert.deepEqual(await shown(page), { rows: ['eski', 'başka', 'yeni'], stored: ['eski', 'başka', 'yeni'] });
  assert.deepEqual(page.errors, []);
  await page.close();
});

// The scroll position is the list's offset from its top (scrollTop): a poll that finds the user
// 100 px or more above the bottom leaves it as it was, to the pixel, when the poll is drawn and in
// the frames after it, however the rows out of view were laid out. Rows of one to four lines, so
// that no height a row is given before it is drawn is its true one.
const lines = (i, n) => Array.from({ length: n }, (_, k) => `satır ${i}.${k}`).join('\n');
const varied = (count, linesOf) => Array.from({ length: count },
  (_, i) => message(lines(i, linesOf(i)), i % 3 ? 'ayşe' : 'can', new Date(Date.UTC(2024, 11, 4, 0, i)).toISOString()));
const SHORT_LIST = varied(116, (i) => 1 + (i % 3));
const LONG_LIST = varied(1500, (i) => (i < 750 ? 1 + (i % 4) : 4));

test('a poll keeps the scroll position of a user 150 px up: rebuilds with 1500 messages, reversed, taller than estimated', async () => {
  const page = await harness.open({ script: [['desktop_restore', { resolve: BOOTSTRAP }]], waitFor: 'app' });
  await page.click('#server-list .server');
  await page.useFakeTimers();
  const position = () => page.evaluate(() => new Promise((resolve) => {
    const list = document.getElementById('message-list');
    const tops = [list.scrollTop];
    const frame = () => {
      tops.push(list.scrollTop);
      if (tops.length < 8) requestAnimationFrame(frame);
      else resolve({ tops, gap: list.scrollHeight - list.scrollTop - list.clientHeight });
    };
    requestAnimationFrame(frame);
  }));
  const scrollUp = (px) => page.evaluate((up) => {
    const list = document.getElementById('message-list');
    list.scrollTop = list.scrollHeight - list.clientHeight - up;
  }, px);
  const poll = async (reply) => {
    await page.evaluate(() => { window.storedBefore = state.messages; });
    page.host.script('desktop_api', { match: isMessages('c1'), resolve: { messages: reply } });
    await page.tick(5000);
    await page.waitForFunction(() => state.messages !== window.storedBefore);
    // At once, before a frame has passed.
    return page.evaluate(() => document.getElementById('message-list').scrollTop);
  };
  await openWith(page, SHORT_LIST);
  for (const [name, reply] of [
    ['a rebuild with 1500 messages', LONG_LIST],
    ['the list reversed', [...LONG_LIST].reverse()],
    ['other messages, taller than a row not drawn is taken to be, the last ones short',
      varied(1500, (i) => (i < 1440 ? 4 : 1)).map((m) => ({ ...m, content: `başka ${m.content}` }))],
  ]) {
    await scrollUp(150);
    const before = await position();
    assert.equal(before.gap, 150, `${name}: 150 px up`);
    const top = before.tops[0];
    assert.ok(before.tops.every((t) => t === top), `${name}: the list rests before the poll`);
    const drawn = await poll(reply);
    const after = await position();
    assert.deepEqual({ drawn, later: after.tops }, { drawn: top, later: after.tops.map(() => top) }, `${name}: kept`);
  }
  assert.deepEqual(page.errors, []);
  await page.close();
});

test('a rebuild keeps the rows a user scrolled up through where they were drawn', async () => {
  const page = await harness.open({ script: [['desktop_restore', { resolve: BOOTSTRAP }]], waitFor: 'app' });
  await page.click('#server-list .server');
  await page.useFakeTimers();
  const rows = varied(400, () => 4);
  await openWith(page, rows);
  // Up through two thirds of the list, a frame at each step, so that the rows passed are drawn.
  const seen = () => page.evaluate(() => new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(() => {
    const list = document.getElementById('message-list');
    const box = list.getBoundingClientRect();
    const row = document.elementFromPoint(box.left + box.width / 2, box.top + 1).closest('.message');
    resolve({ top: list.scrollTop, row: row.querySelector('p').textContent, at: row.getBoundingClientRect().top - box.top });
  }))));
  for (let step = 0; step < 40; step += 1) {
    await page.evaluate(() => { document.getElementById('message-list').scrollTop -= 700; });
    await seen();
  }
  const before = await seen();
  await page.evaluate(() => { window.storedBefore = state.messages; });
  page.host.script('desktop_api', { match: isMessages('c1'), resolve: { messages: [{ ...rows[0], content: 'düzeltildi' }, ...rows.slice(1)] } });
  await page.tick(5000);
  await page.waitForFunction(() => state.messages !== window.storedBefore);
  assert.deepEqual(await seen(), before);
  assert.deepEqual(page.errors, []);
  await page.close();
});
