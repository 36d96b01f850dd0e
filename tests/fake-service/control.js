'use strict';
// The control interface (described at the top of server.js): the request log, the queue of
// changes of coming replies (failure injection) and the /__control/ requests.

const world = require('./world');

const { HttpError } = world;

let log = [];
let changes = [];

// ---- encoding of injected replies ----------------------------------------------------------

const WINDOWS_1254_EXTRA = { 'Ğ': 0xd0, 'İ': 0xdd, 'Ş': 0xde, 'ğ': 0xf0, 'ı': 0xfd, 'ş': 0xfe };

function encodeText(text, encoding) {
  const enc = (encoding || 'utf-8').toLowerCase();
  if (enc === 'utf-16le') return Buffer.from(text, 'utf16le');
  if (enc === 'utf-16be') return Buffer.from(text, 'utf16le').swap16();
  if (enc === 'iso-8859-1' || enc === 'latin1') return Buffer.from(text, 'latin1');
  if (enc === 'iso-8859-9' || enc === 'windows-1254') {
    return Buffer.from(Array.from(text, (ch) => {
      if (ch in WINDOWS_1254_EXTRA) return WINDOWS_1254_EXTRA[ch];
      const code = ch.codePointAt(0);
      return code < 0x100 && !'ÐÝÞðýþ'.includes(ch) ? code : 0x3f;
    }));
  }
  return Buffer.from(text, 'utf8');
}

const BOMS = { 'utf-8': [0xef, 0xbb, 0xbf], 'utf-16le': [0xff, 0xfe], 'utf-16be': [0xfe, 0xff] };

const HTML_PAGE =
  '<!DOCTYPE html><html><head><title>502 Bad Gateway</title></head>' +
  '<body><h1>502 Bad Gateway</h1></body></html>';

function replacesBody(change) {
  return change && ['json', 'error', 'raw', 'bodyBase64', 'html'].some((k) => change[k] !== undefined);
}

// Turns a handler's reply and a queued change into status, headers and bytes.
function materialise(reply, change) {
  let status = reply.status || 200;
  let headers = { ...(reply.headers || {}) };
  let body;
  let text;
  if (reply.json !== undefined || reply.body === undefined) {
    text = JSON.stringify(reply.json === undefined ? null : reply.json);
    headers['content-type'] = 'application/json; charset=utf-8';
  } else {
    body = Buffer.isBuffer(reply.body) ? reply.body : Buffer.from(String(reply.body), 'utf8');
  }
  if (change) {
    if (change.status !== undefined) status = change.status;
    if (change.error !== undefined) { text = JSON.stringify({ error: change.error }); body = undefined; }
    if (change.json !== undefined) { text = JSON.stringify(change.json); body = undefined; }
    if (change.raw !== undefined) { text = String(change.raw); body = undefined; }
    if (change.html) {
      text = HTML_PAGE;
      body = undefined;
      headers['content-type'] = 'text/html; charset=utf-8';
    }
    if (change.bodyBase64 !== undefined) { body = Buffer.from(change.bodyBase64, 'base64'); text = undefined; }
    if (change.charset !== undefined) headers['content-type'] = `application/json; charset=${change.charset}`;
    if (change.contentType !== undefined) {
      if (change.contentType === null) delete headers['content-type'];
      else headers['content-type'] = change.contentType;
    }
    if (text !== undefined) {
      const encoding = change.bom || change.charset;
      body = encodeText(text, encoding);
      if (change.bom) body = Buffer.concat([Buffer.from(BOMS[change.bom] || []), body]);
    }
  }
  if (body === undefined) body = Buffer.from(text, 'utf8');
  headers['content-length'] = String(body.length);
  return { status, headers, body };
}

// ---- the log and the queue -----------------------------------------------------------------

// Notes a request the service received (set-up routes are not noted).
function record(req, body) {
  log.push({ method: req.method, path: req.url, headers: { ...req.headers }, body: body.toString('utf8'), at: Date.now() });
}

