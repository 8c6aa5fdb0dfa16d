// The viewer's main road in the real program: open from the command line, page, zoom, details,
// a second launch, a dropped file, and the first-run card across a restart.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { test } from 'node:test';
import { setTimeout as sleep } from 'node:timers/promises';

import { dropFiles, Keys, programs, readPng, sameColor, useDesktop, x11 } from './harness/index.mjs';
import { programSkip, startVistelo } from './harness/vistelo.mjs';

const skip = programSkip();
const desktop = useDesktop({ skip });

const COLORS = { a: [220, 40, 40], b: [40, 180, 60], c: [40, 80, 220] };

// An EXIF block with Make and Model, spliced in after the JPEG's start marker.
function exifSegment(make, model) {
  const strings = [make, model].map((s) => Buffer.from(`${s}\0`, 'latin1'));
  const ifdSize = 2 + 2 * 12 + 4;
  const tiff = Buffer.alloc(8 + ifdSize + strings[0].length + strings[1].length);
  tiff.write('II', 0, 'latin1');
  tiff.writeUInt16LE(42, 2);
  tiff.writeUInt32LE(8, 4);
  tiff.writeUInt16LE(2, 8);
  let data = 8 + ifdSize;
  [271, 272].forEach((tag, i) => {
    const at = 10 + i * 12;
    tiff.writeUInt16LE(tag, at);
    tiff.writeUInt16LE(2, at + 2);
    tiff.writeUInt32LE(strings[i].length, at + 4);
    tiff.writeUInt32LE(data, at + 8);
    strings[i].copy(tiff, data);
    data += strings[i].length;
  });
  const body = Buffer.concat([Buffer.from('Exif\0\0', 'latin1'), tiff]);
  const head = Buffer.from([0xff, 0xe1, 0, 0]);
  head.writeUInt16BE(body.length + 2, 2);
  return Buffer.concat([head, body]);
}

// A folder of solid-colour JPEGs with a camera name in their EXIF.
function makeFolder(root, colours = COLORS) {
  const dir = path.join(root, 'photos');
  fs.mkdirSync(dir, { recursive: true });
  for (const [name, [r, g, b]] of Object.entries(colours)) {
    const file = path.join(dir, `${name}.jpg`);
    execFileSync('convert', ['-size', '1600x1200', `xc:rgb(${r},${g},${b})`, '-quality', '92', file]);
    const jpeg = fs.readFileSync(file);
    fs.writeFileSync(file, Buffer.concat([jpeg.subarray(0, 2), exifSegment('Testmaker', `Cam ${name}`), jpeg.subarray(2)]));
  }
  return dir;
}

function fixtureFolder(t, colours) {
  const root = fs.mkdtempSync(path.join(os.tmpdir(), 'vistelo-e2e-viewer-'));
  t.after(() => fs.rmSync(root, { recursive: true, force: true }));
  return makeFolder(root, colours);
}

const DONE = { first_run_done: true };

const imageState = () => {
  const img = document.getElementById('image-main');
  const text = (id) => document.getElementById(id)?.textContent ?? null;
  return {
    name: text('info-filename'),
    index: text('info-index'),
    scale: text('bar-scale'),
    natural: img.classList.contains('natural'),
    ready: !img.hidden && img.complete && img.naturalWidth > 0 && !img.classList.contains('fading'),
  };
};

async function shown(session, name) {
  return session.waitFor((n) => {
    const img = document.getElementById('image-main');
    const label = document.getElementById('info-filename').textContent;
    return !img.hidden && img.complete && img.naturalWidth > 0 && !img.classList.contains('fading') && label === n;
  }, { args: [name], what: `${name} shown`, timeoutMs: 15000 });
}

