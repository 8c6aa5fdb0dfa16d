// The viewer's companions in the real program: the pinned always-on-top window and its way back,
// the compare view with one zoom for both panes and its deletion to the trash, the filmstrip,
// dragging the picture out to another program, and paging on into the next folder.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { test } from 'node:test';
import { pathToFileURL } from 'node:url';

import { programs, startTool, useDesktop, writePng, x11 } from './harness/index.mjs';
import { programSkip, startVistelo } from './harness/vistelo.mjs';

const skip = programSkip();
const desktop = useDesktop({ skip });

// Folders a/ (three pictures) and b/ (one) under a fresh folder, on the file system of the
// test's home, so that the trash is the home's own.
function pictures(t) {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'vistelo-e2e-companions-'));
  t.after(() => fs.rmSync(dir, { recursive: true, force: true }));
  const made = {};
  for (const [name, w, h, rgb] of [
    ['a/1.png', 400, 300, [200, 40, 40]], ['a/2.png', 400, 300, [40, 200, 40]],
    ['a/3.png', 400, 300, [40, 40, 200]], ['b/4.png', 300, 400, [200, 200, 40]],
  ]) {
    const file = path.join(dir, name);
    fs.mkdirSync(path.dirname(file), { recursive: true });
    made[name] = writePng(file, w, h, rgb);
  }
  return made;
}

const shownSrc = () => decodeURIComponent(document.getElementById('image-main')?.getAttribute('src') ?? '');

async function shown(session, file) {
  await session.waitFor((name) => {
    const img = document.getElementById('image-main');
    const src = decodeURIComponent(img?.getAttribute('src') ?? '');
    return src.includes(`/${name}`) && img.complete && img.naturalWidth > 0;
  }, { what: `${path.basename(file)} shown`, timeoutMs: 15000, args: [path.basename(file)] });
}

async function openOn(t, name, { storage = null } = {}) {
  const files = pictures(t);
  const app = await startVistelo(t, desktop, { args: [files[name]], settings: { first_run_done: true } });
  await x11.until(() => x11.isOnScreen(desktop.env, app.win), { what: 'window on screen' });
  await shown(app.session, files[name]);
  if (storage) {
    await app.session.execute((items) => {
      for (const [k, v] of Object.entries(items)) localStorage.setItem(k, v);
    }, storage);
  }
  return { ...app, files };
}

const click = (session, id) => session.execute((i) => document.getElementById(i).click(), id);
const until = (fn, what) => x11.until(fn, { what, timeoutMs: 30000 });

test('pinning keeps the window above, small in the top right corner, and unpinning restores it', { skip }, async (t) => {
  const { session, win } = await openOn(t, 'a/1.png');
  await session.execute(() => Promise.all([
    window.__VISTELO__.window.setPosition({ x: 100, y: 80 }, 'physical'),
    window.__VISTELO__.window.setSize({ width: 1000, height: 700 }, 'physical'),
  ]));
  await x11.until(async () => (await x11.windowInfo(desktop.env, win)).width === 1000, { what: 'placed window' });
  const before = await x11.windowInfo(desktop.env, win);
  const screen = await x11.screenSize(desktop.env);

  await click(session, 'btn-pin');
  await x11.until(async () => (await x11.netWmState(desktop.env, win)).includes('ABOVE'), { what: 'kept above' });
  const bar = await session.execute(() => Math.round(document.getElementById('app-titlebar').getBoundingClientRect().height));
  // A 400 × 300 picture is enlarged to 300 px wide; the title bar sits above it. The window is
  // sized first and moved after, each when the window manager gets to it: wait for both.
  const pinned = await until(async () => {
    const info = await x11.windowInfo(desktop.env, win);
    return info.width === 300 && info.height === 225 + bar
      && Math.abs(info.x - (screen.width - 300 - 12)) <= 12 && info.y <= 40 && info;
  }, 'pinned size in the top right corner');
  assert.equal(await session.execute(() => document.getElementById('viewer-overlay').classList.contains('pinned')), true);
  // A double click on the title bar of the pinned window does not maximise it.
  await x11.xdotool(desktop.env, 'mousemove', '--sync', pinned.x + 100, pinned.y + Math.round(bar / 2));
  await x11.xdotool(desktop.env, 'click', '--repeat', '2', '--delay', '80', '1');
  await new Promise((r) => setTimeout(r, 500)); // time for a maximise that must not come
  assert.ok(!(await x11.netWmState(desktop.env, win)).includes('MAXIMIZED_VERT'));

  await click(session, 'pin-unpin');
  // The earlier size, then the earlier place, and no longer above.
  await until(async () => {
    const info = await x11.windowInfo(desktop.env, win);
    return info.width === before.width && info.height === before.height
      && Math.abs(info.x - before.x) <= 2 && Math.abs(info.y - before.y) <= 2
      && !(await x11.netWmState(desktop.env, win)).includes('ABOVE');
  }, `restored to ${JSON.stringify(before)}`);
  assert.equal(await session.execute(() => document.getElementById('viewer-overlay').classList.contains('pinned')), false);
});

