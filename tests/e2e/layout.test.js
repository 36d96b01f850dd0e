'use strict';
// The look of the main page in the real program: the title bar, the views below it, the columns
// at each window width, names cut with an ellipsis, the theme where a fault would show, and the
// dialog over the toast.

const test = require('node:test');
const assert = require('node:assert/strict');
const h = require('./harness');
const g = require('./gestures');

const LONG_SERVER = 'Çok uzun adı olan, ne kenar çubuğuna ne de araç çubuğuna sığacak kadar kısa olmayan bir topluluk sunucusu';
const LONG_CHANNEL = 'bu-kanalın-adı-da-kenar-çubuğuna-asla-sığmayacak-kadar-uzun';
const LONG_USER = 'uzun-kullanıcı-adı-otuz-iki-harf';

let service;
let app;
let main;
let win;
let cdp;

test.before(async () => {
  ({ service } = await h.startClient({ prepare: (stand) => stand.next({ match: '/updates/latest.json', delayMs: 60000 }) }));
  app = await h.launch();
  ({ main, win } = await g.showMain(app));
  cdp = await main.target().createCDPSession();
  await h.shownView(main, 'auth');
});
// Also after a before hook that failed half way, so that the suite ends.
test.after(() => h.stopClient({ service, app }));

// The window at a width, as the page sees it. The window cannot be made narrower than 1024 px,
// so narrower widths are those of a zoomed view: the page's viewport is set to them instead.
async function atWidth(width) {
  if (width >= 1024) {
    await cdp.send('Emulation.clearDeviceMetricsOverride');
    h.xdotool('windowsize', '--sync', win.id, String(width), String(win.height));
  } else {
    await cdp.send('Emulation.setDeviceMetricsOverride',
      { width, height: win.height, deviceScaleFactor: 1, mobile: false });
  }
  await main.waitForFunction((w) => window.innerWidth === w, {}, width);
}

const box = (selector) => main.$eval(selector, (el) => {
  const r = el.getBoundingClientRect();
  return { x: r.x, y: r.y, width: r.width, height: r.height, display: getComputedStyle(el).display };
});

const click = (selector) => h.click(main, selector);

// Fills the open dialog's fields by name and submits it.
async function submitDialog(values) {
  await main.waitForSelector('#modal[open]');
  for (const [name, value] of Object.entries(values)) await h.typeInto(main, `#modal [name="${name}"]`, value);
  await main.click('#modal-submit');
  await main.waitForFunction(() => !document.querySelector('#modal').open);
}

test('the title bar is 34 px high and the sign-in view fills the window below it', async () => {
  assert.equal((await box('.titlebar')).height, 34);
  const auth = await box('#auth');
  assert.deepEqual([auth.y, auth.height], [34, win.height - 34]);
  const buttons = await main.$$eval('.window-actions button', (list) => list.map((b) => b.getBoundingClientRect().width));
  assert.deepEqual(buttons, [47, 47, 47]);
  assert.equal((await box('.wordmark b')).width, 19);

  // Two columns down to 941 px, then the card alone in the middle.
  const rows = [
    { width: 1440, art: 1440 * 1.15 / 2, card: 430 },
    { width: 1100, art: 1100 * 1.15 / 2, card: 1100 * 0.85 / 2 - 70 },
    { width: 900, art: 0, card: 430 },
  ];
  for (const row of rows) {
    await atWidth(row.width);
    const art = await box('.auth-art');
    const card = await box('.auth-card');
    assert.ok(Math.abs((art.display === 'none' ? 0 : art.width) - row.art) < 0.5, `art panel ${art.width} at ${row.width}`);
    assert.ok(Math.abs(card.width - row.card) < 0.5, `card ${card.width} at ${row.width}`);
    const left = row.art ? row.art : (row.width - row.card) / 2;
    assert.ok(Math.abs(card.x - left) < 0.5, `card at ${card.x}, not ${left}, at ${row.width}`);
  }
  await atWidth(1440);
});

test('the sign-in button shows its spinner while busy, and an error moves nothing', async () => {
  const button = '#login .primary';
  const empty = await box('#login-error');
  assert.equal(empty.height, 19);
  const before = await box(button);
  // Long enough to look at the busy button even on a loaded machine.
  await service.next({ match: '/api/desktop/auth/login', delayMs: 5000 });
  await h.signIn(main, 'demo@kovanta.test', 'yanlis-parola');
  await main.waitForSelector(`${button}.busy`);
  const busy = await main.$eval(button, (el) => {
    const spin = el.querySelector('.button-spinner');
    const spinner = getComputedStyle(spin);
    return {
      opacity: getComputedStyle(el).opacity,
      cursor: getComputedStyle(el).cursor,
      spinner: [spinner.display, spinner.width, spinner.animationName, spinner.animationDuration],
      // Layout boxes: the turning spinner's drawn box changes with its angle.
      gap: el.querySelector('span').offsetLeft - (spin.offsetLeft + spin.offsetWidth),
    };
  });
  assert.deepEqual(busy, { opacity: '0.65', cursor: 'wait', spinner: ['inline-block', '15px', 'spin', '0.7s'], gap: 8 });
  await main.waitForFunction(() => document.querySelector('#login-error').textContent !== '');
  assert.equal((await box(button)).y, before.y);

  await h.signIn(main);
  await h.shownView(main, 'app');
  await main.waitForSelector('#friend-list .friend');
});

