// The editor's photo tools and way out in the real window: a photo is marked up, cropped and
// turned grey, saved through the save panel and the desktop's save dialog as JPEG and as WebP,
// written over after the question, copied to the clipboard; the straighten panel and the
// watermark panel change the canvas. Files are read back from disk, the clipboard through xclip.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import crypto from 'node:crypto';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { test } from 'node:test';

import { readPng, useDesktop, x11 } from './harness/index.mjs';
import { programSkip, startViewing } from './harness/vistelo.mjs';
import { Keys } from './harness/webdriver.mjs';

const skip = programSkip();
const desktop = useDesktop({ skip });

function tempDir(t) {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'vistelo-e2e-editor-'));
  t.after(() => fs.rmSync(dir, { recursive: true, force: true }));
  return dir;
}

const identify = (file, format) => execFileSync('identify', ['-format', format, file], { encoding: 'utf8' });
const digest = (file) => crypto.createHash('sha256').update(fs.readFileSync(file)).digest('hex');

// The RGB pixels of a rectangle of a picture file, through ImageMagick.
function pixels(file, x, y, w, h) {
  const raw = execFileSync('convert', [file, '-crop', `${w}x${h}+${x}+${y}`, '+repage', '-depth', '8', 'rgb:-']);
  const out = [];
  for (let i = 0; i < raw.length; i += 3) out.push([raw[i], raw[i + 1], raw[i + 2]]);
  return out;
}
const grey = ([r, g, b]) => Math.max(r, g, b) - Math.min(r, g, b) <= 8;
const reddish = ([r, g, b]) => r > g + 60 && r > b + 60;

// A 640 × 480 JPEG, red on the left and blue on the right, with a camera maker and orientation 1.
function writePhoto(file) {
  execFileSync('convert', ['-size', '320x480', 'xc:#c83c3c', '-size', '320x480', 'xc:#3c64c8', '+append', '-quality', '95', file]);
  execFileSync('exiv2', ['-M', 'set Exif.Image.Make Ascii E2ECam', '-M', 'set Exif.Image.Orientation Short 1', file]);
  return file;
}

const toastSeen = (session, text) => session.waitFor((want) => [...document.querySelectorAll('#toast-container *')]
  .some((n) => n.textContent.includes(want)), { args: [text], what: `toast "${text}"`, timeoutMs: 20000 });
const clearToasts = (session) => session.execute(() => [...document.querySelectorAll('#toast-container *')].forEach((n) => n.remove()));

// The canvas in screen pixels and its scale, so drags can be given in canvas pixels.
async function canvasBox(app) {
  const r = await app.session.execute(() => {
    const c = document.querySelector('#image-container canvas.edit-canvas');
    const b = c.getBoundingClientRect();
    return { x: b.left, y: b.top, k: b.width / c.width };
  });
  const win = await x11.windowInfo(desktop.env, app.win);
  return { at: (p) => ({ x: Math.round(win.x + r.x + p.x * r.k), y: Math.round(win.y + r.y + p.y * r.k) }) };
}

async function drag(app, from, to) {
  const box = await canvasBox(app);
  await x11.dragPointer(desktop.env, box.at(from), box.at(to), { steps: 10, stepMs: 15 });
}

const click = async (session, selector) => (await session.find(selector)).click();
const canvasSize = (session) => session.execute(() => {
  const c = document.querySelector('#image-container canvas.edit-canvas');
  return c ? `${c.width}x${c.height}` : null;
});

// A new window of the program (the save dialog), shown and focused.
async function dialogWindow(app) {
  const pid = app.session.programPid();
  const id = await x11.until(async () => (await x11.clientWindows(desktop.env, { pid })).find((w) => w !== app.win),
    { what: 'the save dialog' });
  await x11.until(() => x11.isOnScreen(desktop.env, id), { what: 'the save dialog shown' });
  await x11.until(async () => {
    await x11.xdotool(desktop.env, 'windowactivate', '--sync', id).catch(() => {});
    return Number((await x11.xdotool(desktop.env, 'getactivewindow')).trim()) === id;
  }, { what: 'the save dialog focused' });
  return id;
}