test('pinning a maximised window and unpinning gives back the unmaximised window', { skip }, async (t) => {
  const { session, win } = await openOn(t, 'a/1.png');
  await session.execute(() => Promise.all([
    window.__VISTELO__.window.setPosition({ x: 120, y: 90 }, 'physical'),
    window.__VISTELO__.window.setSize({ width: 900, height: 650 }, 'physical'),
  ]));
  await x11.until(async () => (await x11.windowInfo(desktop.env, win)).width === 900, { what: 'placed window' });
  await session.execute(() => window.__VISTELO__.window.maximize());
  await x11.until(async () => (await x11.netWmState(desktop.env, win)).includes('MAXIMIZED_VERT'), { what: 'maximised' });
  await click(session, 'btn-pin');
  await until(async () => (await x11.windowInfo(desktop.env, win)).width === 300
    && !(await x11.netWmState(desktop.env, win)).includes('MAXIMIZED_VERT'), 'pinned, unmaximised');
  // Unpinning has finished when the page has fitted the picture to the restored window.
  await click(session, 'pin-unpin');
  await session.waitFor(() => !document.getElementById('viewer-overlay').classList.contains('pinned'), { what: 'unpinned page' });
  const screen = await x11.screenSize(desktop.env);
  // The earlier normal size, never one that covers the screen, and neither maximised nor above.
  const back = await until(async () => {
    const info = await x11.windowInfo(desktop.env, win);
    const state = await x11.netWmState(desktop.env, win);
    return info.width !== 300 && !state.includes('MAXIMIZED_VERT') && !state.includes('ABOVE')
      && Math.abs(info.width - 900) <= 2 && Math.abs(info.height - 650) <= 2 && info;
  }, 'the unmaximised window back');
  assert.ok(back.width < screen.width - 4 && back.height < screen.height - 4, JSON.stringify({ back, screen }));
});

test('dragging the pinned picture out drops the file itself into another program, as a copy', { skip }, async (t) => {
  const { session, win, files } = await openOn(t, 'a/1.png');
  const screen = await x11.screenSize(desktop.env);
  await click(session, 'btn-pin');
  // Sized and then moved to the top right corner: the drag starts on the picture's final place.
  const pinned = await until(async () => {
    const info = await x11.windowInfo(desktop.env, win);
    return info.width === 300 && Math.abs(info.x - (screen.width - 300 - 12)) <= 12 && info.y <= 40 && info;
  }, 'pinned in the top right corner');
  await session.waitFor(() => document.getElementById('viewer-overlay').classList.contains('pinned'), { what: 'pinned page' });
  const target = startTool(t, programs.dropTarget, [], { env: desktop.env });
  const [, x, y] = await target.line(/^ready (\d+) (\d+)$/);
  const from = { x: pinned.x + 150, y: pinned.y + Math.round(pinned.height / 2) + 10 };
  await x11.dragPointer(desktop.env, from, { x: Number(x), y: Number(y) }, { steps: 20 });
  const [, action, uris] = await target.line(/^dropped (\w+) ?(.*)$/);
  // The file itself, offered as a copy only: the original stays where it was.
  assert.equal(action, 'copy');
  assert.deepEqual(uris.split(' '), [pathToFileURL(files['a/1.png']).href]);
  assert.ok(fs.existsSync(files['a/1.png']));
  target.child.kill('SIGTERM');
});

