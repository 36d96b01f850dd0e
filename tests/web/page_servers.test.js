'use strict';
// The server rail, the channel navigation, the welcome view, the three dialogs and the member
// column.

const { test, before, after, beforeEach } = require('node:test');
const assert = require('node:assert/strict');
const { startHarness, DEMO } = require('./support/page-harness');

let harness;
before(async () => { harness = await startHarness(); });
after(async () => { await harness.close(); });
beforeEach(async () => { await harness.service.reset(); });

function bootstrapWith(servers, extra = {}) {
  return { user: { username: 'demo', status: 'ONLINE', locale: 'tr' }, servers, friends: [], pendingFriends: [], ...extra };
}

const openWith = (bootstrap) => harness.open({ script: [['desktop_restore', { resolve: bootstrap }]], waitFor: 'app' });

const nav = (page) => page.evaluate(() => [...document.querySelectorAll('#nav-content > *')].map((e) => {
  if (e.classList.contains('category')) return `# ${e.querySelector('span').textContent} [${e.querySelector('button').title}]`;
  if (e.classList.contains('voice-nav-person')) return `  ~ ${e.textContent}`;
  return `${e.classList.contains('active') ? '*' : '-'} ${e.textContent}${e.querySelector('svg') ? '' : ' (no icon)'}`;
}));

const WORLD = bootstrapWith([
  {
    id: 'srv-1', name: 'Kovanta Topluluğu', inviteCode: 'KOVANTA',
    channels: [
      { id: 'ch-genel', name: 'genel', type: 'TEXT' }, { id: 'ch-sohbet', name: 'Sohbet Odası', type: 'AUDIO' },
      { id: 'ch-duyurular', name: 'duyurular', type: 'TEXT' }, { id: 'ch-ekran', name: 'Ekran Paylaşımı', type: 'VIDEO' },
    ],
    members: [
      { profile: { username: 'demo', status: 'ONLINE' } }, { profile: { username: 'mehmet', status: 'IDLE' } },
      { profile: { username: 'ayşe', status: 'ONLINE' } }, { profile: { username: 'zeynep', status: 'DND' } },
    ],
  },
  { id: 'srv-2', name: 'Oyun Gecesi', channels: [] },
]);

test('selecting a server: active rail button, heading, navigation, welcome view and members', async () => {
  const page = await openWith(WORLD);
  await page.click('#server-list .server[data-id="srv-1"]');
  const shown = await page.evaluate(() => ({
    active: [...document.querySelectorAll('.server')].filter((b) => b.classList.contains('active')).map((b) => b.dataset.id || b.className),
    space: document.getElementById('space-title').textContent,
    title: document.getElementById('channel-title').textContent,
    icon: document.getElementById('channel-icon').innerHTML.includes('M3 11'),
    welcome: [...document.querySelector('#content-body .server-welcome').children].map((e) => `${e.tagName}.${e.className}:${e.textContent}`),
    members: [...document.querySelectorAll('#member-list .member')].map((m) => `${m.className}|${m.querySelector('.presence').className}|${m.textContent}`),
    server: state.server.id,
    channel: state.channel,
  }));
  assert.deepEqual(shown, {
    active: ['srv-1'],
    space: 'Kovanta Topluluğu',
    title: 'Kovanta Topluluğu',
    icon: true,
    welcome: ['DIV.welcome-mark:KT', 'P.:HOŞ GELDİN', 'H1.:Kovanta Topluluğu', 'SPAN.:Soldan bir metin veya ses kanalı seçerek topluluğa katıl.'],
    members: [
      'member|presence online|DdemoÇevrimiçi',
      'member|presence online|AayşeÇevrimiçi',
      'member|presence idle|MmehmetBoşta',
      'member|presence dnd|ZzeynepRahatsız etmeyin',
    ],
    server: 'srv-1',
    channel: null,
  });
  assert.deepEqual(await nav(page), [
    '# ⌄ METİN KANALLARI [Kanal oluştur]', '- genel', '- duyurular',
    '# ⌄ SES KANALLARI [Kanal oluştur]', '- Sohbet Odası',
    '# ⌄ VİDEO KANALLARI [Kanal oluştur]', '- Ekran Paylaşımı',
  ]);
  await page.click('.servers .home');
  const home = await page.evaluate(() => [...document.querySelectorAll('.server.active')].map((b) => b.className));
  assert.deepEqual(home, ['server home active']);
});

