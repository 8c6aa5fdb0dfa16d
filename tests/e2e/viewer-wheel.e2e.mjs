// Real mouse-wheel detents (X buttons 4 and 5) in WebKitGTK: their pixel delta follows the view's
// height, their tick value does not, and the viewer's classification counts each as one notch.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import http from 'node:http';
import path from 'node:path';
import { test, before, after } from 'node:test';
import { fileURLToPath } from 'node:url';

import { launch, programs, useDesktop, x11 } from './harness/index.mjs';

const HERE = path.dirname(fileURLToPath(import.meta.url));
const UI = path.resolve(HERE, '../../ui');
const desktop = useDesktop();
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
    if (url.pathname.startsWith('/ui/') && fs.existsSync(path.join(UI, path.basename(url.pathname)))) {
      res.writeHead(200, { 'Content-Type': 'text/javascript' });
      fs.createReadStream(path.join(UI, path.basename(url.pathname))).pipe(res);
      return;
    }
    res.writeHead(url.pathname === '/' ? 200 : 404, { 'Content-Type': 'text/html' });
    res.end(url.pathname === '/' ? PAGE : '');
  });
  await new Promise((r) => server.listen(0, '127.0.0.1', r));
  origin = `http://127.0.0.1:${server.address().port}`;
});

after(() => server?.close());

test('each wheel detent is one notch whatever the view height', async (t) => {
  const app = await launch(t, desktop, { binary: programs.miniBrowser });
  const { session } = app;
  await session.navigate(`${origin}/`);
  const win = await x11.waitForWindow(desktop.env, { pid: session.programPid() });
  const seen = [];
  for (const height of [600, 900]) {
    await session.setWindowRect({ x: 20, y: 20, width: 800, height });
    await session.execute(() => { window.wheels.length = 0; });
    await x11.until(async () => (await x11.windowInfo(desktop.env, win)).height === height, { what: `height ${height}` });
    const info = await x11.windowInfo(desktop.env, win);
    await x11.xdotool(desktop.env, 'windowactivate', '--sync', win);
    await x11.xdotool(desktop.env, 'mousemove', '--sync', info.x + 300, info.y + Math.round(height / 2));
    await x11.xdotool(desktop.env, 'mousemove', '--sync', info.x + 310, info.y + Math.round(height / 2) + 5);
    // The first detents after the pointer arrives can be lost while a busy web process catches
    // up: scroll until one arrives, then count from zero, one detent at a time.
    await x11.until(async () => {
      await x11.xdotool(desktop.env, 'click', 5);
      await new Promise((r) => setTimeout(r, 200));
      return session.execute(() => window.wheels.length > 0);
    }, { what: 'a first wheel event' });
    await session.execute(() => { window.wheels.length = 0; });
    for (const [i, button] of [5, 5, 4].entries()) {
      await x11.xdotool(desktop.env, 'click', button);
      await session.waitFor((n) => window.wheels.length >= n, { args: [i + 1], what: `wheel event ${i + 1}` });
    }
    const r = await session.execute(async () => {
      const { isWheelNotch } = await import('/ui/viewer-wheel.js');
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
