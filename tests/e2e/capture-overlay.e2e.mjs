// The capture overlay on a real desktop: the region key opens a window over the whole monitor
// showing the frozen picture under a veil; a drag and Enter save exactly the dragged part of the
// picture; a second press while the overlay is open replaces it; Esc closes it and leaves no
// frozen frame behind; the region-to-text key turns a dragged region into text on the clipboard.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { test } from 'node:test';

import { onPath, readPng, sameColor, skipOrFail, useDesktop, writePng, x11 } from './harness/index.mjs';
import { programSkip, startViewing } from './harness/vistelo.mjs';

const skip = programSkip();
const desktop = useDesktop({ skip });
const OVERLAY = { name: '^选取区域$' };

function frozenFrames(profile) {
  const dir = path.join(profile.runtime, 'vistelo');
  return fs.existsSync(dir) ? fs.readdirSync(dir).filter((n) => n.endsWith('.png')).map((n) => path.join(dir, n)) : [];
}

// The program viewing a bright picture, with captures on and saved as PNG into `shots`.
async function start(t) {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'vistelo-e2e-capture-'));
  t.after(() => fs.rmSync(dir, { recursive: true, force: true }));
  const picture = writePng(path.join(dir, 'bright.png'), 1600, 1200, [240, 200, 60]);
  const shots = path.join(dir, 'shots');
  const app = await startViewing(t, desktop, picture, {
    settings: { capture_enabled: true, capture_dir: shots, capture_format: 'png' },
  });
  const screen = await x11.screenSize(desktop.env);
  const pid = app.session.programPid();
  const win = await x11.windowInfo(desktop.env, app.win);
  // A point well inside the picture, away from the pointer's crosshair at the screen's inside.
  const inside = { x: Math.round(win.x + win.width / 2) - 100, y: Math.round(win.y + win.height / 2) + 40 };
  return { app, screen, pid, shots, inside };
}

async function openOverlay(env, pid, screen, except = [], key = 'ctrl+alt+2') {
  await x11.xdotool(env, 'key', key);
  const [id] = await x11.until(async () => {
    const list = (await x11.windowsCovering(env, pid, screen, OVERLAY)).filter((w) => !except.includes(w));
    return list.length ? list : null;
  }, { what: 'capture overlay over the screen' });
  return id;
}

// A left-button drag in steps, so the page sees the pointer move while the button is held.
async function drag(env, from, to) {
  await x11.xdotool(env, 'mousemove', '--sync', from.x, from.y);
  await x11.xdotool(env, 'mousedown', 1);
  for (const f of [0.25, 0.5, 0.75, 1]) {
    await x11.xdotool(env, 'mousemove', '--sync', Math.round(from.x + (to.x - from.x) * f),
      Math.round(from.y + (to.y - from.y) * f));
  }
  await x11.xdotool(env, 'mouseup', 1);
}

test('a dragged region is saved at the dragged size from the frozen picture', { skip }, async (t) => {
  const { pid, screen, shots, inside } = await start(t);
  const before = readPng(await x11.rootScreenshot(desktop.env, 'capture-before'));

  await openOverlay(desktop.env, pid, screen);
  // The frozen picture lies under a veil of black at 42 % (polled: the X server may show the
  // window a moment before its content).
  const under = before.pixel(inside.x, inside.y);
  const veiled = under.slice(0, 3).map((c) => Math.round(c * 0.58));
  await x11.until(async () => {
    const seen = readPng(await x11.rootScreenshot(desktop.env, 'capture-overlay-open')).pixel(inside.x, inside.y);
    return sameColor(seen, veiled, 10);
  }, { what: 'the veiled picture', timeoutMs: 5000 });

  const from = { x: inside.x - 150, y: inside.y - 90 };
  const to = { x: inside.x + 120, y: inside.y + 110 };
  await drag(desktop.env, from, to);
  // Inside the box the picture shows as it was, once the page has painted the drag; outside it
  // stays darkened.
  const dragged = await x11.until(async () => {
    const shot = readPng(await x11.rootScreenshot(desktop.env, 'capture-overlay-dragged'));
    return sameColor(shot.pixel(inside.x, inside.y), under, 10) ? shot : null;
  }, { what: 'the selection showing the picture' });
  assert.ok(sameColor(dragged.pixel(from.x - 20, from.y - 20), before.pixel(from.x - 20, from.y - 20).map((c) => c * 0.55), 12),
    'around the selection the picture is darkened');

  await x11.xdotool(desktop.env, 'key', 'Return');
  const file = await x11.until(() => (fs.existsSync(shots) ? fs.readdirSync(shots).find((n) => n.endsWith('.png')) : null),
    { what: 'capture file' });
  const saved = readPng(path.join(shots, file));
  assert.deepEqual([saved.width, saved.height], [to.x - from.x, to.y - from.y]);
  for (const [x, y] of [[0, 0], [saved.width - 1, saved.height - 1], [saved.width >> 1, saved.height >> 1]]) {
    assert.ok(sameColor(saved.pixel(x, y), before.pixel(from.x + x, from.y + y), 4), `saved pixel ${x},${y}`);
  }
  await x11.until(async () => (await x11.windowsCovering(desktop.env, pid, screen, OVERLAY)).length === 0, { what: 'overlay closed' });
});

