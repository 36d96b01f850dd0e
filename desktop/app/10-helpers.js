'use strict';

// ---- helpers -------------------------------------------------------------------------------
// Every text that comes from the service reaches the page through textContent or escapeHtml.

function invoke(command, args = {}) {
  return window.__KOVANTA__.core.invoke(command, args);
}

function api(method, path, body) {
  return invoke('desktop_api', { method, path, body: body === undefined ? null : body });
}

// An id as one path segment. The host resolves dot segments, plain and percent-encoded alike,
// so an id of "." or ".." has its dots encoded twice and the request stays where it was sent.
function segment(id) {
  const encoded = encodeURIComponent(id);
  return encoded === '.' || encoded === '..' ? encoded.replace(/\./g, '%252E') : encoded;
}

function $(selector) {
  return document.querySelector(selector);
}

// null and undefined show as nothing, everything else as its text.
function text(value) {
  return value === undefined || value === null ? '' : String(value);
}

function escapeHtml(value = '') {
  return text(value)
    .replace(/&/g, '&amp;')
    .replace(/</g, '&lt;')
    .replace(/>/g, '&gt;')
    .replace(/'/g, '&#39;')
    .replace(/"/g, '&quot;');
}

// Shown for a reply the page cannot use, in place of whatever the script made of it.
const UNUSABLE_REPLY = 'Kovanta API beklenmeyen bir yanıt verdi.';

function isRecord(value) {
  return value !== null && typeof value === 'object' && !Array.isArray(value);
}

// A failure as the user sees it: host rejections are already plain texts and the page's own
// texts come as plain errors; a script error (a TypeError over a reply of the wrong shape, say)
// means nothing to the user.
function errorText(error) {
  if (typeof error === 'string') return error;
  if (error instanceof Error && error.constructor === Error && error.message) return error.message;
  return UNUSABLE_REPLY;
}

function initials(name = 'K') {
  const words = text(name).trim().split(/\s+/).filter(Boolean);
  const letters = words.slice(0, 2).map((word) => Array.from(word)[0]).join('').toUpperCase();
  return letters || 'K';
}

function statusLabel(status) {
  switch (status) {
    case 'ONLINE': return 'Çevrimiçi';
    case 'IDLE': return 'Boşta';
    case 'DND': return 'Rahatsız etmeyin';
    default: return 'Çevrimdışı';
  }
}

// A member's or friend's user data: its profile, else its user, else the entry itself.
function userOf(entry) {
  return (entry && (entry.profile || entry.user)) || entry || {};
}

function turkishLower(value) {
  return text(value).toLocaleLowerCase('tr');
}

const VIEWS = ['loading', 'auth', 'app'];

function showView(name) {
  for (const view of VIEWS) $(`#${view}`).classList.toggle('hidden', view !== name);
}

function toast(message, type = 'info') {
  const box = $('#toast');
  box.textContent = text(message);
  box.dataset.type = type;
  box.classList.remove('hidden');
  clearTimeout(box.timer);
  box.timer = setTimeout(() => box.classList.add('hidden'), 4200);
}

function svg(body) {
  return '<svg viewBox="0 0 24 24" fill="none" stroke="currentColor" stroke-width="2" ' +
    `stroke-linecap="round" stroke-linejoin="round" aria-hidden="true">${body}</svg>`;
}

const icons = {
  home: svg('<path d="M3 11 12 4l9 7v9h-6v-6H9v6H3z"/>'),
  hash: svg('<path d="M10 3 8 21M16 3l-2 18M4 9h17M3 15h17"/>'),
  voice: svg('<path d="M6 9v6M9 6.5v11M12 4v16M15 7v10M18 9.5v5"/>'),
  users: svg('<circle cx="9" cy="7" r="4"/><path d="M2 21a7 7 0 0 1 14 0z"/>' +
    '<path d="M16 3.3a4 4 0 0 1 0 7.4M18 14a6 6 0 0 1 4 7h-3"/>'),
  message: svg('<path d="M5 3h14a2 2 0 0 1 2 2v12a2 2 0 0 1-2 2H8l-5 3V5a2 2 0 0 1 2-2z"/>'),
  mic: svg('<rect x="9" y="2" width="6" height="13" rx="3"/><path d="M5 10a7 7 0 0 0 14 0M12 17v5M8 22h8"/>'),
  headphones: svg('<path d="M4 14a8 8 0 0 1 16 0"/><rect x="4" y="14" width="4" height="6"/>' +
    '<rect x="16" y="14" width="4" height="6"/>'),
  settings: svg('<circle cx="12" cy="12" r="3"/><path d="M12 2l1.6 2.6 3-.8.8 3 2.6 1.6-1.3 2.8 1.3 2.8-2.6 ' +
    '1.6-.8 3-3-.8L12 22l-1.6-2.6-3 .8-.8-3L4 15.6 5.3 12.8 4 10l2.6-1.6.8-3 3 .8z"/>'),
  search: svg('<circle cx="11" cy="11" r="7"/><path d="M20 20l-4-4"/>'),
  send: svg('<path d="M22 2 15 22l-4-9-9-4zM22 2 11 13"/>'),
  check: svg('<path d="M5 12l4 4L19 6"/>'),
  close: svg('<path d="M6 6l12 12M18 6 6 18"/>'),
};

// Long lists clone their rows from markup parsed once and fill them in as text.
function rowTemplate(markup) {
  const holder = document.createElement('div');
  holder.innerHTML = markup;
  return holder.firstChild;
}

// The page's icons parsed once each; every drawing takes copies.
const parsedIcons = new Map();
function iconNode(icon) {
  if (!parsedIcons.has(icon)) {
    const template = document.createElement('template');
    template.innerHTML = icon;
    parsedIcons.set(icon, template.content);
  }
  return parsedIcons.get(icon).cloneNode(true);
}

// A text as it reads once escaped into markup and parsed: the parser takes a carriage return
// (with the line feed after it) as one line feed and drops NUL characters.
function parsedText(value) {
  const plain = text(value);
  return /[\r\0]/.test(plain) ? plain.replace(/\r\n?/g, '\n').replace(/\0/g, '') : plain;
}

// A button of the icon, then a span with the label; cloned from markup parsed once per icon.
const iconButtons = new Map();
function iconButton(classes, label, icon, onClick, title = '') {
  if (!iconButtons.has(icon)) iconButtons.set(icon, rowTemplate(`<button type="button">${icon}<span></span></button>`));
  const button = iconButtons.get(icon).cloneNode(true);
  button.className = classes;
  button.lastChild.textContent = parsedText(label);
  button.title = title;
  button.addEventListener('click', onClick);
  return button;
}

function element(tag, className, content) {
  const node = document.createElement(tag);
  if (className) node.className = className;
  if (content !== undefined) node.textContent = text(content);
  return node;
}

// A list from the service without its missing entries; anything but a list counts as empty.
function listOf(value) {
  return Array.isArray(value) ? value.filter((entry) => entry !== null && entry !== undefined) : [];
}

// Replaces an element's children; a fragment keeps long lists off the argument stack.
function fill(parent, nodes) {
  const fragment = document.createDocumentFragment();
  for (const node of nodes) fragment.append(node);
  parent.replaceChildren(fragment);
}

function stopMessagePolling() {
  if (state.messageTimer !== null) clearInterval(state.messageTimer);
  state.messageTimer = null;
}

// ---- the dialog ----------------------------------------------------------------------------

function modalControl(field) {
  let control;
  if (field.type === 'select') {
    control = document.createElement('select');
    for (const [value, shown] of field.options || []) {
      const option = new Option(text(shown), text(value));
      option.selected = option.value === text(field.value);
      control.append(option);
    }
  } else {
    control = document.createElement('input');
    control.type = field.type || 'text';
    control.value = text(field.value);
    control.placeholder = text(field.placeholder);
    control.readOnly = field.readonly === true;
    control.maxLength = field.maxLength || 300;
  }
  control.name = field.name;
  control.required = field.required !== false;
  return control;
}

// Each opening of the dialog has its own number: a reply to an older opening must not close or
// change a newer one.
function openModal(options) {
  const dialog = $('#modal');
  state.modalOpening += 1;
  dialog.querySelectorAll('.modal-actions .logout-button').forEach((button) => button.remove());
  $('#modal-title').textContent = text(options.title);
  $('#modal-copy').textContent = text(options.copy);
  $('#modal-error').textContent = '';
  $('#modal-submit').disabled = false;
  $('#modal-submit span').textContent = text(options.submitLabel || 'Kaydet');
  const fields = $('#modal-fields');
  fields.replaceChildren();
  for (const field of options.fields || []) {
    const label = element('label', '', field.label);
    label.append(modalControl(field));
    fields.append(label);
  }
  state.modalSubmit = options.onSubmit || null;
  if (!dialog.open) dialog.showModal();
  setTimeout(() => {
    const first = dialog.querySelector('input:not([readonly]), select');
    if (first && dialog.open) first.focus();
  }, 60);
}

// Given an opening, closes the dialog only while that opening is the one shown.
function closeModal(opening) {
  if (opening !== undefined && opening !== state.modalOpening) return;
  const dialog = $('#modal');
  if (dialog.open) dialog.close();
  state.modalSubmit = null;
}

function modalValues(form) {
  const values = {};
  for (const control of form.elements) {
    if (control.name) values[control.name] = text(control.value);
  }
  return values;
}

async function submitModal(event) {
  event.preventDefault();
  const submit = $('#modal-submit');
  const error = $('#modal-error');
  const opening = state.modalOpening;
  submit.disabled = true;
  error.textContent = '';
  try {
    const submitting = state.modalSubmit;
    if (submitting) await submitting(modalValues(event.target), opening);
  } catch (failure) {
    if (opening === state.modalOpening) error.textContent = errorText(failure);
  } finally {
    if (opening === state.modalOpening) submit.disabled = false;
  }
}

// ---- content search ------------------------------------------------------------------------

function searchContent() {
  const query = turkishLower($('#content-search').value);
  for (const row of document.querySelectorAll('.message, .member, .friend')) {
    row.classList.toggle('search-hidden', query !== '' && !turkishLower(row.textContent).includes(query));
  }
}
