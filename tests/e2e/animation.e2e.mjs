// Animated GIF, APNG and WebP files frame by frame. In a bare web view: the page's own frame
// decoder composes the frames FFmpeg decodes from the same files. In the program's window: the
// viewer takes each file over paused on its first frame, the keys and the bar step, play, pause
// and loop it, and the overlay's canvas holds the right frame after every step. Also prints how
// long stepping through a large GIF takes, in the bare view and in the program.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import http from 'node:http';
import os from 'node:os';
import path from 'node:path';
import { test, before, after } from 'node:test';
import { fileURLToPath } from 'node:url';

import { Keys, launch, programs, useDesktop, x11 } from './harness/index.mjs';
import { programSkip, startVistelo } from './harness/vistelo.mjs';

const HERE = path.dirname(fileURLToPath(import.meta.url));
const UI = path.resolve(HERE, '../../ui');
const desktop = useDesktop();
const skip = programSkip();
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
  // The program's folder holds the three small files only, so paging goes from one to the next.
  fs.mkdirSync(at('viewer'));
  for (const f of ['small.gif', 'small.png', 'small.webp']) fs.copyFileSync(at(f), at(`viewer/${f}`));
  fs.mkdirSync(at('large'));
  fs.copyFileSync(at('big.gif'), at('large/big.gif'));

  server = http.createServer((req, res) => {
    const url = new URL(req.url, 'http://x');
    const file = url.pathname === '/' ? null
      : url.pathname.startsWith('/ui/') ? path.join(UI, url.pathname.slice('/ui/'.length))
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
    const { createFrameDecoder } = await import('/ui/animation/frame-decoder.js');
    const { engineStillDecoder } = await import('/ui/animation/animation.js');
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
    const { createFrameDecoder } = await import('/ui/animation/frame-decoder.js');
    const { engineStillDecoder } = await import('/ui/animation/animation.js');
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

// --- In the program's window ------------------------------------------------------------------

async function openInProgram(t, file) {
  const app = await startVistelo(t, desktop, { args: [file], settings: { first_run_done: true } });
  await x11.until(() => x11.isOnScreen(desktop.env, app.win), { what: 'window on screen' });
  return app;
}

// What the player shows: the counter, the play state and the overlay canvas's pixels (base64).
function playerState() {
  const bar = document.getElementById('anim-bar');
  const canvas = document.querySelector('#image-container canvas.anim-overlay');
  const out = {
    src: decodeURIComponent(document.getElementById('image-main')?.getAttribute('src') ?? '').split('?')[0],
    bar: Boolean(bar && !bar.hidden),
    count: document.getElementById('anim-count')?.textContent ?? '',
    state: document.getElementById('anim-play')?.dataset.state ?? '',
    loop: document.getElementById('anim-loop')?.checked ?? null,
    size: canvas ? [canvas.width, canvas.height] : null,
    hidden: document.getElementById('image-main')?.style.visibility === 'hidden',
    pixels: null,
  };
  if (canvas) {
    const px = canvas.getContext('2d').getImageData(0, 0, canvas.width, canvas.height).data;
    let bin = '';
    for (let i = 0; i < px.length; i += 4096) bin += String.fromCharCode(...px.subarray(i, i + 4096));
    out.pixels = btoa(bin);
  }
  return out;
}

const frameOf = (session, name, count) => session.waitFor((n, c) => {
  const src = decodeURIComponent(document.getElementById('image-main')?.getAttribute('src') ?? '').split('?')[0];
  const bar = document.getElementById('anim-bar');
  return src.endsWith(`/${n}`) && bar && !bar.hidden && document.getElementById('anim-count').textContent === c
    && document.querySelector('#image-container canvas.anim-overlay');
}, { what: `${name} at ${count}`, timeoutMs: 20000, args: [name, count] });

const meanDifference = (a, b) => {
  let sum = 0;
  for (let i = 0; i < a.length; i += 1) sum += Math.abs(a[i] - b[i]);
  return sum / a.length;
};

test('the viewer takes animated GIF, APNG and WebP over, paused, and steps them frame by frame', { skip }, async (t) => {
  const folder = path.join(dir, 'viewer');
  const { session } = await openInProgram(t, path.join(folder, 'small.gif'));
  const frameBytes = 64 * 48 * 4;
  for (const [n, name] of ['small.gif', 'small.png', 'small.webp'].entries()) {
    if (n > 0) await session.pressKeys([Keys.Right]);
    const ref = fs.readFileSync(path.join(dir, `${name}.rgba`));
    await frameOf(session, name, '1/6');
    const check = async (index, what) => {
      await frameOf(session, name, `${index + 1}/6`);
      const s = await session.execute(playerState);
      assert.deepEqual([s.size, s.hidden, s.state], [[64, 48], true, 'paused'], `${name} ${what}`);
      const d = meanDifference(Buffer.from(s.pixels, 'base64'), ref.subarray(index * frameBytes, (index + 1) * frameBytes));
      assert.ok(d < 1, `${name} ${what}: frame ${index + 1} differs by ${d.toFixed(3)} on average`);
    };
    // Opened paused on the first frame; "." and "," step, wrapping round at both ends.
    await check(0, 'on opening');
    for (const [keys, index, what] of [
      [['.'], 1, 'after .'], [['.'], 2, 'after . .'], [[','], 1, 'after ,'],
      [[','], 0, 'back on the first'], [[','], 5, ', on the first wraps to the last'], [['.'], 0, '. on the last wraps'],
    ]) {
      await session.pressKeys(keys);
      await check(index, what);
    }
    if (n === 0) await session.screenshot('animated gif stepped');
  }
});

test('space plays and pauses; without looping playing stops on the last frame and starts over from the first', { skip }, async (t) => {
  const { session } = await openInProgram(t, path.join(dir, 'viewer', 'small.gif'));
  await frameOf(session, 'small.gif', '1/6');
  const state = () => session.execute(() => ({
    count: document.getElementById('anim-count').textContent,
    state: document.getElementById('anim-play').dataset.state,
    title: document.getElementById('anim-play').title,
  }));
  assert.deepEqual(await state(), { count: '1/6', state: 'paused', title: '播放（空格）' });
  await session.pressKeys([' ']);
  // Looping by default: it keeps going round.
  await session.waitFor(() => document.getElementById('anim-count').textContent === '6/6', { what: 'the last frame' });
  await session.waitFor(() => document.getElementById('anim-count').textContent === '2/6', { what: 'round again' });
  assert.equal((await state()).state, 'playing');
  await session.pressKeys([' ']);
  const paused = await state();
  assert.equal(paused.state, 'paused');
  await new Promise((r) => setTimeout(r, 400)); // four frame delays: a paused player stays put
  assert.equal((await state()).count, paused.count);

  // Loop off: play runs to the last frame and stops there.
  await session.execute(() => document.getElementById('anim-loop').click());
  assert.equal(await session.execute(() => document.getElementById('anim-loop').checked), false);
  await session.pressKeys([' ']);
  await session.waitFor(() => document.getElementById('anim-play').dataset.state === 'paused'
    && document.getElementById('anim-count').textContent === '6/6', { what: 'stopped on the last frame' });
  // Playing again starts from the first frame.
  const seen = await session.execute(async () => {
    const count = document.getElementById('anim-count');
    const texts = [];
    const watch = new MutationObserver(() => texts.push(count.textContent));
    watch.observe(count, { childList: true, characterData: true, subtree: true });
    document.getElementById('anim-play').click();
    await new Promise((resolve) => {
      const poll = () => (document.getElementById('anim-play').dataset.state === 'paused' && texts.length > 1 ? resolve() : setTimeout(poll, 20));
      poll();
    });
    watch.disconnect();
    return texts;
  });
  assert.equal(seen[0], '1/6', seen.join());
  assert.equal(seen.at(-1), '6/6', seen.join());
  // Switching the loop on while paused starts playing.
  await session.execute(() => document.getElementById('anim-loop').click());
  await session.waitFor(() => document.getElementById('anim-play').dataset.state === 'playing', { what: 'playing again' });
});

test('stepping through a 200-frame 1000 × 1000 GIF in the program', { skip }, async (t) => {
  const { session } = await openInProgram(t, path.join(dir, 'large', 'big.gif'));
  await frameOf(session, 'big.gif', '1/200');
  await session.setTimeouts({ script: 180000 });
  // Each step is a press of the bar's button; it is done when the counter shows the new frame.
  const r = await session.execute(async () => {
    const count = document.getElementById('anim-count');
    const canvas = document.querySelector('#image-container canvas.anim-overlay');
    const shows = (text) => new Promise((resolve) => {
      if (count.textContent === text) return resolve();
      const watch = new MutationObserver(() => {
        if (count.textContent === text) {
          watch.disconnect();
          resolve();
        }
      });
      watch.observe(count, { childList: true, characterData: true, subtree: true });
      return undefined;
    });
    const run = async (button, from, to) => {
      const ms = [];
      const t0 = performance.now();
      for (let i = from; i !== to; i += Math.sign(to - from)) {
        const s = performance.now();
        document.getElementById(button).click();
        await shows(`${i + Math.sign(to - from) + 1}/200`);
        ms.push(performance.now() - s);
      }
      canvas.getContext('2d').getImageData(0, 0, 1, 1); // waits until the drawing is done
      const sorted = [...ms].sort((a, b) => a - b);
      return { each: (performance.now() - t0) / ms.length, p95: sorted[Math.floor(ms.length * 0.95)], max: sorted.at(-1) };
    };
    const forward = await run('anim-next', 0, 199);
    const backward = await run('anim-prev', 199, 159);
    return { forward, backward, size: [canvas.width, canvas.height] };
  });
  assert.deepEqual(r.size, [1000, 1000]);
  const fmt = (s) => `${s.each.toFixed(1)} ms per frame (p95 ${s.p95.toFixed(1)}, max ${s.max.toFixed(1)} ms)`;
  t.diagnostic(`in the program — forward: ${fmt(r.forward)}; backward: ${fmt(r.backward)}`);
  console.log(`GIF 1000x1000, 200 frames, in the program — forward: ${fmt(r.forward)}; backward: ${fmt(r.backward)}`);
  await session.screenshot('large gif stepped back');
});
