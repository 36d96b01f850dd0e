'use strict';
// The real program under Xvfb: its two windows, the hand-over to the main window, closing
// the main window, the page policy in the real web view and the window that keeps to the app
// origin.

const test = require('node:test');
const assert = require('node:assert/strict');
const { execFileSync } = require('child_process');
const h = require('./harness');

const UPDATER = 'Kovanta Güncelleniyor';

let service;

test.before(async () => {
  service = await h.startService();
});
test.after(async () => {
  await service.stop();
});

// The updater page goes with its window, so even DevTools' answer may not arrive.
async function continueFrom(updaterPage) {
  await updaterPage
    .evaluate(() => { window.__KOVANTA__.core.invoke('startup_continue'); })
    .catch((error) => assert.match(error.message, /closed/i));
}

test('starts with main hidden and the updater visible, centred, above, 520 x 320', async () => {
  await service.holdUpdateCheck();
  await h.withApp(async (app) => {
    const windows = await h.waitFor('both windows', () => {
      const w = h.xWindows(app.proc.pid);
      return w.length === 2 && h.mapState(w[1].id) === 'IsViewable' ? w : null;
    });
    // Creation order: "main" first.
    assert.deepEqual(windows.map((w) => w.name), ['Kovanta', UPDATER]);
    const [main, updater] = windows;
    assert.equal(h.mapState(main.id), 'IsUnMapped');
    assert.equal(h.mapState(updater.id), 'IsViewable');
    assert.equal(updater.width, 520);
    assert.equal(updater.height, 320);
    const root = h.rootSize();
    assert.equal(updater.x, Math.floor((root.width - 520) / 2));
    assert.equal(updater.y, Math.floor((root.height - 320) / 2));
    assert.ok(h.netWmState(updater.id).includes('_NET_WM_STATE_ABOVE'));
    assert.equal(main.width, 1440);
    assert.equal(main.height, 900);
  });
});

test('startup_continue shows main and closes the updater', async () => {
  await service.holdUpdateCheck();
  await h.withApp(async (app) => {
    const updaterPage = await app.page('/updater.html');
    await continueFrom(updaterPage);
    await h.waitFor('the hand-over', () => {
      const w = h.xWindows(app.proc.pid);
      return w.length === 1 && w[0].name === 'Kovanta' && h.mapState(w[0].id) === 'IsViewable';
    });
  });
});

// The web engine's own account of its graphics. This X server has no graphics card, so OpenGL is
// a software rasteriser, which the engine does not composite on: with the views on Qt Quick's
// software renderer it is started without a GPU at all ("disabled_off"); with the views drawn
// through OpenGL it finds the rasteriser and leaves it unused ("unavailable_off").
test('without a graphics card the views take the software renderer, unless the environment names one', async () => {
  const cases = [
    [{ QT_QUICK_BACKEND: '', QSG_RHI_BACKEND: '' }, 'disabled_off'],
    [{ QT_QUICK_BACKEND: '', QSG_RHI_BACKEND: 'opengl' }, 'unavailable_off'],
  ];
  for (const [env, opengl] of cases) {
    await service.holdUpdateCheck();
    await h.withApp(async (app) => {
      await app.page('/updater.html');
      const session = await app.browser.target().createCDPSession();
      const { gpu } = await session.send('SystemInfo.getInfo');
      await session.detach();
      assert.equal(gpu.featureStatus.opengl, opengl, JSON.stringify(env));
      assert.equal(gpu.featureStatus.gpu_compositing, 'disabled_software', JSON.stringify(env));
    }, { env });
  }
});

test('closing the main window takes it off the screen and the program lives on', async () => {
  await service.holdUpdateCheck();
  await h.withApp(async (app) => {
    const main = await app.page('/index.html');
    const updaterPage = await app.page('/updater.html');
    await continueFrom(updaterPage);
    const id = await h.waitFor('main shown', () => {
      const w = h.xWindow(app.proc.pid, 'Kovanta');
      return w && h.mapState(w.id) === 'IsViewable' ? w.id : null;
    });
    assert.equal(await main.evaluate(() => window.__KOVANTA__.core.invoke('window_action', { action: 'close' })), null);
    await h.waitFor('main hidden', () => h.mapState(id) === 'IsUnMapped');
    // No tray host runs here, so the window is minimised rather than hidden; a close request from
    // the window manager (Alt+F4) does the same.
    await main.evaluate(() => window.__KOVANTA__.core.invoke('startup_continue'));
    await h.waitFor('main shown again', () => h.mapState(id) === 'IsViewable');
    h.xdotool('windowactivate', '--sync', id);
    // Typed as a person would, to the focused window. Aimed at the window, the keys' release
    // would go to a window that is gone by then, and Alt and F4 would stay down for every later
    // test on this display.
    h.xdotool('key', 'alt+F4');
    await h.waitFor('main hidden by the window manager', () => h.mapState(id) === 'IsUnMapped');
    await h.sleep(500);
    assert.equal(app.proc.exitCode, null);
    assert.equal(await main.evaluate(() => 1 + 1), 2);
  });
});

