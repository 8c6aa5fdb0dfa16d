// The page's own frame decoder in the real web engine: the single-frame stills it cuts out of
// animated GIF, APNG and WebP files decode, and the composed frames match FFmpeg's decoding of
// the same files. Also prints how long stepping through a large GIF takes.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import http from 'node:http';
import os from 'node:os';
import path from 'node:path';
import { test, before, after } from 'node:test';
import { fileURLToPath } from 'node:url';

import { launch, programs, useDesktop } from './harness/index.mjs';

const HERE = path.dirname(fileURLToPath(import.meta.url));
const UI = path.resolve(HERE, '../../ui');
const desktop = useDesktop();
let dir = null;
let server = null;
let origin = '';

const ffmpeg = (...args) => execFileSync('ffmpeg', ['-v', 'error', '-y', ...args]);
const source = (size, frames) => ['-f', 'lavfi', '-i', `testsrc=size=${size}:rate=10`, '-frames:v', String(frames)];

before(async () => {
  dir = fs.mkdtempSync(path.join(os.tmpdir(), 'vistelo-anim-'));
  const at = (name) => path.join(dir, name);
  ffmpeg(...source('64x48', 6), at('small.gif'));
  ffmpeg(...source('64x48', 6), '-plays', '0', '-f', 'apng', at('small.png'));
  ffmpeg(...source('64x48', 6), '-c:v', 'libwebp_anim', '-lossless', '1', '-loop', '0', at('small.webp'));
  // What each frame should look like: FFmpeg's own decoding (GIF, APNG) and, for the lossless
  // WebP, the source pictures themselves.
  for (const f of ['small.gif', 'small.png']) {
    ffmpeg('-i', at(f), '-fps_mode', 'passthrough', '-f', 'rawvideo', '-pix_fmt', 'rgba', at(`${f}.rgba`));
  }
  ffmpeg(...source('64x48', 6), '-f', 'rawvideo', '-pix_fmt', 'rgba', at('small.webp.rgba'));
  ffmpeg('-f', 'lavfi', '-i', 'testsrc2=size=1000x1000:rate=25', '-frames:v', '200', at('big.gif'));

  server = http.createServer((req, res) => {
    const url = new URL(req.url, 'http://x');
    const file = url.pathname === '/' ? null
      : url.pathname.startsWith('/ui/') ? path.join(UI, path.basename(url.pathname))
        : path.join(dir, path.basename(url.pathname));
    if (!file || !fs.existsSync(file)) {
      res.writeHead(url.pathname === '/' ? 200 : 404, { 'Content-Type': 'text/html' });
      res.end('<!doctype html><meta charset="utf-8"><title>frames</title><canvas id="c"></canvas>');
      return;
    }
    res.writeHead(200, { 'Content-Type': file.endsWith('.js') ? 'text/javascript' : 'application/octet-stream' });
    fs.createReadStream(file).pipe(res);
  });
  await new Promise((r) => server.listen(0, '127.0.0.1', r));
  origin = `http://127.0.0.1:${server.address().port}`;
});

after(() => {
  server?.close();
  if (dir) fs.rmSync(dir, { recursive: true, force: true });
});

async function openPage(t) {
  const app = await launch(t, desktop, { binary: programs.miniBrowser });
  await app.session.navigate(`${origin}/`);
  return app.session;
}

