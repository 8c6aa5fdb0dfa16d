// The folder browser's file actions in the real program: Delete on a selection of the grid sends
// the files to the private home's trash and focuses the next card without reloading the others,
// the context menu copies a RAW+JPG pair to a folder chosen in the folder dialog and pastes a
// clipboard picture into the folder, the duplicate review deletes only the checked file, the
// culling marks come back after a restart, F2 renames the selection and organising moves every
// file into a new folder that the tree shows.
import assert from 'node:assert/strict';
import { execFileSync, spawn } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { test } from 'node:test';

import { Keys, useDesktop, x11 } from './harness/index.mjs';
import { programSkip, startVistelo } from './harness/vistelo.mjs';

const skip = programSkip();
const desktop = useDesktop({ skip });

// A folder with the given pictures: name → ImageMagick gradient (top to bottom), or a Buffer
// for raw bytes.
function folder(t, files) {
  const root = fs.mkdtempSync(path.join(os.tmpdir(), 'vistelo-e2e-files-'));
  t.after(() => fs.rmSync(root, { recursive: true, force: true }));
  const dir = path.join(root, 'photos');
  fs.mkdirSync(dir);
  for (const [name, source] of Object.entries(files)) {
    const file = path.join(dir, name);
    if (Buffer.isBuffer(source)) fs.writeFileSync(file, source);
    else execFileSync('convert', ['-size', '320x240', `gradient:${source}`, file]);
  }
  return { root, dir };
}

const cardSel = (name) => `#br-grid-container .thumb-card[data-path$="/${name}"]`;
const names = (session) => session.execute(() => [...document.querySelectorAll('#br-grid-container .thumb-card')]
  .map((c) => c.dataset.path.split('/').pop()));
const settle = (session, fn, what, args = []) => session.waitFor(fn, { what, args, timeoutMs: 20000 });

async function openGrid(t, dir, { profile } = {}) {
  const app = await startVistelo(t, desktop, { args: [dir], settings: profile ? undefined : { first_run_done: true }, profile });
  await x11.until(() => x11.isOnScreen(desktop.env, app.win), { what: 'window on screen' });
  const count = fs.readdirSync(dir).filter((f) => /\.(jpg|png)$/.test(f)).length;
  await settle(app.session, (n) => !document.getElementById('browser-container').hidden
    && document.querySelectorAll('#br-grid-container .thumb-card').length === n, 'the grid of the folder', [count]);
  await settle(app.session, () => Boolean(document.getElementById('br-preview-img').dataset.path)
    && document.querySelectorAll('.thumb-card.selected').length === 1, 'the first entry selected');
  return app;
}

// Clicks at page coordinates through the X server, with modifiers held and the given button.
async function clickAt(app, x, y, { mods = [], button = '1' } = {}) {
  const box = await x11.windowInfo(desktop.env, app.win);
  // A move with --sync waits for the pointer to move, so it must not already be at the spot
  // (the display outlives each test's window).
  await x11.xdotool(desktop.env, 'mousemove', box.x + Math.round(x) + 7, box.y + Math.round(y) + 5);
  await x11.xdotool(desktop.env, 'mousemove', '--sync', box.x + Math.round(x), box.y + Math.round(y));
  // One xdotool run, so that the server sees the keys and the click in this order (requests of
  // separate connections may be taken in either order).
  await x11.xdotool(desktop.env, ...mods.flatMap((m) => ['keydown', m]), 'click', button, ...[...mods].reverse().flatMap((m) => ['keyup', m]));
}

// The element is the first match of the selector, or the match at `index`.
async function clickElement(app, selector, { index = 0, ...options } = {}) {
  const c = await app.session.execute((sel, i) => {
    const el = document.querySelectorAll(sel)[i];
    el.scrollIntoView({ block: 'nearest' });
    const r = el.getBoundingClientRect();
    return { x: r.left + r.width / 2, y: r.top + r.height / 2 };
  }, selector, index);
  await clickAt(app, c.x, c.y, options);
}

