// Frame-by-frame decoding of animated GIF, PNG and WebP files for a web view without an image
// decoder API. Each container is split into its frames, every frame re-wrapped as a small still
// file of the same format (so the engine's own codec decodes it), and the frames are composed
// onto a canvas by the format's disposal and blend rules. Parsing, splitting and the
// composition plan are pure; only `createFrameDecoder` touches the engine, through its deps.

// --- Byte helpers ---------------------------------------------------------------------------

const u16le = (b, o) => b[o] | (b[o + 1] << 8);
const u24le = (b, o) => b[o] | (b[o + 1] << 8) | (b[o + 2] << 16);
const u32le = (b, o) => (b[o] | (b[o + 1] << 8) | (b[o + 2] << 16) | (b[o + 3] << 24)) >>> 0;
const u32be = (b, o) => ((b[o] << 24) | (b[o + 1] << 16) | (b[o + 2] << 8) | b[o + 3]) >>> 0;
const u16be = (b, o) => (b[o] << 8) | b[o + 1];
const ascii = (b, o, n) => String.fromCharCode(...b.subarray(o, o + n));

function concat(parts) {
  const total = parts.reduce((n, p) => n + p.length, 0);
  const out = new Uint8Array(total);
  let o = 0;
  for (const p of parts) {
    out.set(p, o);
    o += p.length;
  }
  return out;
}

function asBytes(input) {
  if (input instanceof Uint8Array) return input;
  if (input instanceof ArrayBuffer) return new Uint8Array(input);
  if (ArrayBuffer.isView(input)) return new Uint8Array(input.buffer, input.byteOffset, input.byteLength);
  throw new TypeError('bytes expected');
}

class FormatError extends Error {}
function need(cond, what) {
  if (!cond) throw new FormatError(what);
}

// --- GIF ------------------------------------------------------------------------------------

const GIF_DISPOSAL = ['none', 'none', 'background', 'previous'];

// Skips a run of data sub-blocks starting at o; returns the offset after the terminator.
function skipSubBlocks(b, o) {
  for (;;) {
    need(o < b.length, 'truncated sub-blocks');
    const n = b[o];
    o += 1 + n;
    if (n === 0) return o;
  }
}

// The colour table at o that a packed field announces, or null.
function colorTable(b, o, packed) {
  if ((packed & 0x80) === 0) return null;
  const size = 3 * (1 << ((packed & 7) + 1));
  need(o + size <= b.length, 'truncated colour table');
  return b.subarray(o, o + size);
}

export function parseGif(input) {
  const b = asBytes(input);
  need(b.length >= 13 && /^GIF8[79]a$/.test(ascii(b, 0, 6)), 'not a GIF');
  const width = u16le(b, 6);
  const height = u16le(b, 8);
  const packed = b[10];
  const globalTable = colorTable(b, 13, packed);
  let o = 13 + (globalTable?.length ?? 0);
  const frames = [];
  let loopCount = 1;
  let gce = null;
  while (o < b.length) {
    const tag = b[o];
    if (tag === 0x3b) break;
    if (tag === 0x21) {
      need(o + 2 < b.length, 'truncated extension');
      const label = b[o + 1];
      if (label === 0xf9 && b[o + 2] >= 4) {
        const p = b[o + 3];
        gce = {
          disposal: GIF_DISPOSAL[(p >> 2) & 7] ?? 'none',
          transparent: (p & 1) === 1,
          delayCs: u16le(b, o + 4),
          transparentIndex: b[o + 6],
        };
      } else if (label === 0xff && b[o + 2] === 11 && ascii(b, o + 3, 11).startsWith('NETSCAPE2.0')
        && b[o + 14] >= 3 && b[o + 15] === 1) {
        loopCount = u16le(b, o + 16);
      }
      o = skipSubBlocks(b, o + 2);
      continue;
    }
    need(tag === 0x2c, 'unknown block');
    need(o + 10 <= b.length, 'truncated image descriptor');
    const x = u16le(b, o + 1);
    const y = u16le(b, o + 3);
    const w = u16le(b, o + 5);
    const h = u16le(b, o + 7);
    const ip = b[o + 9];
    const localTable = colorTable(b, o + 10, ip);
    let p = o + 10 + (localTable?.length ?? 0);
    const dataStart = p;
    p = skipSubBlocks(b, p + 1);
    const table = localTable ?? globalTable;
    need(table !== null, 'frame without colour table');
    frames.push({
      x, y, width: w, height: h,
      durationUs: (gce?.delayCs ?? 0) * 10000,
      disposal: gce?.disposal ?? 'none',
      blend: 'over',
      type: 'image/gif',
      data: stillGif(w, h, ip, table, localTable !== null, gce, b.subarray(dataStart, p)),
    });
    gce = null;
    o = p;
  }
  return { width, height, loopCount, frames };
}

