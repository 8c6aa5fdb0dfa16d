// Real mouse-wheel detents (X buttons 4 and 5) in WebKitGTK: their pixel delta follows the view's
// height, their tick value does not, and the viewer's classification counts each as one notch.
// Then the same detents in the program: paging short images, scrolling a long one to its end,
// the tug at the edge and the page on the second push, and the zoom lock across a wheel page.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import http from 'node:http';
import os from 'node:os';
import path from 'node:path';
import { test, before, after } from 'node:test';
import { fileURLToPath } from 'node:url';

import { Keys, launch, programs, useDesktop, writePng, x11 } from './harness/index.mjs';
import { programSkip, startVistelo } from './harness/vistelo.mjs';

const HERE = path.dirname(fileURLToPath(import.meta.url));
const UI = path.resolve(HERE, '../../ui');
const skip = programSkip();
// Room for a window on a display scaled by 2.
const desktop = useDesktop({ width: 2560, height: 1600 });
let server = null;
let origin = '';

const PAGE = `<!doctype html><meta charset="utf-8"><title>wheel</title>
<style>html, body { margin: 0; height: 100%; overflow: hidden; } #area { position: fixed; inset: 0; }</style>
<div id="area"></div>
<script>
  window.wheels = [];
  document.getElementById('area').addEventListener('wheel', (e) => {
    e.preventDefault();
    window.wheels.push({ deltaY: e.deltaY, deltaX: e.deltaX, deltaMode: e.deltaMode, wheelDeltaY: e.wheelDeltaY, wheelDeltaX: e.wheelDeltaX });
  }, { passive: false });
</script>`;

before(async () => {
  server = http.createServer((req, res) => {
    const url = new URL(req.url, 'http://x');
    const file = url.pathname.startsWith('/ui/') ? path.join(UI, url.pathname.slice('/ui/'.length)) : null;
    if (file && fs.existsSync(file)) {
      res.writeHead(200, { 'Content-Type': 'text/javascript' });
      fs.createReadStream(file).pipe(res);
      return;
    }
    res.writeHead(url.pathname === '/' ? 200 : 404, { 'Content-Type': 'text/html' });
    res.end(url.pathname === '/' ? PAGE : '');
  });
  await new Promise((r) => server.listen(0, '127.0.0.1', r));
  origin = `http://127.0.0.1:${server.address().port}`;
});

after(() => server?.close());

// Counters of what the page received, installed beside the page's own handlers (passive, in the
// capture phase, so they change nothing).
function installProbes() {
  window.__e2eWheel = { count: 0, pointer: null };
  document.addEventListener('wheel', (e) => {
    window.__e2eWheel.count += 1;
    window.__e2eWheel.last = { deltaY: e.deltaY, deltaMode: e.deltaMode, wheelDeltaY: e.wheelDeltaY };
  }, { capture: true, passive: true });
  document.addEventListener('mousemove', (e) => { window.__e2eWheel.pointer = [e.clientX, e.clientY]; }, { capture: true, passive: true });
}

const wheelCount = (session) => session.execute(() => window.__e2eWheel.count);

// Puts the pointer on a point of the window's page (CSS pixels from the window's corner) and
// waits until the page has seen it move: a view that has not taken the pointer's arrival yet may
// let the first detents go.
async function pointerTo(session, win, x, y) {
  const info = await x11.windowInfo(desktop.env, win);
  const dpr = await session.execute(() => {
    window.__e2eWheel.pointer = null;
    return window.devicePixelRatio || 1;
  });
  for (const dx of [0, 3]) {
    await x11.xdotool(desktop.env, 'mousemove', '--sync', info.x + Math.round((x + dx) * dpr), info.y + Math.round(y * dpr));
  }
  await session.waitFor(() => window.__e2eWheel.pointer !== null, { what: 'the pointer seen by the page' });
}

// One detent, and the page's receipt of it.
async function detent(session, button, what = `detent ${button}`) {
  const before = await wheelCount(session);
  await x11.xdotool(desktop.env, 'click', button);
  await session.waitFor((n) => window.__e2eWheel.count > n, { args: [before], what: `${what} received` });
}

