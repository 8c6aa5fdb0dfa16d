// Batch processing and the picture's dialogs in the real window, on folders of generated
// pictures: a batch resize of the grid's selection, a conversion with an unreadable file among
// the others, a cancelled batch, the viewer bar's convert and resize, and the EXIF editor. Files
// are read back with ImageMagick and exiv2.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { test } from 'node:test';

import { Keys, useDesktop, x11 } from './harness/index.mjs';
import { programSkip, startVistelo, startViewing } from './harness/vistelo.mjs';

const skip = programSkip();
const desktop = useDesktop({ skip });

function tempDir(t) {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'vistelo-e2e-batch-'));
  t.after(() => fs.rmSync(dir, { recursive: true, force: true }));
  return dir;
}

const identify = (file, format) => execFileSync('identify', ['-format', format, file], { encoding: 'utf8' });

// `count` JPEGs of `size` named p01.jpg, p02.jpg, ...: one encoded, the rest copies of it.
function jpegs(dir, count, size) {
  const first = path.join(dir, 'p01.jpg');
  execFileSync('convert', ['-size', size, 'gradient:seagreen-gold', '-quality', '90', first]);
  const names = ['p01.jpg'];
  for (let i = 2; i <= count; i++) {
    const name = `p${String(i).padStart(2, '0')}.jpg`;
    fs.copyFileSync(first, path.join(dir, name));
    names.push(name);
  }
  return names;
}

// The folder's grid with all `count` cards, the first one selected as the opening ends.
async function openGrid(t, dir, count) {
  const app = await startVistelo(t, desktop, { args: [dir], settings: { first_run_done: true } });
  await x11.until(() => x11.isOnScreen(desktop.env, app.win), { what: 'window on screen' });
  await app.session.waitFor((n) => !document.getElementById('browser-container').hidden
    && document.querySelectorAll('#br-grid-container .thumb-card').length === n
    && document.querySelectorAll('.thumb-card.selected').length === 1,
  { args: [count], what: 'the grid of the folder', timeoutMs: 20000 });
  return app;
}

// The folder's grid with every card selected by Ctrl+A.
async function selectAllOf(t, dir, count) {
  const app = await openGrid(t, dir, count);
  await app.session.pressKeys(['a'], [Keys.Control]);
  await app.session.waitFor((n) => document.querySelectorAll('.thumb-card.selected').length === n,
    { args: [count], what: `${count} cards selected` });
  return app;
}

// A click of `button` at the middle of the element through the X server.
async function clickThroughX(app, selector, button) {
  const r = await app.session.execute((sel) => {
    const box = document.querySelector(sel).getBoundingClientRect();
    return { x: box.left + box.width / 2, y: box.top + box.height / 2 };
  }, selector);
  const win = await x11.windowInfo(desktop.env, app.win);
  await x11.xdotool(desktop.env, 'mousemove', win.x + Math.round(r.x) + 5, win.y + Math.round(r.y) + 5);
  await x11.xdotool(desktop.env, 'mousemove', '--sync', win.x + Math.round(r.x), win.y + Math.round(r.y));
  await x11.xdotool(desktop.env, 'click', button);
}

// The entry of the open menu whose label is `label`, clicked.
async function menuPick(session, label) {
  await session.waitFor((l) => [...document.querySelectorAll('.context-menu-item .context-menu-label')]
    .some((n) => n.textContent === l), { args: [label], what: `menu entry ${label}` });
  const index = await session.execute((l) => [...document.querySelectorAll('.context-menu-item')]
    .findIndex((n) => n.querySelector('.context-menu-label').textContent === l), label);
  await (await session.findAll('.context-menu-item'))[index].click();
}

// Opens a batch dialog for the grid's selection through the page's own entry.
async function openBatchDialog(session, kind) {
  await session.executeAsync(`
    const [kind, done] = arguments;
    import('./page/main.js')
      .then((main) => { main.openBatchDialog(kind, main.browser.getSelectedPaths()); done(true); })
      .catch((err) => done(String(err)));`, kind);
  await session.waitFor((k) => Boolean(document.getElementById(`batch-${k}-confirm`)), { args: [kind], what: `the ${kind} dialog` });
}

