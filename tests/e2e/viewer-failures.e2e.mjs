// Opens that fail, in the real program: the viewer then names the file that failed (title, bottom
// bar, details panel, filmstrip), the card says what happened, and a right-click never brings up
// the web engine's own menu.
import assert from 'node:assert/strict';
import { execFile, execFileSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { test } from 'node:test';
import { setTimeout as sleep } from 'node:timers/promises';
import { promisify } from 'node:util';

import { Keys, programs, useDesktop, x11 } from './harness/index.mjs';
import { programSkip, startViewing } from './harness/vistelo.mjs';

const run = promisify(execFile);
const skip = programSkip();
const desktop = useDesktop({ skip });

function tempDir(t) {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'vistelo-e2e-fail-'));
  t.after(() => fs.rmSync(dir, { recursive: true, force: true }));
  return dir;
}

function jpeg(file, colour) {
  fs.mkdirSync(path.dirname(file), { recursive: true });
  execFileSync('convert', ['-size', '640x480', `xc:${colour}`, '-quality', '90', file]);
}

// A PNG whose header names colour type 7, which no PNG reader accepts (its CRC is right, so the
// reader gets as far as the type).
function brokenPng(file) {
  const chunk = (type, data) => {
    const body = Buffer.concat([Buffer.from(type, 'latin1'), data]);
    const out = Buffer.alloc(12 + data.length);
    out.writeUInt32BE(data.length, 0);
    body.copy(out, 4);
    out.writeUInt32BE(crc32(body), 8 + data.length);
    return out;
  };
  const ihdr = Buffer.alloc(13);
  ihdr.writeUInt32BE(64, 0);
  ihdr.writeUInt32BE(48, 4);
  ihdr[8] = 8;
  ihdr[9] = 7;
  fs.writeFileSync(file, Buffer.concat([
    Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]),
    chunk('IHDR', ihdr), chunk('IDAT', Buffer.alloc(16)), chunk('IEND', Buffer.alloc(0)),
  ]));
}

function crc32(buf) {
  let c = ~0;
  for (const byte of buf) {
    c ^= byte;
    for (let k = 0; k < 8; k++) c = (c >>> 1) ^ (0xedb88320 & -(c & 1));
  }
  return ~c >>> 0;
}

// What the page shows about the current file.
const facts = () => {
  const text = (id) => document.getElementById(id)?.textContent ?? null;
  const shown = (id) => {
    const e = document.getElementById(id);
    return Boolean(e) && !e.hidden && getComputedStyle(e).display !== 'none';
  };
  return {
    card: shown('image-error'),
    title: text('err-title'),
    summary: text('err-summary'),
    detail: text('err-detail'),
    cardName: text('err-name'),
    bar: shown('bottom-bar'),
    barName: text('info-filename'),
    barFormat: text('bar-format'),
    barDims: text('bar-dims'),
    index: text('info-index'),
    panel: document.getElementById('info-panel').classList.contains('open'),
    panelName: text('dp-name'),
    panelDims: text('dp-dims'),
    picture: shown('image-main') && Boolean(document.getElementById('image-main').getAttribute('src')),
    strip: [...document.querySelectorAll('#filmstrip .filmstrip-item')].map((e) => e.dataset.path),
  };
};

const cardFor = (session, name) => session.waitFor((n) => {
  const e = document.getElementById('image-error');
  return !e.hidden && document.getElementById('err-name').textContent === n;
}, { args: [name], what: `failure card for ${name}`, timeoutMs: 15000 });

async function windowTitle(win) {
  let seen = null;
  await x11.until(async () => {
    seen = await x11.title(desktop.env, win);
    return seen !== null;
  }, { what: 'window title' });
  return seen;
}

// A second launch hands `file` to the running window.
function openInRunning(app, file) {
  execFileSync(programs.vistelo, [file], { env: app.env, cwd: os.tmpdir(), timeout: 15000 });
}