// Whether the middle of the picture shows `rgb` on the screen. The page may report the picture
// loaded a frame or two before it reaches the screen, so a few shots are taken before giving up;
// answers the last colour seen when it never matches.
async function showsColour(session, shot, rgb) {
  let seen;
  for (let i = 0; i < 20; i++) {
    const at = await session.execute(() => {
      // The middle of the part of the picture inside its stage (at 1:1 it is larger).
      const img = document.getElementById('image-main');
      const r = img.getBoundingClientRect();
      const s = img.parentElement.getBoundingClientRect();
      const left = Math.max(r.left, s.left);
      const right = Math.min(r.right, s.right);
      const top = Math.max(r.top, s.top);
      const bottom = Math.min(r.bottom, s.bottom);
      return { x: (left + right) / 2, y: (top + bottom) / 2, dpr: window.devicePixelRatio };
    });
    const png = readPng(await session.screenshot(shot));
    seen = png.pixel(Math.round(at.x * at.dpr), Math.round(at.y * at.dpr));
    if (sameColor(seen, rgb, 24)) return true;
    await sleep(150);
  }
  return seen;
}

// The pointer on a page point of the window (the page is the whole frameless window).
async function pointAt(app, x, y) {
  const box = await x11.windowInfo(desktop.env, app.win);
  await x11.xdotool(desktop.env, 'mousemove', '--sync', box.x + Math.round(x), box.y + Math.round(y));
}

// The picture's box once its zoom animation has settled.
const settledPicture = () => {
  const img = document.getElementById('image-main');
  if (getComputedStyle(img).transform !== 'matrix(1, 0, 0, 1, 0, 0)') return null;
  const r = img.getBoundingClientRect();
  return { left: r.left, right: r.right, top: r.top, bottom: r.bottom };
};

const rectOf = (id) => {
  const e = document.getElementById(id);
  if (!e || e.hidden || getComputedStyle(e).display === 'none') return null;
  const r = e.getBoundingClientRect();
  return { left: r.left, right: r.right, top: r.top, bottom: r.bottom };
};

// Whether each paging arrow is on screen and on top (no panel over it) under a hovering pointer.
const arrowsReachable = () => Object.fromEntries(['btn-prev', 'btn-next'].map((id) => {
  const e = document.getElementById(id);
  const r = e.getBoundingClientRect();
  const top = r.width > 0 ? document.elementFromPoint(r.left + r.width / 2, r.top + r.height / 2) : null;
  const shown = !e.hidden && r.width > 0 && Number(getComputedStyle(e).opacity) > 0.5;
  return [id, shown && Boolean(top?.closest(`#${id}`))];
}));

const onboardingShown = () => Boolean(document.querySelector('.onboarding-overlay'));