// Right-clicks a card and picks the menu entry with the given label.
async function menuEntry(app, name, label, shot = null) {
  await clickElement(app, cardSel(name), { button: '3' });
  await settle(app.session, (l) => [...document.querySelectorAll('.context-menu-item')].some((i) => i.textContent.includes(l)), 'the grid menu', [label]);
  if (shot) await app.session.screenshot(shot);
  const index = await app.session.execute((l) => [...document.querySelectorAll('.context-menu-item')].findIndex((i) => i.textContent.includes(l)), label);
  await clickElement(app, '.context-menu-item', { index });
}

const confirmShown = (session) => settle(session, () => document.getElementById('confirm-dialog').classList.contains('show')
  && document.querySelector('#confirm-dialog .confirm-message').textContent, 'the confirm dialog');

test('Delete on two selected cards puts both in the trash and focuses the card after them', { skip }, async (t) => {
  const { dir } = folder(t, { 'a.png': 'red-white', 'b.png': 'blue-white', 'c.png': 'green-white', 'd.png': 'gray-white', 'e.png': 'orange-white' });
  const app = await openGrid(t, dir);
  const { session, profile } = app;
  await settle(session, () => [...document.querySelectorAll('.thumb-img img')].filter((i) => i.complete && i.naturalWidth > 0).length === 5, 'every thumbnail');
  await clickElement(app, cardSel('b.png'));
  await clickElement(app, cardSel('c.png'), { mods: ['ctrl'] });
  await settle(session, () => document.querySelectorAll('.thumb-card.selected').length === 2, 'two selected');
  // The cards and the thumbnails shown now: a refresh in place keeps the cards and the loaded
  // pictures (reopening the folder would ask for every thumbnail again, under new addresses).
  const shown = () => Object.fromEntries([...document.querySelectorAll('.thumb-card')].map((c) => [c.dataset.path.split('/').pop(), c.querySelector('.thumb-img img')?.src ?? null]));
  const before = await session.execute(shown);
  await session.execute(() => document.querySelectorAll('.thumb-card').forEach((c) => { c.dataset.e2eCard = 'before'; }));
  await session.pressKeys([Keys.Delete]);
  const question = await confirmShown(session);
  assert.equal(question, '确定将选中的 2 个文件移到回收站吗？\nb.png\nc.png');
  // The focus is on the delete button: Enter confirms.
  await session.pressKeys([Keys.Enter]);
  await settle(session, () => document.querySelectorAll('#br-grid-container .thumb-card').length === 3, 'the grid without them');
  assert.deepEqual(await names(session), ['a.png', 'd.png', 'e.png']);
  await settle(session, () => document.querySelector('.thumb-card.selected')?.dataset.path.endsWith('/d.png'), 'd.png focused');
  const trash = path.join(profile.data, 'Trash');
  assert.deepEqual(fs.readdirSync(path.join(trash, 'files')).sort(), ['b.png', 'c.png']);
  assert.deepEqual(fs.readdirSync(path.join(trash, 'info')).sort(), ['b.png.trashinfo', 'c.png.trashinfo']);
  assert.match(fs.readFileSync(path.join(trash, 'info', 'b.png.trashinfo'), 'utf8'), new RegExp(`Path=${path.join(dir, 'b.png')}`));
  assert.equal(fs.existsSync(path.join(dir, 'b.png')), false);
  // The other cards kept their thumbnails; the tree kept its root.
  const after = await session.execute(shown);
  assert.deepEqual(after, { 'a.png': before['a.png'], 'd.png': before['d.png'], 'e.png': before['e.png'] });
  assert.ok(Object.values(after).every((src) => src?.startsWith('blob:')), JSON.stringify(after));
  assert.deepEqual(await session.execute(() => [...document.querySelectorAll('.thumb-card')].map((c) => c.dataset.e2eCard)), ['before', 'before', 'before']);
  assert.equal(await session.execute(() => document.querySelector('#br-tree .tree-row')?.dataset.path), dir);
  assert.match(await session.execute(() => document.getElementById('toast-container').textContent), /已删除 2 个文件/);
});

