'use strict';
// The main page's fixed structure, its helpers, the dialog, the toast, the title bar, the
// keyboard shortcuts and the content search, in Chromium under the composed policy.

const { test, before, after } = require('node:test');
const assert = require('node:assert/strict');
const { startHarness, DEMO } = require('./support/page-harness');

let harness;
before(async () => { harness = await startHarness(); });
after(async () => { await harness.close(); });

const signedIn = () => harness.open({ signIn: DEMO, waitFor: 'app' });

test('the page loads under the policy with one script section order and no error', async () => {
  const page = await harness.open({ waitFor: 'auth' });
  const shape = await page.evaluate(() => ({
    lang: document.documentElement.lang,
    title: document.title,
    views: [...document.body.children].map((e) => `${e.tagName.toLowerCase()}${e.id ? '#' + e.id : ''}`),
    scripts: [...document.scripts].map((s) => s.getAttribute('src')),
    drag: [...document.querySelectorAll('[data-drag-region]')].map((e) => e.className || e.tagName.toLowerCase()),
    dragValues: [...document.querySelectorAll('[data-drag-region]')].map((e) => e.getAttribute('data-drag-region')),
    buttons: [...document.querySelectorAll('.window-actions button')].map((b) => [b.textContent, b.dataset.win, b.getAttribute('aria-label')]),
    helpers: ['invoke', 'api', '$', 'showView', 'toast', 'openModal', 'closeModal', 'escapeHtml', 'initials',
      'statusLabel', 'iconButton', 'stopMessagePolling', 'render', 'restore', 'selectServer', 'renderHome',
      'openTextChannel', 'loadMessages', 'messageNode', 'renderMembers', 'renderChannelNav']
      .filter((name) => typeof window[name] !== 'function'),
    icons: Object.keys(icons),
  }));
  assert.deepEqual(shape, {
    lang: 'tr',
    title: 'Kovanta',
    views: ['header', 'main#loading', 'main#auth', 'main#app', 'dialog#modal', 'div#toast', 'script', 'script'],
    scripts: ['vendor/livekit-client.umd.js', 'app.js'],
    drag: ['titlebar', 'wordmark', 'span'],
    dragValues: ['', '', ''],
    buttons: [['−', 'minimize', 'Küçült'], ['□', 'maximize', 'Büyüt'], ['×', 'close', 'Kapat']],
    helpers: [],
    icons: ['home', 'hash', 'voice', 'users', 'message', 'mic', 'headphones', 'settings', 'search', 'send', 'check', 'close'],
  });
  assert.deepEqual(await page.violations(), []);
  assert.deepEqual(page.errors, []);
  assert.equal(await page.evaluate(() => typeof LivekitClient), 'object');
});

test('initials, escapeHtml and statusLabel', async () => {
  const page = await harness.open({ waitFor: 'auth' });
  const rows = [
    ['initials', ['  ayşe  nur   yılmaz '], 'AN'],
    ['initials', ['ilker'], 'I'],
    ['initials', ['ışık ımre'], 'II'],
    ['initials', ['şule'], 'Ş'],
    ['initials', [''], 'K'],
    ['initials', ['   \t\n '], 'K'],
    ['initials', [], 'K'],
    ['initials', [null], 'K'],
    ['initials', ['😀 gül'], '😀G'],
    ['initials', ['<b>x</b> y'], '<Y'],
    ['escapeHtml', ['& < > \' "'], '&amp; &lt; &gt; &#39; &quot;'],
    ['escapeHtml', ['düz metin 123 ığüşöç'], 'düz metin 123 ığüşöç'],
    ['escapeHtml', ['&amp;'], '&amp;amp;'],
    ['escapeHtml', [], ''],
    ['escapeHtml', [42], '42'],
    ['statusLabel', ['ONLINE'], 'Çevrimiçi'],
    ['statusLabel', ['IDLE'], 'Boşta'],
    ['statusLabel', ['DND'], 'Rahatsız etmeyin'],
    ['statusLabel', ['OFFLINE'], 'Çevrimdışı'],
    ['statusLabel', [], 'Çevrimdışı'],
    ['statusLabel', ['online'], 'Çevrimdışı'],
    ['statusLabel', ['toString'], 'Çevrimdışı'],
  ];
  const results = await page.evaluate((cases) => cases.map(([fn, args]) => window[fn](...args)), rows);
  rows.forEach(([fn, args, want], i) => assert.equal(results[i], want, `${fn}(${JSON.stringify(args)})`));
});

