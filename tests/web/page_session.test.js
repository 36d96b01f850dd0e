'use strict';
// Session restore, sign-in, the profile dialog and sign-out, against the stand-in service.

const { test, before, after, beforeEach } = require('node:test');
const assert = require('node:assert/strict');
const { startHarness, DEMO } = require('./support/page-harness');

let harness;
before(async () => { harness = await startHarness(); });
after(async () => { await harness.close(); });
beforeEach(async () => { await harness.service.reset(); });

const view = (page) => page.evaluate(() => ['loading', 'auth', 'app'].filter((id) => !document.getElementById(id).classList.contains('hidden')));

async function signInThroughForm(page, email, password) {
  await page.evaluate(() => {
    document.getElementById('email').value = '';
    document.getElementById('password').value = '';
  });
  await page.type('#email', email);
  await page.type('#password', password);
  await page.click('#login button[type=submit]');
}

test('restore: nothing stored shows the sign-in view without an error', async () => {
  const page = await harness.open({ waitFor: 'auth' });
  assert.deepEqual(await view(page), ['auth']);
  assert.equal(await page.text('#login-error'), '');
  assert.deepEqual(page.host.commands(), ['desktop_restore']);
});

test('restore: a stored session draws the client on Home', async () => {
  const page = await harness.open({ signIn: DEMO, waitFor: 'app' });
  assert.deepEqual(await view(page), ['app']);
  assert.equal(await page.text('#my-name'), 'demo');
  assert.equal(await page.text('#my-avatar'), 'D');
  assert.equal(await page.text('#my-status'), 'Çevrimiçi');
  const rail = await page.evaluate(() => [...document.querySelectorAll('#server-list .server')].map((b) => [b.textContent, b.title, b.dataset.id]));
  assert.deepEqual(rail, [['KT', 'Kovanta Topluluğu', 'srv-1'], ['OG', 'Oyun Gecesi', 'srv-2']]);
  assert.equal(await page.text('#channel-title'), 'Arkadaşlar');
});

const restoreFailures = [
  { name: 'a refused session', reject: 'Oturum geçersiz', view: ['auth'] },
  { name: 'a refused session in a longer text', reject: 'Hata: Oturum geçersiz veya süresi doldu', view: ['auth'] },
  { name: 'no stored session', reject: 'Kayıtlı oturum yok.', view: ['auth'] },
  { name: 'the match is case-sensitive', reject: 'oturum geçersiz', view: ['loading'] },
  { name: 'the service unreachable', reject: 'Kovanta sunucusuna ulaşılamıyor.', view: ['loading'] },
  { name: 'the session store failed', reject: 'Oturum belleğine erişilemedi.', view: ['loading'] },
  { name: 'a reply without user', resolve: { servers: [] }, view: ['loading'],
    message: /^Kovanta API beklenmeyen bir yanıt verdi\.$/ },
];

for (const row of restoreFailures) {
  test(`restore failure: ${row.name}`, async () => {
    const page = await harness.open({ script: [['desktop_restore', { reject: row.reject, resolve: row.resolve }]] });
    assert.deepEqual(await view(page), row.view);
    const retry = await page.evaluate(() => !document.getElementById('restore-retry').classList.contains('hidden'));
    assert.equal(retry, row.view[0] === 'loading');
    if (row.view[0] === 'loading') {
      const message = await page.text('#loading-message');
      if (row.message) assert.match(message, row.message);
      else assert.equal(message, row.reject);
    } else {
      assert.equal(await page.text('#login-error'), '');
    }
  });
}

test('retry: the first text shows again and the button hides until the next answer', async () => {
  const page = await harness.open({ script: [['desktop_restore', { reject: 'Kovanta sunucusuna ulaşılamıyor.' }]] });
  const gate = page.host.script('desktop_restore', { hold: true, reject: 'Kovanta sunucusuna ulaşılamıyor.' });
  await page.click('#restore-retry');
  await gate.arrived;
  assert.equal(await page.text('#loading-message'), 'Güvenli oturum denetleniyor…');
  assert.equal(await page.evaluate(() => document.getElementById('restore-retry').classList.contains('hidden')), true);
  gate.release();
  await page.waitForSelector('#restore-retry:not(.hidden)');
  assert.equal(await page.text('#loading-message'), 'Kovanta sunucusuna ulaşılamıyor.');
  await page.click('#restore-retry');
  await page.waitForSelector('#auth:not(.hidden)');
  assert.deepEqual(page.host.commands(), ['desktop_restore', 'desktop_restore', 'desktop_restore']);
});

