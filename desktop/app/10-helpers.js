'use strict';

// ---- helpers -------------------------------------------------------------------------------

function invoke(command, args = {}) {
  return window.__KOVANTA__.core.invoke(command, args);
}

function $(selector) {
  return document.querySelector(selector);
}

// ---- wiring at load ------------------------------------------------------------------------

function initializeTitlebar() {
  const bar = $('.titlebar');
  bar.addEventListener('mousedown', (event) => {
    if (event.button !== 0 || event.target.closest('button')) return;
    invoke('start_dragging').catch(() => {});
  });
  bar.addEventListener('dblclick', (event) => {
    if (event.target.closest('button')) return;
    invoke('window_action', { action: 'maximize' }).catch(() => {});
  });
  document.querySelectorAll('[data-win]').forEach((button) => {
    button.addEventListener('click', () => {
      invoke('window_action', { action: button.dataset.win }).catch(() => {});
    });
  });
}

initializeTitlebar();