// Detents in a direction where they change nothing, until one arrives: from then on the view
// takes every detent.
async function primeWheel(session, button) {
  await x11.until(async () => {
    const before = await wheelCount(session);
    await x11.xdotool(desktop.env, 'click', button);
    return session.waitFor((n) => window.__e2eWheel.count > n, { args: [before], timeoutMs: 1500, what: 'a first detent' })
      .then(() => true, () => false);
  }, { what: 'a first wheel event', timeoutMs: 20000 });
}

test('each wheel detent is one notch whatever the view height', async (t) => {
  const app = await launch(t, desktop, { binary: programs.miniBrowser });
  const { session } = app;
  await session.navigate(`${origin}/`);
  await session.execute(installProbes);
  const win = await x11.waitForWindow(desktop.env, { pid: session.programPid() });
  const seen = [];
  for (const height of [600, 900]) {
    await session.setWindowRect({ x: 20, y: 20, width: 800, height });
    await x11.until(async () => (await x11.windowInfo(desktop.env, win)).height === height, { what: `height ${height}` });
    await session.waitFor((h) => window.innerHeight > 0 && Math.abs(window.innerHeight * devicePixelRatio - h) < 120,
      { args: [height], what: `the page at height ${height}` });
    await x11.xdotool(desktop.env, 'windowactivate', '--sync', win);
    await pointerTo(session, win, 300, Math.round(height / 3));
    await primeWheel(session, 5);
    await session.execute(() => { window.wheels.length = 0; });
    for (const [i, button] of [5, 5, 4].entries()) {
      await detent(session, button);
      await session.waitFor((n) => window.wheels.length >= n, { args: [i + 1], what: `wheel event ${i + 1}` });
    }
    const r = await session.execute(async () => {
      const { isWheelNotch } = await import('/ui/viewer/viewer-wheel.js');
      return window.wheels.map((e) => ({ ...e, notch: isWheelNotch(e, window.devicePixelRatio || 1) }));
    });
    seen.push({ height, events: r });
  }
  t.diagnostic(JSON.stringify(seen));
  for (const { height, events } of seen) {
    assert.equal(events.length, 3, `height ${height}`);
    assert.deepEqual(events.map((e) => Math.sign(e.deltaY)), [1, 1, -1], `height ${height}: down, down, up`);
    for (const e of events) assert.equal(e.notch, true, `height ${height}: ${JSON.stringify(e)}`);
  }
  // The reason for the tick rule: the same detent scrolls farther in a taller view.
  assert.ok(seen[1].events[0].deltaY > seen[0].events[0].deltaY, 'the pixel delta grows with the view');
});

// ---- In the program -----------------------------------------------------------------------

function tempDir(t) {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'vistelo-e2e-wheel-'));
  t.after(() => fs.rmSync(dir, { recursive: true, force: true }));
  return dir;
}