test('api sends a missing body as null, and iconButton escapes its label', async () => {
  const page = await signedIn();
  page.host.clear();
  const made = await page.evaluate(async () => {
    await api('GET', '/api/desktop/bootstrap');
    await api('PATCH', '/api/desktop/profile', { username: 'demo', status: 'ONLINE', locale: 'tr' });
    let clicked = 0;
    const button = iconButton('a b', '<i>x</i>', icons.check, () => { clicked += 1; }, 'Başlık');
    button.click();
    return { html: button.innerHTML.replace(/<svg[\s\S]*<\/svg>/, 'ICON'), classes: button.className, title: button.title, clicked };
  });
  assert.deepEqual(page.host.calls.map((c) => c.args), [
    { method: 'GET', path: '/api/desktop/bootstrap', body: null },
    { method: 'PATCH', path: '/api/desktop/profile', body: { username: 'demo', status: 'ONLINE', locale: 'tr' } },
  ]);
  assert.deepEqual(made, { html: 'ICON<span>&lt;i&gt;x&lt;/i&gt;</span>', classes: 'a b', title: 'Başlık', clicked: 1 });
});

test('showView shows one view, any other name hides all three', async () => {
  const page = await harness.open({ waitFor: 'auth' });
  const shown = await page.evaluate(() => ['loading', 'auth', 'app', 'nothing'].map((name) => {
    showView(name);
    return ['loading', 'auth', 'app'].filter((id) => !document.getElementById(id).classList.contains('hidden')).join(',');
  }));
  assert.deepEqual(shown, ['loading', 'auth', 'app', '']);
});

test('toasts: a second one 3 s later replaces the first and hides 4200 ms after its own start', async () => {
  const page = await harness.open({ waitFor: 'auth' });
  await page.useFakeTimers();
  const look = () => page.evaluate(() => {
    const t = document.getElementById('toast');
    return [t.textContent, t.dataset.type, t.classList.contains('hidden')];
  });
  await page.evaluate(() => toast('<b>bir</b>', 'error'));
  assert.deepEqual(await look(), ['<b>bir</b>', 'error', false]);
  await page.tick(3000);
  await page.evaluate(() => toast('iki'));
  assert.deepEqual(await look(), ['iki', 'info', false]);
  await page.tick(1300);
  assert.deepEqual(await look(), ['iki', 'info', false], 'the first timer no longer hides it');
  await page.tick(2899);
  assert.deepEqual(await look(), ['iki', 'info', false]);
  await page.tick(1);
  assert.deepEqual(await look(), ['iki', 'info', true]);
  assert.equal(await page.evaluate(() => document.querySelectorAll('#toast *').length), 0);
});

const dialogState = (page) => page.evaluate(() => ({
  open: document.getElementById('modal').open,
  callback: state.modalSubmit === null ? null : typeof state.modalSubmit,
  focus: document.activeElement && (document.activeElement.name || document.activeElement.id || document.activeElement.tagName),
  error: document.getElementById('modal-error').textContent,
}));

