import { test } from 'node:test';
import assert from 'node:assert/strict';
import {
  parseGif, parseApng, parseWebp, parseAnimation, frameSteps, planSeek, keepInterval, aheadLimits,
  createFrameDecoder, crc32, pngChunk,
} from '../../../ui/animation/frame-decoder.js';

const bytes = (...parts) => Uint8Array.from(parts.flat());
const le16 = (v) => [v & 0xff, v >> 8];
const le24 = (v) => [v & 0xff, (v >> 8) & 0xff, (v >> 16) & 0xff];
const le32 = (v) => [...le24(v), (v >>> 24) & 0xff];
const be32 = (v) => [(v >>> 24) & 0xff, (v >> 16) & 0xff, (v >> 8) & 0xff, v & 0xff];
const be16 = (v) => [v >> 8, v & 0xff];
const text = (s) => [...s].map((c) => c.charCodeAt(0));

// --- GIF fixtures: the LZW stream's single data byte names the frame's palette colour, so a fake
// decoder can paint the still frame the parser produced.
const PALETTE = [[0, 0, 0], [255, 0, 0], [0, 0, 255], [0, 255, 0]]; // K R B G
function gif({ width, height, frames, loop = null, localFor = [] }) {
  const out = [text('GIF89a'), le16(width), le16(height), 0x80 | 1, 0, 0, PALETTE.flat()];
  if (loop !== null) out.push(0x21, 0xff, 11, text('NETSCAPE2.0'), 3, 1, le16(loop), 0);
  frames.forEach((f, i) => {
    const packed = ((({ none: 1, background: 2, previous: 3 })[f.disposal ?? 'none']) << 2) | (f.transparent !== undefined ? 1 : 0);
    out.push(0x21, 0xf9, 4, packed, le16(f.delayCs ?? 10), f.transparent ?? 0, 0);
    const local = localFor.includes(i);
    out.push(0x2c, le16(f.x), le16(f.y), le16(f.w), le16(f.h), local ? 0x80 | 1 : 0);
    if (local) out.push([[9, 9, 9], ...PALETTE.slice(1)].flat());
    out.push(2, 1, f.color, 0); // min code size, one sub-block, terminator
  });
  out.push(0x3b);
  return bytes(...out);
}

test('GIF frames: geometry, timing, disposal, loop count and self-contained stills', () => {
  const file = gif({
    width: 4, height: 3, loop: 0, localFor: [1],
    frames: [
      { x: 0, y: 0, w: 4, h: 3, color: 1, delayCs: 0 },
      { x: 1, y: 1, w: 2, h: 2, color: 2, delayCs: 7, disposal: 'previous', transparent: 3 },
      { x: 3, y: 0, w: 1, h: 1, color: 3, disposal: 'background' },
    ],
  });
  const info = parseGif(file.buffer);
  assert.deepEqual([info.width, info.height, info.loopCount], [4, 3, 0]);
  assert.deepEqual(info.frames.map((f) => [f.x, f.y, f.width, f.height, f.durationUs, f.disposal, f.blend]), [
    [0, 0, 4, 3, 0, 'none', 'over'],
    [1, 1, 2, 2, 70000, 'previous', 'over'],
    [3, 0, 1, 1, 100000, 'background', 'over'],
  ]);
  // Each still is a one-frame GIF of the frame's size, at the origin, keeping its table,
  // transparency and LZW bytes.
  for (const [i, f] of info.frames.entries()) {
    const still = parseGif(f.data);
    assert.deepEqual([still.width, still.height, still.frames.length], [f.width, f.height, 1], `frame ${i}`);
    const s = still.frames[0];
    assert.deepEqual([s.x, s.y, s.width, s.height], [0, 0, f.width, f.height]);
    assert.equal(stillColor(f.data).color, [1, 2, 3][i]);
  }
  assert.deepEqual(stillColor(info.frames[1].data), { color: 2, transparent: 3, local: true });
  assert.equal(stillColor(info.frames[0].data).transparent, null);
  assert.equal(parseGif(gif({ width: 2, height: 2, frames: [{ x: 0, y: 0, w: 2, h: 2, color: 1 }] })).frames.length, 1);
});

