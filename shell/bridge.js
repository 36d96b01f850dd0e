// The host bridge, run in every document before the page's own scripts; only the app's own
// pages get it. Calls made before the channel is up are queued; every value crosses as JSON
// text, never as script.
(function () {
  if (window.location.protocol !== 'kovanta:' || window.location.host !== 'app') return;
  if (window.__KOVANTA__) return;
  // The channel's client script goes here, so that it too exists only on the app's pages.
  /* @QWEBCHANNEL@ */
  (function () {
    'use strict';

    // Call ids start again in every document; the key tells this document's answers apart.
    const documentKey = Array.from(crypto.getRandomValues(new Uint32Array(4)),
      (n) => n.toString(16).padStart(8, '0')).join('');
    let nextCall = 1;
    let host = null;
    const queued = [];
    const pending = new Map();   // call id -> {resolve, reject}
    const handlers = new Map();  // listener id -> handler

    function send(command, args) {
      return new Promise((resolve, reject) => {
        const id = nextCall++;
        pending.set(id, { command: String(command), resolve, reject });
        let text;
        try {
          text = JSON.stringify(args === undefined ? {} : args);
        } catch (error) {
          pending.delete(id);
          reject(String(error));
          return;
        }
        const deliver = () => host.invoke(documentKey, id, String(command), text);
        if (host) deliver(); else queued.push(deliver);
      });
    }

    // The value of a JSON text, or `unread` when it is not one.
    const unread = Symbol('unread');
    function parsed(json) {
      try {
        return JSON.parse(json);
      } catch (error) {
        return unread;
      }
    }

    // The call is off the table before it settles, so it settles here whatever the text holds.
    function onReply(document, id, ok, json) {
      if (document !== documentKey) return;
      const call = pending.get(id);
      if (!call) return;
      pending.delete(id);
      if (!ok) {
        call.reject(String(json));
        return;
      }
      const value = parsed(json);
      if (value === unread) call.reject(`invalid reply of command ${call.command}: not a JSON text`);
      else call.resolve(value);
    }

    // An event has nobody to answer: one whose payload is not JSON is dropped.
    function onEvent(name, id, json) {
      const handler = handlers.get(id);
      if (!handler) return;
      const payload = parsed(json);
      if (payload === unread) return;
      try {
        handler({ event: name, id: id, payload: payload });
      } catch (error) {
        setTimeout(() => { throw error; });
      }
    }

    async function listen(event, handler) {
      const id = await send('plugin:event|listen', { event: String(event) });
      handlers.set(id, handler);
      return function unlisten() {
        handlers.delete(id);
        return send('plugin:event|unlisten', { event: String(event), eventId: id });
      };
    }

    // The drag-region marker, in its bare form: only a press directly on a marked element counts.
    // A press asks for the shell's drag, which the table refuses to every page, so the page's own
    // press handler makes the one move. A double press toggles maximise; the page's own
    // double-click handler then stays silent for that gesture, so one double-click is one toggle.
    // Off the marked elements (the brand letter) the page's handlers do both.
    function isMarked(target) {
      return target instanceof Element && target.hasAttribute('data-drag-region');
    }
    window.addEventListener('mousedown', (event) => {
      if (event.button !== 0 || !isMarked(event.target)) return;
      if (event.detail === 2) {
        send('plugin:window|internal_toggle_maximize', {}).catch(() => {});
      } else if (event.detail === 1) {
        send('plugin:window|start_dragging', {}).catch(() => {});
      }
    }, true);
    window.addEventListener('dblclick', (event) => {
      if (isMarked(event.target)) event.stopImmediatePropagation();
    }, true);

    Object.defineProperty(window, '__KOVANTA__', {
      value: Object.freeze({
        core: Object.freeze({ invoke: send }),
        event: Object.freeze({ listen: listen }),
      }),
      writable: false,
      configurable: false,
    });

    new QWebChannel(qt.webChannelTransport, (channel) => {
      host = channel.objects.kovanta;
      host.reply.connect(onReply);
      host.host_event.connect(onEvent);
      host.open_document(documentKey);
      queued.splice(0).forEach((deliver) => deliver());
    });
  })();
})();
