// Reads the pixels of an 8-bit, non-interlaced PNG (what WebDriver and ImageMagick write), so
// tests can check colours of screenshots.
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import zlib from 'node:zlib';

const CHANNELS = { 0: 1, 2: 3, 3: 1, 4: 2, 6: 4 };

export function readPng(fileOrBuffer) {
  const buf = Buffer.isBuffer(fileOrBuffer) ? fileOrBuffer : fs.readFileSync(fileOrBuffer);
  if (buf.readUInt32BE(0) !== 0x89504e47) throw new Error('not a PNG');
  let pos = 8;
  let header = null;
  let palette = null;
  const idat = [];
  while (pos < buf.length) {
    const len = buf.readUInt32BE(pos);
    const type = buf.toString('latin1', pos + 4, pos + 8);
    const data = buf.subarray(pos + 8, pos + 8 + len);
    if (type === 'IHDR') {
      header = { width: data.readUInt32BE(0), height: data.readUInt32BE(4), depth: data[8], colorType: data[9],
        interlace: data[12] };
    } else if (type === 'PLTE') {
      palette = data;
    } else if (type === 'IDAT') {
      idat.push(data);
    } else if (type === 'IEND') {
      break;
    }
    pos += 12 + len;
  }
  if (!header) throw new Error('PNG without IHDR');
  const { width, height, depth, colorType, interlace } = header;
  if (depth !== 8 || interlace !== 0 || !(colorType in CHANNELS)) {
    throw new Error(`unsupported PNG (depth ${depth}, colour type ${colorType}, interlace ${interlace})`);
  }
  const bpp = CHANNELS[colorType];
  const stride = width * bpp;
  const raw = zlib.inflateSync(Buffer.concat(idat));
  const px = Buffer.alloc(stride * height);
  for (let y = 0; y < height; y++) {
    const filter = raw[y * (stride + 1)];
    const src = raw.subarray(y * (stride + 1) + 1, (y + 1) * (stride + 1));
    const row = px.subarray(y * stride, (y + 1) * stride);
    const prev = y > 0 ? px.subarray((y - 1) * stride, y * stride) : null;
    for (let i = 0; i < stride; i++) {
      const a = i >= bpp ? row[i - bpp] : 0;
      const b = prev ? prev[i] : 0;
      const c = prev && i >= bpp ? prev[i - bpp] : 0;
      let v = src[i];
      if (filter === 1) v += a;
      else if (filter === 2) v += b;
      else if (filter === 3) v += (a + b) >> 1;
      else if (filter === 4) {
        const p = a + b - c;
        const pa = Math.abs(p - a), pb = Math.abs(p - b), pc = Math.abs(p - c);
        v += pa <= pb && pa <= pc ? a : pb <= pc ? b : c;
      }
      row[i] = v & 0xff;
    }
  }
  return {
    width,
    height,
    // [r, g, b, a] of one pixel.
    pixel(x, y) {
      const o = (y * width + x) * bpp;
      if (colorType === 3) {
        const k = px[o] * 3;
        return [palette[k], palette[k + 1], palette[k + 2], 255];
      }
      if (colorType === 0) return [px[o], px[o], px[o], 255];
      if (colorType === 4) return [px[o], px[o], px[o], px[o + 1]];
      return [px[o], px[o + 1], px[o + 2], colorType === 6 ? px[o + 3] : 255];
    },
  };
}

// Whether two colours differ by at most `tolerance` in each of r, g, b.
export function sameColor(a, b, tolerance = 8) {
  return [0, 1, 2].every((i) => Math.abs(a[i] - b[i]) <= tolerance);
}

// The share of a window's pixels near `rgb`, over a grid of its lower half (where a page's empty
// ground shows, away from the title bar and its texts). info: the window's {x, y, width, height}.
export function lowerHalfShare(shot, info, rgb) {
  let hits = 0;
  let all = 0;
  for (let y = info.y + Math.round(info.height * 0.55); y < info.y + info.height - 4; y += 9) {
    for (let x = info.x + 4; x < info.x + info.width - 4; x += 9) {
      all++;
      if (sameColor(shot.pixel(x, y), rgb, 6)) hits++;
    }
  }
  return hits / all;
}

// Writes a small opaque PNG of one colour: a fixture image made by the test itself.
export function writePng(file, width, height, [r, g, b]) {
  fs.mkdirSync(path.dirname(file), { recursive: true });
  execFileSync('convert', ['-size', `${width}x${height}`, `xc:rgb(${r},${g},${b})`, `PNG24:${file}`]);
  return file;
}

// Mean absolute difference of r, g, b over a rectangle of two screenshots, every other pixel.
export function meanDifference(a, b, r) {
  let sum = 0;
  let n = 0;
  for (let y = r.y; y < r.y + r.height; y += 2) {
    for (let x = r.x; x < r.x + r.width; x += 2) {
      const p = a.pixel(x, y);
      const q = b.pixel(x, y);
      sum += Math.abs(p[0] - q[0]) + Math.abs(p[1] - q[1]) + Math.abs(p[2] - q[2]);
      n += 3;
    }
  }
  return sum / n;
}