test('sign-in: the form sends e-mail, password and the device name, then draws Home', async () => {
  const page = await harness.open({ waitFor: 'auth' });
  await signInThroughForm(page, DEMO.email, DEMO.password);
  await page.waitForSelector('#app:not(.hidden)');
  const login = page.host.calls.find((c) => c.command === 'desktop_login');
  assert.deepEqual(login.args, { input: { email: DEMO.email, password: DEMO.password, deviceName: 'Kovanta Linux' } });
  const state = await harness.service.call('GET', '/__control/state');
  assert.deepEqual(state.sessions, [{ userId: 'u-demo', deviceName: 'Kovanta Linux' }]);
  assert.equal(await page.text('#my-name'), 'demo');
});

test('sign-in: a 7-character password cannot be sent, an 8-character one can', async () => {
  const page = await harness.open({ waitFor: 'auth' });
  await signInThroughForm(page, DEMO.email, '1234567');
  await page.settle();
  assert.ok(!page.host.commands().includes('desktop_login'));
  await signInThroughForm(page, DEMO.email, '12345678');
  await page.waitForFunction(() => document.getElementById('login-error').textContent !== '');
  assert.deepEqual(page.host.commands(), ['desktop_restore', 'desktop_login']);
});

test('sign-in: an address that is not an e-mail address is not sent', async () => {
  const page = await harness.open({ waitFor: 'auth' });
  await signInThroughForm(page, 'demo', DEMO.password);
  await page.settle();
  assert.deepEqual(page.host.commands(), ['desktop_restore']);
});

test('sign-in: a wrong password shows the service text; the button comes back and the fields keep their values', async () => {
  const page = await harness.open({ waitFor: 'auth' });
  const gate = page.host.script('desktop_login', { hold: true });
  await signInThroughForm(page, DEMO.email, 'yanlış-parola');
  await gate.arrived;
  const busy = await page.evaluate(() => {
    const b = document.querySelector('#login button[type=submit]');
    return [b.disabled, b.classList.contains('busy'), b.querySelector('span').textContent];
  });
  assert.deepEqual(busy, [true, true, 'Giriş yapılıyor…']);
  await page.keyboard.press('Enter');  // the disabled button holds off a second submission
  gate.release();
  await page.waitForFunction(() => document.getElementById('login-error').textContent !== '');
  const after = await page.evaluate(() => {
    const b = document.querySelector('#login button[type=submit]');
    return {
      error: document.getElementById('login-error').textContent,
      button: [b.disabled, b.classList.contains('busy'), b.querySelector('span').textContent],
      email: document.getElementById('email').value,
      password: document.getElementById('password').value,
    };
  });
  assert.deepEqual(after, {
    error: 'E-posta adresi veya şifre hatalı.', button: [false, false, 'Giriş yap'],
    email: DEMO.email, password: 'yanlış-parola',
  });
  assert.equal(page.host.commands().filter((c) => c === 'desktop_login').length, 1);
});

test('sign-in: host failures and a reply without user show under the form', async () => {
  const rows = [
    { reject: 'Oturum anahtarı alınamadı.', want: 'Oturum anahtarı alınamadı.' },
    { reject: 'Kovanta sunucusuna ulaşılamıyor.', want: 'Kovanta sunucusuna ulaşılamıyor.' },
    { resolve: { token: 't', bootstrap: { servers: [] } }, want: 'Kovanta API beklenmeyen bir yanıt verdi.' },
    { resolve: { token: 't' }, want: 'Kovanta API beklenmeyen bir yanıt verdi.' },
  ];
  for (const row of rows) {
    const page = await harness.open({ waitFor: 'auth' });
    page.host.script('desktop_login', { reject: row.reject, resolve: row.resolve });
    await signInThroughForm(page, DEMO.email, DEMO.password);
    await page.waitForFunction(() => document.getElementById('login-error').textContent !== '');
    const error = await page.text('#login-error');
    if (row.want instanceof RegExp) assert.match(error, row.want);
    else assert.equal(error, row.want);
    assert.deepEqual(await view(page), ['auth']);
  }
});

test('a bootstrap without servers shows a rail with only the home and add buttons', async () => {
  const page = await harness.open({
    script: [['desktop_restore', { resolve: { user: { username: 'yalnız', status: 'IDLE' }, friends: [] } }]],
    waitFor: 'app',
  });
  const rail = await page.evaluate(() => [...document.querySelectorAll('.servers .server')].map((b) => b.className));
  assert.deepEqual(rail, ['server home active', 'server add']);
  assert.equal(await page.text('#my-status'), 'Boşta');
  assert.equal(await page.text('#my-avatar'), 'Y');
});

async function openProfile(page) {
  await page.click('#settings');
  await page.waitForSelector('#modal[open]');
}