test('the compare view shows two pictures with one zoom; deleting the focused one trashes only it', { skip }, async (t) => {
  const { session, files, profile } = await openOn(t, 'a/1.png');
  await click(session, 'btn-cull');
  // Image 1 on the left, the focus on the right; → fills the right with image 2.
  await session.execute(() => document.dispatchEvent(new KeyboardEvent('keydown', { key: 'ArrowRight', bubbles: true })));
  await session.waitFor(() => ['a', 'b'].every((k) => {
    const img = document.getElementById(`cull-img-${k}`);
    return img.complete && img.naturalWidth > 0;
  }), { what: 'both panes shown', timeoutMs: 15000 });
  const tags = await session.execute(() => ['a', 'b'].map((k) => document.getElementById(`cull-tag-${k}`).textContent));
  assert.deepEqual(tags, ['1.png', '2.png']);
  // The focused side is the current image: the details follow it.
  await session.waitFor(() => document.getElementById('info-filename').textContent === '2.png', { what: 'details of the focused side' });
  const boxes = await session.execute(() => ['a', 'b'].map((k) => {
    const r = document.getElementById(`cull-pane-${k}`).getBoundingClientRect();
    return { x: r.x, y: r.y, w: r.width };
  }));
  assert.ok(boxes[1].x > boxes[0].x + boxes[0].w - 1, `side by side: ${JSON.stringify(boxes)}`);

  await session.screenshot('compare view');
  await click(session, 'btn-zoom-in');
  const transforms = await session.execute(() => ['a', 'b'].map((k) => document.getElementById(`cull-img-${k}`).style.transform));
  assert.equal(transforms[0], transforms[1]);
  assert.match(transforms[0], /scale\(1\.3/);

  await click(session, 'cull-del-b');
  await session.waitFor(() => document.getElementById('confirm-dialog').classList.contains('show'), { what: 'question' });
  const question = await session.execute(() => document.querySelector('#confirm-dialog .confirm-message').textContent);
  assert.equal(question, '确定将 "2.png" 移到回收站吗？');
  await session.execute(() => document.querySelector('#confirm-dialog .confirm-ok').click());
  const trashed = path.join(profile.data, 'Trash', 'files', '2.png');
  await x11.until(() => fs.existsSync(trashed), { what: 'file in the trash' });
  assert.equal(fs.existsSync(files['a/2.png']), false);
  for (const f of ['a/1.png', 'a/3.png', 'b/4.png']) assert.ok(fs.existsSync(files[f]), f);
  assert.deepEqual(fs.readdirSync(path.dirname(trashed)), ['2.png']);
  // The trash can give it back: its record names where it came from.
  const info = fs.readFileSync(path.join(profile.data, 'Trash', 'info', '2.png.trashinfo'), 'utf8');
  assert.ok(info.split('\n').includes(`Path=${encodeURI(files['a/2.png'])}`), info);
  await session.waitFor(() => document.getElementById('cull-pane-b').classList.contains('empty')
    && document.getElementById('cull-pane-b').classList.contains('focused'), { what: 'the emptied pane keeps the focus' });
});

// A compare pane that holds a RAW+JPG pair: the question names both files and both go.
test('deleting a RAW+JPG pair from the compare view names and trashes both of its files', { skip }, async (t) => {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'vistelo-e2e-pair-'));
  t.after(() => fs.rmSync(dir, { recursive: true, force: true }));
  const one = writePng(path.join(dir, '1.png'), 400, 300, [200, 40, 40]);
  const jpg = path.join(dir, '2.jpg');
  execFileSync('ffmpeg', ['-v', 'error', '-y', '-f', 'lavfi', '-i', 'color=c=green:s=400x300', '-frames:v', '1', jpg]);
  const raw = path.join(dir, '2.dng');
  fs.writeFileSync(raw, 'the camera file; only its JPEG is shown');
  const { session, profile } = await startVistelo(t, desktop, { args: [one], settings: { first_run_done: true } });
  await shown(session, one);
  await session.waitFor(() => document.getElementById('info-index').textContent === '1 / 2', { what: 'the pair is one entry' });
  await click(session, 'btn-cull');
  await session.execute(() => document.dispatchEvent(new KeyboardEvent('keydown', { key: 'ArrowRight', bubbles: true })));
  await session.waitFor(() => document.getElementById('cull-tag-b').textContent === '2.jpg', { what: 'the pair on the right' });
  await click(session, 'cull-del-b');
  await session.waitFor(() => document.getElementById('confirm-dialog').classList.contains('show'), { what: 'question' });
  const question = await session.execute(() => document.querySelector('#confirm-dialog .confirm-message').textContent);
  assert.equal(question, '确定将 "2.jpg" 移到回收站吗？\n（RAW+JPG 两个文件会一起删除）\n2.dng、2.jpg');
  await session.execute(() => document.querySelector('#confirm-dialog .confirm-ok').click());
  const trash = path.join(profile.data, 'Trash', 'files');
  await x11.until(() => fs.existsSync(trash) && fs.readdirSync(trash).length === 2, { what: 'both files in the trash' });
  assert.deepEqual(fs.readdirSync(trash).sort(), ['2.dng', '2.jpg']);
  assert.deepEqual(fs.readdirSync(dir), ['1.png']);
  await session.waitFor(() => document.getElementById('cull-pane-b').classList.contains('empty'), { what: 'the pane emptied' });
});

