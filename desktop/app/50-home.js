
// ---- Home and friends ----------------------------------------------------------------------

const EMPTY_FRIENDS = {
  all: ['Henüz burada kimse yok', 'Arkadaş eklediğinde burada görünecek.'],
  online: ['Çevrimiçi arkadaş yok', 'Arkadaş eklediğinde burada görünecek.'],
  pending: ['Bekleyen istek yok', 'Yeni istekler burada görünür.'],
};

function homeNav() {
  const friends = iconButton('channel active', 'Arkadaşlar', icons.users, () => {});
  const requests = iconButton('channel', 'Mesaj İstekleri', icons.message, () => {});
  requests.id = 'message-requests';
  const direct = element('div', 'category');
  const add = element('button', '', '+');
  add.type = 'button';
  direct.append(element('span', '', 'DİREKT MESAJLAR'), add);
  return [friends, requests, direct];
}

function friendsView() {
  const view = element('section', 'friends');
  const tabs = element('div', 'tabs');
  tabs.append(element('b', '', 'Arkadaşlar'));
  for (const [filter, label] of [['all', 'Tümü'], ['online', 'Çevrimiçi'], ['pending', 'Bekleyen']]) {
    const tab = element('button', filter === 'all' ? 'active' : '', label);
    tab.type = 'button';
    tab.dataset.filter = filter;
    tabs.append(tab);
  }
  const add = element('button', 'add-friend', 'Arkadaş Ekle');
  add.type = 'button';
  add.id = 'add-friend';
  tabs.append(add);
  const search = element('label', 'friend-search');
  search.append(iconNode(icons.search));
  const field = document.createElement('input');
  field.id = 'friend-search';
  field.placeholder = 'Arkadaşlarda ara';
  search.append(field);
  const count = element('div', 'list-label');
  const number = element('span');
  number.id = 'friend-count';
  count.append(number);
  const list = element('div');
  list.id = 'friend-list';
  view.append(tabs, search, count, list);
  return view;
}

function emptyFriends(title, line) {
  const empty = element('div', 'empty compact');
  const art = element('div', 'empty-illustration');
  art.append(iconNode(icons.users));
  empty.append(art, element('h2', '', title), element('p', '', line));
  return empty;
}

function personRow(user, line) {
  const row = element('div', 'friend');
  const name = element('span');
  name.append(element('b', '', user.username), element('small', '', line));
  row.append(element('span', 'avatar', initials(user.username)), name);
  return row;
}

const FRIEND_ROW = rowTemplate('<div class="friend"><span class="avatar"></span><span><b></b><small></small></span>' +
  `<button class="friend-action" type="button" title="Mesaj">${icons.message}</button></div>`);

function friendRow(entry) {
  const user = userOf(entry);
  const row = FRIEND_ROW.cloneNode(true);
  const avatar = row.firstChild;
  const name = avatar.nextSibling;
  avatar.textContent = initials(user.username);
  name.firstChild.textContent = text(user.username);
  name.lastChild.textContent = statusLabel(user.status);
  return row;
}

function requestRow(request) {
  const incoming = request.direction === 'incoming';
  const row = personRow(userOf(request.user), incoming ? 'Gelen arkadaşlık isteği' : 'İstek gönderildi');
  if (incoming) {
    row.append(
      iconButton('friend-action', '', icons.check, () => answerFriend(request.id, 'accept'), 'Kabul et'),
      iconButton('friend-action', '', icons.close, () => answerFriend(request.id, 'decline'), 'Reddet'),
    );
  } else {
    row.append(element('span', 'friend-state', 'Gönderildi'));
  }
  return row;
}

function renderFriendList(filter = 'all') {
  const list = $('#friend-list');
  if (!list) return;
  list.replaceChildren();
  if (filter === 'pending') {
    const requests = listOf((state.data || {}).pendingFriends);
    fill(list, requests.map(requestRow));
    if (requests.length === 0) list.replaceChildren(emptyFriends(...EMPTY_FRIENDS.pending));
    return;
  }
  const friends = listOf((state.data || {}).friends).filter((entry) => filter !== 'online' || userOf(entry).status === 'ONLINE');
  fill(list, friends.map(friendRow));
  if (friends.length === 0) list.replaceChildren(emptyFriends(...(filter === 'online' ? EMPTY_FRIENDS.online : EMPTY_FRIENDS.all)));
}

function searchFriends() {
  const query = turkishLower($('#friend-search').value);
  for (const row of document.querySelectorAll('#friend-list .friend')) {
    row.classList.toggle('hidden', !turkishLower(row.textContent).includes(query));
  }
}

function showFriendTab(tab) {
  for (const other of document.querySelectorAll('.friends .tabs [data-filter]')) other.classList.toggle('active', other === tab);
  renderFriendList(tab.dataset.filter);
}

function pendingTab() {
  return $('.friends .tabs [data-filter="pending"]');
}

function renderHome() {
  stopMessagePolling();
  state.server = null;
  state.channel = null;
  markActiveServer((button) => button.classList.contains('home'));
  $('#space-title').textContent = 'Arkadaşlar';
  setHeading('Arkadaşlar', icons.users);
  fill($('#nav-content'), homeNav());
  $('#content-body').replaceChildren(friendsView());
  renderFriendList('all');
  const friends = listOf((state.data || {}).friends);
  $('#friend-count').textContent = `${friends.length} ARKADAŞ`;
  renderMembers(friends);
}

function onFriendsClick(event) {
  const tab = event.target.closest('.friends .tabs [data-filter]');
  if (tab) showFriendTab(tab);
  else if (event.target.closest('#add-friend')) openAddFriend();
}

function onHomeNavClick(event) {
  if (event.target.closest('#message-requests')) pendingTab().click();
}

function onFriendsInput(event) {
  if (event.target.closest('#friend-search')) searchFriends();
}

function wireHome() {
  const body = $('#content-body');
  body.addEventListener('click', onFriendsClick);
  // Taken on the way down: an input event sent by a script need not bubble.
  body.addEventListener('input', onFriendsInput, true);
  $('#nav-content').addEventListener('click', onHomeNavClick);
}

function openAddFriend() {
  openModal({
    title: 'Arkadaş ekle',
    copy: 'Kullanıcı adı veya e-posta adresiyle arkadaşlık isteği gönder.',
    submitLabel: 'İstek gönder',
    fields: [{ name: 'identity', label: 'KULLANICI ADI VEYA E-POSTA', placeholder: 'ornek@eposta.com' }],
    onSubmit: async (values, opening) => {
      state.data = checkedBootstrap(await api('POST', '/api/desktop/friends', { identity: values.identity }));
      closeModal(opening);
      renderHome();
      toast('Arkadaşlık isteği gönderildi.');
    },
  });
}

async function answerFriend(id, action) {
  try {
    const reply = await api('PATCH', `/api/desktop/friends/${segment(id)}`, { action });
    state.data = checkedBootstrap(reply);
    renderHome();
    pendingTab().click();
    toast(action === 'accept' ? 'Arkadaşlık isteği kabul edildi.' : 'Arkadaşlık isteği reddedildi.');
  } catch (error) {
    toast(errorText(error), 'error');
  }
}