test('the grid menu copies a RAW+JPG pair to a chosen folder, both files', { skip }, async (t) => {
  const { root, dir } = folder(t, { 'pair.jpg': 'purple-white', 'pair.nef': Buffer.from('not really a raw file'), 'solo.png': 'teal-white' });
  const target = path.join(root, 'target');
  fs.mkdirSync(target);
  const app = await openGrid(t, dir);
  const { session } = app;
  assert.deepEqual(await names(session), ['pair.jpg', 'solo.png']);
  await menuEntry(app, 'pair.jpg', '复制到文件夹...', 'browser-grid-menu');
  await x11.activeWindowNamed(desktop.env, '选择复制到的文件夹');
  await x11.xdotool(desktop.env, 'key', 'ctrl+l');
  await x11.xdotool(desktop.env, 'type', '--delay', 20, `${target}/`);
  await x11.xdotool(desktop.env, 'key', 'Return');
  await settle(session, () => /成功复制 2\/2 个文件/.test(document.getElementById('toast-container').textContent), 'the copy toast');
  assert.deepEqual(fs.readdirSync(target).sort(), ['pair.jpg', 'pair.nef']);
  assert.deepEqual(fs.readFileSync(path.join(target, 'pair.nef')), fs.readFileSync(path.join(dir, 'pair.nef')));
  assert.ok(fs.existsSync(path.join(dir, 'pair.jpg')), 'a copy leaves the source');
});

test('paste from the grid menu writes the clipboard picture into the folder', { skip }, async (t) => {
  const { root, dir } = folder(t, { 'only.png': 'navy-white' });
  const picture = path.join(root, 'clip.png');
  execFileSync('convert', ['-size', '97x61', 'xc:tomato', picture]);
  const app = await openGrid(t, dir);
  const { session } = app;
  // xclip keeps serving the clipboard until another owner takes it or the test ends.
  const owner = spawn('xclip', ['-selection', 'clipboard', '-t', 'image/png', '-i', picture], { env: desktop.env, stdio: 'ignore' });
  t.after(() => owner.kill());
  await x11.until(() => {
    try {
      return execFileSync('xclip', ['-selection', 'clipboard', '-t', 'TARGETS', '-o'], { env: desktop.env }).toString().includes('image/png');
    } catch {
      return false;
    }
  }, { what: 'the picture on the clipboard' });
  await menuEntry(app, 'only.png', '粘贴剪贴板图片');
  await settle(session, () => document.querySelectorAll('#br-grid-container .thumb-card').length === 2, 'the pasted card');
  const pasted = fs.readdirSync(dir).filter((f) => f !== 'only.png');
  assert.equal(pasted.length, 1);
  assert.match(pasted[0], /^pasted_\d+\.png$/);
  const size = execFileSync('identify', ['-format', '%wx%h', path.join(dir, pasted[0])]).toString();
  assert.equal(size, '97x61');
  assert.match(await session.execute(() => document.getElementById('toast-container').textContent), /已从剪贴板粘贴图片/);
});