// The queued change that applies to this request, if any; counts it off.
function takeChange(method, fullPath) {
  const index = changes.findIndex(
    (c) => (!c.method || c.method === method) && (!c.match || fullPath.startsWith(c.match)));
  if (index < 0) return undefined;
  const change = changes[index];
  if (change.times === 'always') return change;
  change.times = (change.times === undefined ? 1 : change.times) - 1;
  if (change.times <= 0) changes.splice(index, 1);
  return change;
}

function sendJson(res, status, value) {
  const body = Buffer.from(JSON.stringify(value), 'utf8');
  res.writeHead(status, { 'content-type': 'application/json; charset=utf-8', 'content-length': body.length });
  res.end(body);
}

// ---- /__control/ ---------------------------------------------------------------------------

function parseControlBody(body) {
  if (body.length === 0) return {};
  const value = JSON.parse(body.toString('utf8'));
  if (!value || typeof value !== 'object' || Array.isArray(value)) throw new HttpError(400, 'body must be an object');
  return value;
}

function control(req, res, url, body) {
  const key = `${req.method} ${url.pathname}`;
  let input;
  try {
    input = parseControlBody(body);
  } catch (error) {
    return sendJson(res, 400, { error: error instanceof HttpError ? error.message : 'body is not JSON' });
  }
  if (key === 'GET /__control/log') {
    const method = url.searchParams.get('method');
    const match = url.searchParams.get('match');
    return sendJson(res, 200, log.filter((r) => (!method || r.method === method) && (!match || r.path.startsWith(match))));
  }
  if (key === 'DELETE /__control/log') { log = []; return sendJson(res, 200, { ok: true }); }
  if (key === 'DELETE /__control/next') { changes = []; return sendJson(res, 200, { ok: true }); }
  if (key === 'GET /__control/state') {
    const sessions = [...world.state.sessions.values()].map((s) => ({ userId: s.userId, deviceName: s.deviceName }));
    return sendJson(res, 200, { sessions });
  }
  if (key === 'POST /__control/reset') {
    world.reset();
    log = [];
    changes = [];
    return sendJson(res, 200, { ok: true });
  }
  if (key === 'POST /__control/next') {
    if (input.times !== undefined && input.times !== 'always' && !(Number(input.times) > 0))
      return sendJson(res, 400, { error: 'times must be a positive number or "always"' });
    changes.push(input);
    return sendJson(res, 200, { ok: true });
  }
  if (key === 'GET /__control/voice') return sendJson(res, 200, world.voice);
  if (key === 'POST /__control/voice') {
    for (const name of ['url', 'secret']) {
      if (input[name] === undefined) continue;
      if (typeof input[name] !== 'string') return sendJson(res, 400, { error: `${name} must be text` });
      world.voice[name] = input[name];
    }
    return sendJson(res, 200, world.voice);
  }
  const worldControl = req.method === 'POST' && world.controls[url.pathname.slice('/__control/'.length)];
  if (worldControl) {
    try {
      return sendJson(res, 200, worldControl(input));
    } catch (error) {
      if (error instanceof HttpError) return sendJson(res, error.status, { error: error.message });
      throw error;
    }
  }
  return sendJson(res, 404, { error: 'unknown control endpoint' });
}

// Sends a handler's reply as the queued change (if any) has it: delayed, replaced, stalled.
async function deliver(res, reply, change) {
  const delay = change && Number(change.delayMs) > 0 ? Number(change.delayMs) : 0;
  if (delay) await new Promise((resolve) => setTimeout(resolve, delay));
  if (change && change.stall === 'headers') return;  // the connection stays open, silent
  const { status, headers, body } = materialise(reply, change);
  res.writeHead(status, headers);
  if (change && change.stall === 'body') {
    res.write(body.subarray(0, Math.floor(body.length / 2)));
    return;
  }
  res.end(body);
}


module.exports = { record, takeChange, replacesBody, deliver, control, sendJson };