// Reads back what the fixture's still encodes: colour index, transparent index, local table.
function stillColor(data) {
  let o = 13 + ((data[10] & 0x80) ? 12 : 0);
  let transparent = null;
  if (data[o] === 0x21) {
    if (data[o + 3] & 1) transparent = data[o + 6];
    o += 8;
  }
  const local = (data[o + 9] & 0x80) !== 0;
  o += 10 + (local ? 12 : 0);
  return { color: data[o + 2], transparent, local };
}

test('damaged or foreign files are not animations', () => {
  const good = gif({ width: 2, height: 2, frames: [{ x: 0, y: 0, w: 2, h: 2, color: 1 }, { x: 0, y: 0, w: 1, h: 1, color: 2 }] });
  const cases = [
    ['truncated GIF', good.subarray(0, good.length - 6), 'image/gif'],
    ['not a GIF', bytes(text('GIF00a'), 0, 0, 0, 0, 0, 0, 0), 'image/gif'],
    ['empty', new Uint8Array(0), 'image/webp'],
    ['unknown type', good, 'image/bmp'],
    ['a still PNG', png([ihdr(2, 2)]), 'image/png'],
    ['a still WebP', bytes(text('RIFF'), le32(4 + 18), text('WEBP'), text('VP8X'), le32(10), 0, 0, 0, 0, le24(1), le24(1)), 'image/webp'],
  ];
  for (const [what, data, type] of cases) assert.equal(parseAnimation(data, type), null, what);
  assert.equal(parseAnimation(good, 'image/gif').frames.length, 2);
});

// --- APNG fixtures
const chunk = (type, data) => Array.from(pngChunk(type, Uint8Array.from(data)));
const ihdr = (w, h, colorType = 3) => chunk('IHDR', [...be32(w), ...be32(h), 8, colorType, 0, 0, 0]);
const png = (chunks) => bytes(0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a, ...chunks);
const fctl = (seq, w, h, x, y, num, den, dispose, blend) =>
  chunk('fcTL', [...be32(seq), ...be32(w), ...be32(h), ...be32(x), ...be32(y), ...be16(num), ...be16(den), dispose, blend]);

function readChunks(data) {
  const out = [];
  let o = 8;
  while (o < data.length) {
    const len = (data[o] << 24 | data[o + 1] << 16 | data[o + 2] << 8 | data[o + 3]) >>> 0;
    const type = String.fromCharCode(...data.subarray(o + 4, o + 8));
    const body = data.subarray(o + 8, o + 8 + len);
    const crc = (data[o + 8 + len] << 24 | data[o + 9 + len] << 16 | data[o + 10 + len] << 8 | data[o + 11 + len]) >>> 0;
    out.push({ type, body: [...body], crcOk: ((crc32(data.subarray(o + 4, o + 8 + len)) ^ 0xffffffff) >>> 0) === crc });
    o += 12 + len;
  }
  return out;
}