// One frame as a GIF of its own: the frame's size as the screen, its colour table, its
// transparency and the LZW stream unchanged.
function stillGif(w, h, imagePacked, table, isLocal, gce, lzw) {
  const tableBits = Math.log2(table.length / 3) - 1;
  const header = new Uint8Array(13);
  header.set([0x47, 0x49, 0x46, 0x38, 0x39, 0x61]);
  header[6] = w & 0xff;
  header[7] = w >> 8;
  header[8] = h & 0xff;
  header[9] = h >> 8;
  header[10] = isLocal ? 0 : 0x80 | tableBits;
  const parts = [header];
  if (!isLocal) parts.push(table);
  if (gce?.transparent) parts.push(Uint8Array.of(0x21, 0xf9, 4, 1, 0, 0, gce.transparentIndex, 0));
  const desc = Uint8Array.of(0x2c, 0, 0, 0, 0, w & 0xff, w >> 8, h & 0xff, h >> 8, imagePacked);
  parts.push(desc);
  if (isLocal) parts.push(table);
  parts.push(lzw, Uint8Array.of(0x3b));
  return concat(parts);
}

// --- PNG / APNG -----------------------------------------------------------------------------

const PNG_SIG = Uint8Array.of(0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a);

const CRC_TABLE = (() => {
  const t = new Uint32Array(256);
  for (let n = 0; n < 256; n += 1) {
    let c = n;
    for (let k = 0; k < 8; k += 1) c = c & 1 ? 0xedb88320 ^ (c >>> 1) : c >>> 1;
    t[n] = c >>> 0;
  }
  return t;
})();

export function crc32(bytes, crc = 0xffffffff) {
  let c = crc;
  for (let i = 0; i < bytes.length; i += 1) c = CRC_TABLE[(c ^ bytes[i]) & 0xff] ^ (c >>> 8);
  return c >>> 0;
}

export function pngChunk(type, data) {
  const out = new Uint8Array(12 + data.length);
  const dv = new DataView(out.buffer);
  dv.setUint32(0, data.length);
  for (let i = 0; i < 4; i += 1) out[4 + i] = type.charCodeAt(i);
  out.set(data, 8);
  dv.setUint32(8 + data.length, (crc32(out.subarray(4, 8 + data.length)) ^ 0xffffffff) >>> 0);
  return out;
}

function readPngChunks(b) {
  need(b.length >= 8 && PNG_SIG.every((v, i) => b[i] === v), 'not a PNG');
  const chunks = [];
  let o = 8;
  while (o + 12 <= b.length) {
    const len = u32be(b, o);
    need(o + 12 + len <= b.length, 'truncated chunk');
    const type = ascii(b, o + 4, 4);
    chunks.push({ type, data: b.subarray(o + 8, o + 8 + len) });
    o += 12 + len;
    if (type === 'IEND') break;
  }
  return chunks;
}

const APNG_DISPOSAL = ['none', 'background', 'previous'];

