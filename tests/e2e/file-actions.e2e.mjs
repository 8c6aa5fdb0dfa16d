// The file actions in the program's window on a temporary folder: the rename dialog's batch by
// template, the viewer's context menu and its move to a folder, Ctrl+C putting the picture on
// the clipboard and Ctrl+O through the file chooser.
import assert from 'node:assert/strict';
import { execFile } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { test } from 'node:test';
import { promisify } from 'node:util';

import { Keys, onPath, readPng, skipOrFail, useDesktop, writePng, x11 } from './harness/index.mjs';
import { programSkip, startViewing } from './harness/vistelo.mjs';

const skip = programSkip() || (onPath('xclip') ? false : skipOrFail('xclip is not installed'));
const desktop = useDesktop({ skip });
const run = promisify(execFile);

function folder(t, names = ['a.png', 'b.png', 'c.png']) {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'vistelo-e2e-files-'));
  t.after(() => fs.rmSync(dir, { recursive: true, force: true }));
  names.forEach((n, i) => writePng(path.join(dir, n), 120 + i * 10, 90 + i * 10, [40 * i, 120, 200 - 40 * i]));
  return dir;
}

const toasts = () => [...document.querySelectorAll('#toast-container .toast')].map((n) => n.textContent);
const listing = (dir) => fs.readdirSync(dir).sort();

// A dialog of the program other than its main window, once it is shown and has the focus (typed
// keys go to the focused window).
async function otherWindow(app, { name } = {}) {
  const env = desktop.env;
  const pid = app.session.programPid();
  const id = await x11.until(async () => (await x11.clientWindows(env, { pid, name })).find((w) => w !== app.win),
    { what: `a dialog window ${name ?? ''}`, timeoutMs: 20000 });
  await x11.until(() => x11.isOnScreen(env, id), { what: 'dialog shown' });
  await x11.focusWindow(env, id, 'dialog focused');
  return id;
}

async function typePath(p) {
  const env = desktop.env;
  await x11.xdotool(env, 'key', 'ctrl+l');
  await x11.xdotool(env, 'type', '--delay', 20, p);
  await x11.xdotool(env, 'key', 'Return');
}

// A real right click of the X server in the middle of an element of the main window.
async function rightClick(app, selector) {
  const env = desktop.env;
  const rect = await (await app.session.find(selector)).rect();
  const win = await x11.windowInfo(env, app.win);
  const chrome = await app.session.execute(() => window.outerHeight - window.innerHeight);
  const x = Math.round(win.x + rect.x + rect.width / 2);
  const y = Math.round(win.y + chrome + rect.y + rect.height / 2);
  // A synchronous move to where the pointer already is never completes: step off the spot first.
  await x11.xdotool(env, 'mousemove', x > 0 ? 0 : 1, 0);
  await x11.xdotool(env, 'mousemove', '--sync', x, y);
  await x11.xdotool(env, 'click', 3);
}

const menuLabels = () => [...document.querySelectorAll('.context-menu[role="menu"] > *')]
  .map((n) => (n.classList.contains('context-menu-separator') ? '-'
    : `${n.querySelector('.context-menu-label').textContent}${n.classList.contains('disabled') ? ' (off)' : ''}`));

test('a batch renamed by a template gives the named files on disk', { skip }, async (t) => {
  const dir = folder(t);
  const { session } = await startViewing(t, desktop, path.join(dir, 'a.png'));
  const paths = ['a.png', 'b.png', 'c.png'].map((n) => path.join(dir, n));
  await session.execute(async (list) => (await import('./page/main.js')).showRenameDialog(list), paths);
  await session.waitFor(() => document.getElementById('rename-title').textContent === '批量重命名 3 个文件'
    && document.activeElement?.id === 'rename-input', { what: 'rename dialog focused' });
  const input = await session.find('#rename-input');
  await input.clear();
  await input.sendKeys('trip_{n}');
  await session.waitFor(() => document.getElementById('rename-preview').textContent.includes('c.png→trip_003.png'),
    { what: 'preview' });
  await session.pressKeys([Keys.Enter]);
  await x11.until(() => listing(dir).join() === 'trip_001.png,trip_002.png,trip_003.png', { what: 'renamed files' });
  assert.ok((await session.waitFor(toasts)).includes('已重命名 3 个文件'));
  // The viewer follows its image to the new name.
  await session.waitFor(() => decodeURIComponent(document.getElementById('image-main').getAttribute('src') ?? '')
    .includes('trip_001.png'), { what: 'viewer on the renamed file' });
});

