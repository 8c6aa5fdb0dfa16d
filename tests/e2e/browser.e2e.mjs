// The folder browser in the real program: a folder from the command line, the tree, selection
// with the keyboard and the mouse, the way into the viewer and back, search, filters, the sort
// modes and a custom order across a restart, a dropped folder, the space-bar peek, dragging a card
// out to another program, and a folder opened while another is still being listed.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { test } from 'node:test';
import { setTimeout as sleep } from 'node:timers/promises';
import { pathToFileURL } from 'node:url';

import { dropFiles, Keys, programs, readPng, startTool, useDesktop, x11 } from './harness/index.mjs';
import { programSkip, startVistelo } from './harness/vistelo.mjs';

const skip = programSkip();
const desktop = useDesktop({ skip });

const DONE = { first_run_done: true };
const DAY = 86400;

// photos/ with six JPEGs and two PNGs of different colours, sizes and dates, and two sub-folders
// (one with a picture of its own); a second folder other/ beside it.
function fixture(t) {
  const root = fs.mkdtempSync(path.join(os.tmpdir(), 'vistelo-e2e-browser-'));
  t.after(() => fs.rmSync(root, { recursive: true, force: true }));
  const dir = path.join(root, 'photos');
  fs.mkdirSync(path.join(dir, 'sub', 'deeper'), { recursive: true });
  fs.mkdirSync(path.join(dir, 'empty'), { recursive: true });
  fs.mkdirSync(path.join(root, 'other'), { recursive: true });
  const now = Math.floor(Date.now() / 1000);
  const files = [
    // name, size, colours, age in days
    ['img1.jpg', '800x600', 'red-orange', 0],
    ['img2.jpg', '600x800', 'royalblue-navy', 1],
    ['img10.jpg', '1200x800', 'seagreen-gold', 2],
    ['beach.jpg', '900x600', 'skyblue-khaki', 40],
    ['night.jpg', '800x800', 'midnightblue-black', 41],
    ['flower.jpg', '700x900', 'hotpink-purple', 70],
    ['shot.png', '640x400', 'white-gray', 3],
    ['diagram.png', '500x500', 'orange-yellow', 100],
  ];
  const made = {};
  for (const [name, size, grad, age] of files) {
    const file = path.join(dir, name);
    execFileSync('convert', ['-size', size, `gradient:${grad}`, '-quality', '90', file]);
    const t0 = now - age * DAY;
    fs.utimesSync(file, t0, t0);
    made[name] = file;
  }
  execFileSync('convert', ['-size', '400x300', 'gradient:teal-white', path.join(dir, 'sub', 'inner.jpg')]);
  execFileSync('convert', ['-size', '300x300', 'gradient:tomato-white', path.join(root, 'other', 'o1.jpg')]);
  return { root, dir, made };
}

const state = () => {
  const cards = [...document.querySelectorAll('#br-grid-container .thumb-card')];
  const rows = [...document.querySelectorAll('#br-list-container .list-row')];
  return {
    shown: !document.getElementById('browser-container').hidden,
    viewer: !document.getElementById('viewer-overlay').hidden,
    names: (cards.length ? cards : rows).map((c) => c.querySelector('.thumb-name, .list-name').firstChild.textContent),
    selected: [...document.querySelectorAll('.thumb-card.selected, .list-row.selected')].map((c) => c.dataset.path.split('/').pop()),
    thumbs: cards.filter((c) => {
      const img = c.querySelector('.thumb-img img');
      return img && img.complete && img.naturalWidth > 0;
    }).length,
    status: document.getElementById('br-statusbar').textContent,
    preview: (document.getElementById('br-preview-img').dataset.path ?? '').split('/').pop(),
    tree: [...document.querySelectorAll('#br-tree .tree-row')].map((r) => r.dataset.path),
    activeTree: document.querySelector('#br-tree .tree-row.active')?.dataset.path ?? null,
    sort: document.querySelector('#br-sort .br-sort-label').textContent,
  };
};

const look = (session) => session.execute(state);

async function openBrowser(t, { settings = {}, folder, profile } = {}) {
  const fx = folder ? null : fixture(t);
  const dir = folder ?? fx.dir;
  const app = await startVistelo(t, desktop, { args: [dir], settings: { ...DONE, ...settings }, profile });
  await x11.until(() => x11.isOnScreen(desktop.env, app.win), { what: 'window on screen' });
  await app.session.waitFor((n) => {
    const cards = document.querySelectorAll('#br-grid-container .thumb-card, #br-list-container .list-row');
    return !document.getElementById('browser-container').hidden && cards.length === n;
  }, { args: [fx ? 8 : fs.readdirSync(dir).filter((f) => /\.(jpg|png)$/.test(f)).length], what: 'the grid of the folder', timeoutMs: 20000 });
  return { ...app, ...(fx ?? { dir }) };
}

// Clicks in the window at page coordinates through the X server, with modifiers held.
async function clickAt(app, x, y, { mods = [], double = false } = {}) {
  const box = await x11.windowInfo(desktop.env, app.win);
  await x11.xdotool(desktop.env, 'mousemove', '--sync', box.x + Math.round(x), box.y + Math.round(y));
  for (const m of mods) await x11.xdotool(desktop.env, 'keydown', m);
  await x11.xdotool(desktop.env, 'click', ...(double ? ['--repeat', '2', '--delay', '80'] : []), '1');
  for (const m of [...mods].reverse()) await x11.xdotool(desktop.env, 'keyup', m);
}

const centreOf = (session, selector) => session.execute((sel) => {
  const el = document.querySelector(sel);
  el.scrollIntoView({ block: 'nearest' });
  const r = el.getBoundingClientRect();
  return { x: r.left + r.width / 2, y: r.top + r.height / 2, left: r.left, top: r.top, width: r.width, height: r.height };
}, selector);

const card = (name) => `#br-grid-container .thumb-card[data-path$="/${name}"]`;

async function clickCard(app, name, options) {
  const c = await centreOf(app.session, card(name));
  await clickAt(app, c.x, c.y, options);
}

const settle = (session, fn, what, args = []) => session.waitFor(fn, { what, args, timeoutMs: 15000 });

test('a folder from the command line opens the grid with thumbnails beside its tree', { skip }, async (t) => {
  const app = await openBrowser(t);
  const { session } = app;
  await settle(session, () => document.querySelectorAll('.thumb-img img').length === 8
    && [...document.querySelectorAll('.thumb-img img')].every((i) => i.complete && i.naturalWidth > 0), 'every thumbnail');
  const s = await look(session);
  assert.equal(s.viewer, false);
  // Name order of the page: digits as numbers.
  assert.deepEqual(s.names, ['beach.jpg', 'diagram.png', 'flower.jpg', 'img1.jpg', 'img2.jpg', 'img10.jpg', 'night.jpg', 'shot.png']);
  assert.deepEqual(s.selected, ['beach.jpg'], 'the first entry is selected');
  assert.equal(s.preview, 'beach.jpg');
  // Folders without pictures anywhere below them are left out of the tree.
  assert.deepEqual(s.tree, [app.dir, path.join(app.dir, 'sub')]);
  assert.equal(s.activeTree, app.dir);
  assert.match(s.status, /^8 张图片，共 \d+(\.\d)? KB$/);
  await settle(session, () => document.getElementById('br-preview-info').textContent.includes('尺寸900 × 600'), 'preview facts');
  await session.screenshot('browser-grid');
  const shot = readPng(path.join(process.env.VISTELO_E2E_BUILD_DIR ?? 'build', 'e2e-shots', 'browser-grid.png'));
  assert.ok(shot.width > 0);
});