const viewState = () => {
  const img = document.getElementById('image-main');
  const m = /translate\((-?[\d.e-]+)px, (-?[\d.e-]+)px\) scale\((-?[\d.e-]+)/.exec(img.style.transform) ?? [];
  return {
    name: document.getElementById('info-filename')?.textContent ?? null,
    index: document.getElementById('info-index')?.textContent ?? null,
    ready: !img.hidden && img.complete && img.naturalWidth > 0 && !img.classList.contains('fading'),
    fitWidth: img.classList.contains('fit-width'),
    x: Number(m[1]),
    y: Number(m[2]),
    scale: Number(m[3]),
  };
};

const state = (session) => session.execute(viewState);

async function shown(session, name) {
  return session.waitFor((n) => {
    const img = document.getElementById('image-main');
    return !img.hidden && img.complete && img.naturalWidth > 0 && !img.classList.contains('fading')
      && document.getElementById('info-filename')?.textContent === n;
  }, { args: [name], what: `${name} shown`, timeoutMs: 15000 });
}

// Opens `file` in the program (at the display scale `scale`) with the pointer resting on the
// image area, the probes installed and the wheel primed with `prime` (a button that changes
// nothing there).
async function openForWheel(t, file, prime, scale = 1) {
  const app = await startVistelo(t, desktop, {
    args: [file], settings: { first_run_done: true }, env: { GDK_SCALE: String(scale), GDK_DPI_SCALE: '1' },
  });
  await x11.until(() => x11.isOnScreen(desktop.env, app.win), { what: 'window on screen' });
  await shown(app.session, path.basename(file));
  await app.session.execute(installProbes);
  const area = await app.session.execute(() => {
    const r = document.getElementById('image-area').getBoundingClientRect();
    return { x: Math.round(r.left + r.width / 2), y: Math.round(r.top + r.height / 2) };
  });
  await x11.xdotool(desktop.env, 'windowactivate', '--sync', app.win);
  await pointerTo(app.session, app.win, area.x, area.y);
  await primeWheel(app.session, prime);
  return app;
}

// The page's index stays put for a while: no late second paging.
async function staysAt(session, index, ms = 600) {
  const deadline = Date.now() + ms;
  while (Date.now() < deadline) {
    assert.equal((await state(session)).index, index);
    await new Promise((r) => setTimeout(r, 50));
  }
}

for (const scale of [1, 2]) {
  test(`one detent pages one short image, forwards and back, at scale ${scale}`, { skip }, async (t) => {
    const dir = tempDir(t);
    for (const [name, rgb] of [['a.png', [200, 40, 40]], ['b.png', [40, 160, 60]], ['c.png', [40, 60, 200]]]) {
      writePng(path.join(dir, name), 320, 240, rgb);
    }
    // Up at the first image changes nothing: it primes the wheel.
    const { session } = await openForWheel(t, path.join(dir, 'a.png'), 4, scale);
    assert.equal(await session.execute(() => window.devicePixelRatio), scale);
    assert.equal((await state(session)).index, '1 / 3');
    for (const [button, name, index] of [[5, 'b.png', '2 / 3'], [5, 'c.png', '3 / 3'], [4, 'b.png', '2 / 3']]) {
      await detent(session, button);
      await shown(session, name);
      await staysAt(session, index);
    }
    t.diagnostic(JSON.stringify(await session.execute(() => window.__e2eWheel.last)));
    // At the last image a detent forwards does nothing.
    await detent(session, 5);
    await shown(session, 'c.png');
    await detent(session, 5);
    await staysAt(session, '3 / 3');
  });
}

const offsetOf = (transform) => Number(/translate\([^,]+, (-?[\d.e-]+)px/.exec(transform)?.[1]);

// A record of every transform the picture is given, and of the largest distance it shows on the
// screen away from its resting place (sampled every frame); markTug() starts a new record.
function installTugRecorder() {
  const img = document.getElementById('image-main');
  const rec = { styles: [], shownMax: 0, rest: null, restY: null };
  window.__e2eTug = rec;
  // Each record's old value, then the value now: transforms set one after another in one task
  // are all seen.
  const transformOf = (style) => /transform:\s*([^;]*)/.exec(style ?? '')?.[1] ?? '';
  new MutationObserver((records) => {
    for (const r of records.slice(1)) rec.styles.push(transformOf(r.oldValue));
    rec.styles.push(img.style.transform);
  }).observe(img, { attributes: true, attributeFilter: ['style'], attributeOldValue: true });
  const sample = () => {
    const ty = new DOMMatrix(getComputedStyle(img).transform).m42;
    if (rec.rest !== null) rec.shownMax = Math.max(rec.shownMax, Math.abs(ty - rec.rest));
    requestAnimationFrame(sample);
  };
  requestAnimationFrame(sample);
}

const markTug = (session) => session.execute(() => {
  const r = window.__e2eTug;
  const img = document.getElementById('image-main');
  r.rest = new DOMMatrix(getComputedStyle(img).transform).m42;
  r.restY = Number(/translate\([^,]+, (-?[\d.e-]+)px/.exec(img.style.transform)?.[1]);
  r.styles.length = 0;
  r.shownMax = 0;
});

const tugStyles = (session) => session.execute(() => window.__e2eTug.styles);

// Detents down until the picture's offset reaches `end`; answers the offsets it went through.
// (One more detent would be a push at the edge.)
async function scrollDownTo(session, end) {
  let last = (await state(session)).y;
  const seen = [];
  for (let i = 0; i < 300 && last > end + 0.5; i++) {
    await detent(session, 5, `scroll detent ${i + 1}`);
    last = await session.waitFor((prev) => {
      const y = Number(/translate\([^,]+, (-?[\d.e-]+)px/.exec(document.getElementById('image-main').style.transform)?.[1]);
      return y < prev ? y : null;
    }, { args: [last], what: 'the picture scrolled' });
    seen.push(last);
  }
  return seen;
}

test('long images at fit to width scroll, tug at their end, page on the second push and land at the near end', { skip }, async (t) => {
  const dir = tempDir(t);
  writePng(path.join(dir, 'a-long.png'), 120, 600, [230, 200, 40]);
  writePng(path.join(dir, 'b-long.png'), 120, 500, [40, 160, 60]);
  const { session } = await openForWheel(t, path.join(dir, 'a-long.png'), 4);
  await session.pressKeys(['w']);
  await session.waitFor(() => document.getElementById('image-main').classList.contains('fit-width'), { what: 'fit to width' });
  const top = await state(session);
  assert.ok(top.y > 2, `the long image starts at its top (offset ${top.y})`);
  await session.execute(installTugRecorder);

  // Down to the end: the picture moves up with every detent until it stops at -top.
  const steps = await scrollDownTo(session, -top.y);
  assert.ok(steps.length >= 2, `several detents to the end (${steps.join(', ')})`);
  assert.ok(steps.every((y, i) => i === 0 || y < steps[i - 1]) && steps.at(-1) >= -top.y - 0.5,
    `the scroll stops at the bottom (${steps.join(', ')} vs ${-top.y})`);

  // Pushing on at each end: the first push only pulls the picture 34 px away from the edge being
  // pushed and lets it spring back; the second pages, and the next picture slides in 120 px from
  // the side the user is heading to. The second picture lands at its top, where pushing back
  // returns to the bottom of the first.
  const pushes = [
    { button: 5, from: 'a-long.png', to: 'b-long.png', index: '2 / 2', pull: -34, slide: 120, lands: 'top' },
    { button: 4, from: 'b-long.png', to: 'a-long.png', index: '1 / 2', pull: 34, slide: -120, lands: 'bottom' },
  ];
  for (const p of pushes) {
    const rest = (await state(session)).y;
    await markTug(session);
    await detent(session, p.button, `first push towards ${p.to}`);
    const tug = await session.waitFor(() => {
      const r = window.__e2eTug;
      const ys = r.styles.map((st) => Number(/translate\([^,]+, (-?[\d.e-]+)px/.exec(st)?.[1]));
      return ys.length >= 2 && ys.at(-1) === r.restY ? { ys, shownMax: r.shownMax } : null;
    }, { what: 'the tug out and back' }).catch(async (err) => {
      throw new Error(`${err.message}: ${JSON.stringify(await session.execute(() => window.__e2eTug))} ${JSON.stringify(await state(session))}`);
    });
    t.diagnostic(JSON.stringify({ to: p.to, ...tug }));
    assert.ok(tug.ys.some((y) => Math.abs(y - (rest + p.pull)) < 0.5), `pulled by ${p.pull} px (${tug.ys.join(', ')})`);
    assert.ok(tug.shownMax >= 4, `the pull shows on the screen (${tug.shownMax} px)`);
    await staysAt(session, p.index === '2 / 2' ? '1 / 2' : '2 / 2');
    assert.equal((await state(session)).y, rest, 'the scroll position is kept');

    await markTug(session);
    await detent(session, p.button, `second push towards ${p.to}`);
    await shown(session, p.to);
    await staysAt(session, p.index);
    const landed = await state(session);
    const m = Math.abs(landed.y);
    assert.ok(m > 2 && Math.sign(landed.y) === (p.lands === 'top' ? 1 : -1), `${p.to} lands at its ${p.lands} (${landed.y})`);
    const slide = (await tugStyles(session)).map(offsetOf);
    assert.ok(slide.some((y) => Math.abs(y - (landed.y + p.slide)) < 0.5), `slides in from ${p.slide} px (${slide.join(', ')})`);
  }
});

test('with the zoom lock a wheel page keeps the zoom and position', { skip }, async (t) => {
  const dir = tempDir(t);
  writePng(path.join(dir, 'a.png'), 400, 300, [200, 40, 40]);
  writePng(path.join(dir, 'b.png'), 400, 300, [40, 160, 60]);
  const { session, win } = await openForWheel(t, path.join(dir, 'a.png'), 4);
  const fit = await state(session);
  // Ctrl + detents zoom about the pointer, off the middle so the picture also moves.
  const area = await session.execute(() => {
    const r = document.getElementById('image-main').getBoundingClientRect();
    return { x: Math.round(r.left + r.width * 0.3), y: Math.round(r.top + r.height * 0.3) };
  });
  await pointerTo(session, win, area.x, area.y);
  await x11.xdotool(desktop.env, 'keydown', 'ctrl');
  try {
    for (let i = 0; i < 2; i++) {
      const before = await state(session);
      await detent(session, 4, `zoom detent ${i + 1}`);
      await session.waitFor((s0) => {
        const m = /scale\((-?[\d.e-]+)/.exec(document.getElementById('image-main').style.transform);
        return Number(m?.[1]) > s0;
      }, { args: [before.scale], what: 'zoomed in' });
    }
  } finally {
    await x11.xdotool(desktop.env, 'keyup', 'ctrl');
  }
  const zoomed = await state(session);
  assert.ok(zoomed.scale > fit.scale + 0.2 && (zoomed.x !== 0 || zoomed.y !== 0), JSON.stringify(zoomed));
  await (await session.find('#btn-zoom-lock')).click();
  await session.waitFor(() => document.getElementById('btn-zoom-lock').classList.contains('active'), { what: 'zoom locked' });

  await detent(session, 5, 'page detent');
  await shown(session, 'b.png');
  const carried = await state(session);
  assert.deepEqual([carried.index, carried.scale, carried.x, carried.y], ['2 / 2', zoomed.scale, zoomed.x, zoomed.y]);

  // Unlocked, the next picture is fitted again.
  await (await session.find('#btn-zoom-lock')).click();
  await session.pressKeys([Keys.Left]);
  await shown(session, 'a.png');
  const refit = await state(session);
  assert.deepEqual([refit.scale, refit.x, refit.y], [fit.scale, fit.x, fit.y]);
});

test('with the zoom preference a detent zooms a short image and still scrolls a long one at fit to width', { skip }, async (t) => {
  const dir = tempDir(t);
  writePng(path.join(dir, 'a.png'), 400, 300, [200, 40, 40]);
  writePng(path.join(dir, 'b-long.png'), 120, 600, [230, 200, 40]);
  const { session } = await openForWheel(t, path.join(dir, 'a.png'), 4);
  // What the settings dialog calls.
  await session.execute(async () => (await import('./page/main.js')).setWheelAction('zoom'));
  // Down would page with the default preference; up zooms in here, and down zooms out again.
  for (const [button, sign] of [[4, 1], [5, -1]]) {
    const s0 = (await state(session)).scale;
    await detent(session, button, `zoom detent ${button}`);
    await session.waitFor((prev, k) => {
      const m = /scale\((-?[\d.e-]+)/.exec(document.getElementById('image-main').style.transform);
      return (Number(m?.[1]) - prev) * k > 0;
    }, { args: [s0, sign], what: `zoomed ${sign > 0 ? 'in' : 'out'}` });
    await staysAt(session, '1 / 2');
  }

  await session.pressKeys([Keys.Right]);
  await shown(session, 'b-long.png');
  await session.pressKeys(['w']);
  await session.waitFor(() => document.getElementById('image-main').classList.contains('fit-width'), { what: 'fit to width' });
  const top = await state(session);
  await detent(session, 5, 'scroll detent');
  const scrolled = await session.waitFor((y0) => {
    const m = /translate\([^,]+, (-?[\d.e-]+)px\) scale\((-?[\d.e-]+)/.exec(document.getElementById('image-main').style.transform);
    return Number(m?.[1]) < y0 ? { y: Number(m[1]), scale: Number(m[2]) } : null;
  }, { args: [top.y], what: 'the long image scrolled' });
  assert.equal(scrolled.scale, top.scale, 'scrolled, not zoomed');
});