const toastSeen = (session, text) => session.waitFor((want) => [...document.querySelectorAll('#toast-container *')]
  .some((n) => n.textContent.includes(want)), { args: [text], what: `toast "${text}"`, timeoutMs: 30000 });

const progress = (session) => session.execute(() => ({
  title: document.getElementById('batch-progress-title')?.textContent ?? null,
  status: document.getElementById('batch-progress-status')?.textContent ?? null,
  count: document.getElementById('batch-progress-count')?.textContent ?? null,
  errors: [...document.querySelectorAll('#batch-progress-errors > *')].map((e) => e.textContent),
  button: document.getElementById('batch-progress-cancel')?.textContent ?? null,
}));

test('six files of the grid resized to 800 wide, with the dialog\'s estimate', { skip }, async (t) => {
  const dir = tempDir(t);
  const names = jpegs(dir, 6, '1600x1200');
  const app = await selectAllOf(t, dir, 6);
  const { session } = app;
  // The grid's menu on a selected card keeps the selection.
  await clickThroughX(app, '#br-grid-container .thumb-card[data-path$="/p03.jpg"]', '3');
  await session.screenshot('batch-grid-menu');
  await menuPick(session, '批量调整尺寸...');
  await session.waitFor(() => document.getElementById('br-current-size').textContent !== '读取中…', { what: 'the size facts' });
  const heading = await session.execute(() => ({
    title: document.querySelector('.batch-dialog-title').textContent,
    count: document.getElementById('batch-resize-count').textContent,
  }));
  assert.deepEqual(heading, { title: '批量调整尺寸', count: '6 张图片' });
  await (await session.find('.br-mode-btn[data-mode="width"]')).click();
  const value = await session.find('#br-value');
  await value.clear();
  await value.sendKeys('800');
  await session.waitFor(() => /^约 /.test(document.getElementById('br-est-size').textContent), { what: 'the estimate' });
  await session.screenshot('batch-resize-dialog');

  // A size beyond the bounds is refused before anything runs.
  await value.clear();
  await value.sendKeys('60000');
  await (await session.find('#batch-resize-confirm')).click();
  await toastSeen(session, '目标尺寸需在 1 到 50000 像素之间');
  assert.equal(await session.execute(() => Boolean(document.getElementById('batch-resize-confirm'))), true);
  await value.clear();
  await value.sendKeys('800');

  await (await session.find('#batch-resize-confirm')).click();
  await toastSeen(session, '成功调整尺寸 6 张图片');
  for (const name of names) {
    const out = path.join(dir, name.replace('.jpg', '_resized.jpg'));
    assert.equal(identify(out, '%w %h'), '800 600', out);
  }
  assert.equal(fs.readdirSync(dir).length, 12);
  // The grid shows the new files in place.
  await session.waitFor(() => document.querySelectorAll('#br-grid-container .thumb-card').length === 12, { what: 'the refreshed grid' });
});

