
// ---- wiring at load ------------------------------------------------------------------------

function onTitlebarPress(event) {
  if (event.button !== 0 || event.target.closest('button')) return;
  invoke('start_dragging').catch(() => {});
}

function onTitlebarDoubleClick(event) {
  if (event.target.closest('button')) return;
  invoke('window_action', { action: 'maximize' }).catch(() => {});
}

function onKeyDown(event) {
  if (event.ctrlKey && (event.key === 'k' || event.key === 'K')) {
    event.preventDefault();
    $('#content-search').focus();
  } else if (event.key === 'Escape' && $('#modal').open) {
    event.preventDefault();
    closeModal();
  }
}

function initializePage() {
  $('#login').addEventListener('submit', signIn);
  const bar = $('.titlebar');
  bar.addEventListener('mousedown', onTitlebarPress);
  bar.addEventListener('dblclick', onTitlebarDoubleClick);
  for (const button of document.querySelectorAll('[data-win]')) {
    button.addEventListener('click', () => invoke('window_action', { action: button.dataset.win }).catch(() => {}));
  }
  // Whatever opening is shown: a click event is no opening number.
  $('#modal-close').addEventListener('click', () => closeModal());
  $('#modal-cancel').addEventListener('click', () => closeModal());
  $('#modal-form').addEventListener('submit', submitModal);
  // The dialog's own Escape handling must forget the callback as well.
  $('#modal').addEventListener('cancel', (event) => {
    event.preventDefault();
    closeModal();
  });
  $('#restore-retry').addEventListener('click', restore);
  $('.servers .home').addEventListener('click', renderHome);
  $('.servers .add').addEventListener('click', openServerModal);
  $('#settings').addEventListener('click', openSettings);
  $('#space-menu').addEventListener('click', openSpaceMenu);
  $('#mic').replaceChildren(iconNode(icons.mic));
  $('#deafen').replaceChildren(iconNode(icons.headphones));
  $('#settings').replaceChildren(iconNode(icons.settings));
  $('#toggle-members').replaceChildren(iconNode(icons.users));
  $('.searchbox span').replaceChildren(iconNode(icons.search));
  $('#mic').addEventListener('click', toggleMic);
  $('#deafen').addEventListener('click', toggleDeafen);
  $('#toggle-members').addEventListener('click', () => $('#app').classList.toggle('members-hidden'));
  $('#quick-search').addEventListener('click', () => $('#content-search').focus());
  $('#content-search').addEventListener('input', searchContent);
  wireHome();
  wireVoiceStage();
  document.addEventListener('keydown', onKeyDown);
  listenPushToTalk();
  window.addEventListener('beforeunload', stopMessagePolling);
  restore();
}

initializePage();
