#!/usr/bin/env node
'use strict';
// A stateful stand-in of the Kovanta chat service for tests and for scripts/dev. Node only, no
// packages. Plain HTTP on loopback.
//
//   node tests/fake-service/server.js [--port N] [--host 127.0.0.1] [--exit-on-stdin-close]
//        [--voice-url URL] [--voice-secret SECRET]
//
// The first line on stdout is "listening HOST:PORT" (with --port 0 the port the system chose).
// Nothing else is printed on stdout.
//
// Seeded world (world.js, `seed`): the account demo@kovanta.test / kovanta123 in two servers with
// text, voice and video channels, members of every status, messages, four friends, one incoming
// and one sent friend request; a third server it can join with the invite code KITAP. Every
// other seeded user signs in as <id without "u-">@kovanta.test with the same password
// (ayse@kovanta.test is user "ayşe").
//
// Voice credentials: GET /api/livekit?room=ID answers {url, token} for an AUDIO or VIDEO
// channel of one of the user's servers. url is --voice-url (or $KOVANTA_FAKE_VOICE_URL;
// default ws://127.0.0.1:7880). token is a JWT signed with HS256 by --voice-secret (or
// $KOVANTA_FAKE_VOICE_SECRET; without either, a random secret made at start, readable at
// GET /__control/voice), payload {room, identity, name}: the channel id, the user's id and the
// user's name.
//
// Control endpoints (never under /api; JSON bodies; users are named by id, user name or e-mail):
//   GET    /__control/log     requests received so far, oldest first:
//                             [{method, path, headers, body, at}] (path with its query, headers as
//                             Node lower-cases them, body as UTF-8 text, at in ms since the epoch);
//                             ?method=GET and ?match=PREFIX (of the path) narrow it
//   DELETE /__control/log     forgets the log
//   POST   /__control/next    queues a change of coming replies (below): failure injection
//   DELETE /__control/next    drops every queued change
//   POST   /__control/reset   seeds the state again, empties the log and the queue, restores the
//                             voice settings given at start
//   GET    /__control/state   {sessions: [{userId, deviceName}]} (no tokens)
//   GET    /__control/voice   {url, secret} handed out and used for voice credentials now
//   POST   /__control/voice   {url?, secret?}: changes them until the next reset
//   POST   /__control/messages        {channelId, from, content, createdAt?} -> {message}: a
//                                     message posted by another user
//   POST   /__control/friend-requests {from, to} -> {id}: a friend request sent by `from`
//   POST   /__control/friendships     {a, b}: the two become friends
//   POST   /__control/users           {username, email?, password?, status?, locale?} -> {user}
//   POST   /__control/servers         {name, inviteCode?, members: [user], channels: [{name, type}]}
//                                     -> {server}
//   POST   /__control/populate        a large world for one user (see populate in world.js)
//
// A queued change applies to the next request whose method and path match; members:
//   match       path prefix the request path (with query) must start with; default: any
//   method      request method that must match; default: any
//   times       how many replies it changes, or "always"; default 1
//   status      status code of the reply
//   error       text: the reply is {"error": text} (the handler does not run); with status,
//               a failure of one endpoint: {match, method, status: 500, error: "..."}
//   json        JSON value sent instead of the handler's reply (the handler does not run)
//   raw         text sent instead (the handler does not run); "" gives an empty body
//   bodyBase64  bytes sent instead (the handler does not run)
//   html        true: an HTML error page instead (text/html; the handler does not run)
//   contentType the Content-Type header as given; null leaves the header out
//   charset     sends "application/json; charset=<label>" and encodes the text accordingly
//               (utf-8, utf-16le, utf-16be, iso-8859-1/latin1, iso-8859-9/windows-1254)
//   bom         "utf-8", "utf-16le" or "utf-16be": the text is encoded so, behind its mark
//   delayMs     waits this long before the status line
//   stall       "headers": never answers; "body": sends status, headers and half of the
//               body, then nothing more. Either way the connection stays open until the client
//               gives up or the server stops.
//
// Extra routes: if a sibling module updates.js exists it is loaded as
// `require('./updates.js')(app)`, with `app` offering:
//   app.route(method, pattern, handler)   also app.get / app.post / app.patch / app.delete
//     pattern: a path without query; ":name" segments are captured into req.params
//     handler(req, res): may be async. Either returns a reply {status, json} or
//       {status, headers, body: Buffer|string}, to which queued changes apply, or writes to
//       `res` (a Node ServerResponse) itself and returns undefined (for streaming).
//     req: {method, path (with query), pathname, query (URLSearchParams), headers, body (Buffer),
//           json (the parsed body, or undefined), params}
//   app.origin()                          "http://HOST:PORT" of this server
//   app.error(status, message)            a reply {status, json: {error: message}}
//   app.state                             the chat state (users, servers, ...), read-only by
//                                         convention
// Routes whose path begins with "/__" are set-up routes: not logged, no queued change applies.