// Ctrl+S, the panel with `format`, 保存, then Return in the save dialog: answers the toast's path.
async function saveCopy(t, app, format, shot) {
  const { session } = app;
  await session.pressKeys(['s'], [Keys.Control]);
  await session.waitFor(() => Boolean(document.querySelector('.save-panel')), { what: 'the save panel' });
  await click(session, `.save-panel [data-seg="format"] [data-value="${format}"]`);
  await session.waitFor(() => / MB$/.test(document.querySelector('.save-estimate')?.textContent ?? ''), { what: 'the size estimate' });
  if (shot) await session.screenshot(`${t.name} (save panel)`);
  await click(session, '.save-panel .save-ok');
  await dialogWindow(app);
  if (shot) await x11.rootScreenshot(desktop.env, `${t.name} (save dialog)`);
  await x11.xdotool(desktop.env, 'key', 'Return');
  const text = await session.waitFor(() => [...document.querySelectorAll('#toast-container *')]
    .map((n) => n.textContent).find((s) => s.startsWith('保存成功: ') || s.startsWith('保存失败: ')), { what: 'the save toast', timeoutMs: 30000 });
  assert.match(text, /^保存成功: /);
  await clearToasts(session);
  return text.slice('保存成功: '.length);
}

// A 640-wide photo in a fresh folder, open in the viewer and entered into the editor with E.
async function editPhoto(t) {
  const dir = tempDir(t);
  const source = writePhoto(path.join(dir, 'photo.jpg'));
  const before = digest(source);
  const app = await startViewing(t, desktop, source);
  const { session } = app;
  await session.pressKeys(['e']);
  await session.waitFor(() => document.querySelector('#image-container canvas.edit-canvas')?.width === 640, { what: 'the edit canvas' });
  return { dir, source, before, app, session };
}

test('marked up, cropped and grey: saved as JPEG with its EXIF and as a real WebP, then copied', { skip }, async (t) => {
  const { dir, source, before, app, session } = await editPhoto(t);
  // This web engine has no context filter: the grey below comes from the page's own pixel code.
  assert.equal(await session.execute(() => 'filter' in document.createElement('canvas').getContext('2d')), false);

  await click(session, '#edit-toolbar [data-tool="rect"]');
  await drag(app, { x: 100, y: 100 }, { x: 220, y: 200 });
  await click(session, '#edit-toolbar [data-tool="arrow"]');
  await drag(app, { x: 300, y: 300 }, { x: 400, y: 250 });
  assert.equal(await session.execute(() => document.querySelectorAll('#edit-toolbar [data-tool]').length > 0), true);
  await session.waitFor(() => !document.getElementById('edit-undo').disabled, { what: 'an annotation drawn' });

  await click(session, '#edit-toolbar [data-tool="crop"]');
  await drag(app, { x: 40, y: 40 }, { x: 440, y: 340 });
  await session.screenshot(`${t.name} (crop)`);
  await click(session, '#crop-controls .crop-confirm');
  await session.waitFor(() => document.querySelector('#image-container canvas.edit-canvas')?.width === 400, { what: 'the crop' });
  assert.equal(await canvasSize(session), '400x300');

  await click(session, '#btn-filter');
  await click(session, '#edit-filter-bar [data-filter="mono"]');
  await session.screenshot(`${t.name} (filter bar)`);

  const jpg = await saveCopy(t, app, 'jpg', true);
  assert.equal(jpg, path.join(dir, 'photo_edited.jpg'));
  assert.equal(identify(jpg, '%m %w %h %[EXIF:Orientation] %[EXIF:Make]'), 'JPEG 400 300 1 E2ECam');
  // The photo is grey where nothing was drawn; the box keeps its red over the grey photo.
  assert.ok(pixels(jpg, 300, 20, 60, 20).every(grey), 'the photo turned grey');
  assert.ok(pixels(jpg, 20, 150, 20, 20).every(grey), 'the red half turned grey');
  assert.ok(pixels(jpg, 50, 50, 20, 100).some(reddish), 'the box keeps its colour');
  assert.equal(digest(source), before, 'the source is untouched');

  const webp = await saveCopy(t, app, 'webp', false);
  assert.equal(webp, path.join(dir, 'photo_edited.webp'));
  const bytes = fs.readFileSync(webp);
  assert.equal(`${bytes.subarray(0, 4)}${bytes.subarray(8, 12)}`, 'RIFFWEBP');
  assert.equal(identify(webp, '%m %w %h'), 'WEBP 400 300');
  assert.ok(pixels(webp, 300, 20, 60, 20).every(grey));

  await session.pressKeys(['c'], [Keys.Control]);
  await toastSeen(session, '已复制到剪贴板，可直接粘贴');
  const png = await x11.until(() => {
    try {
      const out = execFileSync('xclip', ['-selection', 'clipboard', '-t', 'image/png', '-o'], { env: desktop.env, timeout: 5000 });
      return out.subarray(1, 4).toString() === 'PNG' ? out : null;
    } catch {
      return null;
    }
  }, { what: 'a PNG on the clipboard' });
  const pic = readPng(png);
  assert.deepEqual([pic.width, pic.height], [400, 300]);
  assert.ok(grey(pic.pixel(330, 30)) && grey(pic.pixel(30, 160)), 'the copy is the grey picture');
  // The copy completes the edit: edit mode is left.
  await session.waitFor(() => !document.querySelector('#image-container canvas.edit-canvas'), { what: 'edit mode left' });
  assert.equal(digest(source), before);
  assert.deepEqual(fs.readdirSync(dir).sort(), ['photo.jpg', 'photo_edited.jpg', 'photo_edited.webp']);
});

