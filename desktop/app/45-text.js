
// ---- text channels -------------------------------------------------------------------------

const POLL_MS = 5000;
const NEAR_BOTTOM_PX = 100;
const TIME_FORMAT = new Intl.DateTimeFormat('tr-TR', { day: '2-digit', month: '2-digit', hour: '2-digit', minute: '2-digit' });

function messagesPath(channel) {
  return `/api/desktop/channels/${segment(channel.id)}/messages`;
}

function isShown(channel) {
  return sameId(state.channel, channel);
}

function messageTime(createdAt) {
  const date = new Date(createdAt === null || createdAt === undefined ? NaN : createdAt);
  return Number.isNaN(date.getTime()) ? String(date) : TIME_FORMAT.format(date);
}

function messageNode(message) {
  const author = message.member && message.member.profile;
  const name = author ? text(author.username) : '';
  const node = element('article', 'message');
  const body = element('div');
  const header = element('header');
  header.append(element('b', '', name || 'Üye'), element('time', '', messageTime(message.createdAt)));
  const content = element('p');
  content.innerHTML = escapeHtml(message.content).replace(/\n/g, '<br>');
  body.append(header, content);
  node.append(element('div', 'avatar', initials(name)), body);
  return node;
}

function scrollToBottom(list) {
  list.scrollTop = list.scrollHeight;
}

function chatView(channel) {
  const chat = element('section', 'chat');
  const list = element('div', 'message-list');
  list.id = 'message-list';
  list.append(element('div', 'skeleton-message'), element('div', 'skeleton-message short'));
  const composer = element('form', 'composer');
  composer.id = 'composer';
  const attach = element('button', '', '+');
  attach.type = 'button';
  attach.title = 'Dosya yükleme web istemcisinde';
  const field = document.createElement('textarea');
  field.name = 'content';
  field.rows = 1;
  field.maxLength = 4000;
  field.placeholder = `#${text(channel.name)} kanalına mesaj gönder`;
  const send = element('button', 'send');
  send.type = 'submit';
  send.title = 'Gönder';
  send.innerHTML = icons.send;
  composer.append(attach, field, send);
  field.addEventListener('keydown', (event) => {
    if (event.key !== 'Enter' || event.shiftKey || event.isComposing) return;
    event.preventDefault();
    composer.requestSubmit();
  });
  composer.addEventListener('submit', (event) => sendMessage(event, channel, field));
  chat.append(list, composer);
  return chat;
}

async function sendMessage(event, channel, field) {
  event.preventDefault();
  // A disabled field means this composer's send is on its way: Enter or the button again sends
  // nothing more.
  if (field.disabled) return;
  const content = field.value.trim();
  if (!content) return;
  field.disabled = true;
  try {
    const reply = await api('POST', messagesPath(channel), { content });
    if (!isRecord(reply) || !isRecord(reply.message)) throw new Error(UNUSABLE_REPLY);
    const node = messageNode(reply.message);
    field.value = '';
    const list = $('#message-list');
    if (isShown(channel) && list) {
      state.messages.push(reply.message);
      list.append(node);
      scrollToBottom(list);
    }
  } catch (error) {
    toast(errorText(error), 'error');
  } finally {
    field.disabled = false;
    field.focus();
  }
}

async function loadMessages(channel, silent = false) {
  try {
    const reply = await api('GET', messagesPath(channel));
    if (!isShown(channel)) return;
    if (!reply || !Array.isArray(reply.messages)) throw new TypeError('the reply holds no messages list');
    const messages = listOf(reply.messages);
    const nodes = messages.map(messageNode);
    state.messages = messages;
    const list = $('#message-list');
    if (!list) return;
    const nearBottom = list.scrollHeight - list.scrollTop - list.clientHeight < NEAR_BOTTOM_PX;
    fill(list, nodes);
    if (!silent || nearBottom) scrollToBottom(list);
  } catch (error) {
    if (!silent) toast(errorText(error), 'error');
  }
}

async function openTextChannel(channel) {
  stopMessagePolling();
  state.channel = channel;
  setHeading(channel.name, icons.hash);
  renderChannelNav();
  $('#content-body').replaceChildren(chatView(channel));
  await loadMessages(channel);
  if (!isShown(channel)) return;
  stopMessagePolling();
  state.messageTimer = setInterval(() => loadMessages(channel, true), POLL_MS);
}
