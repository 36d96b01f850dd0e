'use strict';
// Room tokens of the stand-in: an HS256 JSON Web Token whose payload names the room, the
// identity and the display name ({room, identity, name}), signed with a secret that the stand-in
// service and the voice server share.

const crypto = require('node:crypto');

const HEADER = Buffer.from(JSON.stringify({ alg: 'HS256', typ: 'JWT' })).toString('base64url');

function mac(secret, text) {
  return crypto.createHmac('sha256', secret).update(text).digest();
}

function signToken(secret, payload) {
  const body = `${HEADER}.${Buffer.from(JSON.stringify(payload)).toString('base64url')}`;
  return `${body}.${mac(secret, body).toString('base64url')}`;
}

function decodePart(text) {
  if (!/^[A-Za-z0-9_-]*$/.test(text)) throw new Error('malformed token');
  try {
    return JSON.parse(Buffer.from(text, 'base64url').toString('utf8'));
  } catch {
    throw new Error('malformed token');
  }
}

// Returns {room, identity, name} or throws an Error whose message says why the token is refused.
function verifyToken(secret, token, now = Date.now()) {
  if (typeof token !== 'string' || token === '') throw new Error('missing token');
  const parts = token.split('.');
  if (parts.length !== 3) throw new Error('malformed token');
  const header = decodePart(parts[0]);
  if (!header || header.alg !== 'HS256') throw new Error('unsupported token algorithm');
  const given = Buffer.from(parts[2], 'base64url');
  const wanted = mac(secret, `${parts[0]}.${parts[1]}`);
  if (given.length !== wanted.length || !crypto.timingSafeEqual(given, wanted)) {
    throw new Error('invalid token signature');
  }
  const claims = decodePart(parts[1]);
  if (!claims || typeof claims !== 'object') throw new Error('malformed token');
  const seconds = now / 1000;
  if (typeof claims.exp === 'number' && seconds >= claims.exp) throw new Error('token expired');
  if (typeof claims.nbf === 'number' && seconds < claims.nbf) throw new Error('token not yet valid');
  const { room, identity } = claims;
  if (typeof room !== 'string' || room === '') throw new Error('token names no room');
  if (typeof identity !== 'string' || identity === '') throw new Error('token names no identity');
  const name = typeof claims.name === 'string' ? claims.name : identity;
  return { room, identity, name };
}

module.exports = { signToken, verifyToken };
