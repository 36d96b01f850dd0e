'use strict';
// Update routes of the stand-in service: the manifest at /updates/latest.json and artifacts
// under /updates/artifacts/NAME, each reply shaped by the tests.
//
// Control (JSON bodies; these paths are outside /__control/, which the server keeps to itself):
//   POST /__updates/manifest       how /updates/latest.json answers from now on:
//                                  {json: any}    200 with that JSON value
//                                  {raw: string}  200 with that text (application/json)
//                                  {status: N}    N with an empty body (204: "no update")
//                                  status may be combined with json or raw. Default: 204.
//   POST /__updates/artifacts/NAME how /updates/artifacts/NAME answers:
//     file          path of a local file holding the bytes, or
//     bodyBase64    the bytes themselves
//     pieces        lengths to write one after another, the headers before them and each
//                   piece followed by a pause (pauseMs, default 60) so the client receives
//                   them apart; the rest, if any, goes in one write at the end. Default: the
//                   whole body in one write.
//     contentLength false: no Content-Length (the reply is chunked). Default: true.
//     status        reply status; outside 200-299 the body is {"error": "..."}. Default 200.
//     breakAfter    destroy the connection once this many bytes of the body are out.
//     redirect      answer 302 with this Location instead.
//   POST /__updates/reset          forget every manifest and artifact setting
// Queued changes of POST /__control/next apply to the manifest reply as to any other.

const fs = require('fs');

const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

module.exports = function installUpdates(app) {
  let manifest = { status: 204 };
  let artifacts = new Map();

  const ok = { status: 200, json: { ok: true } };

  app.post('/__updates/reset', () => {
    manifest = { status: 204 };
    artifacts = new Map();
    return ok;
  });

  app.post('/__updates/manifest', (req) => {
    const body = req.json;
    if (!body || typeof body !== 'object') return app.error(400, 'manifest setting must be an object');
    manifest = { status: body.status ?? 200, json: body.json, raw: body.raw };
    return ok;
  });

  app.post('/__updates/artifacts/:name', (req) => {
    const setting = req.json;
    if (!setting || typeof setting !== 'object') return app.error(400, 'artifact setting must be an object');
    let bytes = Buffer.alloc(0);
    try {
      if (typeof setting.file === 'string') bytes = fs.readFileSync(setting.file);
      else if (typeof setting.bodyBase64 === 'string') bytes = Buffer.from(setting.bodyBase64, 'base64');
    } catch (error) {
      return app.error(400, `cannot read artifact: ${error.message}`);
    }
    artifacts.set(req.params.name, { ...setting, bytes });
    return ok;
  });

  app.get('/updates/latest.json', () => {
    const reply = { status: manifest.status, headers: { 'content-type': 'application/json' } };
    if (manifest.raw !== undefined) return { ...reply, body: String(manifest.raw) };
    if (manifest.json !== undefined) return { ...reply, body: JSON.stringify(manifest.json) };
    return { status: manifest.status, headers: {}, body: '' };
  });

  app.get('/updates/artifacts/:name', async (req, res) => {
    const setting = artifacts.get(req.params.name);
    if (!setting) return app.error(404, 'Bulunamadı.');
    if (setting.redirect) {
      res.writeHead(302, { location: setting.redirect, 'content-length': '0' });
      res.end();
      return undefined;
    }
    const status = setting.status ?? 200;
    if (status < 200 || status > 299) return app.error(status, 'artifact failed on purpose');
    await stream(res, setting);
    return undefined;
  });
};

async function stream(res, setting) {
  const { bytes } = setting;
  const headers = { 'content-type': 'application/octet-stream' };
  if (setting.contentLength !== false) headers['content-length'] = String(bytes.length);
  res.writeHead(setting.status ?? 200, headers);
  const limit = Number.isInteger(setting.breakAfter) ? Math.min(setting.breakAfter, bytes.length) : bytes.length;
  const pieces = Array.isArray(setting.pieces) ? setting.pieces : [];
  const pause = Number(setting.pauseMs ?? 60);
  let at = 0;
  if (pieces.length > 0) {
    // Headers on their own first, so the first piece does not share a read with them.
    res.flushHeaders();
    await sleep(pause);
  }
  for (const length of pieces) {
    if (at >= limit) break;
    const end = Math.min(at + length, limit);
    await write(res, bytes.subarray(at, end));
    at = end;
    await sleep(pause);
  }
  if (at < limit) await write(res, bytes.subarray(at, limit));
  if (limit < bytes.length) {
    await sleep(pause);
    res.socket.destroy();
    return;
  }
  res.end();
}

// Resolves once the piece has been handed to the socket, so pieces leave one by one.
function write(res, chunk) {
  return new Promise((resolve) => {
    if (res.write(chunk)) resolve();
    else res.once('drain', resolve);
  });
}
