
// ---- text channels -------------------------------------------------------------------------

const POLL_MS = 5000;
const NEAR_BOTTOM_PX = 100;

function messagesPath(channel) {
  return `/api/desktop/channels/${segment(channel.id)}/messages`;
}

// The format's time zone is fixed when it is made, so a time value always reads the same: each
// is formatted once. Bounded: a long session drops what it formatted before and starts again.
// Made at the first time shown: the locale's date data takes some megabytes of the page's memory,
// which a session that opens no text channel never needs.
const formattedTimes = new Map();

function messageTime(createdAt) {
  const date = new Date(createdAt === null || createdAt === undefined ? NaN : createdAt);
  const value = date.getTime();
  if (Number.isNaN(value)) return String(date);
  let shown = formattedTimes.get(value);
  if (shown === undefined) {
    if (formattedTimes.size >= 10000) formattedTimes.clear();
    if (state.timeFormat === null) {
      state.timeFormat = new Intl.DateTimeFormat('tr-TR', { day: '2-digit', month: '2-digit', hour: '2-digit', minute: '2-digit' });
    }
    shown = state.timeFormat.format(date);
    formattedTimes.set(value, shown);
  }
  return shown;
}

// What a message row shows, from the fields it is drawn from. A row whose look equals a message's
// draws that message exactly, so a poll can leave it in place.
const drawnLook = new WeakMap();

function messageLook(message) {
  const author = message.member && message.member.profile;
  const at = message.createdAt;
  return { name: author ? text(author.username) : '', at: at === undefined ? null : at, content: text(message.content) };
}

// An object as the date is never taken as the same: its text could have changed.
function sameLook(drawn, look) {
  const primitive = look.at === null || (typeof look.at !== 'object' && typeof look.at !== 'function');
  return Boolean(drawn) && primitive && drawn.name === look.name && drawn.content === look.content &&
    Object.is(drawn.at, look.at);
}

// The row parsed once; each message clones it.
const MESSAGE_ROW = rowTemplate('<article class="message"><div class="avatar"></div><div><header><b></b><time></time></header><p></p></div></article>');

// The content as text with a br for each line feed: the nodes that the escaped markup with br
// elements gives once parsed.
function appendLines(parent, content) {
  if (!content.includes('\n')) {
    const line = parsedText(content);
    if (line) parent.textContent = line;
    return;
  }
  const lines = content.split('\n');
  for (let i = 0; i < lines.length; i += 1) {
    if (i > 0) parent.append(document.createElement('br'));
    const line = parsedText(lines[i]);
    if (line) parent.append(line);
  }
}

function messageNode(message, look = messageLook(message)) {
  const node = MESSAGE_ROW.cloneNode(true);
  const avatar = node.firstChild;
  const header = avatar.nextSibling.firstChild;
  avatar.textContent = initials(look.name);
  header.firstChild.textContent = look.name || 'Üye';
  header.lastChild.textContent = messageTime(message.createdAt);
  appendLines(header.nextSibling, look.content);
  drawnLook.set(node, look);
  return node;
}

// Which rows skip style and layout while out of view: all but the last LAID_OUT of a rebuild
// (none when the rebuilt list could not reach where the user was, keepPosition below).
// Counted from the start and fixed until the next rebuild, so that an append changes no other
// row's style (a rule counted from the end restyles and lays out every row on each append);
// appended rows stay laid out, as the last ones of a rebuild are.
const LAID_OUT = 60;
const skippedRows = new CSSStyleSheet();
document.adoptedStyleSheets = [...document.adoptedStyleSheets, skippedRows];

function skipRowsBefore(count) {
  if (count === state.skippedCount) return;
  state.skippedCount = count;
  skippedRows.replaceSync(count > 0 ? `#message-list > .message:nth-child(-n+${count}) { content-visibility: auto; }` : '');
}

// The rows of a rebuild: each message takes a row of the list before that draws it the same, where
// there is one, so that a row keeps the height it was drawn with (a row out of view is otherwise
// given an estimate, and the rows above the user would no longer add up to where the user was).
// Rows are looked up by a key of their look, so that a channel of many equal texts stays cheap;
// two looks of one key are told apart by sameLook. A date that is an object has none: it is never
// taken as the same, and turning it into text could fail.
function lookKey(look) {
  const at = look.at;
  if (at !== null && (typeof at === 'object' || typeof at === 'function')) return null;
  return `${look.name}\n${typeof at}:${String(at)}\n${look.content}`;
}

function rebuiltRows(rows, messages, looks) {
  const byLook = new Map();
  for (const row of rows) {
    const drawn = drawnLook.get(row);
    if (!drawn) continue;
    const key = lookKey(drawn);
    if (key === null) continue;
    const same = byLook.get(key);
    if (same) same.push(row);
    else byLook.set(key, [row]);
  }
  return messages.map((message, i) => {
    const key = lookKey(looks[i]);
    const same = key === null ? undefined : byLook.get(key);
    const at = same ? same.findIndex((row) => sameLook(drawnLook.get(row), looks[i])) : -1;
    if (at < 0) return messageNode(message, looks[i]);
    const [row] = same.splice(at, 1);
    row.classList.remove('search-hidden');
    return row;
  });
}