test('a server without channels shows the three headings; unknown types are not listed', async () => {
  const page = await openWith(bootstrapWith([
    { id: 'a', name: 'Boş', channels: [] },
    { id: 'b', name: 'Karışık', channels: [{ id: 'x', name: 'sahne', type: 'STAGE' }, { id: 'y', name: 'metin', type: 'text' }, { id: 'z', name: 'ses', type: 'VIDEO' }] },
    { id: 'c', name: 'Listesiz' },
  ]));
  await page.click('#server-list .server[data-id="a"]');
  assert.deepEqual(await nav(page), ['# ⌄ METİN KANALLARI [Kanal oluştur]', '# ⌄ SES KANALLARI [Kanal oluştur]', '# ⌄ VİDEO KANALLARI [Kanal oluştur]']);
  assert.equal(await page.text('#member-list'), 'Burada henüz kimse yok.');
  await page.click('#server-list .server[data-id="b"]');
  assert.deepEqual(await nav(page), ['# ⌄ METİN KANALLARI [Kanal oluştur]', '# ⌄ SES KANALLARI [Kanal oluştur]', '# ⌄ VİDEO KANALLARI [Kanal oluştur]', '- ses']);
  await page.click('#server-list .server[data-id="c"]');
  assert.equal((await nav(page)).length, 3);
  assert.deepEqual(page.errors, []);
});

test('members: online first in a stable order, user instead of profile, unknown statuses', async () => {
  const page = await openWith(bootstrapWith([{
    id: 's', name: 'Üyeler', channels: [], members: [
      { profile: { username: 'bir', status: 'IDLE' } },
      { profile: { username: 'iki', status: 'ONLINE' } },
      { profile: { username: 'üç', status: 'OFFLINE' } },
      { user: { username: 'dört', status: 'ONLINE' } },
      { username: 'beş' },
      { profile: { username: 'altı', status: 'away now' } },
      { profile: { username: 'yedi', status: 'Busy' } },
    ],
  }]));
  await page.click('#server-list .server');
  const rows = await page.evaluate(() => [...document.querySelectorAll('#member-list .member')].map((m) => [
    m.querySelector('b').textContent, m.querySelector('small').textContent, m.querySelector('.presence').className, m.classList.contains('offline'),
    m.querySelector('.avatar').className,
  ]));
  assert.deepEqual(rows, [
    ['iki', 'Çevrimiçi', 'presence online', false, 'avatar small'],
    ['dört', 'Çevrimiçi', 'presence online', false, 'avatar small'],
    ['bir', 'Boşta', 'presence idle', false, 'avatar small'],
    ['üç', 'Çevrimdışı', 'presence offline', true, 'avatar small'],
    ['beş', 'Çevrimdışı', 'presence', false, 'avatar small'],
    ['altı', 'Çevrimdışı', 'presence', false, 'avatar small'],
    ['yedi', 'Çevrimdışı', 'presence', false, 'avatar small'],
  ]);
});

test('create channel: the dialog, a blank name sent as typed, the server opened again', async () => {
  const page = await harness.open({ signIn: DEMO, waitFor: 'app' });
  await page.click('#server-list .server[data-id="srv-2"]');
  await page.click('#nav-content .category:nth-of-type(2) button');
  await page.waitForSelector('#modal[open]');
  const dialog = await page.evaluate(() => ({
    title: document.getElementById('modal-title').textContent,
    copy: document.getElementById('modal-copy').textContent,
    field: [...document.querySelectorAll('#modal-fields input')].map((i) => [i.name, i.placeholder, i.maxLength, i.required]),
    submit: document.querySelector('#modal-submit span').textContent,
  }));
  assert.deepEqual(dialog, { title: 'Kanal oluştur', copy: 'Oyun Gecesi içinde yeni bir kanal aç.', field: [['name', 'Genel Ses', 80, true]], submit: 'Kanal oluştur' });
  await page.waitForFunction(() => document.activeElement && document.activeElement.name === 'name');
  await page.keyboard.type('  Yeni Ses  ');
  await page.click('#modal-submit');
  await page.waitForSelector('#modal:not([open])');
  const call = page.host.calls.find((c) => c.command === 'desktop_api');
  assert.deepEqual(call.args, { method: 'POST', path: '/api/desktop/servers/srv-2/channels', body: { name: '  Yeni Ses  ', type: 'AUDIO' } });
  assert.equal(await page.text('#toast'), 'Kanal oluşturuldu.');
  assert.equal(await page.evaluate(() => state.server.id), 'srv-2');
  assert.ok((await nav(page)).includes('- Yeni Ses'));
  assert.ok(await page.evaluate(() => document.querySelector('.server[data-id="srv-2"]').classList.contains('active')));
  // The text placeholder, and a blank name that passes the required check.
  await page.click('#nav-content .category:nth-of-type(1) button');
  assert.equal(await page.evaluate(() => document.querySelector('#modal-fields input').placeholder), 'sohbet');
  await page.evaluate(() => { document.querySelector('#modal-fields input').value = '   '; });
  page.host.clear();
  await page.click('#modal-submit');
  await page.waitForFunction(() => document.getElementById('modal-error').textContent !== '');
  assert.deepEqual(page.host.calls[0].args.body, { name: '   ', type: 'TEXT' });
  assert.equal(await page.text('#modal-error'), 'Kanal adı gerekli.');
});

