// The viewer on a scaled display (GDK_SCALE) and on a plain one, read off the X server: 1:1 puts
// one picture pixel on one screen pixel, and the colour pick reads the screen pixel under the
// click, with the page's CSS pixels turned into screen pixels.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { test } from 'node:test';

import { Keys, readPng, useDesktop, x11 } from './harness/index.mjs';
import { programSkip, startVistelo } from './harness/vistelo.mjs';

const skip = programSkip();
// Room for a scaled window.
const desktop = useDesktop({ skip, width: 2560, height: 1600 });

function tempDir(t) {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'vistelo-e2e-scale-'));
  t.after(() => fs.rmSync(dir, { recursive: true, force: true }));
  return dir;
}

async function openImage(t, file, scale) {
  const app = await startVistelo(t, desktop, {
    args: [file], settings: { first_run_done: true }, env: { GDK_SCALE: String(scale), GDK_DPI_SCALE: '1' },
  });
  await x11.until(() => x11.isOnScreen(desktop.env, app.win), { what: 'window on screen' });
  await app.session.waitFor((name) => {
    const img = document.getElementById('image-main');
    return !img.hidden && img.complete && img.naturalWidth > 0 && !img.classList.contains('fading')
      && document.getElementById('info-filename')?.textContent === name;
  }, { args: [path.basename(file)], what: 'image shown', timeoutMs: 15000 });
  assert.equal(await app.session.execute(() => window.devicePixelRatio), scale);
  return app;
}

// A 100 × 60 patch in the middle of the part of the picture that the window shows, read off a
// screenshot: how many pixels are grey (neither black nor white) and how many equal their right or
// lower neighbour. A one-pixel checkerboard shown pixel for pixel has neither.
async function checkerPatch(session, name) {
  const box = await session.execute(() => {
    const r = document.getElementById('image-main').getBoundingClientRect();
    const c = document.getElementById('image-container').getBoundingClientRect();
    const k = window.devicePixelRatio;
    const left = Math.max(r.left, c.left);
    const top = Math.max(r.top, c.top);
    const right = Math.min(r.right, c.right);
    const bottom = Math.min(r.bottom, c.bottom);
    return { x: Math.round(((left + right) / 2) * k), y: Math.round(((top + bottom) / 2) * k), width: Math.round(r.width * k) };
  });
  const png = readPng(await session.screenshot(name));
  let grey = 0;
  let same = 0;
  const dark = (x, y) => png.pixel(x, y)[0] < 128;
  for (let y = box.y - 30; y < box.y + 30; y++) {
    for (let x = box.x - 50; x < box.x + 50; x++) {
      const v = png.pixel(x, y)[0];
      if (v > 24 && v < 231) grey += 1;
      if (dark(x, y) === dark(x + 1, y) || dark(x, y) === dark(x, y + 1)) same += 1;
    }
  }
  return { grey, same, width: box.width };
}

// Ctrl+1, then the checkerboard `width` pixels wide shown pixel for pixel under "100%".
async function pressOneToOne(session, name, width) {
  await session.pressKeys(['1'], [Keys.Control]);
  await session.waitFor(() => document.getElementById('image-main').classList.contains('natural')
    && document.getElementById('bar-scale').textContent === '100%', { what: '1:1' });
  // The page may report the layout a frame or two before the screen shows it.
  let natural = null;
  await x11.until(async () => {
    natural = await checkerPatch(session, name);
    // Also wait out the zoom's transition: its width moves on to the full width.
    return natural.grey === 0 && natural.same === 0 && natural.width === width;
  }, { what: 'the checkerboard pixel for pixel', timeoutMs: 15000, intervalMs: 200 }).catch(() => {});
  assert.deepEqual(natural, { grey: 0, same: 0, width }, JSON.stringify(natural));
}

for (const scale of [1, 2]) {
  test(`1:1 shows a one-pixel checkerboard pixel for pixel at scale ${scale}`, { skip }, async (t) => {
    const dir = tempDir(t);
    const file = path.join(dir, 'checker.png');
    // Larger than the window, so that fitting it shrinks it.
    execFileSync('convert', ['-size', '3200x2400', 'pattern:gray50', `PNG24:${file}`]);
    const { session } = await openImage(t, file, scale);
    const fitted = await checkerPatch(session, `${t.name} (fit)`);
    assert.ok(fitted.grey + fitted.same > 1000 && fitted.width < 3000, `fitted, the checkerboard is not shown pixel for pixel: ${JSON.stringify(fitted)}`);

    await pressOneToOne(session, t.name, 3200);
  });
}

// A photo larger than the screen is first shown from a preview of the screen's size; the zoom
// figure still counts the original's pixels, and 1:1 is the original's.
test('the zoom figure and 1:1 refer to the original, not to the preview shown at fit', { skip }, async (t) => {
  const dir = tempDir(t);
  const file = path.join(dir, 'big.png');
  execFileSync('convert', ['-size', '4000x3000', 'pattern:gray50', `PNG24:${file}`]);
  const { session } = await openImage(t, file, 1);
  const natural = await session.execute(() => document.getElementById('image-main').naturalWidth);
  assert.ok(natural < 4000, `a preview is shown at fit: ${natural}`);
  // The window may still be settling into its size; the figure follows it.
  await session.waitFor(() => {
    const shown = document.getElementById('image-main').clientWidth * devicePixelRatio;
    return document.getElementById('bar-scale').title === `适应窗口（实际约 ${Math.round((shown / 4000) * 100)}%）· 点击切换 1:1`;
  }, { what: 'the fitted zoom counted on the original' });

  await pressOneToOne(session, t.name, 4000);
  assert.equal(await session.execute(() => document.getElementById('image-main').naturalWidth), 4000, 'the full-size image');
  assert.equal(await session.execute(() => document.getElementById('bar-scale').textContent), '100%');
});

// A picture whose left half is one colour and right half another: a pick at the right quarter
// reads the right half, which a point taken in the wrong units would miss.
test('the colour pick reads the pixel under the click at scale 2', { skip }, async (t) => {
  const dir = tempDir(t);
  const file = path.join(dir, 'halves.png');
  execFileSync('convert', ['-size', '200x150', 'xc:rgb(30,140,220)', '-size', '200x150', 'xc:rgb(250,200,20)', '+append', `PNG24:${file}`]);
  const { session } = await openImage(t, file, 2);
  await (await session.find('#btn-screen-pick')).click();
  await session.waitFor(() => document.getElementById('viewer-overlay').classList.contains('pick-color-mode'), { what: 'pick mode' });
  const img = await session.find('#image-main');
  const rect = await img.rect();
  await session.performActions([{
    type: 'pointer', id: 'mouse', parameters: { pointerType: 'mouse' },
    actions: [
      { type: 'pointerMove', origin: img.toJSON(), x: Math.round(rect.width / 4), y: 0 },
      { type: 'pointerDown', button: 0 }, { type: 'pointerUp', button: 0 },
    ],
  }]);
  await session.waitFor(() => document.getElementById('pick-panel').classList.contains('open'), { what: 'pick panel' });
  await session.screenshot(t.name);
  const values = await session.execute(() => [...document.querySelectorAll('#pick-panel .pick-value')].map((e) => e.textContent));
  assert.deepEqual(values, ['#FAC814', 'rgb(250,200,20)', 'hsl(47,96%,53%)', 'hsb(47,92%,98%)']);
});