test('the dialog: fields, defaults, the select fallback and the focus after 60 ms', async () => {
  const page = await harness.open({ waitFor: 'auth' });
  await page.evaluate(() => {
    window.submitted = [];
    openModal({
      title: '<b>Başlık</b>',
      fields: [
        { name: 'ro', label: 'SALT', value: 'sabit', readonly: true },
        { name: 'plain', label: 'DÜZ' },
        { name: 'choice', label: 'SEÇ', type: 'select', value: 'nope', options: [['a', 'Bir'], ['b', 'İki']] },
        { name: 'short', label: 'KISA', maxLength: 5, required: false, placeholder: 'yer' },
      ],
      onSubmit: (values) => { window.submitted.push(values); },
    });
  });
  const built = await page.evaluate(() => ({
    title: document.getElementById('modal-title').innerHTML,
    copy: document.getElementById('modal-copy').textContent,
    submit: document.querySelector('#modal-submit span').textContent,
    controls: [...document.querySelectorAll('#modal-fields label')].map((l) => {
      const c = l.querySelector('input, select');
      return [l.firstChild.textContent, c.tagName, c.name, c.required, c.readOnly || false, c.maxLength ?? null, c.value, c.placeholder || ''];
    }),
  }));
  assert.deepEqual(built, {
    title: '&lt;b&gt;Başlık&lt;/b&gt;', copy: '', submit: 'Kaydet',
    controls: [
      ['SALT', 'INPUT', 'ro', true, true, 300, 'sabit', ''],
      ['DÜZ', 'INPUT', 'plain', true, false, 300, '', ''],
      ['SEÇ', 'SELECT', 'choice', true, false, null, 'a', ''],
      ['KISA', 'INPUT', 'short', false, false, 5, '', 'yer'],
    ],
  });
  await page.waitForFunction(() => document.activeElement && document.activeElement.name === 'plain');
  await page.keyboard.type('x'.repeat(310));
  await page.keyboard.press('Enter');
  await page.settle();
  assert.deepEqual(await page.evaluate(() => window.submitted),
    [{ ro: 'sabit', plain: 'x'.repeat(300), choice: 'a', short: '' }]);
  assert.equal((await dialogState(page)).open, true, 'the callback closes the dialog itself');
});

test('a dialog of read-only fields moves the focus to no field', async () => {
  const page = await harness.open({ waitFor: 'auth' });
  // The page's own clock: the step that would move the focus has run once 60 ms have passed.
  await page.useFakeTimers();
  await page.evaluate(() => openModal({ title: 'T', fields: [{ name: 'invite', label: 'K', value: 'X', readonly: true }] }));
  await page.tick(60);
  assert.deepEqual(await page.evaluate(() => window.__KOVANTA_CLOCK__.pending()), [], 'the focus step ran');
  const focus = (await dialogState(page)).focus;
  assert.notEqual(focus, 'invite');
});

test('a failing callback shows its message; the entries stay and it can be sent again', async () => {
  const page = await harness.open({ waitFor: 'auth' });
  await page.evaluate(() => {
    window.tries = 0;
    // The first run waits until the test lets it go, so the second Enter surely falls inside it.
    const first = new Promise((r) => { window.releaseFirst = r; });
    openModal({
      title: 'T', fields: [{ name: 'a', label: 'A' }],
      onSubmit: async () => {
        window.tries += 1;
        if (window.tries === 1) {
          await first;
          throw new Error('ilk hata');
        }
        throw 'düz metin hata';
      },
    });
  });
  await page.waitForFunction(() => document.activeElement && document.activeElement.name === 'a');
  await page.keyboard.type('değer');
  await page.keyboard.press('Enter');
  assert.equal(await page.evaluate(() => document.getElementById('modal-submit').disabled), true);
  await page.keyboard.press('Enter');  // held off while the first runs
  await page.evaluate(() => window.releaseFirst());
  await page.waitForFunction(() => !document.getElementById('modal-submit').disabled);
  assert.deepEqual(await dialogState(page), { open: true, callback: 'function', focus: 'a', error: 'ilk hata' });
  assert.equal(await page.evaluate(() => window.tries), 1);
  await page.click('#modal-submit');
  await page.waitForFunction(() => document.getElementById('modal-error').textContent === 'düz metin hata');
  assert.equal(await page.evaluate(() => document.querySelector('[name=a]').value), 'değer');
});

test('an empty required field stops the submission before the callback', async () => {
  const page = await harness.open({ waitFor: 'auth' });
  await page.evaluate(() => {
    window.ran = false;
    openModal({ title: 'T', fields: [{ name: 'a', label: 'A' }], onSubmit: () => { window.ran = true; } });
  });
  await page.click('#modal-submit');
  await page.settle();
  assert.equal(await page.evaluate(() => window.ran), false);
  assert.equal((await dialogState(page)).open, true);
});

