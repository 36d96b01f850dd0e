'use strict';
// The page policy as the host composes it, from the table the build reads too
// (host/page_policy.json): "name sources" per directive, joined by "; ".

const crypto = require('node:crypto');

const DIRECTIVES = require('../../../host/page_policy.json');

// The configured policy with a page's sources added, as the shell adds them: script hashes to
// script-src, style nonces to style-src. Without any, the configured policy itself.
function composedPolicy({ script = [], style = [] } = {}) {
  return DIRECTIVES.map(([name, sources]) => {
    const added = name === 'script-src' ? script : name === 'style-src' ? style : [];
    return [name, sources, ...added].join(' ');
  }).join('; ');
}

// The script source of a text or bytes by their SHA-256.
function hashSource(content) {
  return `'sha256-${crypto.createHash('sha256').update(content).digest('base64')}'`;
}

module.exports = { composedPolicy, hashSource };
