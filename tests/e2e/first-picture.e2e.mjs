// The launch picture before the page: launched with an image, the window shows at once with the
// picture painted by the shell at the place the viewer will show it, and the page takes over
// without the picture moving; launched without one, the window waits for the page's first frame.
// VISTELO_TEST_HOLD_PAGE keeps the page's reports back until its file exists.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { test } from 'node:test';

import { launch, meanDifference, programs, readPng, sameColor, useDesktop, x11 } from './harness/index.mjs';
import { programSkip, startVistelo } from './harness/vistelo.mjs';

const skip = programSkip();
const desktop = useDesktop({ skip });

const LEFT = [200, 40, 40];
const RIGHT = [40, 80, 200];

// A picture larger than any monitor here, left half one colour and right half another: it goes
// through the downscaled display picture, and the seam shows where it is placed.
function twoColour(file, width, height) {
  const half = `${width / 2}x${height}`;
  execFileSync('convert', ['-size', half, `xc:rgb(${LEFT})`, '-size', half, `xc:rgb(${RIGHT})`, '+append',
    '-quality', '95', file]);
  return file;
}

function held(t) {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'vistelo-e2e-first-picture-'));
  t.after(() => fs.rmSync(dir, { recursive: true, force: true }));
  return { dir, release: path.join(dir, 'release') };
}

// The first columns of a row that show the left colour and the right colour.
function edgesOnRow(png, y, background) {
  let left = -1;
  let right = -1;
  for (let x = 0; x < png.width && right < 0; x++) {
    const p = png.pixel(x, y);
    if (left < 0 && sameColor(p, LEFT, 40) && !sameColor(p, background, 40)) left = x;
    if (left >= 0 && sameColor(p, RIGHT, 40)) right = x;
  }
  return { left, right };
}

// The page's picture and toolbar button, in window pixels.
function pageLayout(session) {
  return session.execute(() => {
    const box = (id) => {
      const r = document.getElementById(id).getBoundingClientRect();
      return { x: Math.round(r.left), y: Math.round(r.top), width: Math.round(r.width), height: Math.round(r.height) };
    };
    const exact = document.getElementById('image-main').getBoundingClientRect();
    return { picture: box('image-main'), info: box('btn-info'), ratio: window.devicePixelRatio, exact: [exact.left, exact.top, exact.width, exact.height] };
  });
}

// A JPEG is painted by the program's entry before the rest of the program has loaded; other files
// by the shell, from the display picture the launch prepares.
const PAINTERS = [['jpg', 'the program\'s entry'], ['webp', 'the shell, from the prepared picture']];

