// An arrow key's step before the engine: the window paints the neighbour decoded ahead the moment
// the key goes down, at the place the viewer lays it out, and takes it away once the page shows
// the step itself; with a dialog open the key paints nothing.
// VISTELO_TEST_HOLD_PAGING keeps the page's "shown" reports back until its file exists.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { test } from 'node:test';
import { setTimeout as sleep } from 'node:timers/promises';

import { meanDifference, readPng, sameColor, useDesktop, x11 } from './harness/index.mjs';
import { programSkip, startVistelo } from './harness/vistelo.mjs';

const skip = programSkip();
const desktop = useDesktop({ skip });

const RED = [200, 40, 40];
const BLUE = [40, 80, 200];
const GREEN = [40, 160, 60];
const YELLOW = [220, 200, 40];

// Larger than the monitor, so that each goes through a display picture fitted to the viewer's box.
function twoColour(file, left, right) {
  const half = '1500x1000';
  execFileSync('convert', ['-size', half, `xc:rgb(${left})`, '-size', half, `xc:rgb(${right})`, '+append',
    '-quality', '95', file]);
  return file;
}

// The colours a quarter in from each side of the picture, on its middle row.
function halves(png, r) {
  const y = r.y + Math.floor(r.height / 2);
  return [png.pixel(r.x + Math.floor(r.width / 4), y), png.pixel(r.x + Math.floor((r.width * 3) / 4), y)];
}
const shows = (png, r, [left, right]) => {
  const [l, q] = halves(png, r);
  return sameColor(l, left, 14) && sameColor(q, right, 14);
};

const pictureBox = (session) => session.execute(() => {
  const r = document.getElementById('image-main').getBoundingClientRect();
  return { x: Math.round(r.left), y: Math.round(r.top), width: Math.round(r.width), height: Math.round(r.height) };
});
// The file the viewer names, once its picture is fully shown; null before.
const shownName = (session) => session.execute(() => {
  const img = document.getElementById('image-main');
  const settled = img?.complete && img.naturalWidth > 0 && !img.classList.contains('fading') &&
    Number(getComputedStyle(img).opacity) >= 1;
  return settled ? document.getElementById('info-filename')?.textContent ?? null : null;
});