// The animation's frames, or null for a still PNG. Frame PNGs carry the file's colour chunks
// (palette, transparency, gamma, profile) and an IHDR of the frame's size.
export function parseApng(input) {
  const b = asBytes(input);
  const chunks = readPngChunks(b);
  need(chunks[0]?.type === 'IHDR' && chunks[0].data.length === 13, 'missing IHDR');
  const ihdr = chunks[0].data;
  const actl = chunks.find((c) => c.type === 'acTL');
  if (!actl) return null;
  const shared = [];
  const frames = [];
  let current = null;
  let seenData = false;
  const finish = () => {
    if (current && current.parts.length > 0) frames.push(current);
    current = null;
  };
  for (const c of chunks.slice(1)) {
    if (c.type === 'fcTL') {
      need(c.data.length >= 26, 'short fcTL');
      finish();
      const d = c.data;
      const num = u16be(d, 20);
      const den = u16be(d, 22) || 100;
      current = {
        width: u32be(d, 4), height: u32be(d, 8), x: u32be(d, 12), y: u32be(d, 16),
        durationUs: Math.round((num * 1e6) / den),
        disposal: APNG_DISPOSAL[d[24]] ?? 'none',
        blend: d[25] === 1 ? 'over' : 'source',
        parts: [],
      };
    } else if (c.type === 'IDAT') {
      seenData = true;
      // A default image without an fcTL before it is not part of the animation.
      if (current) current.parts.push(c.data);
    } else if (c.type === 'fdAT') {
      need(c.data.length >= 4, 'short fdAT');
      if (current) current.parts.push(c.data.subarray(4));
    } else if (!seenData && c.type !== 'acTL' && c.type !== 'IEND') {
      shared.push(c);
    }
  }
  finish();
  const width = u32be(ihdr, 0);
  const height = u32be(ihdr, 4);
  const sharedBytes = shared.map((c) => pngChunk(c.type, c.data));
  const iend = pngChunk('IEND', new Uint8Array(0));
  const out = frames.map((f, i) => {
    const head = new Uint8Array(ihdr);
    const dv = new DataView(head.buffer);
    dv.setUint32(0, f.width);
    dv.setUint32(4, f.height);
    return {
      x: f.x, y: f.y, width: f.width, height: f.height, durationUs: f.durationUs,
      // "previous" on the first frame has nothing to go back to: it clears instead.
      disposal: i === 0 && f.disposal === 'previous' ? 'background' : f.disposal,
      blend: f.blend,
      type: 'image/png',
      data: concat([PNG_SIG, pngChunk('IHDR', head), ...sharedBytes, ...f.parts.map((p) => pngChunk('IDAT', p)), iend]),
    };
  });
  return { width, height, loopCount: u32be(actl.data, 4), frames: out };
}

// --- WebP -----------------------------------------------------------------------------------

function riffChunk(fourcc, data) {
  const pad = data.length & 1;
  const out = new Uint8Array(8 + data.length + pad);
  for (let i = 0; i < 4; i += 1) out[i] = fourcc.charCodeAt(i);
  new DataView(out.buffer).setUint32(4, data.length, true);
  out.set(data, 8);
  return out;
}

function riffFile(chunks) {
  const body = concat([new TextEncoder().encode('WEBP'), ...chunks]);
  const head = new Uint8Array(8);
  head.set([0x52, 0x49, 0x46, 0x46]);
  new DataView(head.buffer).setUint32(4, body.length, true);
  return concat([head, body]);
}

function readRiffChunks(b, start, end) {
  const chunks = [];
  let o = start;
  while (o + 8 <= end) {
    const size = u32le(b, o + 4);
    need(o + 8 + size <= end, 'truncated WebP chunk');
    chunks.push({ type: ascii(b, o, 4), data: b.subarray(o + 8, o + 8 + size) });
    o += 8 + size + (size & 1);
  }
  return chunks;
}

function u24bytes(v) {
  return [v & 0xff, (v >> 8) & 0xff, (v >> 16) & 0xff];
}