test('a conversion to PNG lists the unreadable file by name and writes the others', { skip }, async (t) => {
  const dir = tempDir(t);
  const names = jpegs(dir, 5, '900x600');
  fs.writeFileSync(path.join(dir, 'broken.jpg'), Buffer.from('this is not a picture at all'));
  const { session } = await selectAllOf(t, dir, 6);
  await openBatchDialog(session, 'convert');
  await session.executeAsync(`
    const done = arguments[0];
    const select = document.getElementById('convert-format');
    select.value = 'png';
    select.dispatchEvent(new Event('change'));
    done(document.getElementById('convert-quality-section').hidden);`).then((hidden) => assert.equal(hidden, true));
  await session.screenshot('batch-convert-dialog');
  await (await session.find('#batch-convert-confirm')).click();
  await session.waitFor(() => document.getElementById('batch-progress-cancel')?.textContent === '关闭', { what: 'the run ended', timeoutMs: 30000 });
  const p = await progress(session);
  assert.equal(p.status, '完成: 5 成功, 1 失败');
  assert.equal(p.count, '6 / 6');
  assert.equal(p.errors.length, 1);
  assert.match(p.errors[0], /^✗ broken\.jpg: .+/);
  // The bar reaches the end once its short transition is over.
  await session.waitFor(() => {
    const bar = document.getElementById('batch-progress-bar');
    return bar.style.width === '100%' && bar.getBoundingClientRect().width === bar.parentElement.getBoundingClientRect().width;
  }, { what: 'the full bar' });
  await session.screenshot('batch-progress-failure');
  await toastSeen(session, '转换完成：5 成功，1 失败');
  for (const name of names) assert.equal(identify(path.join(dir, name.replace('.jpg', '_converted.png')), '%m %w'), 'PNG 900');
  assert.equal(fs.existsSync(path.join(dir, 'broken_converted.png')), false);
  // The window waits for "关闭" so the failure can be read.
  await (await session.find('#batch-progress-cancel')).click();
  await session.waitFor(() => !document.getElementById('batch-progress'), { what: 'the window closed' });
});

test('a batch of 40 cancelled midway: fewer outputs, each complete, nothing half-written', { skip }, async (t) => {
  const dir = tempDir(t);
  const names = jpegs(dir, 40, '4000x3000');
  const { session } = await selectAllOf(t, dir, 40);
  await openBatchDialog(session, 'resize');
  // Presses "取消" from the page itself the moment the fourth file is done, so the cancel lands
  // midway however fast the machine is.
  await session.execute(() => {
    new MutationObserver((_, obs) => {
      const count = document.getElementById('batch-progress-count');
      const finished = count ? Number(count.textContent.split(' / ')[0]) : 0;
      if (finished >= 4) {
        obs.disconnect();
        window.__cancelledAfter = finished;
        document.getElementById('batch-progress-cancel').click();
      }
    }).observe(document.body, { subtree: true, childList: true, characterData: true });
  });
  await (await session.find('#batch-resize-confirm')).click();
  await session.waitFor(() => document.getElementById('batch-progress-status')?.textContent === '已取消', { what: 'cancelled', timeoutMs: 60000 });
  const p = await progress(session);
  const done = Number(p.count.split(' / ')[0]);
  assert.equal(p.count, `${done} / 40`);
  await toastSeen(session, '已取消：调整尺寸');
  const outputs = fs.readdirSync(dir).filter((f) => !names.includes(f));
  // Two answers can land in one turn, so the cancel may come after the fifth; what counts is that
  // only the jobs already in flight (at most four) finish after it.
  const cancelledAfter = await session.execute(() => window.__cancelledAfter);
  assert.ok(done >= cancelledAfter && done <= cancelledAfter + 4 && done < 40, `done ${done}, cancelled after ${cancelledAfter}`);
  assert.equal(outputs.length, done, outputs.join(' '));
  for (const f of outputs) {
    assert.match(f, /^p\d\d_resized\.jpg$/);
    assert.equal(identify(path.join(dir, f), '%w %h'), '1920 1440', f);
  }
  // The window closes by itself after a cancel without failures.
  await session.waitFor(() => !document.getElementById('batch-progress'), { what: 'the window closed' });
});

test('the viewer bar resizes the picture on screen through its dialog', { skip }, async (t) => {
  const dir = tempDir(t);
  const file = path.join(dir, 'photo.jpg');
  execFileSync('convert', ['-size', '1200x900', 'gradient:red-blue', '-quality', '90', file]);
  const { session } = await startViewing(t, desktop, file);
  await (await session.find('#btn-resize')).click();
  await session.waitFor(() => document.getElementById('resize-result')?.textContent.startsWith('1200 × 900 px'), { what: 'the resize dialog' });
  const original = await session.execute(() => document.getElementById('resize-original').textContent);
  assert.match(original, /^原始: 1200 × 900 px · \d+(\.\d)? KB$/);
  await (await session.find('.resize-preset-btn[data-value="50"]')).click();
  assert.match(await session.execute(() => document.getElementById('resize-result').textContent), /^600 × 450 px · 约 /);
  await session.screenshot('resize-dialog');
  await (await session.find('#resize-confirm')).click();
  const out = path.join(dir, 'photo_resized.jpg');
  await toastSeen(session, `已保存: ${out}`);
  assert.equal(identify(out, '%w %h'), '600 450');
  assert.equal(identify(file, '%w %h'), '1200 900');
});