// The hand-over asks for the main window's focus before the window manager has mapped it; a close
// given meanwhile must not be undone when the window appears and that request is carried out.
test('a close given with the hand-over keeps the main window off the screen', async () => {
  await service.holdUpdateCheck();
  await h.withApp(async (app) => {
    const main = await app.page('/index.html');
    await app.page('/updater.html');
    await main.evaluate(() => {
      const { invoke } = window.__KOVANTA__.core;
      invoke('startup_continue');
      return invoke('window_action', { action: 'close' });
    });
    const minimized = () => main.evaluate(() => window.__KOVANTA__.core.invoke('plugin:window|is_minimized'));
    const wmState = (id) => execFileSync('xprop', ['-id', id, 'WM_STATE'], { encoding: 'utf8' });
    // The window manager has mapped the window and then made it iconic.
    const id = await h.waitFor('main put away', () => {
      const w = h.xWindow(app.proc.pid, 'Kovanta');
      return w && /Iconic/.test(wmState(w.id)) && h.mapState(w.id) === 'IsUnMapped' ? w.id : null;
    });
    // The program has read the window's mapping by its next answer, and has sent what it sends
    // then; the window manager has handled that once it has handled two desktop switches sent
    // after it.
    assert.equal(await minimized(), true);
    const desktop = () => execFileSync('xprop', ['-root', '_NET_CURRENT_DESKTOP'], { encoding: 'utf8' }).trim().split(' ').pop();
    for (const to of ['1', '0']) {
      h.xdotool('set_desktop', to);
      await h.waitFor(`desktop ${to}`, () => desktop() === to);
    }
    assert.equal(await minimized(), true);
    assert.equal(h.mapState(id), 'IsUnMapped');
    assert.match(wmState(id), /Iconic/);
  });
});

test('the page policy admits only the listed inline script and the nonced style', async () => {
  await service.holdUpdateCheck();
  await h.withApp(async (app) => {
    const page = await app.page('/updater.html');
    await page.waitForFunction(() => document.readyState === 'complete');
    const result = await page.evaluate(async () => {
      const violations = [];
      document.addEventListener('securitypolicyviolation', (e) => violations.push(e.violatedDirective));
      const meta = document.head.firstElementChild;
      const style = document.querySelector('style');
      // An inline script whose hash is not listed.
      window.__injected = false;
      const script = document.createElement('script');
      script.textContent = 'window.__injected = true;';
      document.body.appendChild(script);
      // A style element without the nonce.
      const rogue = document.createElement('style');
      rogue.textContent = 'body { background: rgb(255, 0, 0) !important; }';
      document.head.appendChild(rogue);
      await new Promise((r) => setTimeout(r, 200));
      return {
        metaIsPolicy: meta.getAttribute('http-equiv') === 'Content-Security-Policy',
        policy: meta.getAttribute('content'),
        styleNonce: style.nonce,
        background: getComputedStyle(document.body).backgroundColor,
        injectedRan: window.__injected,
        violations,
      };
    });
    assert.ok(result.metaIsPolicy, 'the policy is the first element of head');
    assert.match(result.policy, /script-src 'self' 'unsafe-inline'( 'sha256-[A-Za-z0-9+/=]{44}'){3}/);
    assert.match(result.policy, new RegExp(`style-src 'self' 'unsafe-inline' 'nonce-${result.styleNonce}'`));
    assert.match(result.styleNonce, /^\d+$/);
    assert.equal(result.background, 'rgb(16, 18, 24)', 'the page style applies through its nonce');
    assert.equal(result.injectedRan, false, 'an unlisted inline script does not run');
    assert.ok(result.violations.includes('script-src-elem') || result.violations.includes('script-src'));
    // The page's own inline script ran: it asked for the update manifest.
    const log = await service.log();
    assert.ok(log.some((r) => r.path === '/updates/latest.json'));
  });
});