// The animation's frames, or null for a still WebP. Each ANMF frame becomes a still WebP: its
// VP8L bitstream alone, or its VP8 bitstream with its ALPH chunk under a VP8X header.
export function parseWebp(input) {
  const b = asBytes(input);
  need(b.length >= 12 && ascii(b, 0, 4) === 'RIFF' && ascii(b, 8, 4) === 'WEBP', 'not a WebP');
  const end = Math.min(b.length, 8 + u32le(b, 4));
  const chunks = readRiffChunks(b, 12, end);
  const vp8x = chunks.find((c) => c.type === 'VP8X');
  if (!vp8x || vp8x.data.length < 10 || (vp8x.data[0] & 0x02) === 0) return null;
  const width = u24le(vp8x.data, 4) + 1;
  const height = u24le(vp8x.data, 7) + 1;
  const anim = chunks.find((c) => c.type === 'ANIM');
  const frames = [];
  for (const c of chunks) {
    if (c.type !== 'ANMF') continue;
    const d = c.data;
    need(d.length >= 16, 'short ANMF');
    const w = u24le(d, 6) + 1;
    const h = u24le(d, 9) + 1;
    const flags = d[15];
    const inner = readRiffChunks(d, 16, d.length);
    const alph = inner.find((x) => x.type === 'ALPH');
    const vp8 = inner.find((x) => x.type === 'VP8 ');
    const vp8l = inner.find((x) => x.type === 'VP8L');
    need(vp8 || vp8l, 'frame without bitstream');
    let data;
    if (vp8l) {
      data = riffFile([riffChunk('VP8L', vp8l.data)]);
    } else if (alph) {
      const x = Uint8Array.of(0x10, 0, 0, 0, ...u24bytes(w - 1), ...u24bytes(h - 1));
      data = riffFile([riffChunk('VP8X', x), riffChunk('ALPH', alph.data), riffChunk('VP8 ', vp8.data)]);
    } else {
      data = riffFile([riffChunk('VP8 ', vp8.data)]);
    }
    frames.push({
      x: u24le(d, 0) * 2, y: u24le(d, 3) * 2, width: w, height: h,
      durationUs: u24le(d, 12) * 1000,
      disposal: flags & 1 ? 'background' : 'none',
      blend: flags & 2 ? 'source' : 'over',
      type: 'image/webp',
      data,
    });
  }
  return { width, height, loopCount: anim && anim.data.length >= 6 ? u16le(anim.data, 4) : 0, frames };
}

// --- Dispatch and timing ----------------------------------------------------------------------

// The animation inside a file of the given type, or null when it is still, unknown or damaged.
export function parseAnimation(input, type) {
  try {
    const parse = { 'image/gif': parseGif, 'image/png': parseApng, 'image/webp': parseWebp }[type];
    const info = parse ? parse(input) : null;
    if (!info || info.width <= 0 || info.height <= 0) return null;
    return info;
  } catch (err) {
    if (err instanceof FormatError || err instanceof RangeError) return null;
    throw err;
  }
}

// --- Composition ------------------------------------------------------------------------------

// The steps that turn the canvas showing frame i − 1 (composed) into frame i: first the previous
// frame's disposal, then the frame itself. `save` asks for the frame's area to be kept before
// drawing, because its own disposal will restore it.
export function frameSteps(frames, i) {
  const steps = [];
  const prev = frames[i - 1];
  if (i === 0) {
    steps.push({ op: 'clear' });
  } else if (prev.disposal === 'background') {
    steps.push({ op: 'clearRect', x: prev.x, y: prev.y, width: prev.width, height: prev.height });
  } else if (prev.disposal === 'previous') {
    steps.push({ op: 'restore', frame: i - 1 });
  }
  const f = frames[i];
  if (f.disposal === 'previous') steps.push({ op: 'save', frame: i, x: f.x, y: f.y, width: f.width, height: f.height });
  if (f.blend === 'source') steps.push({ op: 'clearRect', x: f.x, y: f.y, width: f.width, height: f.height });
  steps.push({ op: 'draw', frame: i, x: f.x, y: f.y });
  return steps;
}