// Brings the list to what a rebuild from the messages gives, with the work the change needs:
// rows that draw the same stay, new messages at the end are appended, anything else rebuilds.
// A rebuilt row shows unfiltered by the content search, so a kept one does too.
function drawMessages(list, messages, looks) {
  const rows = list.children;
  let kept = 0;
  if (rows.length <= messages.length) {
    while (kept < rows.length && sameLook(drawnLook.get(rows[kept]), looks[kept])) kept += 1;
  }
  if (kept < rows.length) {
    skipRowsBefore(messages.length - LAID_OUT);
    fill(list, rebuiltRows([...rows], messages, looks));
    return;
  }
  for (const row of list.querySelectorAll('.search-hidden')) row.classList.remove('search-hidden');
  if (kept === messages.length) return;
  const fragment = document.createDocumentFragment();
  for (let i = kept; i < messages.length; i += 1) fragment.append(messageNode(messages[i], looks[i]));
  list.append(fragment);
}

// Every messages request and every shown send takes the next mark. A reply is applied only when
// its request left after what the list shows for that channel arrived: a poll under way while a
// message was sent may not hold it yet.
function isNewer(channel, mark) {
  return mark > (state.appliedMarks.get(text(channel.id)) || 0);
}

function markApplied(channel, mark) {
  if (isNewer(channel, mark)) state.appliedMarks.set(text(channel.id), mark);
}

// The messages sent into a list that no load has drawn yet, each with its mark. The first load to
// succeed is drawn whatever its age, since the placeholders must go; a message sent after its
// request left stays at the end unless the reply holds it.
const sentBeforeLoad = new WeakMap();

// Each sent message the reply does not hold, a reply message holding at most one of them.
function sentSince(sent, mark, looks) {
  const unmatched = [...looks];
  const left = [];
  for (const entry of sent) {
    if (entry.mark < mark) continue;
    const look = messageLook(entry.message);
    const held = unmatched.findIndex((candidate) => candidate && sameLook(candidate, look));
    if (held < 0) left.push(entry.message);
    else unmatched[held] = null;
  }
  return left;
}

function scrollToBottom(list) {
  list.scrollTop = list.scrollHeight;
}

// Puts the list back at the scroll position the user left it at. Rows never drawn have an
// estimated height, so a rebuilt list can be shorter than its rows: then every row is laid out,
// and only a list that is truly shorter moves the user, as far as its height allows.
// Set only when it moved, since setting it ends a scroll the user has under way.
function keepPosition(list, top) {
  if (list.scrollTop !== top) list.scrollTop = top;
  if (list.scrollHeight - list.clientHeight >= top || state.skippedCount <= 0) return;
  skipRowsBefore(0);
  list.scrollTop = top;
}

function chatView(channel) {
  const chat = element('section', 'chat');
  const list = element('div', 'message-list');
  list.id = 'message-list';
  list.append(element('div', 'skeleton-message'), element('div', 'skeleton-message short'));
  sentBeforeLoad.set(list, []);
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
  send.append(iconNode(icons.send));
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
      const mark = ++state.messageClock;
      markApplied(channel, mark);
      const sent = sentBeforeLoad.get(list);
      if (sent) sent.push({ mark, message: reply.message });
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
  const mark = ++state.messageClock;
  try {
    const reply = await api('GET', messagesPath(channel));
    if (!isShown(channel)) return;
    const list = $('#message-list');
    const sent = list ? sentBeforeLoad.get(list) : undefined;
    if (!isNewer(channel, mark) && !sent) return;
    if (!reply || !Array.isArray(reply.messages)) throw new TypeError('the reply holds no messages list');
    let messages = listOf(reply.messages);
    // A message that cannot be drawn fails the reply before anything changes.
    let looks = messages.map(messageLook);
    if (sent) {
      const kept = sentSince(sent, mark, looks);
      messages = messages.concat(kept);
      looks = looks.concat(kept.map(messageLook));
      sentBeforeLoad.delete(list);
    }
    state.messages = messages;
    markApplied(channel, mark);
    if (!list) return;
    // Read before the list changes; an opening goes to the bottom anyway and forces no layout here.
    const top = silent ? list.scrollTop : 0;
    const follow = !silent || list.scrollHeight - top - list.clientHeight < NEAR_BOTTOM_PX;
    drawMessages(list, messages, looks);
    if (follow) scrollToBottom(list);
    else keepPosition(list, top);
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
  // A new list skips no row until its first rebuild: a message sent before then stays laid out.
  skipRowsBefore(0);
  await loadMessages(channel);
  if (!isShown(channel)) return;
  stopMessagePolling();
  state.messageTimer = setInterval(() => loadMessages(channel, true), POLL_MS);
}