test('a failed open names the failed file everywhere and pages in its folder; a missing file says so', { skip }, async (t) => {
  const dir = tempDir(t);
  const first = path.join(dir, 'one', 'good.jpg');
  jpeg(first, 'rgb(200,60,60)');
  jpeg(path.join(dir, 'one', 'other.jpg'), 'rgb(60,200,60)');
  const other = path.join(dir, 'two');
  jpeg(path.join(other, 'a.jpg'), 'rgb(60,60,200)');
  const broken = path.join(other, 'broken.png');
  brokenPng(broken);
  jpeg(path.join(other, 'c.jpg'), 'rgb(200,200,60)');

  const app = await startViewing(t, desktop, first);
  const { session } = app;
  // The details panel open, so that its contents are on screen.
  if (!(await session.execute(() => document.getElementById('info-panel').classList.contains('open')))) {
    await (await session.find('#btn-info')).click();
  }
  await session.waitFor(() => document.getElementById('info-panel').classList.contains('open')
    && document.getElementById('dp-name').textContent === 'good.jpg', { what: 'details of good.jpg' });
  assert.match(await windowTitle(app.win), /^good\.jpg - /);

  openInRunning(app, broken);
  await cardFor(session, 'broken.png');
  await session.waitFor(() => document.querySelectorAll('#filmstrip .filmstrip-item').length === 3, { what: 'the new folder in the strip' });
  const f = await session.execute(facts);
  await session.screenshot('viewer-failures-broken');
  assert.deepEqual({ ...f, detail: undefined, strip: f.strip.map((p) => path.basename(p)) }, {
    card: true,
    title: '图片损坏或无法识别',
    summary: '文件可能已损坏，或当前版本不支持该格式。',
    detail: undefined,
    cardName: 'broken.png',
    bar: true,
    barName: 'broken.png',
    barFormat: 'PNG',
    barDims: '',
    index: '2 / 3',
    panel: true,
    panelName: 'broken.png',
    panelDims: '—',
    picture: false,
    strip: ['a.jpg', 'broken.png', 'c.jpg'],
  });
  // The decoder's own words are the details, once.
  assert.ok(f.detail.length > 0 && !/打开图片失败: 打开图片失败/.test(f.detail), f.detail);
  assert.match(await windowTitle(app.win), /^broken\.png - /);

  // Paging goes on in the failed file's folder.
  await session.pressKeys([Keys.Right]);
  await session.waitFor(() => {
    const img = document.getElementById('image-main');
    return document.getElementById('info-filename').textContent === 'c.jpg' && img.complete && img.naturalWidth > 0
      && document.getElementById('image-error').hidden;
  }, { what: 'c.jpg after the broken file', timeoutMs: 15000 });
  assert.equal((await session.execute(facts)).index, '3 / 3');

  // A path that does not exist, in a folder that does.
  const gone = path.join(dir, 'one', 'gone.jpg');
  openInRunning(app, gone);
  await cardFor(session, 'gone.jpg');
  // The card comes at once; the strip follows once the folder is listed.
  await session.waitFor(() => [...document.querySelectorAll('#filmstrip .filmstrip-item')]
    .map((e) => e.dataset.path.split('/').pop()).join() === 'good.jpg,other.jpg', { what: 'its folder in the strip' });
  const g = await session.execute(facts);
  await session.screenshot('viewer-failures-gone');
  assert.equal(g.title, '文件不存在');
  assert.ok(g.detail.includes(gone), g.detail);
  assert.deepEqual([g.barName, g.panelName, g.index, g.picture], ['gone.jpg', 'gone.jpg', '', false]);
  assert.deepEqual(g.strip.map((p) => path.basename(p)), ['good.jpg', 'other.jpg'], 'its folder\'s listing');
  assert.match(await windowTitle(app.win), /^gone\.jpg - /);

  // And one whose folder is gone too.
  const nowhere = path.join(dir, 'nowhere', 'x.jpg');
  openInRunning(app, nowhere);
  await cardFor(session, 'x.jpg');
  await session.waitFor(() => document.querySelectorAll('#filmstrip .filmstrip-item').length === 0, { what: 'an empty strip' });
  const n = await session.execute(facts);
  assert.equal(n.title, '文件不存在');
  assert.deepEqual([n.barName, n.index, n.strip.length], ['x.jpg', '', 0]);
});

// The windows mapped on the screen, the override-redirect ones (menus, tooltips) included.
async function viewableWindows() {
  const { stdout } = await run('xwininfo', ['-root', '-children'], { env: desktop.env });
  const ids = (stdout.match(/^\s+(0x[0-9a-f]+)/gim) ?? []).map((s) => s.trim());
  const out = [];
  for (const id of ids) {
    const info = await x11.windowInfo(desktop.env, id).catch(() => null);
    if (info?.mapState === 'IsViewable') out.push(id);
  }
  return out.sort();
}

test('a right-click on the picture opens no menu of the web engine', { skip }, async (t) => {
  const dir = tempDir(t);
  const file = path.join(dir, 'pic.jpg');
  jpeg(file, 'rgb(90,120,200)');
  const app = await startViewing(t, desktop, file);
  const before = await viewableWindows();
  const box = await x11.windowInfo(desktop.env, app.win);
  const rect = await app.session.execute(() => {
    const r = document.getElementById('image-main').getBoundingClientRect();
    return { x: (r.left + r.right) / 2, y: (r.top + r.bottom) / 2, k: devicePixelRatio };
  });
  await x11.xdotool(desktop.env, 'mousemove', '--sync', box.x + Math.round(rect.x * rect.k), box.y + Math.round(rect.y * rect.k));
  await x11.xdotool(desktop.env, 'click', '3');
  // A menu would be mapped within a frame or two of the click; give it ample time to show.
  let after = before;
  for (let i = 0; i < 10 && after.length === before.length; i++) {
    await sleep(100);
    after = await viewableWindows();
  }
  await app.session.screenshot('viewer-failures-right-click');
  assert.deepEqual(after, before, 'a new window appeared on the right-click');
  // The page is still there and answering.
  assert.equal(await app.session.execute(() => document.getElementById('info-filename').textContent), 'pic.jpg');
});