test('the duplicate review lists one group and deletes only the checked file', { skip }, async (t) => {
  const { dir } = folder(t, { 'one.png': 'red-blue', 'other.png': 'white-black' });
  fs.copyFileSync(path.join(dir, 'one.png'), path.join(dir, 'two.png'));
  // The hash compares neighbours across the picture: a gradient with white at the left differs
  // in every bit from one that runs from top to bottom.
  execFileSync('convert', ['-size', '240x320', 'gradient:white-black', '-rotate', '270', path.join(dir, 'other.png')]);
  const app = await openGrid(t, dir);
  const { session, profile } = app;
  // The progress window is open for a moment only; what it showed is noted as it goes.
  await session.execute(() => {
    window.__progress = null;
    new MutationObserver(() => {
      const w = document.getElementById('batch-progress');
      if (w) window.__progress = [w.querySelector('#batch-progress-title').textContent, w.querySelector('#batch-progress-count').textContent, w.querySelector('#batch-progress-status').textContent];
    }).observe(document.body, { childList: true, subtree: true, characterData: true });
  });
  await clickElement(app, '#br-dedupe');
  await settle(session, () => document.querySelectorAll('.dedupe-item').length === 2, 'the review');
  await settle(session, () => !document.getElementById('batch-progress'), 'the progress window closed');
  assert.deepEqual(await session.execute(() => window.__progress), ['重复图查找', '3 / 3', '分析完成']);
  const review = await session.execute(() => ({
    head: document.querySelector('.dedupe-dialog .dialog-header').textContent,
    groups: [...document.querySelectorAll('.dedupe-group-title')].map((g) => g.textContent),
    items: [...document.querySelectorAll('.dedupe-item')].map((i) => [i.dataset.path.split('/').pop(), i.querySelector('.dedupe-check').checked]),
    button: document.getElementById('dedupe-delete').textContent,
  }));
  assert.match(review.head, /疑似重复图片 · 1 组 2 张/);
  assert.deepEqual(review.groups, ['第 1 组 · 2 张相似']);
  assert.deepEqual(review.items, [['one.png', false], ['two.png', true]]);
  assert.equal(review.button, '删除勾选的 (1)');
  await settle(session, () => [...document.querySelectorAll('.dedupe-img')].every((i) => i.complete && i.naturalWidth > 0)
    && document.getAnimations().length === 0, 'the tiles, the dialog in place');
  await session.screenshot('browser-dedupe-review');
  await clickElement(app, '#dedupe-delete');
  assert.equal(await confirmShown(session), '将把勾选的 1 张图片删除到回收站。');
  await session.execute(() => document.querySelector('#confirm-dialog .confirm-ok').click());
  await settle(session, () => document.querySelectorAll('#br-grid-container .thumb-card').length === 2, 'the grid without the duplicate');
  assert.deepEqual(fs.readdirSync(dir).sort(), ['one.png', 'other.png']);
  assert.deepEqual(fs.readdirSync(path.join(profile.data, 'Trash', 'files')), ['two.png']);
  assert.equal(await session.execute(() => document.querySelector('.dedupe-overlay')), null);
});

test('culling marks made in the grid come back after a restart and their delete takes the marked files', { skip }, async (t) => {
  const { dir } = folder(t, { 'k1.png': 'red-white', 'k2.png': 'blue-white', 'k3.png': 'green-white' });
  const app = await openGrid(t, dir);
  const { session } = app;
  await clickElement(app, '#br-cull');
  await settle(session, () => !document.getElementById('br-cull-bar').hidden, 'the culling bar');
  await clickElement(app, cardSel('k1.png'));
  await clickElement(app, cardSel('k3.png'));
  await settle(session, () => document.getElementById('br-cull-count').textContent === '已挑出 2 张', 'two marks');
  const marked = () => [...document.querySelectorAll('.thumb-card.cull-marked')].map((c) => c.dataset.path.split('/').pop());
  assert.deepEqual(await session.execute(marked), ['k1.png', 'k3.png']);
  assert.equal(await session.execute(() => document.getElementById('br-cull-apply').textContent), '删除 2 张');
  await session.screenshot('browser-cull-marks');
  await session.close();

  const again = await openGrid(t, dir, { profile: app.profile });
  await settle(again.session, (want) => JSON.stringify([...document.querySelectorAll('.thumb-card.cull-marked')]
    .map((c) => c.dataset.path.split('/').pop())) === want, 'the marks after a restart', [JSON.stringify(['k1.png', 'k3.png'])]);
  assert.equal(await again.session.execute(() => document.getElementById('br-cull-bar').hidden), true, 'culling mode starts off');

  // The marked rejects go to the trash after one question, and their marks with them.
  await clickElement(again, '#br-cull');
  await settle(again.session, () => document.getElementById('br-cull-apply').textContent === '删除 2 张', 'the action button');
  await clickElement(again, '#br-cull-apply');
  assert.equal(await confirmShown(again.session), '确定将选中的 2 个文件移到回收站吗？\nk1.png\nk3.png');
  await again.session.execute(() => document.getElementById('confirm-ok').click());
  await settle(again.session, () => document.querySelectorAll('#br-grid-container .thumb-card').length === 1
    && document.getElementById('br-cull-count').textContent === '还没挑出图片', 'the rejects gone');
  assert.deepEqual(fs.readdirSync(dir), ['k2.png']);
  assert.deepEqual(fs.readdirSync(path.join(again.profile.data, 'Trash', 'files')).sort(), ['k1.png', 'k3.png']);
});