// The trash folder cannot be made (a file stands where it would go): nothing is deleted for good,
// the user is told, the log says why, and the pane keeps its picture.
test('a trash that cannot take the file leaves it in place, says so and logs it', { skip }, async (t) => {
  const files = pictures(t);
  const app = await startVistelo(t, desktop, {
    args: [files['a/1.png']], settings: { first_run_done: true, logging_enabled: true }, installed: true,
  });
  fs.writeFileSync(path.join(app.profile.data, 'Trash'), 'not a folder');
  const { session } = app;
  await shown(session, files['a/1.png']);
  await click(session, 'btn-cull');
  await session.execute(() => document.dispatchEvent(new KeyboardEvent('keydown', { key: 'ArrowRight', bubbles: true })));
  await session.waitFor(() => document.getElementById('cull-tag-b').textContent === '2.png', { what: 'image 2 on the right' });
  await click(session, 'cull-del-b');
  await session.waitFor(() => document.getElementById('confirm-dialog').classList.contains('show'), { what: 'question' });
  await session.execute(() => document.querySelector('#confirm-dialog .confirm-ok').click());
  await session.waitFor(() => [...document.querySelectorAll('#toast-container .toast')]
    .some((n) => n.textContent === '已删除 0 个，1 个失败（可能被占用）'), { what: 'the failure told' });
  assert.ok(fs.existsSync(files['a/2.png']), 'the file stays');
  assert.equal(await session.execute(() => document.getElementById('cull-tag-b').textContent), '2.png');
  assert.equal(await session.execute(() => document.getElementById('info-filename').textContent), '2.png');
  await x11.until(() => fs.existsSync(app.logFile) && fs.readFileSync(app.logFile, 'utf8').includes('[trash]'),
    { what: 'the failure in the log' });
  const line = fs.readFileSync(app.logFile, 'utf8').split('\n').find((l) => l.includes('[trash]'));
  assert.ok(line.includes(`${files['a/2.png']}: 删除失败: `), line);
});

test('the filmstrip shows a thumbnail per picture and follows the current one', { skip }, async (t) => {
  const { session, files } = await openOn(t, 'a/1.png');
  await session.waitFor(() => document.querySelectorAll('#filmstrip .filmstrip-item img').length === 3,
    { what: 'three thumbnails', timeoutMs: 15000 });
  assert.equal(await session.execute(() => document.querySelector('#filmstrip .active').title), '1.png');
  await click(session, 'btn-next');
  await shown(session, files['a/2.png']);
  await session.waitFor(() => document.querySelector('#filmstrip .active')?.title === '2.png', { what: 'active follows' });
  const sizes = await session.execute(() => [...document.querySelectorAll('#filmstrip img')].map((i) => i.naturalWidth));
  assert.ok(sizes.every((w) => w > 0), JSON.stringify(sizes));
});

test('paging past the last picture opens the next folder when the switch is on', { skip }, async (t) => {
  const { session, files } = await openOn(t, 'a/3.png', { storage: { folder_penetration: '1' } });
  await click(session, 'btn-next');
  await shown(session, files['b/4.png']);
  assert.equal(await session.execute(() => document.getElementById('info-index').textContent), '1 / 1');
  await session.waitFor(() => [...document.querySelectorAll('#toast-container .toast')]
    .some((n) => n.textContent === '当前文件夹结束，进入 b'), { what: 'the move told' });
  // ← stays in the new folder.
  await click(session, 'btn-prev');
  await new Promise((r) => setTimeout(r, 400)); // time for a wrong move back to show
  assert.match(await session.execute(shownSrc), /4\.png/);
});