test('profile dialog: the current values, the sign-out button first, focus on the user name', async () => {
  const page = await harness.open({ signIn: DEMO, waitFor: 'app' });
  await openProfile(page);
  const shown = await page.evaluate(() => ({
    title: document.getElementById('modal-title').textContent,
    copy: document.getElementById('modal-copy').textContent,
    submit: document.querySelector('#modal-submit span').textContent,
    labels: [...document.querySelectorAll('#modal-fields label')].map((l) => l.firstChild.textContent),
    values: [...document.querySelectorAll('#modal-fields [name]')].map((c) => [c.name, c.value, c.maxLength ?? null]),
    options: [...document.querySelectorAll('#modal-fields select')].map((s) => [...s.options].map((o) => `${o.value}:${o.text}`)),
    actions: [...document.querySelectorAll('.modal-actions button')].map((b) => b.className || b.id),
    logout: document.querySelector('.logout-button').textContent,
  }));
  assert.deepEqual(shown, {
    title: 'Kullanıcı ayarları',
    copy: 'Profilin web ve masaüstünde aynı hesapla güncellenir.',
    submit: 'Profili kaydet',
    labels: ['KULLANICI ADI', 'DURUM', 'DİL'],
    values: [['username', 'demo', 32], ['status', 'ONLINE', null], ['locale', 'tr', null]],
    options: [['ONLINE:Çevrimiçi', 'IDLE:Boşta', 'DND:Rahatsız etmeyin', 'OFFLINE:Görünmez'], ['tr:Türkçe', 'en:English']],
    actions: ['logout-button', 'secondary', 'primary'],
    logout: 'Çıkış yap',
  });
  await page.waitForFunction(() => document.activeElement && document.activeElement.name === 'username');
  await page.click('#modal-cancel');
  await page.click('.servers .add');
  assert.equal(await page.evaluate(() => document.querySelectorAll('.logout-button').length), 0, 'no other dialog shows it');
  await page.click('#modal-cancel');
  await openProfile(page);
  await page.click('#modal-cancel');
  await openProfile(page);
  assert.equal(await page.evaluate(() => document.querySelectorAll('.logout-button').length), 1);
});

test('profile save: an unknown status and a missing locale are sent as the first options', async () => {
  const bootstrap = { user: { username: 'özel kişi', status: 'BUSY' }, servers: [], friends: [], pendingFriends: [] };
  const page = await harness.open({ script: [['desktop_restore', { resolve: bootstrap }]], waitFor: 'app' });
  page.host.script('desktop_api', { resolve: { ...bootstrap, user: { username: 'özel kişi ', status: 'ONLINE', locale: 'tr' } } });
  await openProfile(page);
  assert.deepEqual(await page.evaluate(() => [...document.querySelectorAll('#modal-fields select')].map((s) => s.options[s.selectedIndex].text)),
    ['Çevrimiçi', 'Türkçe']);
  await page.waitForFunction(() => document.activeElement && document.activeElement.name === 'username');
  await page.keyboard.press('End');
  await page.keyboard.type(' ');
  await page.click('#modal-submit');
  await page.waitForSelector('#modal:not([open])');
  const call = page.host.calls.find((c) => c.command === 'desktop_api');
  assert.deepEqual(call.args, { method: 'PATCH', path: '/api/desktop/profile', body: { username: 'özel kişi ', status: 'ONLINE', locale: 'tr' } });
  assert.equal(await page.text('#toast'), 'Profilin güncellendi.');
  assert.equal(await page.text('#my-status'), 'Çevrimiçi');
});

test('profile save from a text channel returns to Home with the new name', async () => {
  const page = await harness.open({ signIn: DEMO, waitFor: 'app' });
  await page.click('#server-list .server');
  await page.click('#nav-content .channel');
  await page.waitForFunction(() => state.messageTimer !== null);
  await openProfile(page);
  await page.evaluate(() => { document.querySelector('[name=username]').value = 'yeni-ad'; });
  await page.select('[name=status]', 'DND');
  await page.click('#modal-submit');
  await page.waitForSelector('#modal:not([open])');
  assert.equal(await page.text('#my-name'), 'yeni-ad');
  assert.equal(await page.text('#my-status'), 'Rahatsız etmeyin');
  assert.equal(await page.text('#channel-title'), 'Arkadaşlar');
  assert.deepEqual(await page.evaluate(() => [state.server, state.channel, state.messageTimer, state.data.user.username]),
    [null, null, null, 'yeni-ad']);
});

test('profile save failure: the text in the dialog, the entries and data kept', async () => {
  const page = await harness.open({ signIn: DEMO, waitFor: 'app' });
  await openProfile(page);
  await page.evaluate(() => { document.querySelector('[name=username]').value = 'ayşe'; });
  await page.click('#modal-submit');
  await page.waitForFunction(() => document.getElementById('modal-error').textContent !== '');
  assert.equal(await page.text('#modal-error'), 'Bu kullanıcı adı alınmış.');
  assert.equal(await page.evaluate(() => document.querySelector('[name=username]').value), 'ayşe');
  assert.equal(await page.evaluate(() => state.data.user.username), 'demo');
  assert.equal(await page.evaluate(() => document.getElementById('modal').open), true);
});

