'use strict';
// Markup and script in every text the service sends, in the real program: user names (friends,
// requests, members, message authors), server and channel names, the invite code and message
// contents. Each shows as the text it is, and nothing of it runs or becomes an element.

const test = require('node:test');
const assert = require('node:assert/strict');
const h = require('./harness');
const { PAYLOADS, payload, hostileState } = require('../web/support/hostile');

let service;

test.before(async () => {
  ({ service } = await h.startClient());
});
test.after(() => h.stopClient({ service }));

// The world the demo account signs into: a user per payload, half of them friends and half
// asking to be; a server, its channels and invite code named by payloads, and a message of each.
async function hostileWorld() {
  const users = [];
  for (let i = 0; i < PAYLOADS.length; i++) {
    const { user } = await service.control('users', { username: PAYLOADS[i], email: `hostile-${i}@kovanta.test`, status: 'ONLINE' });
    users.push(user);
    if (i % 2 === 0) await service.control('friendships', { a: 'u-demo', b: user.id });
    else await service.friendRequest(user.id, 'u-demo');
  }
  const { server } = await service.control('servers', {
    name: payload(0), inviteCode: payload(1), members: ['u-demo', ...users.map((u) => u.id)],
    channels: [{ name: payload(2), type: 'TEXT' }, { name: payload(3), type: 'AUDIO' }, { name: payload(4), type: 'VIDEO' }],
  });
  const text = server.channels[0];
  for (let i = 0; i < PAYLOADS.length; i++) await service.postMessage(text.id, users[i].id, PAYLOADS[i]);
  return { server, users };
}

test('hostile texts from the service show as text and never run', async () => {
  const { server, users } = await hostileWorld();
  await h.withApp(async (app) => {
    const page = await h.mainPage(app);
    await h.shownView(page, 'auth');
    const clean = await page.evaluate(hostileState);
    const check = async (where) => {
      assert.deepEqual(await page.evaluate(hostileState), clean, where);
    };
    const texts = (selector) => page.$$eval(selector, (els) => els.map((el) => el.textContent));
    // The pointer passes over every element of a list, for payloads that wait for it.
    const hover = async (selector) => {
      for (const el of await page.$$(selector)) await el.hover();
    };

    await h.signIn(page);
    await h.shownView(page, 'app');
    await h.waitForText(page, '#friend-count', 'ARKADAŞ');
    const friends = PAYLOADS.filter((_, i) => i % 2 === 0);
    const asking = PAYLOADS.filter((_, i) => i % 2 === 1);
    const friendNames = await texts('#friend-list .friend b');
    for (const name of friends) assert.ok(friendNames.includes(name), `friend row ${name}`);
    const memberNames = await texts('#member-list .member b');
    for (const name of friends) assert.ok(memberNames.includes(name), `member row ${name}`);
    await hover('#friend-list .friend');
    await check('Home');

    await h.click(page, '#content-body .tabs [data-filter=pending]');
    const requestNames = await texts('#friend-list .friend b');
    for (const name of asking) assert.ok(requestNames.includes(name), `request row ${name}`);
    await hover('#friend-list .friend');
    await check('pending requests');

    const rail = await page.$$eval('#server-list .server', (els) => els.map((el) => el.title));
    assert.ok(rail.includes(payload(0)));
    await h.click(page, `#server-list .server[data-id="${server.id}"]`);
    await h.waitForText(page, '#content-body .server-welcome h1', payload(0));
    assert.equal(await h.textOf(page, '#space-title'), payload(0));
    const channelNames = await texts('#nav-content .channel span');
    for (const i of [2, 3, 4]) assert.ok(channelNames.includes(payload(i)), `channel row ${payload(i)}`);
    const members = await texts('#member-list .member b');
    for (const name of PAYLOADS) assert.ok(members.includes(name), `server member ${name}`);
    await hover('#member-list .member');
    await check('server');

    await h.click(page, '#space-menu');
    await h.dialogOpen(page);
    assert.equal(await page.$eval('#modal-fields [name=invite]', (el) => el.value), payload(1));
    assert.equal(await h.textOf(page, '#modal-title'), payload(0));
    await page.keyboard.press('Escape');
    await check('invite dialog');

    await h.clickText(page, '#nav-content .channel', payload(2));
    await page.waitForFunction((n) => document.querySelectorAll('#message-list .message').length === n, {}, PAYLOADS.length);
    assert.deepEqual(await texts('#message-list .message p'), PAYLOADS);
    assert.deepEqual(await texts('#message-list .message header b'), PAYLOADS);
    assert.equal(await h.textOf(page, '#channel-title'), payload(2));
    assert.equal(await page.$eval('#composer textarea', (el) => el.placeholder), `#${payload(2)} kanalına mesaj gönder`);
    await hover('#message-list .message');
    // A poll brings one more hostile message, appended after the ones drawn before it.
    await service.postMessage(server.channels[0].id, users[0].id, PAYLOADS[0]);
    await page.waitForFunction((n) => document.querySelectorAll('#message-list .message').length === n, {}, PAYLOADS.length + 1);
    assert.deepEqual(await texts('#message-list .message p'), [...PAYLOADS, PAYLOADS[0]]);
    await hover('#message-list .message:last-child');
    await check('chat view after a poll');
  });
});
