// Generates request paths and resolves each against a fixed origin with Node's WHATWG URL
// parser. Prints a JSON array of {path, expected}: `expected` is the serialized path and query
// (fragment dropped) as the parsed URL carries them.
// Usage: node url_oracle.mjs ORIGIN SEED COUNT

import { seeded } from './random.mjs';

const [origin, seedText, countText] = process.argv.slice(2);
const count = Number(countText);

const { random, pick } = seeded(seedText);

// What the text after the origin begins with: every form keeps the origin's host.
const starts = ['/', '/', '/', '/', '\\', '?', '#', '\t/', '\n\\', '\r/', '/\t'];
const pieces = [
  '/', '/', '/', '\\', '.', '..', '%2e', '%2E', '.%2e', '%2e.', '%2E%2e', '%2e%2E%2e', '...',
  'api', 'desktop', 'livekit', 'x', 'servers', '?', '?', '#', '&', '=', ' ', '\t', '\n', '\r',
  '\u0000', '\u0001', '\u001f', '\u007f', '\u0080', '\u00a0', '%', '%zz', '%41', '%2f', '%5C',
  'ç', 'ğ', 'İ', '€', '😀', '\ufeff', '"', '<', '>', '`', '{', '}', "'", '^', '|', '[', ']',
  'C:', 'c|', ';', '@', ':', '~', '+', '!', '$', '(', ')', '*', ',',
];
const endings = ['', '', '', ' ', '  ', '\u0001', '\t', ' \n', '\u0000 ', '.', '/..', '/.', '#x'];

function generate() {
  let path = pick(starts);
  const n = 1 + Math.floor(random() * 14);
  for (let i = 0; i < n; i++) path += pick(pieces);
  return path + pick(endings);
}

function resolve(path) {
  const url = new URL(origin + path);
  if (url.origin !== new URL(origin).origin) throw new Error(`host changed for ${JSON.stringify(path)}`);
  return url.href.slice(url.origin.length).split('#')[0];
}

const fixed = [
  '', '/', '?', '#', '/api/desktop/', '/api/desktop/../livekit?room=1', '/api/desktop/%2e%2e/x',
  '/api/desktop/.%2E/x', '\\api\\desktop\\x', '/api/desk\ttop/x', '/a?b?c#d#e', '/a/b/c/../../..',
  '/a/./b/%2e/c/%2E%2E/d', '/%2e%2e', '/..', '/.', '/a/..', '/a/.', '?#', '/a?', '/a#',
];
const cases = [];
for (const path of fixed) cases.push({ path, expected: resolve(path) });
for (let i = 0; i < count; i++) {
  const path = generate();
  cases.push({ path, expected: resolve(path) });
}
process.stdout.write(JSON.stringify(cases));