test('the theme where a fault would show', async () => {
  const variables = {
    '--title': '#0d0e11', '--rail': '#111216', '--side': '#18191e', '--panel': '#1e1f25',
    '--surface': '#292b33', '--input': '#101116', '--line': '#ffffff12', '--brand': '#5865f2',
    '--brand2': '#7480ff', '--text': '#f5f6f8', '--muted': '#a3a8b3', '--faint': '#737985',
    '--green': '#23a55a', '--red': '#ed4245', '--yellow': '#f0b232',
  };
  // [selector, pseudo-element or null, property, value]
  const rows = [
    ['html', null, 'color-scheme', 'dark'],
    ['body', null, 'background-color', 'rgb(30, 31, 37)'],
    ['body', null, 'color', 'rgb(245, 246, 248)'],
    ['body', null, 'font-size', '14px'],
    ['body', null, 'overflow', 'hidden'],
    ['#auth', null, 'display', 'none'],
    ['.titlebar', null, 'background-color', 'rgb(13, 14, 17)'],
    ['.titlebar', null, 'border-bottom-color', 'rgb(8, 9, 11)'],
    ['.titlebar', null, 'user-select', 'none'],
    ['.servers', null, 'background-color', 'rgb(17, 18, 22)'],
    ['.server.home', null, 'border-radius', '16px'],
    ['.server.home', null, 'background-color', 'rgb(88, 101, 242)'],
    ['.server.home', '::before', 'height', '40px'],
    ['.server.home', '::before', 'left', '-12px'],
    ['#server-list .server', null, 'border-radius', '50%'],
    ['#server-list .server', null, 'background-color', 'rgb(42, 44, 51)'],
    ['#server-list .server', null, 'transition', 'all 0.18s ease 0s'],
    ['#server-list .server', '::before', 'height', '0px'],
    ['.server.add', null, 'color', 'rgb(53, 196, 114)'],
    ['.sidebar', null, 'background-color', 'rgb(24, 25, 30)'],
    ['.sidebar-head', null, 'height', '49px'],
    ['.quick-search', null, 'height', '32px'],
    ['.user-panel', null, 'height', '54px'],
    ['.user-panel', null, 'background-color', 'rgb(18, 19, 24)'],
    ['.nav-content .channel.active', null, 'background-color', 'rgb(53, 54, 62)'],
    ['.content', null, 'background-color', 'rgb(30, 31, 37)'],
    ['.toolbar', null, 'height', '49px'],
    ['.toolbar', null, 'background-color', 'rgb(32, 33, 39)'],
    ['#content-search', null, 'width', '145px'],
    ['.searchbox', null, 'background-color', 'rgb(16, 17, 22)'],
    ['#toggle-members svg', null, 'width', '18px'],
    ['#toggle-members svg', null, 'stroke-width', '2px'],
    ['#toggle-members svg', null, 'fill', 'none'],
    ['.tabs', null, 'position', 'sticky'],
    ['.tabs', null, 'background-color', 'rgb(30, 31, 37)'],
    ['.tabs button.active', null, 'background-color', 'rgb(41, 43, 51)'],
    ['.tabs .add-friend', null, 'background-color', 'rgb(35, 165, 90)'],
    ['.friend', null, 'border-top-color', 'rgba(255, 255, 255, 0.07)'],
    ['.members', null, 'background-color', 'rgb(26, 27, 32)'],
    ['.member .presence.online', null, 'background-color', 'rgb(35, 165, 90)'],
    ['.member .presence.idle', null, 'background-color', 'rgb(240, 178, 50)'],
    ['.avatar', null, 'border-radius', '50%'],
    ['#toast', null, 'display', 'none'],
    ['#toast', null, 'z-index', '50'],
    ['#toast', null, 'position', 'fixed'],
  ];
  const seen = await main.evaluate((names, list) => {
    const root = getComputedStyle(document.documentElement);
    const vars = Object.fromEntries(names.map((name) => [name, root.getPropertyValue(name).trim()]));
    const values = list.map(([selector, pseudo, property]) => {
      const el = document.querySelector(selector);
      return el ? getComputedStyle(el, pseudo).getPropertyValue(property) : `no ${selector}`;
    });
    return { vars, values };
  }, Object.keys(variables), rows);
  assert.deepEqual(seen.vars, variables);
  const wanted = rows.map((row) => `${row[0]}${row[1] || ''} ${row[2]}: ${row[3]}`);
  const got = rows.map((row, i) => `${row[0]}${row[1] || ''} ${row[2]}: ${seen.values[i]}`);
  assert.deepEqual(got, wanted);
});