test('an arrow key\'s step is on screen at once, painted by the window where the page puts it, and the window\'s picture goes when the page shows the step; a dialog keeps the key from painting', { skip }, async (t) => {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'vistelo-e2e-paging-'));
  t.after(() => fs.rmSync(dir, { recursive: true, force: true }));
  const release = path.join(dir, 'release');
  const a = twoColour(path.join(dir, 'a.jpg'), RED, BLUE);
  twoColour(path.join(dir, 'b.jpg'), GREEN, YELLOW);
  twoColour(path.join(dir, 'c.jpg'), BLUE, RED);
  const app = await startVistelo(t, desktop, {
    args: [a], settings: { first_run_done: true }, env: { VISTELO_TEST_HOLD_PAGING: release },
  });
  const { session } = app;
  await x11.until(() => x11.isOnScreen(desktop.env, app.win), { what: 'window on screen' });
  await x11.until(async () => (await shownName(session)) === 'a.jpg', { what: 'a shown' });
  await x11.focusWindow(desktop.env, app.win);
  // The window's paints are counted, and the page is kept from stepping on the real key, so
  // that only the window can show b.
  await session.execute(() => {
    window.__painted = [];
    window.__VISTELO__.listen('viewer-paging-painted', (e) => window.__painted.push(e.payload?.serial));
    window.__holdRight = true;
    window.addEventListener('keydown', (e) => {
      if (window.__holdRight && e.key === 'ArrowRight') e.stopImmediatePropagation();
    }, true);
  });
  const painted = () => session.execute(() => window.__painted.length);
  const shot = async (name) => readPng(await x11.windowScreenshot(desktop.env, app.win, `paging ${name}`));
  const box = await pictureBox(session);

  // With the pointer over the picture its previous and next buttons show.
  const at = await x11.windowInfo(desktop.env, app.win);
  await x11.xdotool(desktop.env, 'mousemove', String(at.x + box.x + Math.floor(box.width / 2)),
    String(at.y + box.y + Math.floor(box.height / 2)));
  await session.waitFor(() => Number(getComputedStyle(document.querySelector('.nav-prev')).opacity) >= 1,
    { what: 'the previous button shown' });
  const arrow = await session.execute(() => {
    const r = document.querySelector('.nav-prev').getBoundingClientRect();
    return { x: Math.round(r.left + r.width / 2), y: Math.round(r.top + r.height / 2) };
  });
  const withButtons = await shot('a with its buttons');

  // The neighbour is armed once it is decoded ahead and the user has been still; until then a
  // press paints nothing (and the page, held, does not step), so the press is repeated.
  await x11.until(async () => {
    await x11.xdotool(desktop.env, 'key', 'Right');
    await sleep(150);
    return (await painted()) > 0;
  }, { intervalMs: 600, timeoutMs: 20000, what: 'the window paints the step' });
  const byWindow = await shot('painted by the window');
  assert.equal(await shownName(session), 'a.jpg', 'the page has not stepped');
  assert.ok(shows(byWindow, box, [GREEN, YELLOW]), `the window shows b where the page shows a (${JSON.stringify(halves(byWindow, box))})`);
  // Above the picture the page shows through, with the toolbar's shadow that falls there.
  const top = await session.execute(() => Math.round(document.getElementById('image-container').getBoundingClientRect().top));
  const band = { x: box.x + 60, y: top, width: box.width - 120, height: Math.min(24, box.y - top) };
  const bandDiff = meanDifference(byWindow, withButtons, band);
  assert.ok(bandDiff < 0.5, `the window's picture painted over the page above it (${bandDiff.toFixed(2)} levels)`);
  const button = byWindow.pixel(arrow.x, arrow.y);
  assert.ok(sameColor(button, withButtons.pixel(arrow.x, arrow.y), 6),
    `the previous button stays uncovered by the window's picture (${button})`);

  // The page never took the step: once its report goes, the window shows the page's a again.
  fs.writeFileSync(release, '');
  await x11.until(async () => shows(await shot('back to the page'), box, [RED, BLUE]),
    { what: 'the page\'s own picture back on screen' });

  // The page steps by itself, unseen by the window (a key inside the page), and its b matches
  // the window's.
  await session.execute(() => {
    window.__holdRight = false;
    document.dispatchEvent(new KeyboardEvent('keydown', { key: 'ArrowRight', code: 'ArrowRight', bubbles: true }));
  });
  await x11.until(async () => (await shownName(session)) === 'b.jpg', { what: 'the page shows b' });
  let byPage = null;
  await x11.until(async () => shows((byPage = await shot('painted by the page')), box, [GREEN, YELLOW]),
    { what: 'the page\'s b on screen' });
  assert.deepEqual(await pictureBox(session), box, 'b is laid out where a was');
  // The page's previous and next buttons lie over the picture's sides (the window leaves them
  // uncovered, showing the page's frame of the moment), and the panels' shadows over its
  // outermost pixels, which the window's picture covers while it shows.
  const inner = { x: box.x + 60, y: box.y + 2, width: box.width - 120, height: box.height - 4 };
  const diff = meanDifference(byWindow, byPage, inner);
  t.diagnostic(`mean difference between the window's b and the page's: ${diff.toFixed(3)} levels`);
  assert.ok(diff < 2, `the window's picture differs from the page's by ${diff.toFixed(2)} levels`);

  // With the rename dialog open the key belongs to the dialog: nothing is painted and the page
  // stays on b.
  const before = await painted();
  await x11.xdotool(desktop.env, 'key', 'F2');
  await session.waitFor(() => document.getElementById('rename-dialog')?.classList.contains('show'),
    { what: 'the rename dialog open' });
  await sleep(800);
  await x11.xdotool(desktop.env, 'key', 'Right');
  await sleep(500);
  assert.equal(await painted(), before, 'no step painted under the dialog');
  assert.ok(!shows(await shot('under the dialog'), box, [BLUE, RED]), 'no c above the dialog');
  assert.equal(await shownName(session), 'b.jpg', 'the page stays on b');
});