test('create channel: ids are percent-encoded; a reply without the server stays on Home', async () => {
  const page = await openWith(bootstrapWith([{ id: 'a/b?c', name: 'Garip', channels: [] }]));
  page.host.script('desktop_api', { resolve: bootstrapWith([]) });
  await page.click('#server-list .server');
  await page.click('#nav-content .category button');
  await page.evaluate(() => { document.querySelector('#modal-fields input').value = 'kanal'; });
  await page.click('#modal-submit');
  await page.waitForSelector('#modal:not([open])');
  assert.equal(page.host.calls.find((c) => c.command === 'desktop_api').args.path, '/api/desktop/servers/a%2Fb%3Fc/channels');
  assert.equal(await page.evaluate(() => state.server), null);
  assert.equal(await page.text('#channel-title'), 'Arkadaşlar');
});

const serverDialogRows = [
  { name: 'a name alone creates', fields: { name: 'Yeni Topluluk', invite: '' },
    call: { method: 'POST', path: '/api/desktop/servers', body: { name: 'Yeni Topluluk' } }, toast: 'Sunucun oluşturuldu.' },
  { name: 'both filled: the name wins, the invite is ignored', fields: { name: ' İkisi ', invite: 'OYUN2024' },
    call: { method: 'POST', path: '/api/desktop/servers', body: { name: ' İkisi ' } }, toast: 'Sunucun oluşturuldu.' },
  { name: 'a blank name with an invite joins', fields: { name: '   ', invite: 'KITAP' },
    call: { method: 'POST', path: '/api/desktop/servers/join', body: { invite: 'KITAP' } }, toast: 'Sunucuya katıldın.' },
];

for (const row of serverDialogRows) {
  test(`create or join: ${row.name}`, async () => {
    const page = await harness.open({ signIn: DEMO, waitFor: 'app' });
    const before = await page.evaluate(() => document.querySelectorAll('#server-list .server').length);
    await page.click('.servers .add');
    await page.waitForSelector('#modal[open]');
    await page.evaluate((values) => {
      for (const [name, value] of Object.entries(values)) document.querySelector(`#modal-fields [name=${name}]`).value = value;
    }, row.fields);
    await page.click('#modal-submit');
    await page.waitForSelector('#modal:not([open])');
    assert.deepEqual(page.host.calls.filter((c) => c.command === 'desktop_api').map((c) => c.args), [row.call]);
    assert.equal(await page.text('#toast'), row.toast);
    assert.equal(await page.evaluate(() => document.querySelectorAll('#server-list .server').length), before + 1);
    assert.equal(await page.text('#channel-title'), 'Arkadaşlar');
  });
}

test('create or join: both blank fails in the dialog and sends nothing; a service error shows there too', async () => {
  const page = await harness.open({ signIn: DEMO, waitFor: 'app' });
  await page.click('#space-menu');  // on Home the menu opens the same dialog
  await page.waitForSelector('#modal[open]');
  const dialog = await page.evaluate(() => ({
    title: document.getElementById('modal-title').textContent,
    copy: document.getElementById('modal-copy').textContent,
    fields: [...document.querySelectorAll('#modal-fields label')].map((l) => {
      const i = l.querySelector('input');
      return [l.firstChild.textContent, i.name, i.placeholder, i.required, i.maxLength];
    }),
    submit: document.querySelector('#modal-submit span').textContent,
  }));
  assert.deepEqual(dialog, {
    title: 'Bir topluluğa katıl', copy: 'Yeni bir sunucu oluştur veya mevcut davet kodunu kullan.',
    fields: [['YENİ SUNUCU ADI', 'name', 'Topluluğum', false, 300], ['VEYA DAVET KODU', 'invite', 'Davet kodu / bağlantısı', false, 300]],
    submit: 'Devam et',
  });
  await page.evaluate(() => { document.querySelector('[name=name]').value = ' \t '; });
  page.host.clear();
  await page.click('#modal-submit');
  await page.waitForFunction(() => document.getElementById('modal-error').textContent !== '');
  assert.equal(await page.text('#modal-error'), 'Sunucu adı veya davet kodu gir.');
  assert.deepEqual(page.host.calls, []);
  await page.evaluate(() => { document.querySelector('[name=invite]').value = 'YOK-BOYLE'; });
  await page.click('#modal-submit');
  await page.waitForFunction(() => document.getElementById('modal-error').textContent === 'Davet kodu geçersiz.');
  assert.equal(await page.evaluate(() => document.querySelector('[name=invite]').value), 'YOK-BOYLE');
  assert.equal(await page.evaluate(() => state.data.servers.length), 2);
});