test('the columns follow the window width, and the member button outranks it', async () => {
  const columns = () => main.evaluate(() => ['.servers', '.sidebar', '.content', '#members'].map((selector) => {
    const el = document.querySelector(selector);
    return getComputedStyle(el).display === 'none' ? null : el.getBoundingClientRect().width;
  }));
  const toggled = () => main.$eval('#app', (el) => el.classList.contains('members-hidden'));
  // The active pill's left end from the rail's left edge, once the pill has stopped moving.
  const pillOffset = () => main.evaluate(() => {
    for (const animation of document.getAnimations()) animation.finish();
    const home = document.querySelector('.server.home');
    return home.getBoundingClientRect().left + parseFloat(getComputedStyle(home, '::before').left) -
      document.querySelector('.servers').getBoundingClientRect().left;
  });
  const rows = [
    { width: 1440, hidden: false, columns: [72, 252, 876, 240] },
    { width: 1440, hidden: true, columns: [72, 252, 1116, null] },
    { width: 1100, hidden: true, columns: [72, 252, 776, null] },
    { width: 1100, hidden: false, columns: [72, 238, 790, null] },
    { width: 900, hidden: false, columns: [68, 220, 612, null] },
    { width: 900, hidden: true, columns: [72, 252, 576, null] },
  ];
  for (const row of rows) {
    await atWidth(row.width);
    if (await toggled() !== row.hidden) await click('#toggle-members');
    assert.deepEqual(await columns(), row.columns, `${row.width}${row.hidden ? ', members hidden' : ''}`);
    assert.equal(await pillOffset(), 0, `the pill on the rail's edge at ${row.width}${row.hidden ? ', members hidden' : ''}`);
    const shell = await box('#app');
    assert.deepEqual([shell.y, shell.height], [34, win.height - 34]);
  }
  await click('#toggle-members');
  await atWidth(1440);
  assert.deepEqual(await columns(), rows[0].columns);
});

test('the toolbar search widens while focused', async () => {
  await main.focus('#content-search');
  await main.waitForFunction(() => document.querySelector('#content-search').getBoundingClientRect().width === 205);
  await main.$eval('#content-search', (el) => el.blur());
  await main.waitForFunction(() => document.querySelector('#content-search').getBoundingClientRect().width === 145);
});

test('long names end in an ellipsis where they are shown', async () => {
  await click('.server.add');
  await submitDialog({ name: LONG_SERVER });
  await click(`#server-list .server[title="${LONG_SERVER}"]`);
  await click('.category button[title="Kanal oluştur"]');
  await submitDialog({ name: LONG_CHANNEL });
  await click('#settings');
  await submitDialog({ username: LONG_USER });
  await click(`#server-list .server[title="${LONG_SERVER}"]`);
  await main.waitForSelector('.member');

  const cut = await main.evaluate((names) => names.map(([selector, text]) => {
    const el = [...document.querySelectorAll(selector)].find((e) => e.textContent === text);
    if (!el) return `${selector}: no element holds ${text}`;
    const style = getComputedStyle(el);
    const column = el.closest('.sidebar, .content, .members').getBoundingClientRect();
    return {
      selector,
      ellipsis: [style.textOverflow, style.whiteSpace, style.overflowX].join(' '),
      cut: el.scrollWidth > el.clientWidth,
      inside: el.getBoundingClientRect().right <= column.right,
    };
  }), [
    ['#space-title', LONG_SERVER],
    ['#channel-title', LONG_SERVER],
    ['.channel span', LONG_CHANNEL],
    ['.member b', LONG_USER],
    ['#my-name', LONG_USER],
  ]);
  for (const row of cut) {
    assert.deepEqual(row, { selector: row.selector, ellipsis: 'ellipsis nowrap hidden', cut: true, inside: true });
  }
});

test('the dialog lies over the toast, darkening and blurring the page', async () => {
  await click('#settings');
  await main.waitForSelector('#modal[open]');
  const seen = await main.evaluate(() => {
    toast('Bir bildirim', 'error');
    const dialog = document.querySelector('#modal');
    const t = document.querySelector('#toast').getBoundingClientRect();
    const backdrop = getComputedStyle(dialog, '::backdrop');
    return {
      width: dialog.getBoundingClientRect().width,
      radius: getComputedStyle(dialog).borderRadius,
      backdrop: [backdrop.backgroundColor, backdrop.backdropFilter],
      toastBorder: getComputedStyle(document.querySelector('#toast')).borderColor,
      atToast: document.elementFromPoint(t.x + t.width / 2, t.y + t.height / 2) === dialog,
      toastPlace: [window.innerWidth - t.right, window.innerHeight - t.bottom],
      actions: getComputedStyle(document.querySelector('.modal-actions')).backgroundColor,
    };
  });
  assert.deepEqual(seen, {
    width: 520,
    radius: '13px',
    backdrop: ['rgba(3, 4, 7, 0.72)', 'blur(3px)'],
    toastBorder: 'rgba(237, 66, 69, 0.45)',
    atToast: true,
    toastPlace: [20, 20],
    actions: 'rgb(24, 25, 30)',
  });
  await click('#modal-cancel');
});