// How to reach frame `target` from what is at hand: compose onward from the shown frame, or
// from the nearest kept picture before the target, or from an empty canvas. Returns the frame
// to restore (−1 for none: start blank, or keep the canvas when `from` is `current`) and the
// frames to compose in order.
export function planSeek(target, current, kept) {
  let best = -1;
  for (const k of kept) if (k <= target && k > best) best = k;
  if (current >= 0 && current <= target && current >= best) {
    return { restore: -1, keepCanvas: true, compose: range(current + 1, target) };
  }
  if (best >= 0) return { restore: best, keepCanvas: false, compose: range(best + 1, target) };
  return { restore: -1, keepCanvas: false, compose: range(0, target) };
}

function range(from, to) {
  const out = [];
  for (let i = from; i <= to; i += 1) out.push(i);
  return out;
}

// Which composed frames to keep as pictures: every `interval`-th, the interval growing with the
// picture size so that the kept pictures stay within `budgetBytes`.
export function keepInterval(width, height, count, budgetBytes = 192 * 1024 * 1024) {
  const frameBytes = Math.max(1, width * height * 4);
  const slots = Math.max(1, Math.floor(budgetBytes / frameBytes));
  return Math.max(4, Math.ceil(count / slots));
}

// --- The decoder ------------------------------------------------------------------------------

const PREFETCH_STEPS = 3;

// How many recent composed frames to keep and how many stills to decode ahead: up to 4 and 6,
// fewer for large pictures so that neither holds more than about 64 and 96 MiB.
export function aheadLimits(width, height) {
  const frameBytes = Math.max(1, width * height * 4);
  const fit = (budget, most) => Math.min(most, Math.max(1, Math.floor((budget * 1024 * 1024) / frameBytes)));
  return { recent: fit(64, 4), ahead: fit(96, 6) };
}