test('open from the command line, page with Right, 1:1 and back, details, a second launch, a drop', { skip }, async (t) => {
  const dir = fixtureFolder(t);
  const app = await startVistelo(t, desktop, { settings: DONE, args: [path.join(dir, 'a.jpg')] });
  const { session } = app;
  await shown(session, 'a.jpg');
  assert.equal(await session.execute(onboardingShown), false, 'a profile that has seen the card');
  assert.equal(await showsColour(session, 'viewer-open-a', COLORS.a), true);
  assert.equal((await session.execute(imageState)).index, '1 / 3');
  // The shell tells the page the largest monitor's long edge, the bound of its display requests.
  const screen = await x11.screenSize(desktop.env);
  assert.equal(await session.execute(() => window.__VISTELO__.displayBound), Math.max(screen.width, screen.height));

  await session.pressKeys([Keys.Right]);
  await shown(session, 'b.jpg');
  assert.equal(await showsColour(session, 'viewer-right-b', COLORS.b), true);
  assert.equal((await session.execute(imageState)).index, '2 / 3');

  // The mouse's back and forward side buttons page too.
  const over = await session.execute(rectOf, 'image-main');
  await pointAt(app, (over.left + over.right) / 2, (over.top + over.bottom) / 2);
  await x11.xdotool(desktop.env, 'click', 8);
  await shown(session, 'a.jpg');
  await x11.xdotool(desktop.env, 'click', 9);
  await shown(session, 'b.jpg');

  await session.pressKeys(['1'], [Keys.Control]);
  await session.waitFor(() => {
    const img = document.getElementById('image-main');
    return img.classList.contains('natural') && document.getElementById('bar-scale').textContent === '100%';
  }, { what: '1:1' });
  const width = await session.execute(() => document.getElementById('image-main').clientWidth * devicePixelRatio);
  assert.ok(Math.abs(width - 1600) < 2, `one image pixel per screen pixel (${width})`);
  await session.pressKeys(['0'], [Keys.Control]);
  await session.waitFor(() => !document.getElementById('image-main').classList.contains('natural')
    && document.getElementById('bar-scale').textContent === '—', { what: 'fit again' });

  const details = await session.waitFor(() => {
    const v = (id) => document.getElementById(id)?.textContent;
    return v('dp-dims') === '1600 × 1200' && v('dp-camera') ? {
      size: v('dp-size'), camera: v('dp-camera'), format: v('dp-format'), bar: v('bar-dims'),
      cameraShown: !document.getElementById('dp-row-camera').hidden,
    } : null;
  }, { what: 'details panel filled' });
  assert.deepEqual({ ...details, size: /KB$/.test(details.size) }, {
    size: true, camera: 'Testmaker Cam b', format: 'JPG', bar: '1600 × 1200', cameraShown: true,
  });

  // The open panel: the picture is fitted beside it, not under it, and so is the next arrow.
  const panel = await session.execute(rectOf, 'info-panel');
  assert.ok(panel, 'the details panel is open by default');
  const pic = await session.waitFor(settledPicture, { what: 'the fit settled' });
  assert.ok(pic.right <= panel.left - 8, `the picture (right ${pic.right}) ends before the panel (left ${panel.left})`);
  const dpr = await session.execute(() => devicePixelRatio);
  const shot = readPng(await session.screenshot('viewer-details'));
  const at = (x, y) => shot.pixel(Math.round(x * dpr), Math.round(y * dpr));
  const midY = (pic.top + pic.bottom) / 2;
  assert.ok(sameColor(at(pic.right - 4, midY), COLORS.b, 24), 'the picture reaches its right edge');
  // The panel's left margin beside the picture looks as it does below the picture's height.
  const beside = at(panel.left + 5, midY);
  const below = at(panel.left + 5, panel.bottom - 12);
  assert.ok(sameColor(beside, below, 6), `no picture under the panel: ${beside} against ${below}`);
  await session.waitFor(() => Number(getComputedStyle(document.getElementById('btn-next')).opacity) > 0.99,
    { what: 'arrows shown under the pointer' });
  assert.deepEqual(await session.execute(arrowsReachable), { 'btn-prev': true, 'btn-next': true });
  const next = await session.execute(rectOf, 'btn-next');
  assert.ok(next.right <= panel.left, `the next arrow (right ${next.right}) stands left of the panel (${panel.left})`);

  // The histogram of a one-colour picture: one spike per channel in its colour, on one scale
  // (each reaches past half the height), nothing where no value is counted.
  const hist = await session.waitFor((rgb) => {
    const c = document.getElementById('dp-histogram');
    const ctx = c.getContext('2d');
    const y = Math.round(c.height / 2);
    const px = (x, yy) => Array.from(ctx.getImageData(x, yy, 1, 1).data);
    const spike = (v) => {
      const x = Math.round((v / 255) * c.width);
      return [x, x - 1, x + 1].map((xx) => px(xx, y)).find((p) => p[3] > 0) ?? null;
    };
    const spikes = rgb.map(spike);
    return spikes.every(Boolean) ? { spikes, gap: px(Math.round(c.width * 0.45), 2)[3] } : null;
  }, { args: [COLORS.b], what: 'histogram drawn' });
  hist.spikes.forEach(([r, g, b], channel) => {
    const own = [r, g, b][channel];
    assert.ok([r, g, b].every((v, i) => i === channel || own > v), `channel ${channel} drawn in its colour: ${[r, g, b]}`);
  });
  assert.equal(hist.gap, 0);

  // A second launch with another file hands it to the running window.
  execFileSync(programs.vistelo, [path.join(dir, 'c.jpg')], { env: app.env, cwd: dir, timeout: 15000 });
  await shown(session, 'c.jpg');
  assert.equal(await showsColour(session, 'viewer-second-launch', COLORS.c), true);

  // A file dropped on the window opens it.
  const box = await x11.windowInfo(desktop.env, app.win);
  const outcome = await dropFiles(t, desktop, [path.join(dir, 'a.jpg')], {
    x: box.x + Math.round(box.width / 2), y: box.y + Math.round(box.height / 2),
  });
  assert.equal(outcome, 'dropped');
  await shown(session, 'a.jpg');
});