test('a window never leaves the app origin', async () => {
  await service.holdUpdateCheck();
  await h.withApp(async (app) => {
    const main = await app.page('/index.html');
    await main.waitForFunction(() => document.readyState === 'complete');
    const elsewhere = `${service.origin}/elsewhere.html`;
    // A page script, DevTools, and a link dropped on the window all ask for another document.
    await main.evaluate((url) => { window.location.href = url; }, elsewhere);
    await main.goto(elsewhere, { timeout: 5000 }).catch(() => {});
    const client = await main.target().createCDPSession();
    const data = { items: [{ mimeType: 'text/uri-list', data: elsewhere }], dragOperationsMask: 1 };
    for (const type of ['dragEnter', 'dragOver', 'drop']) {
      await client.send('Input.dispatchDragEvent', { type, x: 300, y: 300, data });
    }
    await client.detach();
    await h.sleep(1500);
    assert.equal(main.url(), 'kovanta://app/index.html');
    assert.equal(await main.evaluate(() => typeof window.__KOVANTA__), 'object');
    const log = await service.log();
    assert.deepEqual(log.filter((r) => r.path === '/elsewhere.html'), []);
    // A reload of the app's own page is still a navigation the window takes.
    await main.reload();
    assert.equal(main.url(), 'kovanta://app/index.html');
  });
});

test('an answer reaches only the document that asked', async () => {
  await service.holdUpdateCheck();
  h.clearStoredSession();
  await service.next({ match: '/api/desktop/auth/login', delayMs: 3000 });
  await h.withApp(async (app) => {
    const main = await app.page('/index.html');
    await main.waitForFunction(() => document.readyState === 'complete');
    // A sign-in whose reply, carrying the session token, arrives after the page was reloaded.
    await main.evaluate(() => {
      window.__KOVANTA__.core.invoke('desktop_login',
        { input: { email: 'demo@kovanta.test', password: 'kovanta123' } }).catch(() => {});
    });
    await h.waitFor('the sign-in at the service', async () =>
      (await service.log()).some((r) => r.path === '/api/desktop/auth/login'));
    await main.reload();
    // Every message the new document's channel delivers.
    await h.tapChannel(main);
    // The sign-in has ended once its token is stored; its answer, sent then, is ahead of any
    // answer to a call the new document makes after that.
    await h.waitFor('the token in the keyring', () => h.storedToken(), 20000, 100);
    // A call of the new document is still answered, and nothing of the old one arrived.
    assert.equal(await main.evaluate(() => window.__KOVANTA__.core.invoke('plugin:app|name')), 'Kovanta');
    const seen = await main.evaluate(() => window.__channel);
    assert.ok(seen.some((m) => m.includes('Kovanta')), 'the tap sees the channel');
    assert.ok(!seen.some((m) => m.includes('token')), 'an answer for the earlier document arrived');
  });
});

test('a page argument nested too deep is an invalid argument', async () => {
  await service.holdUpdateCheck();
  await h.withApp(async (app) => {
    const main = await app.page('/index.html');
    await main.waitForFunction(() => document.readyState === 'complete');
    const answer = await main.evaluate(() => {
      // The page's own serialiser cannot write 150,000 levels; the text is handed over as written.
      const args = { method: 'POST', path: '/api/desktop/servers' };
      const text = `{"method":"POST","path":"/api/desktop/servers","body":${'['.repeat(150000)}${']'.repeat(150000)}}`;
      const stringify = JSON.stringify;
      JSON.stringify = (value, ...rest) => (value === args ? text : stringify(value, ...rest));
      const call = window.__KOVANTA__.core.invoke('desktop_api', args);
      JSON.stringify = stringify;
      return call.then((ok) => ({ ok }), (error) => ({ error }));
    });
    assert.deepEqual(answer, {
      error: 'invalid argument `body` of command `desktop_api`: nested more than 128 levels deep',
    });
    assert.equal(await main.evaluate(() => window.__KOVANTA__.core.invoke('plugin:app|name')), 'Kovanta');
    assert.equal(app.proc.exitCode, null);
  });
});

test('a name that is no command is answered as not found', async () => {
  await service.holdUpdateCheck();
  await h.withApp(async (app) => {
    const page = await app.page('/updater.html');
    const answers = await page.evaluate(() => Promise.all(
      ['Startup_continue', 'plugin:nothing|here', 'plugin:event|Listen'].map(
        (name) => window.__KOVANTA__.core.invoke(name).catch(String))));
    assert.deepEqual(answers, ['Command Startup_continue not found',
      'Command plugin:nothing|here not found', 'Command plugin:event|Listen not found']);
  });
});

test("Qt's own options on the command line change nothing", async () => {
  // What an X session manager passes, and two options Qt takes out of its argument list.
  for (const args of [['-session', 'x'], ['-reverse'], ['-style', 'x']]) {
    await service.holdUpdateCheck();
    await h.withApp(async (app) => {
      const page = await app.page('/updater.html');
      await page.waitForFunction(() => document.readyState === 'complete');
      await h.waitFor('the updater window', () => h.xWindow(app.proc.pid, UPDATER));
      assert.equal(app.proc.exitCode, null, args.join(' '));
    }, { args });
  }
});