test('composed frames of GIF, APNG and WebP match the reference decoding', async (t) => {
  const session = await openPage(t);
  const results = await session.execute(async (files) => {
    const { createFrameDecoder } = await import('/ui/frame-decoder.js');
    const { engineStillDecoder } = await import('/ui/animation.js');
    const out = [];
    for (const [name, type] of files) {
      const bytes = new Uint8Array(await (await fetch(`/${name}`)).arrayBuffer());
      const ref = new Uint8Array(await (await fetch(`/${name}.rgba`)).arrayBuffer());
      const dec = createFrameDecoder(bytes, type, {
        decodeStill: engineStillDecoder(),
        createCanvas: (w, h) => Object.assign(document.createElement('canvas'), { width: w, height: h }),
      });
      const frameBytes = dec.width * dec.height * 4;
      const diffs = [];
      // forwards, then a step back that has to compose again from a kept picture
      for (const i of [...Array(dec.frameCount).keys(), 3]) {
        const f = await dec.decode(i);
        const px = f.image.getContext('2d').getImageData(0, 0, dec.width, dec.height).data;
        let sum = 0;
        for (let p = 0; p < frameBytes; p += 1) sum += Math.abs(px[p] - ref[i * frameBytes + p]);
        diffs.push(sum / frameBytes);
      }
      out.push({ name, animated: dec.animated, count: dec.frameCount, size: [dec.width, dec.height], refFrames: ref.length / frameBytes, diffs });
      dec.close();
    }
    return out;
  }, [['small.gif', 'image/gif'], ['small.png', 'image/png'], ['small.webp', 'image/webp']]);

  for (const r of results) {
    assert.equal(r.animated, true, r.name);
    assert.deepEqual([r.count, r.size, r.refFrames], [6, [64, 48], 6], r.name);
    // GIF and APNG are exact; the lossless WebP may differ by rounding in the colour conversion
    for (const [i, d] of r.diffs.entries()) assert.ok(d < 1, `${r.name} step ${i}: mean difference ${d.toFixed(3)}`);
  }
});

test('stepping through a 200-frame 1000 × 1000 GIF', async (t) => {
  const session = await openPage(t);
  const r = await session.execute(async () => {
    const { createFrameDecoder } = await import('/ui/frame-decoder.js');
    const { engineStillDecoder } = await import('/ui/animation.js');
    const bytes = new Uint8Array(await (await fetch('/big.gif')).arrayBuffer());
    const view = document.getElementById('c');
    view.width = 1000;
    view.height = 1000;
    const ctx = view.getContext('2d');
    const dec = createFrameDecoder(bytes, 'image/gif', {
      decodeStill: engineStillDecoder(),
      createCanvas: (w, h) => Object.assign(document.createElement('canvas'), { width: w, height: h }),
    });
    const step = async (i) => {
      const t0 = performance.now();
      const f = await dec.decode(i);
      ctx.drawImage(f.image, 0, 0);
      return performance.now() - t0;
    };
    const flushed = () => ctx.getImageData(0, 0, 1, 1); // waits until the drawing is done
    const stats = (ms) => {
      const sorted = [...ms].sort((a, b) => a - b);
      return { mean: ms.reduce((a, b) => a + b, 0) / ms.length, p95: sorted[Math.floor(sorted.length * 0.95)], max: sorted.at(-1) };
    };
    const forward = [];
    let t0 = performance.now();
    for (let i = 0; i < dec.frameCount; i += 1) forward.push(await step(i));
    flushed();
    const forwardEach = (performance.now() - t0) / dec.frameCount;
    const backward = [];
    t0 = performance.now();
    for (let i = dec.frameCount - 2; i >= dec.frameCount - 41; i -= 1) backward.push(await step(i));
    flushed();
    const backwardEach = (performance.now() - t0) / backward.length;
    return { count: dec.frameCount, forward: { ...stats(forward), each: forwardEach }, backward: { ...stats(backward), each: backwardEach } };
  });
  assert.equal(r.count, 200);
  const fmt = (s) => `${s.each.toFixed(1)} ms per frame in all (step mean ${s.mean.toFixed(1)}, p95 ${s.p95.toFixed(1)}, max ${s.max.toFixed(1)} ms)`;
  t.diagnostic(`forward: ${fmt(r.forward)}; backward: ${fmt(r.backward)}`);
  console.log(`GIF 1000x1000, 200 frames — forward: ${fmt(r.forward)}; backward: ${fmt(r.backward)}`);
});