test('F2 renames the selected card and the grid shows the new name in place', { skip }, async (t) => {
  const { dir } = folder(t, { 'x.png': 'red-white', 'y.png': 'blue-white' });
  const app = await openGrid(t, dir);
  const { session } = app;
  await clickElement(app, cardSel('y.png'));
  await settle(session, () => document.querySelector('.thumb-card.selected')?.dataset.path.endsWith('/y.png'), 'y.png selected');
  await session.pressKeys([Keys.F2]);
  await settle(session, () => document.activeElement?.id === 'rename-input', 'the rename dialog focused');
  const input = await session.find('#rename-input');
  await input.clear();
  await input.sendKeys('yacht');
  await session.pressKeys([Keys.Enter]);
  await x11.until(() => fs.readdirSync(dir).sort().join() === 'x.png,yacht.png', { what: 'the renamed file' });
  await settle(session, () => document.querySelector('.thumb-card.selected')?.dataset.path.endsWith('/yacht.png'), 'the renamed card selected');
  assert.deepEqual(await names(session), ['x.png', 'yacht.png']);
});

test('organising moves every file of the folder, both of a pair, into a new folder the tree shows', { skip }, async (t) => {
  const { dir } = folder(t, { 'p.jpg': 'purple-white', 'p.nef': Buffer.from('raw bytes'), 'q.png': 'teal-white' });
  const app = await openGrid(t, dir);
  const { session } = app;
  await session.execute(() => {
    const box = document.getElementById('br-search');
    box.value = 'q';
    box.dispatchEvent(new Event('input'));
  });
  await settle(session, () => document.querySelectorAll('#br-grid-container .thumb-card').length === 1, 'the search shows one card');
  await clickElement(app, '#br-organize');
  // Three files move, whatever the search shows.
  assert.match(await confirmShown(session), /^将在当前位置新建文件夹 "图片收纳_\d{8}_\d{6}"，\n并把本文件夹内的 3 张图片全部移入（移动而非复制）。$/);
  await session.execute(() => document.getElementById('confirm-ok').click());
  await settle(session, () => /已收纳 3 张图片 → 图片收纳_/.test(document.getElementById('toast-container').textContent), 'the organise toast');
  const made = fs.readdirSync(dir);
  assert.equal(made.length, 1);
  assert.deepEqual(fs.readdirSync(path.join(dir, made[0])).sort(), ['p.jpg', 'p.nef', 'q.png']);
  const rows = await settle(session, (sub) => {
    const r = [...document.querySelectorAll('#br-tree .tree-row')].map((n) => n.dataset.path);
    return r.includes(sub) && r;
  }, 'the new folder in the tree', [path.join(dir, made[0])]);
  assert.equal(rows[0], dir, 'the tree keeps its root');
  assert.equal(await session.execute(() => document.querySelectorAll('#br-grid-container .thumb-card').length), 0);
});