test('the EXIF editor changes the artist only; the other texts stay as they were', { skip }, async (t) => {
  const dir = tempDir(t);
  const file = path.join(dir, 'photo.jpg');
  execFileSync('convert', ['-size', '300x200', 'gradient:khaki-navy', '-quality', '90', file]);
  execFileSync('exiv2', ['-M', 'set Exif.Image.Artist Old Artist', '-M', 'set Exif.Image.Copyright Copyright 2020 <Studio>',
    '-M', 'set Exif.Image.ImageDescription A quiet lake', 'mo', file]);
  const { session } = await startViewing(t, desktop, file);
  await session.waitFor(() => !document.getElementById('btn-edit-exif').hidden, { what: 'the EXIF button', timeoutMs: 15000 });
  await session.execute(() => document.getElementById('btn-edit-exif').click());
  await session.waitFor(() => document.getElementById('ef-artist')?.value === 'Old Artist', { what: 'the EXIF dialog filled' });
  assert.deepEqual(await session.execute(() => ['ef-copyright', 'ef-desc'].map((id) => document.getElementById(id).value)),
    ['Copyright 2020 <Studio>', 'A quiet lake']);
  const artist = await session.find('#ef-artist');
  await artist.clear();
  await artist.sendKeys('New Artist');
  await session.screenshot('exif-dialog');
  await (await session.find('#ef-save')).click();
  await toastSeen(session, 'EXIF 已保存');
  const tags = execFileSync('exiv2', ['-pa', '-K', 'Exif.Image.Artist', '-K', 'Exif.Image.Copyright', '-K', 'Exif.Image.ImageDescription', file],
    { encoding: 'utf8' });
  const value = (key) => tags.split('\n').find((l) => l.startsWith(key))?.replace(/^\S+\s+\S+\s+\d+\s+/, '');
  assert.equal(value('Exif.Image.Artist'), 'New Artist');
  assert.equal(value('Exif.Image.Copyright'), 'Copyright 2020 <Studio>');
  assert.equal(value('Exif.Image.ImageDescription'), 'A quiet lake');
});

test('the viewer bar\'s format menu converts the picture through the save dialog', { skip }, async (t) => {
  const dir = tempDir(t);
  const file = path.join(dir, 'photo.final.JPG');
  execFileSync('convert', ['-size', '320x240', 'gradient:orange-purple', '-quality', '90', file]);
  const app = await startViewing(t, desktop, file);
  const { session } = app;
  await (await session.find('#btn-convert')).click();
  await menuPick(session, '转换为 PNG');
  // The save dialog proposes the name in the picture's folder; Return takes it.
  const pid = session.programPid();
  const dialog = await x11.until(async () => (await x11.clientWindows(desktop.env, { pid })).find((w) => w !== app.win),
    { what: 'the save dialog' });
  await x11.until(() => x11.isOnScreen(desktop.env, dialog), { what: 'the save dialog shown' });
  await x11.xdotool(desktop.env, 'windowactivate', '--sync', dialog).catch(() => {});
  await x11.until(async () => Number((await x11.xdotool(desktop.env, 'getactivewindow')).trim()) === dialog,
    { what: 'the save dialog focused' });
  await x11.rootScreenshot(desktop.env, 'convert-save-dialog');
  await x11.xdotool(desktop.env, 'key', 'Return');
  const out = path.join(dir, 'photo.final.png');
  await toastSeen(session, `已转换为 PNG: ${out}`);
  assert.equal(identify(out, '%m %w %h'), 'PNG 320 240');
});
