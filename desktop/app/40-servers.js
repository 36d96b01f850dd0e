
// ---- servers, channels, members ------------------------------------------------------------

const CATEGORIES = [
  { title: 'METİN KANALLARI', type: 'TEXT', icon: 'hash' },
  { title: 'SES KANALLARI', type: 'AUDIO', icon: 'voice' },
  { title: 'VİDEO KANALLARI', type: 'VIDEO', icon: 'voice' },
];

function sameId(a, b) {
  return Boolean(a) && Boolean(b) && String(a.id) === String(b.id);
}

// Whether the channel is the one the content area is drawn for.
function isShown(channel) {
  return sameId(state.channel, channel);
}

const SERVER_BUTTON = rowTemplate('<button class="server"><span></span></button>');

function serverButton(server) {
  const button = SERVER_BUTTON.cloneNode(true);
  button.firstChild.textContent = initials(server.name);
  button.title = text(server.name);
  button.dataset.id = text(server.id);
  button.addEventListener('click', () => selectServer(server));
  return button;
}

function markActiveServer(isActive) {
  for (const button of document.querySelectorAll('.server')) button.classList.toggle('active', isActive(button));
}

function setHeading(title, icon) {
  $('#channel-icon').replaceChildren(iconNode(icon));
  $('#channel-title').textContent = text(title);
}

function selectServer(server) {
  stopMessagePolling();
  state.server = server;
  state.channel = null;
  markActiveServer((button) => button.dataset.id === text(server.id));
  $('#space-title').textContent = text(server.name);
  setHeading(server.name, icons.home);
  renderChannelNav();
  const welcome = element('section', 'server-welcome');
  welcome.append(
    element('div', 'welcome-mark', initials(server.name)),
    element('p', '', 'HOŞ GELDİN'),
    element('h1', '', server.name),
    element('span', '', 'Soldan bir metin veya ses kanalı seçerek topluluğa katıl.'),
  );
  $('#content-body').replaceChildren(welcome);
  renderMembers(server.members || []);
}

function categoryHeading(category) {
  const heading = element('div', 'category');
  heading.append(element('span', '', `⌄ ${category.title}`));
  const add = element('button', '', '+');
  add.type = 'button';
  add.title = 'Kanal oluştur';
  add.addEventListener('click', () => openCreateChannel(category.type));
  heading.append(add);
  return heading;
}

function renderChannelNav() {
  const server = state.server;
  if (!server) return;
  const nav = $('#nav-content');
  nav.replaceChildren();
  for (const category of CATEGORIES) {
    nav.append(categoryHeading(category));
    for (const channel of server.channels || []) {
      if (!channel || channel.type !== category.type) continue;
      const open = () => (channel.type === 'TEXT' ? openTextChannel(channel) : joinVoice(channel));
      const active = sameId(channel, state.channel) ? ' active' : '';
      nav.append(iconButton(`channel${active}`, channel.name, icons[category.icon], open, text(channel.name)));
      if (state.room && sameId(state.voiceChannel, channel)) nav.append(...voicePeople().map(voicePersonRow));
    }
  }
}

function openCreateChannel(type) {
  const server = state.server;
  if (!server) return;
  const serverId = server.id;
  openModal({
    title: 'Kanal oluştur',
    copy: `${text(server.name)} içinde yeni bir kanal aç.`,
    submitLabel: 'Kanal oluştur',
    fields: [{ name: 'name', label: 'KANAL ADI', placeholder: type === 'TEXT' ? 'sohbet' : 'Genel Ses', maxLength: 80 }],
    onSubmit: async (values, opening) => {
      const reply = await api('POST', `/api/desktop/servers/${segment(serverId)}/channels`,
        { name: values.name, type });
      render(reply);
      closeModal(opening);
      const again = listOf(reply.servers).find((entry) => String(entry.id) === String(serverId));
      if (again) selectServer(again);
      toast('Kanal oluşturuldu.');
    },
  });
}

function openServerModal() {
  openModal({
    title: 'Bir topluluğa katıl',
    copy: 'Yeni bir sunucu oluştur veya mevcut davet kodunu kullan.',
    submitLabel: 'Devam et',
    fields: [
      { name: 'name', label: 'YENİ SUNUCU ADI', placeholder: 'Topluluğum', required: false },
      { name: 'invite', label: 'VEYA DAVET KODU', placeholder: 'Davet kodu / bağlantısı', required: false },
    ],
    onSubmit: async (values, opening) => {
      const creating = values.name.trim() !== '';
      if (!creating && values.invite.trim() === '') throw new Error('Sunucu adı veya davet kodu gir.');
      const reply = creating
        ? await api('POST', '/api/desktop/servers', { name: values.name })
        : await api('POST', '/api/desktop/servers/join', { invite: values.invite });
      render(reply);
      closeModal(opening);
      toast(creating ? 'Sunucun oluşturuldu.' : 'Sunucuya katıldın.');
    },
  });
}

function openInviteDialog(server) {
  openModal({
    title: server.name,
    copy: 'Bu davet kodunu arkadaşlarınla paylaş.',
    submitLabel: 'Kapat',
    fields: [{ name: 'invite', label: 'DAVET KODU', value: server.inviteCode, readonly: true }],
    onSubmit: (values, opening) => closeModal(opening),
  });
}

function openSpaceMenu() {
  if (state.server) openInviteDialog(state.server);
  else openServerModal();
}

// Only the four known statuses become a class: any other value keeps the base dot and can never
// take on one of the page's own classes ("HIDDEN" would hide the dot).
const STATUS_CLASSES = ['online', 'idle', 'dnd', 'offline'];

function statusClass(status) {
  const word = text(status).toLowerCase();
  return STATUS_CLASSES.includes(word) ? word : '';
}

const MEMBER_ROW = rowTemplate('<div class="member"><span class="avatar small"></span><span class="presence"></span>' +
  '<span><b></b><small></small></span></div>');

function memberRow(entry) {
  const user = userOf(entry);
  const row = MEMBER_ROW.cloneNode(true);
  if (user.status === 'OFFLINE') row.className = 'member offline';
  const avatar = row.firstChild;
  const presence = avatar.nextSibling;
  const status = statusClass(user.status);
  if (status) presence.classList.add(status);
  const name = presence.nextSibling;
  avatar.textContent = initials(user.username);
  name.firstChild.textContent = text(user.username);
  name.lastChild.textContent = statusLabel(user.status);
  return row;
}

function renderMembers(members = []) {
  const list = $('#member-list');
  const entries = listOf(members);
  const online = entries.filter((entry) => userOf(entry).status === 'ONLINE');
  const others = entries.filter((entry) => userOf(entry).status !== 'ONLINE');
  fill(list, [...online, ...others].map(memberRow));
  if (entries.length === 0) list.append(element('p', 'muted-note', 'Burada henüz kimse yok.'));
}