test('APNG frames become PNGs of the frame size with the shared colour chunks', () => {
  const file = png([
    ihdr(6, 4), chunk('acTL', [...be32(3), ...be32(2)]), chunk('PLTE', [1, 2, 3, 4, 5, 6]),
    chunk('tRNS', [0]),
    fctl(0, 6, 4, 0, 0, 1, 0, 2, 0), chunk('IDAT', [10, 11]), chunk('IDAT', [12]),
    fctl(1, 2, 3, 4, 1, 3, 30, 1, 1), chunk('fdAT', [...be32(2), 20, 21, 22]),
    chunk('tEXt', text('late')),
    fctl(3, 1, 1, 5, 3, 5, 1000, 0, 0), chunk('fdAT', [...be32(4), 30]),
    chunk('IEND', []),
  ]);
  const info = parseApng(file);
  assert.deepEqual([info.width, info.height, info.loopCount], [6, 4, 2]);
  assert.deepEqual(info.frames.map((f) => [f.x, f.y, f.width, f.height, f.durationUs, f.disposal, f.blend]), [
    [0, 0, 6, 4, 10000, 'background', 'source'], // den 0 counts as 1/100 s; "previous" first clears
    [4, 1, 2, 3, 100000, 'background', 'over'],
    [5, 3, 1, 1, 5000, 'none', 'source'],
  ]);
  const stills = info.frames.map((f) => readChunks(f.data));
  for (const s of stills) {
    assert.ok(s.every((c) => c.crcOk), 'every chunk has a valid CRC');
    assert.deepEqual(s.map((c) => c.type).filter((t) => t !== 'IDAT'), ['IHDR', 'PLTE', 'tRNS', 'IEND']);
  }
  assert.deepEqual(stills[1][0].body, [...be32(2), ...be32(3), 8, 3, 0, 0, 0], 'IHDR of the frame size');
  assert.deepEqual(stills[0].filter((c) => c.type === 'IDAT').map((c) => c.body), [[10, 11], [12]]);
  assert.deepEqual(stills[1].filter((c) => c.type === 'IDAT').map((c) => c.body), [[20, 21, 22]], 'fdAT without its sequence');

  // A default image without an fcTL before it is not a frame.
  const hidden = parseApng(png([
    ihdr(2, 2), chunk('acTL', [...be32(1), ...be32(0)]), chunk('IDAT', [1]),
    fctl(0, 2, 2, 0, 0, 1, 10, 0, 0), chunk('fdAT', [...be32(1), 9]), chunk('IEND', []),
  ]));
  assert.equal(hidden.frames.length, 1);
  assert.deepEqual(readChunks(hidden.frames[0].data).filter((c) => c.type === 'IDAT').map((c) => c.body), [[9]]);
});

// --- WebP fixtures
const riff = (fourcc, data) => [...text(fourcc), ...le32(data.length), ...data, ...(data.length & 1 ? [0] : [])];
const anmf = ({ x, y, w, h, ms, flags, inner }) =>
  riff('ANMF', [...le24(x / 2), ...le24(y / 2), ...le24(w - 1), ...le24(h - 1), ...le24(ms), flags, ...inner]);

test('animated WebP frames become still WebPs', () => {
  const body = [
    ...text('WEBP'),
    ...riff('VP8X', [0x12, 0, 0, 0, ...le24(9), ...le24(7)]),
    ...riff('ANIM', [0, 0, 0, 0, ...le16(3)]),
    ...anmf({ x: 0, y: 0, w: 10, h: 8, ms: 40, flags: 0, inner: riff('VP8L', [0x2f, 1, 2, 3, 4]) }),
    ...anmf({ x: 4, y: 2, w: 3, h: 5, ms: 0, flags: 3, inner: [...riff('ALPH', [7, 7, 7]), ...riff('VP8 ', [5, 6])] }),
    ...anmf({ x: 2, y: 6, w: 1, h: 1, ms: 90, flags: 1, inner: riff('VP8 ', [8]) }),
  ];
  const file = bytes(text('RIFF'), le32(body.length), body);
  const info = parseWebp(file);
  assert.deepEqual([info.width, info.height, info.loopCount], [10, 8, 3]);
  assert.deepEqual(info.frames.map((f) => [f.x, f.y, f.width, f.height, f.durationUs, f.disposal, f.blend]), [
    [0, 0, 10, 8, 40000, 'none', 'over'],
    [4, 2, 3, 5, 0, 'background', 'source'],
    [2, 6, 1, 1, 90000, 'background', 'over'],
  ]);
  const chunksOf = (d) => {
    assert.equal(String.fromCharCode(...d.subarray(0, 4)), 'RIFF');
    assert.equal(new DataView(d.buffer, d.byteOffset).getUint32(4, true), d.length - 8, 'RIFF size');
    const out = [];
    for (let o = 12; o < d.length;) {
      const size = new DataView(d.buffer, d.byteOffset).getUint32(o + 4, true);
      out.push([String.fromCharCode(...d.subarray(o, o + 4)), [...d.subarray(o + 8, o + 8 + size)]]);
      o += 8 + size + (size & 1);
    }
    return out;
  };
  assert.deepEqual(chunksOf(info.frames[0].data), [['VP8L', [0x2f, 1, 2, 3, 4]]]);
  assert.deepEqual(chunksOf(info.frames[1].data), [
    ['VP8X', [0x10, 0, 0, 0, ...le24(2), ...le24(4)]], ['ALPH', [7, 7, 7]], ['VP8 ', [5, 6]],
  ]);
  assert.deepEqual(chunksOf(info.frames[2].data), [['VP8 ', [8]]]);
});

