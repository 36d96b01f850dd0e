#!/usr/bin/env node
// Draws the application icon: a black disc filling the square, its edge anti-aliased into
// transparent corners, with a white triangle pointing up in the middle. Writes app/favicon.ico
// with 16, 32 and 48 px images as 32-bit DIBs and the 256 px image as PNG.
'use strict';
const fs = require('fs');
const path = require('path');
const zlib = require('zlib');

const SAMPLES = 8;  // supersampling per axis

// Geometry on a 16-unit canvas: apex at the centre of the fifth row, base on the eleventh row.
const APEX = [8, 4.5];
const BASE_Y = 10.5;
const BASE_HALF = 3.5;

function insideTriangle(x, y) {
  if (y < APEX[1] || y > BASE_Y) return false;
  const half = ((y - APEX[1]) / (BASE_Y - APEX[1])) * BASE_HALF;
  return Math.abs(x - APEX[0]) <= half;
}

// RGBA rows from the top, not premultiplied.
function render(size) {
  const px = Buffer.alloc(size * size * 4);
  const unit = 16 / size;
  for (let row = 0; row < size; row++) {
    for (let col = 0; col < size; col++) {
      let disc = 0;
      let tri = 0;
      for (let sy = 0; sy < SAMPLES; sy++) {
        for (let sx = 0; sx < SAMPLES; sx++) {
          const x = (col + (sx + 0.5) / SAMPLES) * unit;
          const y = (row + (sy + 0.5) / SAMPLES) * unit;
          if ((x - 8) ** 2 + (y - 8) ** 2 <= 64) {
            disc++;
            if (insideTriangle(x, y)) tri++;
          }
        }
      }
      const n = SAMPLES * SAMPLES;
      const alpha = disc / n;
      const white = disc ? tri / disc : 0;  // share of the covered part that is triangle
      const v = Math.round(255 * white);
      const o = (row * size + col) * 4;
      px[o] = v;
      px[o + 1] = v;
      px[o + 2] = v;
      px[o + 3] = Math.round(255 * alpha);
    }
  }
  return px;
}

function dib(size, rgba) {
  const header = Buffer.alloc(40);
  header.writeUInt32LE(40, 0);
  header.writeInt32LE(size, 4);
  header.writeInt32LE(size * 2, 8);  // colour plus mask rows
  header.writeUInt16LE(1, 12);
  header.writeUInt16LE(32, 14);
  header.writeUInt32LE(size * size * 4, 20);
  const pixels = Buffer.alloc(size * size * 4);
  for (let row = 0; row < size; row++) {
    for (let col = 0; col < size; col++) {
      const s = (row * size + col) * 4;
      const d = ((size - 1 - row) * size + col) * 4;  // bottom-up, BGRA
      pixels[d] = rgba[s + 2];
      pixels[d + 1] = rgba[s + 1];
      pixels[d + 2] = rgba[s];
      pixels[d + 3] = rgba[s + 3];
    }
  }
  const maskRow = Math.ceil(size / 32) * 4;
  return Buffer.concat([header, pixels, Buffer.alloc(maskRow * size)]);
}

function crc32(buf) {
  let c;
  let crc = 0xffffffff;
  for (let n = 0; n < buf.length; n++) {
    c = (crc ^ buf[n]) & 0xff;
    for (let k = 0; k < 8; k++) c = c & 1 ? 0xedb88320 ^ (c >>> 1) : c >>> 1;
    crc = (crc >>> 8) ^ c;
  }
  return (crc ^ 0xffffffff) >>> 0;
}

function chunk(type, data) {
  const len = Buffer.alloc(4);
  len.writeUInt32BE(data.length);
  const body = Buffer.concat([Buffer.from(type, 'ascii'), data]);
  const crc = Buffer.alloc(4);
  crc.writeUInt32BE(crc32(body));
  return Buffer.concat([len, body, crc]);
}

function png(size, rgba) {
  const ihdr = Buffer.alloc(13);
  ihdr.writeUInt32BE(size, 0);
  ihdr.writeUInt32BE(size, 4);
  ihdr[8] = 8;  // bit depth
  ihdr[9] = 6;  // RGBA
  const raw = Buffer.alloc(size * (size * 4 + 1));
  for (let row = 0; row < size; row++) {
    rgba.copy(raw, row * (size * 4 + 1) + 1, row * size * 4, (row + 1) * size * 4);
  }
  return Buffer.concat([
    Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]),
    chunk('IHDR', ihdr),
    chunk('IDAT', zlib.deflateSync(raw, { level: 9 })),
    chunk('IEND', Buffer.alloc(0)),
  ]);
}

function ico(images) {
  const head = Buffer.alloc(6 + 16 * images.length);
  head.writeUInt16LE(0, 0);
  head.writeUInt16LE(1, 2);
  head.writeUInt16LE(images.length, 4);
  let offset = head.length;
  images.forEach(({ size, data }, i) => {
    const e = 6 + 16 * i;
    head[e] = size >= 256 ? 0 : size;
    head[e + 1] = size >= 256 ? 0 : size;
    head.writeUInt16LE(1, e + 4);
    head.writeUInt16LE(32, e + 6);
    head.writeUInt32LE(data.length, e + 8);
    head.writeUInt32LE(offset, e + 12);
    offset += data.length;
  });
  return Buffer.concat([head, ...images.map((i) => i.data)]);
}

const images = [16, 32, 48].map((size) => ({ size, data: dib(size, render(size)) }));
images.push({ size: 256, data: png(256, render(256)) });
const out = process.argv[2] || path.join(__dirname, '..', '..', 'app', 'favicon.ico');
fs.writeFileSync(out, ico(images));