test('a second press while the overlay is open replaces it; Esc leaves nothing behind', { skip }, async (t) => {
  const { app, pid, screen, shots } = await start(t);
  const first = await openOverlay(desktop.env, pid, screen);
  const [frame] = frozenFrames(app.profile);
  assert.ok(frame, 'the frozen frame lies in the private runtime folder');

  const second = await openOverlay(desktop.env, pid, screen, [first]);
  await x11.until(async () => {
    const list = await x11.windowsCovering(desktop.env, pid, screen, OVERLAY);
    return list.length === 1 && list[0] === second;
  }, { what: 'only the new overlay open' });
  await x11.rootScreenshot(desktop.env, 'capture-overlay-replaced');
  assert.equal(frozenFrames(app.profile).length, 1, 'one frozen frame at a time');

  await x11.xdotool(desktop.env, 'key', 'Escape');
  await x11.until(async () => (await x11.windowsCovering(desktop.env, pid, screen, OVERLAY)).length === 0, { what: 'overlay closed' });
  await x11.until(() => frozenFrames(app.profile).length === 0, { what: 'frozen frame deleted' });
  // The second capture hid the main window (the overlay was in front); closing brings it back.
  await x11.until(() => x11.isOnScreen(desktop.env, app.win), { what: 'main window back' });
  assert.ok(!fs.existsSync(shots) || fs.readdirSync(shots).length === 0, 'nothing saved');
});

const textSkip = skip || skipOrFail(['xclip', 'convert'].filter((c) => !onPath(c)).map((c) => `${c} is not installed`).join(', '));
const TEXT = 'QUICK BROWN FOX';

// What the clipboard holds as plain text, or '' while it holds nothing.
function clipboardText(env) {
  try {
    return execFileSync('xclip', ['-o', '-selection', 'clipboard'], { env, encoding: 'utf8', stdio: ['ignore', 'pipe', 'ignore'] });
  } catch {
    return '';
  }
}

test('the region-to-text key puts the text of the dragged region on the clipboard', { skip: textSkip }, async (t) => {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'vistelo-e2e-capture-text-'));
  t.after(() => fs.rmSync(dir, { recursive: true, force: true }));
  const picture = path.join(dir, 'words.png');
  execFileSync('convert', ['-size', '900x220', 'xc:white', '-fill', 'black', '-font', 'DejaVu-Sans', '-pointsize', '72',
    '-gravity', 'center', '-annotate', '+0+0', TEXT, '-depth', '8', '-type', 'TrueColor', `PNG24:${picture}`]);
  const app = await startViewing(t, desktop, picture, { settings: { capture_enabled: true } });
  const screen = await x11.screenSize(desktop.env);
  const pid = app.session.programPid();
  const win = await x11.windowInfo(desktop.env, app.win);
  const shown = await app.session.execute(() => {
    const b = document.getElementById('image-main').getBoundingClientRect();
    return { left: b.left, top: b.top, right: b.right, bottom: b.bottom };
  });
  const from = { x: Math.round(win.x + shown.left + 8), y: Math.round(win.y + shown.top + 8) };
  const to = { x: Math.round(win.x + shown.right - 8), y: Math.round(win.y + shown.bottom - 8) };
  // A white point of the picture, left of the words, away from the drag's corners and from the
  // pointer's crosshair.
  const probe = { x: from.x + 20, y: Math.round((from.y + to.y) / 2) };
  assert.equal(clipboardText(desktop.env).includes('QUICK'), false, 'the clipboard starts without the words');

  await x11.xdotool(desktop.env, 'mousemove', '--sync', to.x - 20, to.y - 20);
  await openOverlay(desktop.env, pid, screen, [], 'ctrl+grave');
  // The page takes the drag once it shows the frozen picture (white under the veil).
  await x11.until(async () => {
    const seen = readPng(await x11.rootScreenshot(desktop.env, 'capture-text-open')).pixel(probe.x, probe.y);
    return sameColor(seen, [148, 148, 148], 10);
  }, { what: 'the veiled picture', timeoutMs: 5000 });
  await drag(desktop.env, from, to);
  await x11.until(async () => {
    const seen = readPng(await x11.rootScreenshot(desktop.env, 'capture-text-dragged')).pixel(probe.x, probe.y);
    return sameColor(seen, [255, 255, 255], 10);
  }, { what: 'the selection showing the picture' });
  await x11.xdotool(desktop.env, 'key', 'Return');

  const loose = (s) => s.trim().replace(/\s+/g, ' ');
  const text = await x11.until(() => {
    const got = loose(clipboardText(desktop.env));
    return got.includes('QUICK') ? got : null;
  }, { what: 'the recognised text on the clipboard', timeoutMs: 60000 });
  assert.equal(text, TEXT);
  await x11.until(async () => (await x11.windowsCovering(desktop.env, pid, screen, OVERLAY)).length === 0, { what: 'overlay closed' });
  assert.equal(frozenFrames(app.profile).length, 0, 'no frozen frame left');
});
