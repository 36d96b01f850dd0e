#!/usr/bin/env node
// Build step: reads the 16 x 16 image of an .ico file (a 32-bit DIB) and writes a C++ source
// with its RGBA pixels, rows from the top, not premultiplied.
'use strict';
const fs = require('fs');

const [, , input, output] = process.argv;
const ico = fs.readFileSync(input);
const count = ico.readUInt16LE(4);
let entry = -1;
for (let i = 0; i < count; i++) if (ico[6 + 16 * i] === 16) entry = i;
if (entry < 0) {
  console.error(`${input}: no 16 x 16 image`);
  process.exit(1);
}
const offset = ico.readUInt32LE(6 + 16 * entry + 12);
const bits = ico.readUInt16LE(offset + 14);
if (ico.readUInt32LE(offset) !== 40 || bits !== 32) {
  console.error(`${input}: the 16 x 16 image is not a 32-bit DIB`);
  process.exit(1);
}
const pixels = offset + 40;
const rgba = [];
for (let row = 0; row < 16; row++) {
  for (let col = 0; col < 16; col++) {
    const s = pixels + ((15 - row) * 16 + col) * 4;
    rgba.push(ico[s + 2], ico[s + 1], ico[s], ico[s + 3]);
  }
}
const lines = [];
for (let i = 0; i < rgba.length; i += 16) lines.push('    ' + rgba.slice(i, i + 16).join(', ') + ',');
fs.writeFileSync(output, `// Generated from ${require('path').basename(input)} at build time.
#include "host/default_icon.h"

namespace kovanta {

const IconPixels& default_icon_pixels() {
  static const IconPixels pixels = {
${lines.join('\n')}
  };
  return pixels;
}

}  // namespace kovanta
`);
