'use strict';
// A throw-away certificate for 127.0.0.1, so that the voice server can be reached over wss:
// the program's page policy admits secure connections only.

const crypto = require('node:crypto');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { execFileSync } = require('node:child_process');

// Returns {dir, cert, key, spki}: the files' paths and the base64 SHA-256 of the certificate's
// public key, which is how Chromium is told to accept it.
function makeLoopbackCertificate() {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'kovanta-voice-tls-'));
  const cert = path.join(dir, 'cert.pem');
  const key = path.join(dir, 'key.pem');
  execFileSync('openssl', [
    'req', '-x509', '-newkey', 'ec', '-pkeyopt', 'ec_paramgen_curve:prime256v1', '-nodes',
    '-keyout', key, '-out', cert, '-days', '2', '-subj', '/CN=127.0.0.1',
    '-addext', 'subjectAltName=IP:127.0.0.1',
  ], { stdio: ['ignore', 'ignore', 'pipe'] });
  const der = new crypto.X509Certificate(fs.readFileSync(cert)).publicKey.export({ type: 'spki', format: 'der' });
  const spki = crypto.createHash('sha256').update(der).digest('base64');
  return { dir, cert, key, spki };
}

module.exports = { makeLoopbackCertificate };