for (const how of ['Escape', '#modal-close', '#modal-cancel']) {
  test(`${how} closes the dialog without its callback; the next dialog runs only its own`, async () => {
    const page = await harness.open({ waitFor: 'auth' });
    await page.evaluate(() => {
      window.ran = [];
      openModal({ title: 'A', fields: [{ name: 'a', label: 'A', value: 'x' }], onSubmit: () => { window.ran.push('first'); } });
    });
    await page.waitForFunction(() => document.activeElement && document.activeElement.name === 'a');
    if (how === 'Escape') await page.keyboard.press('Escape');
    else await page.click(how);
    const closed = await dialogState(page);
    assert.deepEqual([closed.open, closed.callback], [false, null]);
    await page.evaluate(() => openModal({ title: 'B', fields: [{ name: 'b', label: 'B', value: 'y' }], onSubmit: () => { window.ran.push('second'); closeModal(); } }));
    await page.click('#modal-submit');
    await page.settle();
    assert.deepEqual(await page.evaluate(() => window.ran), ['second']);
    assert.equal((await dialogState(page)).open, false);
  });
}

async function barPoint(page, selector, fraction = 0.5) {
  return page.evaluate((s, f) => {
    const r = document.querySelector(s).getBoundingClientRect();
    return { x: r.left + Math.min(r.width - 2, Math.max(2, r.width * f)), y: r.top + r.height / 2 };
  }, selector, fraction);
}

test('title bar: a press drags, a double-click maximises, buttons act once each and never drag', async () => {
  const page = await signedIn();
  page.host.clear();
  const bar = await barPoint(page, '.titlebar', 0.5);
  await page.mouse.click(bar.x, bar.y);
  await page.mouse.click(bar.x, bar.y, { button: 'right' });
  await page.settle();
  assert.deepEqual(page.host.calls, [{ command: 'start_dragging', args: {} }], 'primary press only');
  page.host.clear();
  await page.mouse.click(bar.x, bar.y, { clickCount: 1 });
  await page.mouse.click(bar.x, bar.y, { clickCount: 2 });
  await page.settle();
  assert.deepEqual(page.host.calls.map((c) => `${c.command} ${JSON.stringify(c.args)}`),
    ['start_dragging {}', 'start_dragging {}', 'window_action {"action":"maximize"}']);
  page.host.clear();
  const max = await barPoint(page, '[data-win="maximize"]');
  await page.mouse.click(max.x, max.y, { clickCount: 1 });
  await page.mouse.click(max.x, max.y, { clickCount: 2 });
  for (const action of ['minimize', 'close']) await page.click(`[data-win="${action}"]`);
  await page.settle();
  assert.deepEqual(page.host.calls.map((c) => c.args.action), ['maximize', 'maximize', 'minimize', 'close']);
  assert.ok(page.host.calls.every((c) => c.command === 'window_action'));
});

test('title bar: a rejected window command shows nothing', async () => {
  const page = await signedIn();
  page.host.script('window_action', { reject: 'Geçersiz pencere işlemi' });
  page.host.script('start_dragging', { reject: 'drag failed' });
  await page.click('[data-win="minimize"]');
  const bar = await barPoint(page, '.titlebar', 0.5);
  await page.mouse.click(bar.x, bar.y);
  await page.settle();
  assert.equal(await page.evaluate(() => document.getElementById('toast').classList.contains('hidden')), true);
  assert.deepEqual(page.errors, []);
});

test('title bar: while the dialog is open it neither drags nor acts; after it closes it works again', async () => {
  const page = await signedIn();
  await page.click('#settings');
  page.host.clear();
  const bar = await barPoint(page, '.titlebar', 0.5);
  const min = await barPoint(page, '[data-win="minimize"]');
  await page.mouse.click(bar.x, bar.y);
  await page.mouse.click(bar.x, bar.y, { clickCount: 2 });
  await page.mouse.click(min.x, min.y);
  await page.settle();
  assert.deepEqual(page.host.calls, []);
  await page.click('#modal-cancel');
  await page.mouse.click(min.x, min.y);
  await page.settle();
  assert.deepEqual(page.host.calls, [{ command: 'window_action', args: { action: 'minimize' } }]);
});