test('the viewer context menu lists its items; moving the image to a folder shows the next one', { skip }, async (t) => {
  const dir = folder(t);
  const target = fs.mkdtempSync(path.join(os.tmpdir(), 'vistelo-e2e-target-'));
  t.after(() => fs.rmSync(target, { recursive: true, force: true }));
  const app = await startViewing(t, desktop, path.join(dir, 'a.png'));
  const { session } = app;
  await rightClick(app, '#image-area');
  const labels = await session.waitFor(`return document.querySelector('.context-menu[role="menu"]') && (${menuLabels})()`,
    { what: 'context menu' });
  assert.deepEqual(labels, ['编辑', '重命名', '转换格式...', '调整尺寸...', '-', '复制图片', '复制文件路径', '在文件管理器中显示', '用默认程序打开', '-',
    '复制到文件夹...', '移动到文件夹...', '-', '删除到回收站']);
  await session.screenshot('viewer-context-menu');
  const item = await session.execute(() => [...document.querySelectorAll('.context-menu-item')]
    .findIndex((n) => n.textContent.startsWith('移动到文件夹...')));
  await (await session.findAll('.context-menu-item'))[item].click();
  await otherWindow(app, { name: '选择移动到的文件夹' });
  await typePath(target);
  await x11.until(() => fs.existsSync(path.join(target, 'a.png')), { what: 'a.png moved' });
  assert.deepEqual(listing(dir), ['b.png', 'c.png']);
  await session.waitFor(() => decodeURIComponent(document.getElementById('image-main').getAttribute('src') ?? '')
    .includes('b.png') && document.getElementById('info-index').textContent === '1 / 2', { what: 'next image shown' });
  assert.ok((await session.waitFor(toasts)).some((s) => s === '成功移动 1/1 个文件'));
});

test('编辑 in the viewer context menu turns the picture into an editing session', { skip }, async (t) => {
  const dir = folder(t);
  const app = await startViewing(t, desktop, path.join(dir, 'b.png'));
  const { session } = app;
  await rightClick(app, '#image-area');
  await session.waitFor(() => document.querySelector('.context-menu[role="menu"]'), { what: 'context menu' });
  const item = await session.execute(() => [...document.querySelectorAll('.context-menu-item')]
    .findIndex((n) => n.textContent.startsWith('编辑')));
  await (await session.findAll('.context-menu-item'))[item].click();
  const size = await session.waitFor(() => {
    const c = document.querySelector('#image-container canvas.edit-canvas');
    return c && !document.getElementById('edit-toolbar').hidden && [c.width, c.height];
  }, { what: 'edit mode' });
  assert.deepEqual(size, [130, 100]);
});

test('Ctrl+C in the viewer puts the picture on the clipboard', { skip }, async (t) => {
  const dir = folder(t, ['wide.png']);
  const { session } = await startViewing(t, desktop, path.join(dir, 'wide.png'));
  await session.pressKeys(['c'], [Keys.Control]);
  await session.waitFor(`return (${toasts})().includes('已复制图片到剪贴板')`, { what: 'copied toast' });
  const png = await x11.until(async () => {
    const out = await run('xclip', ['-selection', 'clipboard', '-t', 'image/png', '-o'],
      { env: desktop.env, encoding: 'buffer', timeout: 5000 }).catch(() => null);
    return out?.stdout?.length ? out.stdout : null;
  }, { what: 'image/png on the clipboard' });
  const img = readPng(png);
  assert.deepEqual([img.width, img.height], [120, 90]);
});

test('Ctrl+O shows the file chooser and the chosen file opens', { skip }, async (t) => {
  const dir = folder(t);
  const app = await startViewing(t, desktop, path.join(dir, 'a.png'));
  const other = folder(t, ['other.png']);
  await app.session.pressKeys(['o'], [Keys.Control]);
  await otherWindow(app);
  await typePath(path.join(other, 'other.png'));
  await app.session.waitFor(() => {
    const img = document.getElementById('image-main');
    return decodeURIComponent(img.getAttribute('src') ?? '').includes('other.png') && img.complete && img.naturalWidth > 0;
  }, { what: 'chosen file shown' });
});
