'use strict';
// Markup and script payloads for every text the service sends. A page that shows them must show
// them as text: none may run, and none may add an element. Each payload that would run sets
// window.__pwned (or calls it); the marker attribute lets a test find an element that got in.

const PAYLOADS = [
  '<img src=x onerror="window.__pwned=1" data-hostile>',
  '<script data-hostile>window.__pwned=1</script>',
  '"><svg data-hostile onload="window.__pwned=1">',
  "'><iframe data-hostile srcdoc=\"<script>parent.__pwned=1</script>\"></iframe>",
  '<b data-hostile onmouseover=window.__pwned=1>kalın</b>',
  '&lt;i&gt;entity&lt;/i&gt; & < > " \' `',
  '<a data-hostile href="javascript:window.__pwned=1">bağlantı</a>',
  '</p><style data-hostile>body{display:none}</style>',
  '${window.__pwned=1}',
  '<details data-hostile open ontoggle="window.__pwned=1">',
];

// One payload per field, taken in turn, so every field meets several of them across a corpus.
function payload(i) {
  return PAYLOADS[i % PAYLOADS.length];
}

// Runs in the page: whether anything of the corpus became markup or ran.
function hostileState() {
  return {
    ran: window.__pwned !== undefined,
    injected: document.querySelectorAll('[data-hostile]').length,
    handlers: [...document.querySelectorAll('*')].filter((e) => [...e.attributes].some((a) => /^on/i.test(a.name))).length,
    frames: document.querySelectorAll('iframe, object, embed').length,
    scripts: document.scripts.length,
  };
}

module.exports = { PAYLOADS, payload, hostileState };