for (const [ext, painter] of PAINTERS) test(`launched with a ${ext} image, the window shows the picture (painted by ${painter}) before the page reports, and the page takes over without a jump`, { skip }, async (t) => {
  const { dir, release } = held(t);
  const file = twoColour(path.join(dir, `two-colour.${ext}`), 3000, 2000);
  const app = await startVistelo(t, desktop, {
    args: [file],
    settings: { first_run_done: true },
    env: { VISTELO_TEST_HOLD_PAGE: release },
  });
  // On screen while the page's first frame is held: only the shell's own picture can show it.
  await x11.until(() => x11.isOnScreen(desktop.env, app.win), { what: 'window on screen while the page is held' });
  // The page beneath has laid out the same picture by now, and its toolbar is there but covered;
  // the filmstrip, which the page lays out in a task after the picture's, takes its room too.
  await app.session.waitFor(() => {
    const img = document.getElementById('image-main');
    return img?.complete && img.naturalWidth > 0 && !img.classList.contains('fading') &&
      Number(getComputedStyle(img).opacity) >= 1 &&
      document.getElementById('viewer-overlay').classList.contains('filmstrip-on');
  }, { what: 'the page shows the picture beneath', timeoutMs: 15000 });
  const layout = await pageLayout(app.session);
  assert.equal(layout.ratio, 1);
  const pic = layout.picture;
  t.diagnostic(`the page lays the picture out at ${layout.exact.join(', ')}`);
  const before = readPng(await x11.windowScreenshot(desktop.env, app.win, `${t.name} held`));
  const mid = pic.y + Math.floor(pic.height / 2);
  assert.ok(sameColor(before.pixel(pic.x + Math.floor(pic.width / 4), mid), LEFT, 12), 'left half painted');
  assert.ok(sameColor(before.pixel(pic.x + Math.floor((pic.width * 3) / 4), mid), RIGHT, 12), 'right half painted');
  // The seam sits where the page puts it.
  const seam = pic.x + Math.floor(pic.width / 2);
  assert.ok(sameColor(before.pixel(seam - 3, mid), LEFT, 12) && sameColor(before.pixel(seam + 3, mid), RIGHT, 12),
    `the halves meet where the page's picture has its seam (page picture ${JSON.stringify(layout)})`);
  const background = before.pixel(layout.info.x + 2, layout.info.y + Math.floor(layout.info.height / 2));
  assert.ok(!sameColor(background, LEFT, 30) && !sameColor(background, RIGHT, 30), 'the toolbar area is background');

  fs.writeFileSync(release, '');
  // Handed over: the toolbar's button is drawn where there was background.
  const centre = [layout.info.x + Math.floor(layout.info.width / 2), layout.info.y + Math.floor(layout.info.height / 2)];
  let after = null;
  await x11.until(async () => {
    after = readPng(await x11.windowScreenshot(desktop.env, app.win, `${t.name} taken over`));
    return !sameColor(after.pixel(...centre), background, 3) ||
      !sameColor(after.pixel(layout.info.x + 1, layout.info.y + 1), background, 3);
  }, { what: 'the page\'s toolbar on screen', timeoutMs: 10000 });
  // The picture's left edge and its seam are at the same screen columns before and after.
  assert.deepEqual(edgesOnRow(after, mid, background), edgesOnRow(before, mid, background), 'the picture did not move');
  const diff = meanDifference(before, after, pic);
  t.diagnostic(`mean difference in the picture at the hand-over: ${diff.toFixed(3)} levels`);
  assert.ok(diff < 2, `the picture changed by ${diff.toFixed(2)} levels at the hand-over`);
  assert.deepEqual((await pageLayout(app.session)).picture, pic, 'the page\'s picture did not move');

  // The toolbar takes a real click at once: the details button toggles its panel.
  const open = await app.session.execute(() => document.getElementById('viewer-overlay').classList.contains('info-open'));
  const at = await x11.windowInfo(desktop.env, app.win);
  await x11.xdotool(desktop.env, 'mousemove', String(at.x + centre[0]), String(at.y + centre[1]), 'click', '1');
  await app.session.waitFor((was) => document.getElementById('viewer-overlay').classList.contains('info-open') !== was,
    { args: [open], what: 'the details panel toggled by the toolbar' });
});

test('launched without an image, the window waits for the page\'s first frame', { skip }, async (t) => {
  const { release } = held(t);
  const app = await launch(t, desktop, {
    binary: programs.vistelo,
    env: { VISTELO_TEST_HOLD_PAGE: release },
    prepare: (profile) => profile.write('config/Vistelo/settings.json', JSON.stringify({ first_run_done: true })),
  });
  // The page has painted frames and its report is held: nothing else may bring the window out.
  await app.session.executeAsync(`const done = arguments[0];
    requestAnimationFrame(() => requestAnimationFrame(() => done(true)));`);
  const pid = app.session.programPid();
  assert.deepEqual(await x11.clientWindows(desktop.env, { pid }), [], 'no window before the page reports');
  fs.writeFileSync(release, '');
  const win = await x11.waitForWindow(desktop.env, { pid });
  await x11.until(() => x11.isOnScreen(desktop.env, win), { what: 'window on screen after the first frame' });
});
