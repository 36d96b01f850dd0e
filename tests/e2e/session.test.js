'use strict';
// Signing in from the real page through the bridge: the keyring holds the token, a restart
// restores the session without a sign-in, and signing out removes it, also when the program
// ends before the service has answered the sign-out.

const test = require('node:test');
const assert = require('node:assert/strict');
const h = require('./harness');

let service;

// Starts from no stored session, whatever ran in this keyring before.
test.before(async () => {
  ({ service } = await h.startClient());
});
test.after(() => h.stopClient({ service }));

function invoke(page, command, args) {
  return page.evaluate((c, a) => window.__KOVANTA__.core.invoke(c, a).then(
    (value) => ({ value }), (error) => ({ error })), command, args);
}

test('sign in, restore after a restart, sign out', async () => {
  let token;
  await h.withApp(async (app) => {
    const page = await h.mainPage(app);
    assert.deepEqual(await invoke(page, 'desktop_restore'), { error: 'Kayıtlı oturum yok.' });
    const login = await invoke(page, 'desktop_login', {
      input: { email: 'demo@kovanta.test', password: 'kovanta123', deviceName: 'Kovanta Linux' },
    });
    assert.ok(login.value, JSON.stringify(login));
    token = login.value.token;
    assert.equal(typeof token, 'string');
    assert.ok(login.value.bootstrap.user);
    assert.equal(h.storedToken(), token);

    const channel = login.value.bootstrap.servers.flatMap((s) => s.channels).find((c) => c.type === 'TEXT');
    const messages = await invoke(page, 'desktop_api',
      { method: 'GET', path: `/api/desktop/channels/${encodeURIComponent(channel.id)}/messages` });
    assert.ok(Array.isArray(messages.value.messages), JSON.stringify(messages));
    const refused = await invoke(page, 'desktop_api', { method: 'GET', path: '/api/desktop/../livekit?room=1' });
    assert.deepEqual(refused, { error: 'İzin verilmeyen masaüstü API yolu' });
  });

  await service.call('DELETE', '/__control/log');
  await h.withApp(async (app) => {
    const page = await h.mainPage(app);
    const restored = await invoke(page, 'desktop_restore');
    assert.ok(restored.value && restored.value.user, JSON.stringify(restored));
    const log = await service.log();
    assert.ok(!log.some((r) => r.path === '/api/desktop/auth/login'), 'no new sign-in');
    const bootstrap = log.find((r) => r.path === '/api/desktop/bootstrap');
    assert.equal(bootstrap.headers.authorization, `Bearer ${token}`);

    assert.deepEqual(await invoke(page, 'desktop_logout'), { value: null });
    assert.equal(h.storedToken(), null);
    const logout = (await service.log()).find((r) => r.path === '/api/desktop/auth/logout');
    assert.equal(logout.headers.authorization, `Bearer ${token}`);
    assert.deepEqual(await invoke(page, 'desktop_restore'), { error: 'Kayıtlı oturum yok.' });
  });
});

test('a sign-out that the end of the program cuts short keeps no session', async () => {
  await h.withApp(async (app) => {
    const page = await h.mainPage(app);
    const login = await invoke(page, 'desktop_login', {
      input: { email: 'demo@kovanta.test', password: 'kovanta123', deviceName: 'Kovanta Linux' },
    });
    assert.ok(login.value, JSON.stringify(login));
    assert.equal(h.storedToken(), login.value.token);
    // The service holds back its answer for as long as the host waits for one.
    await service.call('DELETE', '/__control/log');
    await service.next({ match: '/api/desktop/auth/logout', stall: 'headers' });
    await page.evaluate(() => { window.__KOVANTA__.core.invoke('desktop_logout'); });
    await h.waitFor('the sign-out at the service',
      async () => (await service.log({ match: '/api/desktop/auth/logout' })).length === 1);
    process.kill(app.proc.pid, 'SIGTERM');
    assert.equal((await app.exited).signal, 'SIGTERM');
  });
  assert.equal(h.storedToken(), null);

  await service.call('DELETE', '/__control/log');
  await h.withApp(async (app) => {
    const page = await h.mainPage(app);
    await h.shownView(page, 'auth');
    assert.ok(!(await service.log()).some((r) => r.path.startsWith('/api/')), 'no session to restore');
  });
});
