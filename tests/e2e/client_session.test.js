'use strict';
// The main page's way in and out, driven by clicks and keys in the real program: the sign-in
// view when nothing is stored, the service's text for a wrong password, Home after signing in,
// the profile dialog, signing out, and a restart that opens Home without a sign-in; a sign-out
// that a locked keyring refuses.

const test = require('node:test');
const assert = require('node:assert/strict');
const h = require('./harness');

let service;

test.before(async () => {
  ({ service } = await h.startClient());
});
test.after(() => h.stopClient({ service }));

const value = (page, selector) => page.$eval(selector, (el) => el.value);

test('sign in, wrong password, profile, sign out, restart', async () => {
  await h.withApp(async (app) => {
    const page = await h.mainPage(app);
    // Nothing stored: straight to the sign-in view, no error shown.
    await h.shownView(page, 'auth');
    assert.equal(await h.textOf(page, '#login-error'), '');
    assert.ok(!(await service.log()).some((r) => r.path.startsWith('/api/')), 'nothing sent without a session');

    await h.signIn(page, 'demo@kovanta.test', 'yanlış-parola');
    await h.waitForText(page, '#login-error', 'E-posta adresi veya şifre hatalı.');
    await page.waitForFunction(() => !document.querySelector('#login button[type=submit]').disabled);
    assert.equal((await h.textOf(page, '#login button[type=submit]')).trim(), 'Giriş yap');
    assert.equal(await value(page, '#email'), 'demo@kovanta.test');
    assert.equal(await value(page, '#password'), 'yanlış-parola');
    assert.equal(h.storedToken(), null);

    await h.typeInto(page, '#password', 'kovanta123');
    await page.keyboard.press('Enter');
    await h.shownView(page, 'app');
    await h.waitForText(page, '#friend-count', '4 ARKADAŞ');
    assert.equal(await h.textOf(page, '#my-name'), 'demo');
    assert.equal(await h.textOf(page, '#channel-title'), 'Arkadaşlar');
    const rail = await page.$$eval('#server-list .server', (els) => els.map((el) => el.title));
    assert.deepEqual(rail, ['Kovanta Topluluğu', 'Oyun Gecesi']);
    const login = (await service.log({ match: '/api/desktop/auth/login' })).at(-1);
    const sent = JSON.parse(login.body);
    assert.deepEqual([sent.email, sent.password], ['demo@kovanta.test', 'kovanta123']);
    assert.match(sent.deviceName, /^Kovanta \S+$/);
    assert.ok(h.storedToken());

    // The profile dialog: a new name and status; the user panel shows them.
    await h.click(page, '#settings');
    await h.dialogOpen(page);
    await page.waitForFunction(() => document.activeElement && document.activeElement.name === 'username');
    assert.equal(await value(page, '#modal-fields [name=username]'), 'demo');
    await h.typeInto(page, '#modal-fields [name=username]', 'demo-yeni');
    await page.keyboard.press('Tab');           // the status choice
    await page.keyboard.press('ArrowDown');     // ONLINE -> IDLE
    await h.click(page, '#modal-submit');
    await h.waitForText(page, '#toast', 'Profilin güncellendi.');
    await page.waitForFunction(() => !document.getElementById('modal').open);
    const saved = (await service.log({ match: '/api/desktop/profile' })).at(-1);
    assert.equal(saved.method, 'PATCH');
    assert.deepEqual(JSON.parse(saved.body), { username: 'demo-yeni', status: 'IDLE', locale: 'tr' });
    assert.equal(await h.textOf(page, '#my-name'), 'demo-yeni');
    assert.equal(await h.textOf(page, '#my-status'), 'Boşta');

    // A save the service refuses keeps the dialog open with its text.
    await service.next({ match: '/api/desktop/profile', status: 409, error: 'Bu kullanıcı adı alınmış.' });
    await h.click(page, '#settings');
    await h.dialogOpen(page);
    await h.click(page, '#modal-submit');
    await h.waitForText(page, '#modal-error', 'Bu kullanıcı adı alınmış.');
    assert.equal(await value(page, '#modal-fields [name=username]'), 'demo-yeni');

    // Sign out from the same dialog: the e-mail address stays, the password goes.
    await h.click(page, '#modal .logout-button');
    await h.shownView(page, 'auth');
    assert.equal(await value(page, '#email'), 'demo@kovanta.test');
    assert.equal(await value(page, '#password'), '');
    assert.equal(h.storedToken(), null);
    assert.ok((await service.log({ match: '/api/desktop/auth/logout' })).length === 1);

    // Sign in again for the restart below.
    await h.typeInto(page, '#password', 'kovanta123');
    await page.keyboard.press('Enter');
    await h.shownView(page, 'app');
  });

  await service.call('DELETE', '/__control/log');
  await h.withApp(async (app) => {
    const page = await h.mainPage(app);
    await h.shownView(page, 'app');
    await h.waitForText(page, '#my-name', 'demo-yeni');
    await h.waitForText(page, '#friend-count', 'ARKADAŞ');
    const log = await service.log();
    assert.ok(!log.some((r) => r.path === '/api/desktop/auth/login'), 'no sign-in after the restart');
    assert.ok(log.some((r) => r.path === '/api/desktop/bootstrap'));
  });
});

test('a service that cannot be reached at start: the text and a retry', async () => {
  // A session is stored from the test above; the bootstrap fails, then answers.
  await service.next({ match: '/api/desktop/bootstrap', status: 500, error: 'Sunucu bakımda.' });
  await h.withApp(async (app) => {
    const page = await h.mainPage(app);
    await h.waitForText(page, '#loading-message', 'Sunucu bakımda.');
    await h.click(page, '#restore-retry');
    await h.shownView(page, 'app');
  });
});

test('sign-out against a locked keyring: the dialog says why, a retry after unlocking signs out', async () => {
  h.clearStoredSession();
  await h.withApp(async (app) => {
    const page = await h.mainPage(app);
    await h.signIn(page);
    await h.shownView(page, 'app');
    const token = h.storedToken();
    assert.ok(token);
    await service.call('DELETE', '/__control/log');
    h.keyring('lock');
    await h.click(page, '#settings');
    await h.dialogOpen(page);
    await h.click(page, '#modal .logout-button');
    await h.waitForText(page, '#modal-error', 'Cannot read an item in a locked collection');
    assert.equal(await page.evaluate(() => document.getElementById('modal').open), true);
    assert.equal(await page.evaluate(() => document.getElementById('app').classList.contains('hidden')), false);
    assert.deepEqual(await service.log({ match: '/api/desktop/auth/logout' }), []);
    // Still signed in: the page's calls go on.
    const answer = await page.evaluate(() => window.__KOVANTA__.core.invoke('desktop_api',
      { method: 'GET', path: '/api/desktop/bootstrap' }).then((reply) => typeof reply, (error) => error));
    assert.equal(answer, 'object');

    h.keyring('unlock');
    assert.equal(h.storedToken(), token);
    await h.click(page, '#modal .logout-button');
    await h.shownView(page, 'auth');
    assert.equal(h.storedToken(), null);
    const logout = await service.log({ match: '/api/desktop/auth/logout' });
    assert.equal(logout.length, 1);
    assert.equal(logout[0].headers.authorization, `Bearer ${token}`);
  }, { release: () => h.keyring('unlock') });

  await h.withApp(async (app) => {
    await h.shownView(await h.mainPage(app), 'auth');
  });
});