test('the invite dialog: read-only code, no focus, Kapat only closes', async () => {
  const page = await openWith(bootstrapWith([{ id: 's1', name: 'Davetli', inviteCode: 'KOD-1' }, { id: 's2', name: 'Kodsuz' }]));
  await page.click('#server-list .server[data-id="s1"]');
  await page.useFakeTimers();
  await page.click('#space-menu');
  await page.waitForSelector('#modal[open]');
  await page.tick(60);
  assert.deepEqual(await page.evaluate(() => window.__KOVANTA_CLOCK__.pending()), [], 'the focus step ran');
  const shown = await page.evaluate(() => ({
    title: document.getElementById('modal-title').textContent,
    copy: document.getElementById('modal-copy').textContent,
    field: [...document.querySelectorAll('#modal-fields input')].map((i) => [i.name, i.value, i.readOnly]),
    submit: document.querySelector('#modal-submit span').textContent,
    focus: document.activeElement.name || '',
  }));
  assert.deepEqual(shown, { title: 'Davetli', copy: 'Bu davet kodunu arkadaşlarınla paylaş.', field: [['invite', 'KOD-1', true]], submit: 'Kapat', focus: '' });
  page.host.clear();
  await page.click('#modal-submit');
  await page.waitForSelector('#modal:not([open])');
  assert.deepEqual(page.host.calls, []);
  await page.click('#server-list .server[data-id="s2"]');
  await page.click('#space-menu');
  assert.equal(await page.evaluate(() => document.querySelector('#modal-fields input').value), '');
  await page.click('#modal-submit');
  await page.waitForSelector('#modal:not([open])');
});

test('channel rows: a text row opens the chat, a voice row calls joinVoice; the active mark follows', async () => {
  const page = await openWith(WORLD);
  page.host.script('desktop_api', { match: (a) => a.path === '/api/desktop/channels/ch-duyurular/messages', resolve: { messages: [{ content: 'x' }] } });
  await page.click('#server-list .server[data-id="srv-1"]');
  await page.evaluate(() => {
    window.joined = [];
    window.joinVoice = async (channel) => { window.joined.push(channel.id); };
  });
  const rows = await page.$$('#nav-content .channel');
  await rows[1].click();
  await page.waitForSelector('#message-list .message');
  assert.deepEqual(await nav(page), [
    '# ⌄ METİN KANALLARI [Kanal oluştur]', '- genel', '* duyurular',
    '# ⌄ SES KANALLARI [Kanal oluştur]', '- Sohbet Odası',
    '# ⌄ VİDEO KANALLARI [Kanal oluştur]', '- Ekran Paylaşımı',
  ]);
  await page.click('#nav-content .channel:nth-of-type(2)');
  const voiceRows = await page.$$('#nav-content .channel');
  await voiceRows[2].click();
  await voiceRows[3].click();
  assert.deepEqual(await page.evaluate(() => window.joined), ['ch-sohbet', 'ch-ekran']);
});

test('participants are listed under the joined voice channel only while its server is shown', async () => {
  const page = await openWith(WORLD);
  await page.evaluate(() => {
    const channel = state.data.servers[0].channels.find((c) => c.id === 'ch-sohbet');
    state.voiceChannel = channel;
    state.room = {
      localParticipant: { identity: 'u-demo', name: 'demo' },
      remoteParticipants: new Map([['a', { identity: 'u-ayse', name: '' }], ['b', { identity: '', name: '<i>x</i>' }]]),
    };
  });
  await page.click('#server-list .server[data-id="srv-1"]');
  const rows = await nav(page);
  assert.deepEqual(rows.slice(3, 8), ['# ⌄ SES KANALLARI [Kanal oluştur]', '- Sohbet Odası', '  ~ Ddemo', '  ~ Uu-ayse', '  ~ <<i>x</i>']);
  await page.click('#server-list .server[data-id="srv-2"]');
  assert.ok(!(await nav(page)).some((r) => r.startsWith('  ~')));
  assert.notEqual(await page.evaluate(() => state.room), null, 'the room stays');
  await page.evaluate(() => { state.room = null; });
});
