'use strict';
// The page harness's emulation of the host answers its session commands as the host does: the
// cases of tests/support/host_commands.json, which the host's own suite runs too.

const { test, before, after } = require('node:test');
const assert = require('node:assert/strict');
const { startService, serviceRequest, Host, DEMO } = require('./support/page-harness');
const { cases } = require('../support/host_commands.json');

let service;
before(async () => { service = await startService(); });
after(async () => { await service.stop(); });

// Whether `actual` holds every member of `expected`, recursively.
function holds(actual, expected) {
  if (expected === null || typeof expected !== 'object') return actual === expected;
  if (actual === null || typeof actual !== 'object') return false;
  return Object.entries(expected).every(([key, value]) => holds(actual[key], value));
}

async function sessionToken(session) {
  if (session === 'none') return null;
  if (session === 'empty') return '';
  if (session === 'unknown') return 'kovanta-never-issued';
  const reply = await serviceRequest(service.origin, 'POST', '/api/desktop/auth/login', null,
    { email: DEMO.email, password: DEMO.password, deviceName: 'Kovanta Linux' });
  return reply.token;
}

for (const row of cases) {
  test(row.name, async () => {
    await service.reset();
    const token = await sessionToken(row.session);
    await service.call('DELETE', '/__control/log');
    if (row.next) await service.next(row.next);
    const host = new Host(service.origin, token);
    let outcome;
    try {
      outcome = { answer: await host.run(row.command, row.args) };
    } catch (error) {
      outcome = { reject: error };
    }
    if ('reject' in row) assert.deepEqual(outcome, { reject: row.reject });
    else assert.ok('answer' in outcome && holds(outcome.answer, row.answer), JSON.stringify(outcome).slice(0, 300));
    const sent = (await service.log()).map((r) => {
      // The server drops the blank after an empty token.
      const m = /^Bearer(?: (.*))?$/s.exec(r.headers.authorization || '');
      const bearer = m ? m[1] || '' : null;
      return { method: r.method, path: r.path, bearer: bearer !== null && bearer !== '' && bearer === token ? 'session' : bearer };
    });
    assert.deepEqual(sent, row.sent);
  });
}