// The files: world.js (the seeded state and the changes of it), control.js (the control
// interface above and the queued changes), endpoints.js (the /api endpoints and the router);
// this one reads requests and starts the server.

const http = require('http');
const crypto = require('crypto');
const fs = require('fs');
const path = require('path');
const world = require('./world');
const control = require('./control');
const endpoints = require('./endpoints');

const MAX_BODY = 1024 * 1024;

async function serve(req, res, body) {
  const url = new URL(req.url, endpoints.app.origin() || 'http://127.0.0.1');
  if (url.pathname.startsWith('/__control/')) return control.control(req, res, url, body);
  // Set-up routes of extra modules ("/__name/...") are neither logged nor changed.
  const setUp = url.pathname.startsWith('/__');
  if (!setUp) control.record(req, body);
  const change = setUp ? undefined : control.takeChange(req.method, req.url);
  const reply = control.replacesBody(change) ? { status: 200, json: null } : await endpoints.runHandler(req, res, url, body);
  if (reply === undefined) return;  // an extra route wrote the reply itself
  await control.deliver(res, reply, change);
}

function onRequest(req, res) {
  const chunks = [];
  let size = 0;
  let tooLarge = false;
  req.on('data', (chunk) => {
    size += chunk.length;
    if (size > MAX_BODY) tooLarge = true;
    else chunks.push(chunk);
  });
  req.on('end', () => {
    if (tooLarge) return control.sendJson(res, 413, { error: 'İstek gövdesi çok büyük.' });
    serve(req, res, Buffer.concat(chunks)).catch((error) => {
      process.stderr.write(`fake-service: ${error && error.stack}\n`);
      if (!res.headersSent) control.sendJson(res, 500, { error: 'Sunucu hatası.' });
      else res.destroy();
    });
  });
}

// ---- start-up ------------------------------------------------------------------------------

function option(name, fallback) {
  const index = process.argv.indexOf(name);
  return index >= 0 && index + 1 < process.argv.length ? process.argv[index + 1] : fallback;
}

function main() {
  world.setVoiceDefaults(
    option('--voice-url', process.env.KOVANTA_FAKE_VOICE_URL || world.voiceDefaults.url),
    option('--voice-secret', process.env.KOVANTA_FAKE_VOICE_SECRET || '') || crypto.randomBytes(32).toString('base64url'));
  const extra = path.join(__dirname, 'updates.js');
  if (fs.existsSync(extra)) require(extra)(endpoints.app);

  const host = option('--host', '127.0.0.1');
  const port = Number(option('--port', '0'));
  const sockets = new Set();
  const server = http.createServer(onRequest);
  server.on('connection', (socket) => {
    sockets.add(socket);
    socket.on('close', () => sockets.delete(socket));
  });
  const stop = () => {
    server.close();
    for (const socket of sockets) socket.destroy();
    process.exit(0);
  };
  process.on('SIGTERM', stop);
  process.on('SIGINT', stop);
  if (process.argv.includes('--exit-on-stdin-close')) {
    process.stdin.on('end', stop);
    process.stdin.on('error', stop);
    process.stdin.resume();
  }
  server.listen(port, host, () => {
    const address = server.address();
    endpoints.setOrigin(`http://${address.address}:${address.port}`);
    process.stdout.write(`listening ${address.address}:${address.port}\n`);
  });
}

main();