test('composition steps follow each format\'s disposal and blend', () => {
  const f = (disposal, blend = 'over', x = 1, y = 2, width = 3, height = 4) => ({ disposal, blend, x, y, width, height });
  const frames = [f('none'), f('background'), f('previous', 'source'), f('none')];
  assert.deepEqual(frameSteps(frames, 0), [{ op: 'clear' }, { op: 'draw', frame: 0, x: 1, y: 2 }]);
  assert.deepEqual(frameSteps(frames, 2), [
    { op: 'clearRect', x: 1, y: 2, width: 3, height: 4 },
    { op: 'save', frame: 2, x: 1, y: 2, width: 3, height: 4 },
    { op: 'clearRect', x: 1, y: 2, width: 3, height: 4 },
    { op: 'draw', frame: 2, x: 1, y: 2 },
  ]);
  assert.deepEqual(frameSteps(frames, 3), [{ op: 'restore', frame: 2 }, { op: 'draw', frame: 3, x: 1, y: 2 }]);
});

test('seeking composes onward from the nearest picture at hand', () => {
  const cases = [
    // [target, shown, kept, plan]
    [5, 4, [0], { restore: -1, keepCanvas: true, compose: [5] }],
    [4, 4, [0], { restore: -1, keepCanvas: true, compose: [] }],
    [3, 4, [0], { restore: 0, keepCanvas: false, compose: [1, 2, 3] }],
    [9, 2, [0, 8], { restore: 8, keepCanvas: false, compose: [9] }],
    [8, 9, [0, 8], { restore: 8, keepCanvas: false, compose: [] }],
    [2, -1, [], { restore: -1, keepCanvas: false, compose: [0, 1, 2] }],
  ];
  for (const [target, shown, kept, want] of cases) assert.deepEqual(planSeek(target, shown, kept), want, `${shown}→${target}`);
  assert.equal(keepInterval(10, 10, 50), 4);
  assert.equal(keepInterval(1000, 1000, 200), 4, '200 frames of 1000 × 1000 keep 50 pictures in 192 MiB');
  assert.equal(keepInterval(4000, 4000, 200), 67, 'larger pictures are kept more sparsely');
  assert.deepEqual(aheadLimits(1000, 1000), { recent: 4, ahead: 6 });
  assert.deepEqual(aheadLimits(3000, 3000), { recent: 1, ahead: 2 });
  assert.deepEqual(aheadLimits(8000, 8000), { recent: 1, ahead: 1 }, 'always at least one');
});