test('Ctrl+K: no focus on the sign-in view; on the shell it focuses the search, also from a text field', async () => {
  const page = await harness.open({ waitFor: 'auth' });
  await page.focus('#email');
  await page.keyboard.down('Control');
  await page.keyboard.press('k');
  await page.keyboard.up('Control');
  assert.equal(await page.evaluate(() => document.activeElement.id), 'email');

  const shell = await signedIn();
  await shell.click('#friend-search');
  for (const key of ['k', 'K']) {
    await shell.focus('#friend-search');
    await shell.keyboard.down('Control');
    if (key === 'K') await shell.keyboard.down('Shift');
    await shell.keyboard.press(key === 'K' ? 'KeyK' : 'k');
    if (key === 'K') await shell.keyboard.up('Shift');
    await shell.keyboard.up('Control');
    assert.equal(await shell.evaluate(() => document.activeElement.id), 'content-search', key);
  }
  await shell.focus('#friend-search');
  await shell.click('#quick-search');
  assert.equal(await shell.evaluate(() => document.activeElement.id), 'content-search', 'quick search');
});

test('Ctrl+K with the dialog open does not reach the search box', async () => {
  const page = await signedIn();
  await page.click('#settings');
  await page.waitForFunction(() => document.activeElement && document.activeElement.name === 'username');
  await page.keyboard.down('Control');
  await page.keyboard.press('k');
  await page.keyboard.up('Control');
  assert.equal(await page.evaluate(() => document.activeElement.name), 'username');
});

test('content search: Turkish lower-casing, blanks, rows drawn later stay unfiltered', async () => {
  const page = await signedIn();
  await page.evaluate(() => {
    renderMembers([
      { profile: { username: 'ılgın', status: 'IDLE' } },
      { profile: { username: 'emir', status: 'ONLINE' } },
      { profile: { username: 'İpek', status: 'IDLE' } },
      { profile: { username: 'ali veli', status: 'ONLINE' } },
    ]);
  });
  const visible = () => page.evaluate(() =>
    [...document.querySelectorAll('.member')].filter((e) => !e.classList.contains('search-hidden')).map((e) => e.querySelector('b').textContent));
  const search = async (value) => {
    await page.evaluate((v) => {
      const field = document.getElementById('content-search');
      field.value = v;
      field.dispatchEvent(new Event('input'));
    }, value);
    return visible();
  };
  assert.deepEqual(await search('I'), ['ılgın'], 'a capital I is a dotless ı');
  assert.deepEqual(await search('İ'), ['emir', 'ali veli', 'İpek'], 'a dotted İ is an i');
  assert.deepEqual(await search('ŞİMDİ'), []);
  assert.deepEqual(await search(' '), ['ali veli'], 'one blank is not trimmed');
  assert.deepEqual(await search('BOŞTA'), ['ılgın', 'İpek'], 'the status line counts');
  assert.deepEqual(await search(''), ['emir', 'ali veli', 'ılgın', 'İpek']);
  await search('ılg');
  await page.evaluate(() => renderMembers([{ profile: { username: 'zeynep', status: 'ONLINE' } }]));
  assert.deepEqual(await visible(), ['zeynep'], 'drawn after the input: unfiltered');
  assert.equal(await page.evaluate(() => document.getElementById('content-search').value), 'ılg');
});

test('the member column button toggles members-hidden on the shell', async () => {
  const page = await signedIn();
  const hidden = () => page.evaluate(() => document.getElementById('app').classList.contains('members-hidden'));
  await page.click('#toggle-members');
  assert.equal(await hidden(), true);
  await page.click('.servers .server:not(.home):not(.add)');
  assert.equal(await hidden(), true, 'lasts across views');
  await page.click('#toggle-members');
  assert.equal(await hidden(), false);
});

test('icons are in place at load and the push-to-talk listener is registered once', async () => {
  const page = await harness.open({ waitFor: 'auth' });
  const placed = await page.evaluate(() => ['#mic', '#deafen', '#settings', '#toggle-members', '.searchbox span']
    .map((s) => document.querySelector(s).querySelector('svg') !== null));
  assert.deepEqual(placed, [true, true, true, true, true]);
  assert.equal(await page.hostListeners('ptt-state'), 1);
});

test('unloading the page stops the message polling', async () => {
  const page = await signedIn();
  await page.click('.servers .server:not(.home):not(.add)');
  await page.click('#nav-content .channel');
  await page.waitForFunction(() => state.messageTimer !== null);
  await page.evaluate(() => window.dispatchEvent(new Event('beforeunload')));
  assert.equal(await page.evaluate(() => state.messageTimer), null);
});
