'use strict';
// Markup and script in every text the service sends: everything shows as text, nothing runs and
// no element gets in. Run without the page policy too, so that the escaping stands on its own.

const { test, before, after } = require('node:test');
const assert = require('node:assert/strict');
const { startHarness } = require('./support/page-harness');
const { PAYLOADS, payload, hostileState } = require('./support/hostile');

const CLEAN = { ran: false, injected: 0, handlers: 0, frames: 0, scripts: 2 };

function hostileWorld(offset) {
  let n = offset;
  const p = () => payload(n++);
  const person = (status) => ({ username: p(), status });
  return {
    user: { username: p(), status: 'ONLINE', locale: 'tr' },
    servers: [{
      id: p(), name: p(), inviteCode: p(),
      channels: [{ id: p(), name: p(), type: 'TEXT' }, { id: p(), name: p(), type: 'AUDIO' }, { id: p(), name: p(), type: 'VIDEO' }],
      members: [{ profile: person('ONLINE') }, { user: person('IDLE') }, { profile: { username: p(), status: p() } }],
    }],
    friends: [person('ONLINE'), person('OFFLINE'), { username: p(), status: p() }],
    pendingFriends: [{ id: p(), direction: 'incoming', user: person('DND') }, { id: p(), direction: p(), user: person('IDLE') }],
    messages: [0, 1, 2].map(() => ({ content: `${p()}\n${p()}`, createdAt: p(), member: { profile: { username: p() } } })),
  };
}

for (const csp of [false, true]) {
  const label = csp ? 'under the policy' : 'without the policy';
  let harness;

  test(`hostile service texts ${label}`, async (t) => {
    harness = await startHarness({ csp });
    t.after(() => harness.close());
    for (let offset = 0; offset < PAYLOADS.length; offset += 3) {
      const world = hostileWorld(offset);
      const { messages, ...bootstrap } = world;
      const page = await harness.open({ script: [['desktop_restore', { resolve: bootstrap }]], waitFor: 'app' });
      const check = async (where) => assert.deepEqual(await page.evaluate(hostileState), CLEAN, `${where} (offset ${offset})`);
      assert.equal(await page.text('#my-name'), world.user.username);
      await check('user panel and Home');
      for (const filter of ['online', 'pending', 'all']) {
        await page.click(`.friends .tabs [data-filter="${filter}"]`);
        await check(`friends tab ${filter}`);
      }
      const friendNames = await page.evaluate(() => [...document.querySelectorAll('#friend-list .friend b')].map((b) => b.textContent));
      assert.deepEqual(friendNames, world.friends.map((f) => f.username));
      await page.click('#server-list .server');
      assert.equal(await page.text('.server-welcome h1'), world.servers[0].name);
      assert.equal(await page.evaluate(() => document.querySelector('#server-list .server').title), world.servers[0].name);
      await check('server welcome and members');
      await page.click('#space-menu');
      assert.equal(await page.evaluate(() => document.querySelector('#modal-fields input').value), world.servers[0].inviteCode);
      assert.equal(await page.text('#modal-title'), world.servers[0].name);
      await check('invite dialog');
      await page.click('#modal-cancel');
      await page.click('#nav-content .category button');
      assert.equal(await page.text('#modal-copy'), `${world.servers[0].name} içinde yeni bir kanal aç.`);
      page.host.script('desktop_api', { reject: payload(offset + 1) });
      await page.evaluate(() => { document.querySelector('#modal-fields input').value = 'x'; });
      await page.click('#modal-submit');
      await page.waitForFunction(() => document.getElementById('modal-error').textContent !== '');
      assert.equal(await page.text('#modal-error'), payload(offset + 1));
      await check('dialog error line');
      await page.click('#modal-cancel');
      page.host.script('desktop_api', { resolve: { messages } });
      await page.click('#nav-content .channel');
      await page.waitForSelector('#message-list .message');
      const texts = await page.evaluate(() => [...document.querySelectorAll('#message-list .message')].map((m) => [m.querySelector('b').textContent, m.querySelector('p').innerText]));
      assert.deepEqual(texts, messages.map((m) => [m.member.profile.username, m.content]));
      assert.equal(await page.text('#channel-title'), world.servers[0].channels[0].name);
      await check('chat view');
      page.host.script('desktop_api', { reject: payload(offset + 2) });
      await page.focus('#composer textarea');
      await page.keyboard.type('x');
      await page.keyboard.press('Enter');
      await page.waitForFunction(() => document.getElementById('toast').dataset.type === 'error');
      assert.equal(await page.text('#toast'), payload(offset + 2));
      page.host.script('desktop_api', { resolve: { message: messages[0] } });
      await page.keyboard.press('Enter');
      await page.waitForFunction((n) => document.querySelectorAll('#message-list .message').length === n, {}, messages.length + 1);
      await check('toast and a sent message');
      await page.evaluate(() => {
        const field = document.getElementById('content-search');
        field.value = '<';
        field.dispatchEvent(new Event('input'));
      });
      await check('content search');
      await page.close();
    }
    // Error texts on the loading view and under the sign-in form.
    const failing = await harness.open({ script: [['desktop_restore', { reject: payload(0) }]] });
    assert.equal(await failing.text('#loading-message'), payload(0));
    assert.deepEqual(await failing.evaluate(hostileState), CLEAN, 'loading view');
    const signIn = await harness.open({ waitFor: 'auth' });
    signIn.host.script('desktop_login', { reject: payload(3) });
    await signIn.type('#email', 'a@b.test');
    await signIn.type('#password', '12345678');
    await signIn.click('#login button[type=submit]');
    await signIn.waitForFunction(() => document.getElementById('login-error').textContent !== '');
    assert.equal(await signIn.text('#login-error'), payload(3));
    assert.deepEqual(await signIn.evaluate(hostileState), CLEAN, 'sign-in error');
    if (csp) assert.deepEqual(await signIn.violations(), []);
  });
}