// A 2D context over RGBA pixels; the pictures drawn are solid colours with binary alpha.
function fakeCanvas(width, height) {
  const data = new Uint8ClampedArray(width * height * 4);
  const c = { width, height, data };
  c.getContext = () => ({
    clearRect(x, y, w, h) {
      for (let j = y; j < Math.min(height, y + h); j += 1) for (let i = x; i < Math.min(width, x + w); i += 1) data.fill(0, (j * width + i) * 4, (j * width + i) * 4 + 4);
    },
    drawImage(src, x, y) {
      for (let j = 0; j < src.height; j += 1) {
        for (let i = 0; i < src.width; i += 1) {
          const s = (j * src.width + i) * 4;
          if (src.data[s + 3] === 0 || x + i >= width || y + j >= height) continue;
          data.set(src.data.subarray(s, s + 4), ((y + j) * width + x + i) * 4);
        }
      }
    },
    getImageData(x, y, w, h) {
      const img = fakeCanvas(w, h);
      for (let j = 0; j < h; j += 1) img.data.set(data.subarray(((y + j) * width + x) * 4, ((y + j) * width + x + w) * 4), j * w * 4);
      return img;
    },
    putImageData(img, x, y) {
      for (let j = 0; j < img.height; j += 1) data.set(img.data.subarray(j * img.width * 4, (j + 1) * img.width * 4), ((y + j) * width + x) * 4);
    },
  });
  return c;
}

// Decodes the fixture's still GIFs: a solid frame of its colour, transparent where its colour
// is the transparent one.
async function decodeFixtureStill(data) {
  const info = parseGif(data);
  const { color, transparent } = stillColor(data);
  const pic = fakeCanvas(info.width, info.height);
  const [r, g, b] = PALETTE[color];
  for (let p = 0; p < pic.data.length; p += 4) pic.data.set(color === transparent ? [0, 0, 0, 0] : [r, g, b, 255], p);
  return pic;
}

const LETTER = { '0,0,0,0': '.', '255,0,0,255': 'R', '0,0,255,255': 'B', '0,255,0,255': 'G', '0,0,0,255': 'K' };
function picture(canvas) {
  const rows = [];
  for (let j = 0; j < canvas.height; j += 1) {
    let row = '';
    for (let i = 0; i < canvas.width; i += 1) row += LETTER[[...canvas.data.subarray((j * canvas.width + i) * 4, (j * canvas.width + i) * 4 + 4)].join()];
    rows.push(row);
  }
  return rows.join('/');
}

test('the decoder composes frames by disposal, forwards and backwards', async () => {
  const file = gif({
    width: 4, height: 3,
    frames: [
      { x: 0, y: 0, w: 4, h: 3, color: 1 }, // red background
      { x: 1, y: 1, w: 2, h: 2, color: 2, disposal: 'previous' }, // blue square, then restored
      { x: 0, y: 0, w: 1, h: 1, color: 3, disposal: 'background' }, // green dot, then cleared
      { x: 3, y: 0, w: 1, h: 3, color: 0, transparent: 0 }, // fully transparent: changes nothing
      { x: 2, y: 0, w: 2, h: 1, color: 2 },
    ],
  });
  let decodes = 0;
  const dec = createFrameDecoder(file, 'image/gif', {
    createCanvas: fakeCanvas,
    decodeStill: (d) => {
      decodes += 1;
      return decodeFixtureStill(d);
    },
  });
  assert.deepEqual([dec.animated, dec.frameCount, dec.width, dec.height], [true, 5, 4, 3]);
  const want = ['RRRR/RRRR/RRRR', 'RRRR/RBBR/RBBR', 'GRRR/RRRR/RRRR', '.RRR/RRRR/RRRR', '.RBB/RRRR/RRRR'];
  for (let i = 0; i < 5; i += 1) {
    const out = await dec.decode(i);
    assert.equal(picture(out.image), want[i], `frame ${i} forwards`);
    assert.deepEqual([out.displayWidth, out.displayHeight, out.duration], [4, 3, 100000]);
  }
  assert.ok(decodes <= 5 + 3, `stepping forwards decodes each frame once, and a few ahead (${decodes})`);
  for (const i of [3, 1, 0, 4, 2]) assert.equal(picture((await dec.decode(i)).image), want[i], `frame ${i} by seeking`);
  dec.close();
  await assert.rejects(dec.decode(0), /closed/);
  await assert.rejects(createFrameDecoder(file, 'image/gif', { createCanvas: fakeCanvas, decodeStill: decodeFixtureStill }).decode(5), RangeError);
});