test('overwriting asks with the size change, writes the source in its own format, and leaving shows it anew', { skip }, async (t) => {
  const { dir, source, app, session } = await editPhoto(t);
  await click(session, '#edit-toolbar [data-tool="crop"]');
  await drag(app, { x: 2, y: 2 }, { x: 322, y: 242 });
  await session.pressKeys([Keys.Enter]);
  await session.waitFor(() => document.querySelector('#image-container canvas.edit-canvas')?.width < 640, { what: 'the crop' });
  const [w, h] = (await canvasSize(session)).split('x').map(Number);
  assert.ok(Math.abs(w - 320) <= 2 && Math.abs(h - 240) <= 2, `${w} x ${h}`);
  // After Enter the crop controls go and the rectangle tool takes over.
  assert.deepEqual(await session.execute(() => [document.getElementById('crop-controls').hidden,
    document.querySelector('#edit-toolbar [data-tool="rect"]').classList.contains('active')]), [true, true]);

  await session.pressKeys(['s'], [Keys.Control]);
  await session.waitFor(() => Boolean(document.querySelector('.save-panel')), { what: 'the save panel' });
  // PNG chosen, then overwrite: the source's JPEG is what gets written, at quality 1.
  await click(session, '.save-panel [data-seg="format"] [data-value="png"]');
  assert.equal(await session.execute(() => document.querySelector('.save-quality').disabled), true);
  await click(session, '.save-panel [data-seg="mode"] [data-value="overwrite"]');
  assert.equal(await session.execute(() => document.querySelector('.save-note').textContent),
    `覆盖后原图将从 640 × 480 变为 ${w} × ${h}（像素变化不可恢复）。`);
  await click(session, '.save-panel .save-ok');
  const question = await session.waitFor(() => {
    const box = document.querySelector('#confirm-dialog.show');
    return box && [box.querySelector('.confirm-title').textContent, box.querySelector('.confirm-message').textContent];
  }, { what: 'the overwrite question' });
  assert.deepEqual(question, ['覆盖确认', `确定覆盖原文件吗？\n${source}\n尺寸：640 × 480 → ${w} × ${h}`]);
  assert.equal(identify(source, '%w %h'), '640 480', 'nothing written before the answer');
  await click(session, '#confirm-dialog .confirm-ok');
  await toastSeen(session, `保存成功: ${source}`);
  assert.equal(identify(source, '%m %w %h %[EXIF:Orientation] %[EXIF:Make]'), `JPEG ${w} ${h} 1 E2ECam`);
  assert.deepEqual(fs.readdirSync(dir), ['photo.jpg']);

  // Saved, so leaving asks nothing; the viewer then shows the rewritten file.
  await click(session, '#edit-cancel');
  await session.waitFor((size) => {
    const img = document.getElementById('image-main');
    return !document.querySelector('canvas.edit-canvas') && img.complete && img.naturalWidth === size[0] && img.naturalHeight === size[1];
  }, { args: [[w, h]], what: 'the rewritten file shown', timeoutMs: 15000 });
});

