'use strict';
// The page policy as the host composes it, from the table the build reads too
// (host/page_policy.json): "name sources" per directive, joined by "; ".

const DIRECTIVES = require('../../../host/page_policy.json');

function configuredPolicy() {
  return DIRECTIVES.map(([name, sources]) => `${name} ${sources}`).join('; ');
}

module.exports = { configuredPolicy };