test('sign-out: leaves voice quietly first, stops polling, keeps the e-mail and empties the password', async () => {
  const page = await harness.open({ waitFor: 'auth' });
  await signInThroughForm(page, DEMO.email, DEMO.password);
  await page.waitForSelector('#app:not(.hidden)');
  await page.click('#server-list .server');
  await page.click('#nav-content .channel');
  await page.waitForFunction(() => state.messageTimer !== null);
  // In a voice room: a room of the voice library itself, its leave recorded.
  await page.evaluate(() => {
    window.order = [];
    const room = new LivekitClient.Room();
    const disconnect = room.disconnect.bind(room);
    room.disconnect = (...args) => { window.order.push('disconnect'); return disconnect(...args); };
    state.room = room;
    state.voiceChannel = state.server.channels.find((c) => c.type !== 'TEXT') || null;
  });
  page.host.clear();
  const logout = page.host.script('desktop_logout', { hold: true });
  await openProfile(page);
  await page.click('.logout-button');
  await logout.arrived;
  assert.deepEqual(await page.evaluate(() => [window.order, state.room, document.getElementById('toast').textContent]),
    [['disconnect'], null, ''], 'the room is left, without a word, before the host signs out');
  logout.release();
  await page.waitForSelector('#auth:not(.hidden)');
  // The channel stays polled while the sign-out is under way (a refused one keeps the session);
  // nothing else is called.
  const polled = (call) => call.command === 'desktop_api' && call.args.method === 'GET' &&
    /^\/api\/desktop\/channels\/[^/]+\/messages$/.test(call.args.path);
  assert.deepEqual(page.host.calls.filter((call) => !polled(call)).map((call) => call.command),
    ['desktop_logout']);
  assert.deepEqual(await page.evaluate(() => ({
    open: document.getElementById('modal').open,
    timer: state.messageTimer,
    email: document.getElementById('email').value,
    password: document.getElementById('password').value,
    toast: document.getElementById('toast').textContent,
  })), { open: false, timer: null, email: DEMO.email, password: '', toast: '' });
  assert.equal(page.host.token, null);
  const log = await harness.service.log();
  assert.ok(log.some((r) => r.path === '/api/desktop/auth/logout'));
  // Signing in again as another user redraws everything from the new record.
  await signInThroughForm(page, 'mehmet@kovanta.test', 'kovanta123');
  await page.waitForSelector('#app:not(.hidden)');
  assert.equal(await page.text('#my-name'), 'mehmet');
  assert.equal(await page.text('#my-status'), 'Boşta');
  assert.equal(await page.text('#channel-title'), 'Arkadaşlar');
});

test('sign-out rejected: the dialog stays open with the host\'s text, the page stays signed in, a retry signs out', async () => {
  const page = await harness.open({ signIn: DEMO, waitFor: 'app' });
  for (const text of ['Oturum belleğine erişilemedi.', 'Cannot read an item in a locked collection']) {
    page.host.script('desktop_logout', { reject: text });
    await openProfile(page);
    await page.click('.logout-button');
    await page.settle();
    assert.equal(await page.evaluate(() => document.getElementById('modal').open), true);
    assert.deepEqual(await view(page), ['app']);
    assert.equal(await page.text('#modal-error'), text);
    assert.equal(await page.evaluate(() => document.getElementById('toast').classList.contains('hidden')), true);
  }
  await page.click('.logout-button');
  await page.waitForSelector('#auth:not(.hidden)');
});

test('sign-out rejected after the dialog was opened again: the new opening shows nothing', async () => {
  const page = await harness.open({ signIn: DEMO, waitFor: 'app' });
  const gate = page.host.script('desktop_logout', { reject: 'Cannot read an item in a locked collection', hold: true });
  await openProfile(page);
  await page.click('.logout-button');
  await gate.arrived;
  await page.evaluate(() => closeModal());
  await openProfile(page);
  gate.release();
  await page.settle();
  assert.equal(await page.evaluate(() => document.getElementById('modal').open), true);
  assert.equal(await page.text('#modal-error'), '');
  assert.deepEqual(await view(page), ['app']);
});

test('sign-out waits for a slow host before showing the sign-in view', async () => {
  const page = await harness.open({ signIn: DEMO, waitFor: 'app' });
  const gate = page.host.script('desktop_logout', { hold: true });
  await openProfile(page);
  await page.click('.logout-button');
  await gate.arrived;
  assert.equal(await page.evaluate(() => document.getElementById('modal').open), true);
  gate.release();
  await page.waitForSelector('#auth:not(.hidden)');
});
