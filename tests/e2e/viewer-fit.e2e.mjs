// A picture larger than the display bound reaches the fitted viewer no larger than the box it is
// fitted into; a grown window brings a larger one without moving the view, the first step in
// brings the original, and paging keeps to the box.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { test } from 'node:test';

import { Keys, useDesktop, writePng, x11 } from './harness/index.mjs';
import { programSkip, startVistelo } from './harness/vistelo.mjs';

const skip = programSkip();
const desktop = useDesktop({ skip });

// The main picture's file name, its decoded size and the box it is fitted into (screen pixels).
const shown = (session) => session.execute(() => {
  const img = document.getElementById('image-main');
  const box = document.getElementById('image-container').getBoundingClientRect();
  const k = window.devicePixelRatio || 1;
  return {
    src: decodeURIComponent(img.getAttribute('src') ?? '').split('?')[0],
    ready: img.complete && img.naturalWidth > 0 && !img.classList.contains('fading'),
    name: document.getElementById('info-filename')?.textContent,
    w: img.naturalWidth,
    h: img.naturalHeight,
    boxW: Math.ceil(box.width * k),
    boxH: Math.ceil(box.height * k),
  };
});

// Made for the box: within it, and filling it on one side.
const madeForBox = (s) => s.w <= s.boxW + 1 && s.h <= s.boxH + 1 && (s.w >= s.boxW - 2 || s.h >= s.boxH - 2);

test('a large picture is made for the viewer\'s box, again for a grown window, and whole on zooming in', { skip }, async (t) => {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'vistelo-e2e-fit-'));
  t.after(() => fs.rmSync(dir, { recursive: true, force: true }));
  const a = writePng(path.join(dir, 'a.png'), 3000, 2000, [200, 60, 60]);
  writePng(path.join(dir, 'b.png'), 2000, 3000, [60, 100, 200]);
  const app = await startVistelo(t, desktop, { args: [a], settings: { first_run_done: true } });
  const { session } = app;
  await x11.until(() => x11.isOnScreen(desktop.env, app.win), { what: 'window on screen' });
  let s = null;
  await x11.until(async () => {
    s = await shown(session);
    return s.ready && s.name === 'a.png' && madeForBox(s);
  }, { what: 'a.png shown at the size of its box', timeoutMs: 15000 });
  assert.ok(!s.src.endsWith('/a.png'), 'a preview, not the file');
  const first = s;

  // A larger window: once it stays still, a picture for the larger box takes the place.
  await x11.xdotool(desktop.env, 'windowsize', '--sync', app.win, '1700', '1000');
  await x11.until(async () => {
    s = await shown(session);
    return s.ready && s.boxW > first.boxW && madeForBox(s) && s.w > first.w;
  }, { what: 'a larger picture for the grown box', timeoutMs: 15000 });
  assert.equal(s.name, 'a.png');

  // Paging keeps to the box: the portrait neighbour fills its height.
  await session.pressKeys([Keys.Right]);
  await x11.until(async () => {
    s = await shown(session);
    return s.ready && s.name === 'b.png';
  }, { what: 'b.png shown', timeoutMs: 15000 });
  assert.ok(madeForBox(s), `b.png made for its box: ${JSON.stringify(s)}`);
  assert.ok(s.h >= s.boxH - 2 && s.w < s.h, 'the portrait fills the height');

  // The first step in replaces the picture made for the box by the file itself.
  await session.pressKeys(['='], [Keys.Control]);
  await x11.until(async () => {
    s = await shown(session);
    return s.ready && s.src.endsWith('/b.png') && s.w === 2000 && s.h === 3000;
  }, { what: 'the original after zooming in', timeoutMs: 15000 });
});
