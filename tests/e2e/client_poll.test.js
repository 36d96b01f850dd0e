'use strict';
// Polling in the real program against the stand-in service: a poll whose reply the service holds
// back while the user sends a message answers with the list as it was before the send, and
// must not take the sent message off the screen.

const test = require('node:test');
const assert = require('node:assert/strict');
const h = require('./harness');

const CHANNEL = 'ch-genel';
const MESSAGES = `/api/desktop/channels/${CHANNEL}/messages`;
const HELD_MS = 4000;

let service;
let app;
let page;

test.before(async () => {
  ({ service, app, page } = await h.startClient({ signedIn: true }));
});
test.after(() => h.stopClient({ service, app }));

test('a poll held back while a message is sent never takes the message away', async () => {
  await h.click(page, '#server-list .server[title="Kovanta Topluluğu"]');
  await h.clickText(page, '#nav-content .channel', 'genel');
  await page.waitForFunction(() => document.querySelectorAll('#message-list .message').length > 0);
  await page.waitForFunction(() => state.messageTimer !== null);
  const sent = 'Yoklama beklerken gönderildi';
  // In the page: the messages requests as they leave and settle, and whether the sent message,
  // once shown, was ever missing from the list afterwards.
  await page.evaluate((text) => {
    const watch = { issued: 0, settled: [], seen: false, lost: 0 };
    window.pollWatch = watch;
    const real = api;
    api = (method, ...rest) => {
      if (method !== 'GET') return real(method, ...rest);
      const n = watch.issued++;
      return real(method, ...rest).finally(() => { watch.settled.push(n); });
    };
    const list = document.getElementById('message-list');
    new MutationObserver(() => {
      const shown = [...list.querySelectorAll('.message p')].some((p) => p.textContent === text);
      if (shown) watch.seen = true;
      else if (watch.seen) watch.lost += 1;
    }).observe(list, { childList: true, subtree: true, characterData: true });
  }, sent);

  const polls = () => service.log({ method: 'GET', match: MESSAGES });
  const before = (await polls()).length;
  await service.next({ method: 'GET', match: MESSAGES, delayMs: HELD_MS });
  // The next poll reaches the service, which reads the list now and answers it later.
  const held = await h.waitFor('the held poll', async () => (await polls())[before], 15000);
  const issued = await page.evaluate(() => window.pollWatch.issued);

  await h.click(page, '#composer textarea');
  await page.keyboard.type(sent);
  await page.keyboard.press('Enter');
  await page.waitForFunction(() => window.pollWatch.seen);
  const post = (await service.log({ method: 'POST', match: MESSAGES })).at(-1);
  assert.ok(post.at < held.at + HELD_MS, 'the message was sent while the poll was held back');

  // Every poll that had left by the time the held one reached the service has been answered.
  await page.waitForFunction((n) => Array.from({ length: n }, (_, i) => i).every((i) => window.pollWatch.settled.includes(i)),
    { timeout: HELD_MS + 15000 }, issued);
  const after = await page.evaluate((text) => ({
    lost: window.pollWatch.lost,
    shown: [...document.querySelectorAll('#message-list .message p')].filter((p) => p.textContent === text).length,
  }), sent);
  assert.deepEqual(after, { lost: 0, shown: 1 });
});

// The scroll position is the list's offset from its top: a poll that finds the user 150 px above
// the bottom leaves it to the pixel, when it draws and in the frames after, in the program's own
// engine. Rows of one to four lines, so that no estimate of a row not drawn yet is its height.
const lines = (i, n) => Array.from({ length: n }, (_, k) => `satır ${i}.${k}`).join('\n');
const varied = (count, linesOf, tag = '') => Array.from({ length: count }, (_, i) => ({
  content: `${tag}${lines(i, linesOf(i))}`, createdAt: new Date(Date.UTC(2024, 11, 4, 0, i)).toISOString(),
  member: { profile: { username: i % 3 ? 'ayşe' : 'can' } },
}));
const LONG = varied(1500, (i) => (i < 750 ? 1 + (i % 4) : 4));

test('a poll keeps the scroll position of a user 150 px up in a long list', async () => {
  const reply = async (messages) => {
    await service.call('DELETE', '/__control/next');
    await service.next({ method: 'GET', match: MESSAGES, json: { messages }, times: 'always' });
  };
  // Resolves once the poll has drawn `messages`, with the scroll position then and in 8 frames after.
  const drawn = (messages) => page.evaluate((count, first, last) => new Promise((resolve) => {
    const list = document.getElementById('message-list');
    const observer = new MutationObserver(() => {
      if (state.messages.length !== count || state.messages[0].content !== first || state.messages.at(-1).content !== last) return;
      observer.disconnect();
      const tops = [list.scrollTop];
      const frame = () => {
        tops.push(list.scrollTop);
        if (tops.length < 9) requestAnimationFrame(frame);
        else resolve(tops);
      };
      requestAnimationFrame(frame);
    });
    observer.observe(list, { childList: true });
  }), messages.length, messages[0].content, messages.at(-1).content);
  const scrollUp = () => page.evaluate(() => new Promise((resolve) => {
    const list = document.getElementById('message-list');
    list.scrollTop = list.scrollHeight - list.clientHeight - 150;
    requestAnimationFrame(() => requestAnimationFrame(() => resolve({
      top: list.scrollTop, gap: list.scrollHeight - list.scrollTop - list.clientHeight })));
  }));

  const first = varied(116, (i) => 1 + (i % 3));
  const opened = drawn(first);
  await reply(first);
  await opened;
  const steps = [
    ['a rebuild with 1500 messages', LONG],
    ['the list reversed', [...LONG].reverse()],
    ['other messages, taller than a row not drawn is taken to be, the last ones short',
      varied(1500, (i) => (i < 1440 ? 4 : 1), 'başka ')],
  ];
  for (const [name, messages] of steps) {
    const before = await scrollUp();
    assert.equal(before.gap, 150, `${name}: 150 px up`);
    const polled = drawn(messages);
    await reply(messages);
    assert.deepEqual(await polled, Array(9).fill(before.top), `${name}: kept`);
  }
  await service.call('DELETE', '/__control/next');
});
