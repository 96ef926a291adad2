// Paints the web client's icon, SIZE pixels square, as a PNG on standard output: the pitch's
// green with its centre line and circle, a puk of each side and the ball. Drawn inside the
// middle 80%, so the launcher may cut it to any shape ("maskable").
//   node icon.js SIZE > icon.png
'use strict';
const zlib = require('zlib');

const size = Number(process.argv[2]);
if (!Number.isInteger(size) || size < 16 || size > 1024) {
  process.stderr.write('usage: node icon.js SIZE (16 to 1024)\n');
  process.exit(2);
}

// Each shape: a test on the point (u, v), both in [0, 1) across the icon, and its colour.
const green = [47, 125, 58], line = [236, 240, 232], home = [214, 58, 48], away = [40, 92, 200];
const ball = [250, 250, 246];
const ring = (u, v, cx, cy, r, w) => Math.abs(Math.hypot(u - cx, v - cy) - r) < w;
const disc = (u, v, cx, cy, r) => Math.hypot(u - cx, v - cy) < r;
function colourAt(u, v) {
  if (disc(u, v, 0.5, 0.5, 0.075)) return ball;
  if (disc(u, v, 0.5, 0.24, 0.1)) return home;
  if (disc(u, v, 0.5, 0.76, 0.1)) return away;
  if (ring(u, v, 0.5, 0.5, 0.2, 0.012)) return line;
  if (Math.abs(v - 0.5) < 0.012 && u > 0.12 && u < 0.88) return line;
  return green;
}

// Four by four samples a pixel, so the edges are smooth.
const rows = [];
for (let y = 0; y < size; ++y) {
  const row = Buffer.alloc(1 + size * 3);  // a filter byte (none), then RGB
  for (let x = 0; x < size; ++x) {
    const sum = [0, 0, 0];
    for (let sy = 0; sy < 4; ++sy) {
      for (let sx = 0; sx < 4; ++sx) {
        const c = colourAt((x + (sx + 0.5) / 4) / size, (y + (sy + 0.5) / 4) / size);
        for (let k = 0; k < 3; ++k) sum[k] += c[k];
      }
    }
    for (let k = 0; k < 3; ++k) row[1 + x * 3 + k] = Math.round(sum[k] / 16);
  }
  rows.push(row);
}

const crcTable = Array.from({length: 256}, (_, n) => {
  let c = n;
  for (let k = 0; k < 8; ++k) c = c & 1 ? 0xEDB88320 ^ (c >>> 1) : c >>> 1;
  return c >>> 0;
});
function crc32(bytes) {
  let c = 0xFFFFFFFF;
  for (const b of bytes) c = crcTable[(c ^ b) & 0xFF] ^ (c >>> 8);
  return (c ^ 0xFFFFFFFF) >>> 0;
}
function chunk(type, data) {
  const length = Buffer.alloc(4);
  length.writeUInt32BE(data.length);
  const body = Buffer.concat([Buffer.from(type, 'ascii'), data]);
  const crc = Buffer.alloc(4);
  crc.writeUInt32BE(crc32(body));
  return Buffer.concat([length, body, crc]);
}
const header = Buffer.alloc(13);
header.writeUInt32BE(size, 0);
header.writeUInt32BE(size, 4);
header[8] = 8;  // bits per channel
header[9] = 2;  // RGB
process.stdout.write(Buffer.concat([
  Buffer.from([0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A]),
  chunk('IHDR', header),
  chunk('IDAT', zlib.deflateSync(Buffer.concat(rows), {level: 9})),
  chunk('IEND', Buffer.alloc(0)),
]));