test('every start-up failure ends with a message and exit code 101', () => {
  const { spawnSync } = require('child_process');
  const rows = [
    { name: 'no display', env: { DISPLAY: ':97' }, message: /^Kovanta uygulaması başlatılamadı: cannot open the X display/ },
    { name: 'no web view runtime', env: { QTWEBENGINEPROCESS_PATH: '/nonexistent/QtWebEngineProcess' },
      message: /^Kovanta uygulaması başlatılamadı: the web view runtime is missing/ },
    // Qt's own switch that makes its first warning a fatal message, and a warning of Qt's at
    // start-up: the runtime folder is not set.
    { name: 'a fatal message of Qt', env: { QT_FATAL_WARNINGS: '1', XDG_RUNTIME_DIR: '' },
      message: /^Kovanta uygulaması başlatılamadı: QStandardPaths: XDG_RUNTIME_DIR not set/m },
  ];
  for (const row of rows) {
    const run = spawnSync(h.PROGRAM, [], {
      env: { ...process.env, QTWEBENGINE_DISABLE_SANDBOX: '1', ...row.env },
      encoding: 'utf8',
      timeout: 30000,
    });
    assert.equal(run.status, 101, `${row.name}: ${run.stderr}`);
    assert.match(run.stderr, row.message, row.name);
    assert.equal(run.stdout, '', `${row.name}: nothing on standard output`);
  }
});

test('the bridge refuses a call id no page makes, and a second name takes nothing away', async () => {
  await service.holdUpdateCheck();
  await h.withApp(async (app) => {
    const main = await app.page('/index.html');
    await main.waitForFunction(() => document.readyState === 'complete');
    const key = await main.evaluate(async () => {
      window.__ptt = [];
      await window.__KOVANTA__.event.listen('ptt-state', (e) => window.__ptt.push(e.payload));
      // The page's channel as any script of the page reaches it: messages of the bridge's own
      // form, and every answer the host sends.
      const transport = window.qt.webChannelTransport;
      window.__answers = [];
      const deliver = transport.onmessage;
      transport.onmessage = (message) => {
        const data = JSON.parse(String(message.data));
        if (data.type === 1 && Array.isArray(data.args) && data.args.length === 4) window.__answers.push(data.args);
        deliver.call(transport, message);
      };
      const sent = [];
      const send = transport.send;
      transport.send = function (text) {
        sent.push(String(text));
        return send.call(this, text);
      };
      await window.__KOVANTA__.core.invoke('plugin:app|name');
      transport.send = send;
      const call = JSON.parse(sent.find((m) => m.includes('plugin:app|name')));
      let next = 1000000;
      window.__forge = (method, args) => send.call(transport, JSON.stringify({ ...call, method, args, id: next++ }));
      return call.args[0];
    });
    const ids = [1e300, -1e300, 2 ** 63, 1.5];
    const stranger = 424242;
    await main.evaluate((list, key, stranger) => {
      for (const id of list) window.__forge('invoke', [key, id, 'plugin:app|name', '{}']);
      // Another name for this document, as a call and as an announcement.
      window.__forge('invoke', ['intruder', stranger, 'plugin:app|name', '{}']);
      window.__forge('open_document', ['intruder']);
    }, ids, key, stranger);
    const expected = [
      ...ids.map((id) => [key, id, false, 'invalid argument `id` of command `plugin:app|name`: expected a whole number within 64 bits']),
      ['intruder', stranger, false, 'the page shows another document than the one that called'],
    ];
    const forged = (answers) => answers.filter((a) => [...ids, stranger].includes(a[1]));
    await h.waitFor('the refusals', async () =>
      forged(await main.evaluate(() => window.__answers)).length >= expected.length);
    assert.deepEqual(forged(await main.evaluate(() => window.__answers)), expected);
    // The document keeps its subscription and its answers.
    assert.equal(await main.evaluate(() => window.__KOVANTA__.core.invoke('plugin:app|name')), 'Kovanta');
    h.xdotool('keydown', 'ctrl+shift+space');
    await h.waitFor('ptt-state true', () => main.evaluate(() => window.__ptt.length === 1));
    h.xdotool('keyup', 'space', 'ctrl', 'shift');
    await h.waitFor('ptt-state false', () => main.evaluate(() => window.__ptt.length === 2));
    assert.deepEqual(await main.evaluate(() => window.__ptt), [true, false]);
  });
});