test('Shift+Delete far down a long grid deletes without a question and keeps the scroll position', { skip }, async (t) => {
  const { dir } = folder(t, { 'n000.png': 'gray-white' });
  for (let i = 1; i < 90; i++) fs.copyFileSync(path.join(dir, 'n000.png'), path.join(dir, `n${String(i).padStart(3, '0')}.png`));
  const app = await openGrid(t, dir);
  const { session } = app;
  const top = await session.execute(() => {
    const content = document.getElementById('br-content');
    content.scrollTop = Math.round(content.scrollHeight / 2);
    return content.scrollTop;
  });
  assert.ok(top > 0);
  // A card in the middle of the view.
  const target = await session.execute(() => {
    const r = document.getElementById('br-content').getBoundingClientRect();
    return document.elementFromPoint(r.left + r.width / 2, r.top + r.height / 2).closest('.thumb-card').dataset.path.split('/').pop();
  });
  await clickElement(app, cardSel(target));
  await settle(session, (n) => document.querySelector('.thumb-card.selected')?.dataset.path.endsWith(`/${n}`), 'the card selected', [target]);
  const before = await session.execute(() => document.getElementById('br-content').scrollTop);
  await session.pressKeys([Keys.Delete], [Keys.Shift]);
  await settle(session, () => document.querySelectorAll('#br-grid-container .thumb-card').length === 89, 'the grid without the card');
  assert.equal(fs.existsSync(path.join(dir, target)), false);
  assert.equal(await session.execute(() => document.getElementById('confirm-dialog').classList.contains('show')), false);
  assert.equal(await session.execute(() => document.getElementById('br-content').scrollTop), before);
});

test('the preview pane keeps its width as its picture changes; the splitter gives it the rest', { skip }, async (t) => {
  const { dir } = folder(t, { 'wide.png': 'red-white', 'tall.png': 'blue-white' });
  execFileSync('convert', ['-size', '1600x200', 'gradient:red-white', path.join(dir, 'wide.png')]);
  execFileSync('convert', ['-size', '150x900', 'gradient:blue-white', path.join(dir, 'tall.png')]);
  const app = await openGrid(t, dir);
  const { session } = app;
  const widths = () => [document.getElementById('br-content-col').offsetWidth, document.getElementById('br-preview').offsetWidth];
  const first = await session.execute(widths);
  for (const name of ['wide.png', 'tall.png']) {
    await clickElement(app, cardSel(name));
    await settle(session, (n) => {
      const img = document.querySelector('#br-preview-img img');
      return img?.complete && img.naturalWidth > 0 && document.getElementById('br-preview-img').dataset.path.endsWith(`/${n}`);
    }, 'the preview picture', [name]);
    assert.deepEqual(await session.execute(widths), first, name);
  }
  const bar = await session.execute(() => {
    const r = document.getElementById('br-splitter').getBoundingClientRect();
    const w = document.getElementById('br-content-wrap').getBoundingClientRect();
    return { x: r.left + r.width / 2, y: r.top + r.height / 2, left: w.left, width: w.width };
  });
  const box = await x11.windowInfo(desktop.env, app.win);
  await x11.dragPointer(desktop.env, { x: box.x + bar.x, y: box.y + bar.y }, { x: box.x + bar.left + 300, y: box.y + bar.y }, { steps: 10 });
  const [col, pane] = await settle(session, () => {
    const w = [document.getElementById('br-content-col').offsetWidth, document.getElementById('br-preview').offsetWidth];
    return w[0] === 300 && w;
  }, 'the grid column at the splitter');
  // The pane and the splitter fill the rest of the row.
  assert.equal(col + pane + await session.execute(() => document.getElementById('br-splitter').offsetWidth), Math.round(bar.width));
});