test('the watermark panel previews on the canvas, applies an undoable watermark and remembers it', { skip }, async (t) => {
  const dir = tempDir(t);
  const source = writePhoto(path.join(dir, 'photo.jpg'));
  const app = await startViewing(t, desktop, source);
  const { session } = app;
  // The canvas pixels near the bottom-right corner, where a placed watermark lands.
  const corner = () => session.execute(() => {
    const c = document.querySelector('#image-container canvas.edit-canvas');
    return [...c.getContext('2d').getImageData(c.width - 220, c.height - 90, 200, 70).data].filter((v, i) => i % 4 === 0 && v > 230).length;
  });
  await click(session, '#btn-watermark-top');
  await session.waitFor(() => !document.getElementById('watermark-panel')?.hidden && Boolean(document.querySelector('canvas.edit-canvas')),
    { what: 'the watermark panel in edit mode' });
  await session.execute(() => {
    const panel = document.getElementById('watermark-panel');
    panel.querySelector('.wm-text').value = '样张';
    panel.querySelector('.wm-size').value = '60';
    panel.querySelector('.wm-opacity').value = '100';
    panel.querySelector('.wm-rotation').value = '0';
    panel.querySelector('.wm-text').dispatchEvent(new Event('input', { bubbles: true }));
  });
  await click(session, '#watermark-panel [data-pos="bottom-right"]');
  await session.waitFor(() => {
    const c = document.querySelector('#image-container canvas.edit-canvas');
    return [...c.getContext('2d').getImageData(c.width - 220, c.height - 90, 200, 70).data].some((v, i) => i % 4 === 0 && v > 230);
  }, { what: 'the preview drawn' });
  await session.screenshot(`${t.name} (panel)`);
  assert.equal(await session.execute(() => document.getElementById('edit-undo').disabled), true, 'a preview is no edit');
  await click(session, '#watermark-panel .wm-apply');
  await toastSeen(session, '已应用水印 · Ctrl+S 保存 / Esc 退出编辑');
  assert.equal(await session.execute(() => document.getElementById('watermark-panel').hidden), true);
  const stamped = await corner();
  assert.ok(stamped > 0);
  const stored = await session.execute(() => JSON.parse(localStorage.getItem('edit_watermark_cfg_v2')));
  assert.deepEqual([stored.text, stored.fontSize, stored.opacity, stored.position], ['样张', 60, 1, 'bottom-right']);
  await session.pressKeys(['z'], [Keys.Control]);
  await session.waitFor(() => document.getElementById('edit-undo').disabled, { what: 'the watermark undone' });
  assert.equal(await corner(), 0, 'undo removes the watermark');
});

test('straightening: arrow keys nudge the preview, applying keeps the size and leaves no blank corner', { skip }, async (t) => {
  const { app, session } = await editPhoto(t);
  await click(session, '#edit-toolbar [data-tool="rect"]');
  await drag(app, { x: 100, y: 100 }, { x: 220, y: 200 });
  await session.waitFor(() => !document.getElementById('edit-undo').disabled, { what: 'an annotation drawn' });
  await click(session, '#btn-straighten');
  await session.waitFor(() => !document.getElementById('edit-straighten-panel').hidden, { what: 'the straighten panel' });
  await session.pressKeys([Keys.Right, Keys.Right], [Keys.Shift]);
  await session.pressKeys([Keys.Left]);
  assert.equal(await session.execute(() => document.querySelector('.straighten-box').value), '1.9');
  await (await session.find('.straighten-box')).sendKeys(`${Keys.Backspace.repeat(4)}20${Keys.Enter}`);
  assert.equal(await session.execute(() => document.querySelector('.straighten-box').value), '15.0');
  await click(session, '.straighten-grid');
  await session.screenshot(`${t.name} (panel)`);
  await click(session, '.straighten-apply');
  await session.waitFor(() => document.getElementById('edit-straighten-panel').hidden, { what: 'the panel closed' });
  const after = await session.execute(() => {
    const c = document.querySelector('#image-container canvas.edit-canvas');
    const g = c.getContext('2d');
    const corners = [[0, 0], [c.width - 1, 0], [0, c.height - 1], [c.width - 1, c.height - 1]].map(([x, y]) => g.getImageData(x, y, 1, 1).data[3]);
    return { size: `${c.width}x${c.height}`, corners, undo: document.getElementById('edit-undo').disabled };
  });
  assert.deepEqual(after, { size: '640x480', corners: [255, 255, 255, 255], undo: true });
});
