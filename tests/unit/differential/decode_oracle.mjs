// Label lookups and decodings by Node's own Encoding Standard implementation, for the
// differential test of text_decode. Prints {labels: [{label, expected}], decodes: [{encoding,
// hex, expected}]}; `expected` is null for an unknown label.
// Usage: node --expose-internals decode_oracle.mjs SEED

import { createRequire } from 'node:module';
import { seeded } from './random.mjs';

const require = createRequire(import.meta.url);
const { getEncodingFromLabel } = require('internal/encoding');

const { random, pick } = seeded(process.argv[2]);

// Node's label table, read from its own source.
function nodeLabels() {
  const source = process.binding('natives')['internal/encoding'];
  const labels = [...source.matchAll(/\[\s*'([^']+)',\s*'([^']+)'\s*\]/g)].map((m) => m[1]);
  if (labels.length < 200) throw new Error('label table not found in Node');
  return labels;
}

function labelCases() {
  const cases = [];
  const add = (label) => cases.push({ label, expected: getEncodingFromLabel(label) ?? null });
  for (const label of nodeLabels()) {
    add(label);
    add(label.toUpperCase());
    add(` \t${label}\n\f\r`);
    add(`${label}x`);
    add(label.slice(0, -1));
  }
  for (const label of ['', ' ', 'utf-7', 'utf-32', 'utf-16 le', 'utf\u00a0-8', '\u000butf-8',
    'utf-8\u000b', 'latin-1', 'iso-8859-9 ', 'ISO-8859-9', 'Windows-1254', 'x-mac-turkish',
    'UTF8', 'ucs-4', 'binary', 'ascii ']) {
    add(label);
  }
  return cases;
}

const hex = (bytes) => Buffer.from(bytes).toString('hex');

function decodeCase(encoding, bytes) {
  const text = new TextDecoder(encoding, { ignoreBOM: true }).decode(Uint8Array.from(bytes));
  return { encoding, hex: hex(bytes), expected: text };
}

function randomBytes(alphabet, maxLength) {
  const length = Math.floor(random() * (maxLength + 1));
  return Array.from({ length }, () => pick(alphabet));
}

function decodeCases() {
  const cases = [];
  const utf8Bytes = [0x00, 0x41, 0x7f, 0x80, 0x8f, 0x90, 0x9f, 0xa0, 0xbf, 0xc0, 0xc1, 0xc2,
    0xdf, 0xe0, 0xe1, 0xed, 0xee, 0xef, 0xf0, 0xf1, 0xf4, 0xf5, 0xf8, 0xfe, 0xff, 0xbb, 0xbd];
  for (let i = 0; i < 4000; i++) cases.push(decodeCase('utf-8', randomBytes(utf8Bytes, 12)));
  const utf16Bytes = [0x00, 0x41, 0xd8, 0xdb, 0xdc, 0xdf, 0xfe, 0xff, 0x20, 0xe0];
  for (const encoding of ['utf-16le', 'utf-16be']) {
    for (let i = 0; i < 2000; i++) cases.push(decodeCase(encoding, randomBytes(utf16Bytes, 9)));
  }
  const singleByte = ['ibm866', 'iso-8859-2', 'iso-8859-3', 'iso-8859-4', 'iso-8859-5',
    'iso-8859-6', 'iso-8859-7', 'iso-8859-8', 'iso-8859-8-i', 'iso-8859-10', 'iso-8859-13',
    'iso-8859-14', 'iso-8859-15', 'koi8-r', 'koi8-u', 'macintosh', 'windows-874',
    'windows-1250', 'windows-1251', 'windows-1252', 'windows-1253', 'windows-1254',
    'windows-1255', 'windows-1256', 'windows-1257', 'windows-1258', 'x-mac-cyrillic'];
  for (const encoding of singleByte) {
    cases.push(decodeCase(encoding, Array.from({ length: 128 }, (_, i) => i)));
    for (let byte = 0x80; byte <= 0xff; byte++) cases.push(decodeCase(encoding, [byte]));
  }
  // Everyday text in the multi-byte legacy encodings, and a sequence cut short.
  const legacy = {
    gbk: [[0xc4, 0xe3, 0xba, 0xc3], [0x41, 0xc4, 0xe3], [0xc4]],
    gb18030: [[0xc4, 0xe3, 0xba, 0xc3], [0x81, 0x30, 0x81, 0x30], [0x41]],
    big5: [[0xa4, 0xa4, 0xa4, 0xe5], [0x41, 0xa4, 0xa4], [0xa4]],
    'euc-jp': [[0xc6, 0xfc, 0xcb, 0xdc], [0x8e, 0xb1], [0xc6]],
    'iso-2022-jp': [[0x1b, 0x24, 0x42, 0x46, 0x7c, 0x4b, 0x5c, 0x1b, 0x28, 0x42, 0x41]],
    shift_jis: [[0x93, 0xfa, 0x96, 0x7b], [0xb1], [0x41, 0x93]],
    'euc-kr': [[0xc7, 0xd1, 0xb1, 0xb9], [0x41], [0xc7]],
  };
  for (const [encoding, list] of Object.entries(legacy)) {
    for (const bytes of list) cases.push(decodeCase(encoding, bytes));
  }
  return cases;
}

process.stdout.write(JSON.stringify({ labels: labelCases(), decodes: decodeCases() }));