// A frame decoder over one file, with what the viewer uses of an image decoder: whether the file
// is animated, the frame count, the display size, and each composed frame with its duration.
// deps: decodeStill(bytes, type) → Promise of a drawable (createImageBitmap of a Blob);
// createCanvas(w, h) → a canvas with a 2D context.
export function createFrameDecoder(bytes, type, deps) {
  const info = parseAnimation(bytes, type);
  const frames = info?.frames ?? [];
  const count = frames.length;
  const width = info?.width ?? 0;
  const height = info?.height ?? 0;
  let canvas = null;
  let ctx = null;
  let shown = -1;
  let closed = false;
  const kept = new Map(); // frame index → {canvas: the composed picture, saved: its kept area}
  const saved = new Map(); // frame index → ImageData of the area its disposal restores
  const interval = keepInterval(width, height, count);
  const limits = aheadLimits(width, height);
  // Stills decoded ahead for the frames the next step in the same direction will need, so that
  // the engine decodes one frame while the previous one is on screen.
  const pending = new Map(); // frame index → promise of its decoded still
  let lastAsked = -1;

  function decodeAhead(i) {
    const p = Promise.resolve().then(() => deps.decodeStill(frames[i].data, frames[i].type));
    p.catch(() => {});
    return p;
  }

  function dropStill(p) {
    p.then((pic) => pic?.close?.(), () => {});
  }

  function stillFor(i) {
    const p = pending.get(i);
    if (!p) return deps.decodeStill(frames[i].data, frames[i].type);
    pending.delete(i);
    return p;
  }

  // The stills that the next few steps in the same direction will compose, decoded ahead so
  // that several decode at once.
  function prefetch(dir) {
    const want = new Set();
    for (let k = 1; k <= PREFETCH_STEPS && want.size < limits.ahead; k += 1) {
      const target = (((shown + dir * k) % count) + count) % count;
      for (const f of planSeek(target, shown, kept.keys()).compose) {
        if (want.size < limits.ahead) want.add(f);
      }
    }
    for (const [k, p] of pending) {
      if (!want.has(k)) {
        pending.delete(k);
        dropStill(p);
      }
    }
    for (const k of want) if (!pending.has(k)) pending.set(k, decodeAhead(k));
  }

  function ensureCanvas() {
    if (!canvas) {
      canvas = deps.createCanvas(width, height);
      ctx = canvas.getContext('2d');
    }
  }

  // Every interval-th composed frame is kept for good; the last few others too, so that
  // stepping back replays from a kept picture only once every few steps.
  const recent = [];
  function keep(i) {
    if (kept.has(i)) return;
    const permanent = i % interval === 0;
    let copy = null;
    if (!permanent && recent.length >= limits.recent) {
      const old = recent.shift();
      copy = kept.get(old)?.canvas ?? null;
      kept.delete(old);
    }
    copy = copy ?? deps.createCanvas(width, height);
    const cx = copy.getContext('2d');
    cx.clearRect(0, 0, width, height);
    cx.drawImage(canvas, 0, 0);
    kept.set(i, { canvas: copy, saved: saved.get(i) });
    if (!permanent) recent.push(i);
  }

  async function compose(i) {
    const picture = await stillFor(i);
    if (closed) {
      picture?.close?.();
      return;
    }
    for (const s of frameSteps(frames, i)) {
      if (s.op === 'clear') ctx.clearRect(0, 0, width, height);
      else if (s.op === 'clearRect') ctx.clearRect(s.x, s.y, s.width, s.height);
      else if (s.op === 'restore') {
        const area = saved.get(s.frame);
        if (area) ctx.putImageData(area.data, area.x, area.y);
      } else if (s.op === 'save') {
        const w = Math.max(0, Math.min(s.width, width - s.x));
        const h = Math.max(0, Math.min(s.height, height - s.y));
        if (w > 0 && h > 0) saved.set(s.frame, { x: s.x, y: s.y, data: ctx.getImageData(s.x, s.y, w, h) });
      } else if (s.op === 'draw') ctx.drawImage(picture, s.x, s.y);
    }
    picture?.close?.();
    // Only the area of the frame just before can still be asked for.
    for (const k of saved.keys()) if (k < i) saved.delete(k);
    shown = i;
    keep(i);
  }

  return {
    animated: count >= 2,
    frameCount: count,
    width,
    height,
    loopCount: info?.loopCount ?? 0,
    // Composes frame i onto the decoder's canvas: {image (the canvas), duration (µs),
    // displayWidth, displayHeight}.
    async decode(i) {
      if (closed) throw new Error('decoder closed');
      if (!(i >= 0 && i < count)) throw new RangeError('frame index out of range');
      ensureCanvas();
      const plan = planSeek(i, shown, kept.keys());
      if (!plan.keepCanvas) {
        saved.clear();
        if (plan.restore >= 0) {
          ctx.clearRect(0, 0, width, height);
          const entry = kept.get(plan.restore);
          ctx.drawImage(entry.canvas, 0, 0);
          if (entry.saved) saved.set(plan.restore, entry.saved);
          shown = plan.restore;
        } else {
          shown = -1;
        }
      }
      for (const f of plan.compose) {
        await compose(f);
        if (closed) throw new Error('decoder closed');
      }
      // A step back (also from the first frame round to the last) predicts another; anything
      // else, including the wrap of a loop, predicts the next frame.
      const dir = count > 1 && lastAsked === (i + 1) % count ? -1 : 1;
      lastAsked = i;
      prefetch(dir);
      return { image: canvas, duration: frames[i].durationUs, displayWidth: width, displayHeight: height };
    },
    close() {
      closed = true;
      for (const p of pending.values()) dropStill(p);
      pending.clear();
      kept.clear();
      recent.length = 0;
      saved.clear();
      canvas = null;
      ctx = null;
    },
  };
}