test('a fresh profile shows the first-run card; Escape closes it for good', { skip }, async (t) => {
  const dir = fixtureFolder(t);
  const first = await startVistelo(t, desktop, { args: [path.join(dir, 'b.jpg')] });
  await first.session.waitFor(onboardingShown, { what: 'the first-run card' });
  await first.session.screenshot('viewer-first-run-card');
  await first.session.pressKeys([Keys.Escape]);
  await first.session.waitFor(() => !document.querySelector('.onboarding-overlay'), { what: 'card closed' });
  // Escape went to the card alone: the viewer is still open.
  await shown(first.session, 'b.jpg');
  const settingsFile = path.join(first.profile.config, 'Vistelo', 'settings.json');
  await x11.until(() => fs.existsSync(settingsFile) && JSON.parse(fs.readFileSync(settingsFile, 'utf8')).first_run_done === true,
    { what: 'first_run_done stored' });
  const stored = JSON.parse(fs.readFileSync(settingsFile, 'utf8'));
  await first.session.close();

  const again = await startVistelo(t, desktop, { settings: stored, args: [path.join(dir, 'b.jpg')] });
  await shown(again.session, 'b.jpg');
  // The card is appended after one settings read, well before the image has been converted.
  await new Promise((r) => setTimeout(r, 500));
  assert.equal(await again.session.execute(onboardingShown), false);
});

test('one image: no paging arrows; a folder from a second launch leaves the viewer for its grid', { skip }, async (t) => {
  const dir = fixtureFolder(t, { solo: [200, 120, 40] });
  const app = await startVistelo(t, desktop, { settings: DONE, args: [path.join(dir, 'solo.jpg')] });
  const { session } = app;
  await shown(session, 'solo.jpg');
  const pic = await session.waitFor(settledPicture, { what: 'the fit settled' });
  await pointAt(app, (pic.left + pic.right) / 2, (pic.top + pic.bottom) / 2);
  await session.waitFor(() => Boolean(document.querySelector('#image-area:hover')), { what: 'pointer over the image' });
  assert.deepEqual(await session.execute(arrowsReachable), { 'btn-prev': false, 'btn-next': false });
  await session.screenshot('viewer-one-image');

  execFileSync(programs.vistelo, [dir], { env: app.env, cwd: dir, timeout: 15000 });
  await session.waitFor(() => !document.getElementById('browser-container').hidden
    && document.getElementById('viewer-overlay').hidden
    && document.querySelectorAll('#br-grid-container .thumb-card').length === 1, { what: 'the grid of the folder', timeoutMs: 15000 });
});

test('a folder of 10,000 pictures opens and pages, and the program stays up', { skip }, async (t) => {
  const dir = fixtureFolder(t);
  for (let i = 0; i < 9997; i++) fs.linkSync(path.join(dir, 'c.jpg'), path.join(dir, `z${String(i).padStart(4, '0')}.jpg`));
  const app = await startVistelo(t, desktop, { settings: DONE, args: [path.join(dir, 'a.jpg')] });
  const { session } = app;
  await shown(session, 'a.jpg');
  assert.equal((await session.execute(imageState)).index, '1 / 10000');
  await session.pressKeys([Keys.Right]);
  await shown(session, 'b.jpg');
  assert.equal(await showsColour(session, 'viewer-large-folder-b', COLORS.b), true);
  await session.pressKeys([Keys.Left]);
  await shown(session, 'a.jpg');
  assert.equal((await session.execute(imageState)).index, '1 / 10000');
});
