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
  // A restart keeps the settings file its first run wrote.
  const app = await startVistelo(t, desktop, { args: [dir], settings: profile ? undefined : { ...DONE, ...settings }, profile });
  await x11.until(() => x11.isOnScreen(desktop.env, app.win), { what: 'window on screen' });
  await app.session.waitFor((n) => {
    const cards = document.querySelectorAll('#br-grid-container .thumb-card, #br-list-container .list-row');
    return !document.getElementById('browser-container').hidden && cards.length === n;
  }, { args: [fx ? 8 : fs.readdirSync(dir).filter((f) => /\.(jpg|png)$/.test(f)).length], what: 'the grid of the folder', timeoutMs: 20000 });
  // The opening ends by selecting the first entry; clicks before that would be overridden.
  await app.session.waitFor(() => Boolean(document.getElementById('br-preview-img').dataset.path)
    && document.querySelectorAll('.thumb-card.selected').length === 1, { what: 'the first entry selected', timeoutMs: 20000 });
  return { ...app, ...(fx ?? { dir }) };
}

// Clicks in the window at page coordinates through the X server, with modifiers held.
async function clickAt(app, x, y, { mods = [], double = false } = {}) {
  const box = await x11.windowInfo(desktop.env, app.win);
  await x11.xdotool(desktop.env, 'mousemove', '--sync', box.x + Math.round(x), box.y + Math.round(y));
  // One xdotool run, so that the server sees the keys and the click in this order (requests of
  // separate connections may be taken in either order).
  await x11.xdotool(desktop.env, ...mods.flatMap((m) => ['keydown', m]), 'click', ...(double ? ['--repeat', '2', '--delay', '80'] : []), '1',
    ...[...mods].reverse().flatMap((m) => ['keyup', m]));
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

test('a tree row opens its folder and keeps the tree; the back button of the grid leaves it', { skip }, async (t) => {
  const app = await openBrowser(t);
  const { session } = app;
  const before = (await look(session)).tree;
  const row = await centreOf(session, `#br-tree .tree-row[data-path="${path.join(app.dir, 'sub')}"] .tree-label`);
  await clickAt(app, row.x, row.y);
  await settle(session, () => document.querySelectorAll('#br-grid-container .thumb-card').length === 1, 'the sub-folder listed');
  const s = await look(session);
  assert.deepEqual(s.names, ['inner.jpg']);
  assert.deepEqual(s.tree, before, 'the tree keeps its root and expansion');
  assert.equal(s.activeTree, path.join(app.dir, 'sub'));
  assert.equal(s.status, '1 张图片，共 ' + s.status.split('共 ')[1]);
});

test('Ctrl and Shift clicks select, the status bar counts, arrows move and the preview follows', { skip }, async (t) => {
  const app = await openBrowser(t);
  const { session } = app;
  await clickCard(app, 'flower.jpg');
  await settle(session, () => document.getElementById('br-preview-img').dataset.path.endsWith('/flower.jpg'), 'preview of the click');
  await clickCard(app, 'img2.jpg', { mods: ['ctrl'] });
  await settle(session, () => document.querySelectorAll('.thumb-card.selected').length === 2, 'two selected');
  let s = await look(session);
  assert.deepEqual(s.selected, ['flower.jpg', 'img2.jpg']);
  assert.match(s.status, /^已选中 2\/8 张图片，共 \d+\.\d KB$/);
  assert.match(await session.execute(() => document.getElementById('br-preview-info').textContent), /已选中 2 张图片.*格式分布JPG: 2/);
  // Shift extends from the anchor (img2) and keeps the earlier pick.
  await clickCard(app, 'night.jpg', { mods: ['shift'] });
  await settle(session, () => document.querySelectorAll('.thumb-card.selected').length === 4, 'four selected');
  s = await look(session);
  assert.deepEqual(s.selected, ['flower.jpg', 'img2.jpg', 'img10.jpg', 'night.jpg']);
  assert.match(s.status, /^已选中 4\/8 张图片/);
  await session.screenshot('browser-multi-select');

  await clickCard(app, 'beach.jpg');
  await session.pressKeys([Keys.Right]);
  await settle(session, () => document.getElementById('br-preview-img').dataset.path.endsWith('/diagram.png'), 'preview after Right');
  const cols = await session.execute(() => getComputedStyle(document.querySelector('#br-grid-container .br-chunk')).gridTemplateColumns.split(' ').length);
  await session.pressKeys([Keys.Down]);
  const want = ['beach.jpg', 'diagram.png', 'flower.jpg', 'img1.jpg', 'img2.jpg', 'img10.jpg', 'night.jpg', 'shot.png'][Math.min(7, 1 + cols)];
  await settle(session, (n) => document.getElementById('br-preview-img').dataset.path.endsWith(`/${n}`), 'preview after Down', [want]);
  assert.deepEqual((await look(session)).selected, [want]);
  await session.pressKeys([Keys.End]);
  await settle(session, () => document.getElementById('br-preview-img').dataset.path.endsWith('/shot.png'), 'preview after End');
  assert.equal((await look(session)).status, await session.execute(() => document.getElementById('br-statusbar').textContent));
});

test('Enter opens the viewer on the filtered list; Escape comes back to the same card', { skip }, async (t) => {
  const app = await openBrowser(t);
  const { session } = app;
  await session.execute(() => {
    const box = document.getElementById('br-search');
    box.value = 'img';
    box.dispatchEvent(new Event('input'));
  });
  await settle(session, () => document.querySelectorAll('#br-grid-container .thumb-card').length === 3, 'search narrowed the grid');
  assert.deepEqual((await look(session)).names, ['img1.jpg', 'img2.jpg', 'img10.jpg']);
  assert.equal(await session.execute(() => document.getElementById('br-search-clear').hidden), false);
  await clickCard(app, 'img2.jpg');
  await session.pressKeys([Keys.Enter]);
  await session.waitFor(() => {
    const img = document.getElementById('image-main');
    return !document.getElementById('viewer-overlay').hidden && decodeURIComponent(img.getAttribute('src') ?? '').includes('img2.jpg')
      && img.complete && img.naturalWidth > 0;
  }, { what: 'the viewer on img2', timeoutMs: 15000 });
  assert.equal(await session.execute(() => document.getElementById('info-index').textContent), '2 / 3', 'the grid\'s list is the paging list');
  await session.pressKeys([Keys.Right]);
  await settle(session, () => document.getElementById('info-filename').textContent === 'img10.jpg', 'paged to img10');
  await session.pressKeys([Keys.Escape]);
  await settle(session, () => !document.getElementById('browser-container').hidden
    && document.querySelector('.thumb-card.selected')?.dataset.path.endsWith('/img10.jpg'), 'back in the grid at img10');
  const s = await look(session);
  assert.equal(s.viewer, false);
  assert.deepEqual(s.selected, ['img10.jpg']);
  assert.equal(s.preview, 'img10.jpg');
  const inView = await session.execute(() => {
    const c = document.querySelector('.thumb-card.selected').getBoundingClientRect();
    const v = document.getElementById('br-content').getBoundingClientRect();
    return c.top >= v.top - 1 && c.bottom <= v.bottom + 1;
  });
  assert.ok(inView, 'the card is scrolled into view');
  // The viewer's back button does the same; the grid's back button leaves the grid.
  await session.execute(() => document.querySelector('.thumb-card.selected').dispatchEvent(new MouseEvent('dblclick', { bubbles: true })));
  await settle(session, () => !document.getElementById('viewer-overlay').hidden, 'viewer again');
  await session.execute(() => document.getElementById('btn-back').click());
  await settle(session, () => !document.getElementById('browser-container').hidden, 'the grid through the back button');
});

test('date and type groups filter the grid, and the folder keeps its filter', { skip }, async (t) => {
  const app = await openBrowser(t);
  const { session } = app;
  const clickRow = async (box, label) => {
    const sel = await session.execute((b, l) => {
      const rows = [...document.querySelectorAll(`#${b} .br-group-row`)];
      const i = rows.findIndex((r) => r.firstChild.textContent === l);
      return i >= 0 ? `#${b} .br-group-row:nth-child(${i + 1})` : null;
    }, box, label);
    assert.ok(sel, `${label} in ${box}`);
    const c = await centreOf(session, sel);
    await clickAt(app, c.x, c.y);
  };
  const title = async (id) => {
    const c = await centreOf(session, `#${id} .br-section-label`);
    await clickAt(app, c.x, c.y);
  };
  await title('br-type-section');
  assert.deepEqual(await session.execute(() => [...document.querySelectorAll('#br-type-groups .br-group-row')].map((r) => r.textContent)),
    ['全部8', 'JPG6', 'PNG2']);
  await clickRow('br-type-groups', 'PNG');
  await settle(session, () => document.querySelectorAll('#br-grid-container .thumb-card').length === 2, 'PNG only');
  assert.deepEqual((await look(session)).names, ['diagram.png', 'shot.png']);
  await clickRow('br-type-groups', '全部');
  await settle(session, () => document.querySelectorAll('#br-grid-container .thumb-card').length === 8, 'all types');

  await title('br-date-section');
  const month = await session.execute(() => {
    const d = new Date();
    return `${d.getFullYear()}年${d.getMonth() + 1}月`;
  });
  const thisMonth = await session.execute(() => Number([...document.querySelectorAll('#br-date-groups .br-group-row')][1].lastChild.textContent));
  await clickRow('br-date-groups', month);
  await settle(session, (n) => document.querySelectorAll('#br-grid-container .thumb-card').length === n, 'this month only', [thisMonth]);
  assert.ok(thisMonth >= 3 && thisMonth < 8, String(thisMonth));
  await session.screenshot('browser-date-filter');
  await clickRow('br-date-groups', '全部');
  await settle(session, () => document.querySelectorAll('#br-grid-container .thumb-card').length === 8, 'all dates');

  // A PNG filter survives leaving the folder and coming back; the search text does not.
  await clickRow('br-type-groups', 'PNG');
  await settle(session, () => document.querySelectorAll('#br-grid-container .thumb-card').length === 2, 'PNG again');
  const sub = await centreOf(session, `#br-tree .tree-row[data-path="${path.join(app.dir, 'sub')}"] .tree-label`);
  await clickAt(app, sub.x, sub.y);
  await settle(session, () => document.querySelectorAll('#br-grid-container .thumb-card').length === 1, 'the sub-folder');
  const root = await centreOf(session, '#br-tree .tree-row .tree-label');
  await clickAt(app, root.x, root.y);
  await settle(session, () => document.querySelectorAll('#br-grid-container .thumb-card').length === 2
    && document.querySelector('#br-type-groups .br-group-row.active')?.dataset.key === 'png', 'back filtered to PNG');
});

const chooseSort = async (app, label) => {
  const { session } = app;
  const btn = await centreOf(session, '#br-sort');
  await clickAt(app, btn.x, btn.y);
  await settle(session, () => !document.getElementById('br-sort-menu').hidden, `sort menu for ${label}`);
  const sel = await session.execute((l) => {
    const items = [...document.getElementById('br-sort-menu').children];
    const i = items.findIndex((it) => it.firstChild?.textContent === l);
    return `#br-sort-menu > :nth-child(${i + 1})`;
  }, label);
  const it = await centreOf(session, sel);
  await clickAt(app, it.x, it.y);
  await settle(session, () => document.getElementById('br-sort-menu').hidden, `menu closed after ${label}`);
};

test('each sort mode orders the grid and is remembered', { skip }, async (t) => {
  const app = await openBrowser(t);
  const { session } = app;
  const sizes = await session.execute(() => Object.fromEntries([...document.querySelectorAll('.thumb-card')].map((c) => [c.dataset.path.split('/').pop(), 0])));
  const bySize = Object.entries(Object.fromEntries(Object.keys(sizes).map((n) => [n, fs.statSync(path.join(app.dir, n)).size])))
    .sort((a, b) => b[1] - a[1]).map(([n]) => n);
  await chooseSort(app, '大小');
  assert.deepEqual((await look(session)).names, bySize);
  assert.equal((await look(session)).sort, '大小 ↓');
  await chooseSort(app, '大小');
  assert.deepEqual((await look(session)).names, [...bySize].reverse());
  assert.equal((await look(session)).sort, '大小 ↑');
  await chooseSort(app, '修改时间');
  assert.deepEqual((await look(session)).names, ['img1.jpg', 'img2.jpg', 'img10.jpg', 'shot.png', 'beach.jpg', 'night.jpg', 'flower.jpg', 'diagram.png']);
  await chooseSort(app, '切换升降序');
  assert.equal((await look(session)).sort, '修改时间 ↑');
  assert.deepEqual((await look(session)).names[0], 'diagram.png');
  // No picture here has a shooting time: the order stands as the names give it.
  await chooseSort(app, '拍摄时间');
  await settle(session, () => document.querySelector('#br-sort .br-sort-label').textContent === '拍摄时间 ↓', 'taken');
  assert.deepEqual((await look(session)).names, ['beach.jpg', 'diagram.png', 'flower.jpg', 'img1.jpg', 'img2.jpg', 'img10.jpg', 'night.jpg', 'shot.png']);
  await chooseSort(app, '名称');
  assert.equal((await look(session)).sort, '名称 ↑');
  assert.deepEqual(await session.execute(() => [localStorage.getItem('quorvant.sort_mode'), localStorage.getItem('quorvant.sort_dir')]), ['name-natural', '1']);
});

test('a custom order dragged in the grid comes back after a restart', { skip }, async (t) => {
  const app = await openBrowser(t);
  const { session } = app;
  await chooseSort(app, '自定义（拖拽）');
  assert.equal((await look(session)).sort, '自定义（拖拽）');
  const from = await centreOf(session, card('beach.jpg'));
  const to = await centreOf(session, card('img1.jpg'));
  const box = await x11.windowInfo(desktop.env, app.win);
  // Onto the right half of img1: beach goes right after it.
  await x11.dragPointer(desktop.env, { x: box.x + from.x, y: box.y + from.y }, { x: box.x + to.left + to.width * 0.8, y: box.y + to.y }, { steps: 20 });
  const order = ['diagram.png', 'flower.jpg', 'img1.jpg', 'beach.jpg', 'img2.jpg', 'img10.jpg', 'night.jpg', 'shot.png'];
  await settle(session, (o) => JSON.stringify([...document.querySelectorAll('.thumb-card .thumb-name')].map((n) => n.textContent)) === JSON.stringify(o), 'the dropped order', [order]);
  const settingsFile = path.join(app.profile.config, 'Vistelo', 'settings.json');
  await x11.until(() => fs.readFileSync(settingsFile, 'utf8').includes('customOrder:'), { what: 'the order saved' });
  await session.close();

  const again = await openBrowser(t, { folder: app.dir, profile: app.profile });
  await settle(again.session, (o) => JSON.stringify([...document.querySelectorAll('.thumb-card .thumb-name')].map((n) => n.textContent)) === JSON.stringify(o), 'the order after a restart', [order]);
  assert.equal((await look(again.session)).sort, '自定义（拖拽）');
});

test('a dropped folder opens in the grid; the space bar peeks at the card under the pointer', { skip }, async (t) => {
  const app = await openBrowser(t);
  const { session } = app;
  const box = await x11.windowInfo(desktop.env, app.win);
  const other = path.join(path.dirname(app.dir), 'other');
  const outcome = await dropFiles(t, desktop, [other], { x: box.x + Math.round(box.width / 2), y: box.y + Math.round(box.height / 2) });
  assert.equal(outcome, 'dropped');
  await settle(session, () => document.querySelectorAll('.thumb-card').length === 1, 'the dropped folder');
  assert.deepEqual((await look(session)).names, ['o1.jpg']);
  assert.equal(await session.execute(() => document.querySelector('#br-tree .tree-row').dataset.path), other);

  const c = await centreOf(session, card('o1.jpg'));
  await x11.xdotool(desktop.env, 'mousemove', '--sync', box.x + Math.round(c.x), box.y + Math.round(c.y));
  await session.pressKeys([' ']);
  await settle(session, () => {
    const img = document.getElementById('space-preview-img');
    return !document.getElementById('space-preview').hidden && img.complete && img.naturalWidth > 0;
  }, 'the peek over the grid');
  assert.equal(await session.execute(() => document.getElementById('space-preview-caption').textContent), 'o1.jpg · 300×300');
  await session.screenshot('browser-peek');
  await session.pressKeys([' ']);
  await settle(session, () => document.getElementById('space-preview').hidden, 'the peek closed');
  assert.equal((await look(session)).shown, true);
});

// The grid's column count and how far its content is scrolled.
const gridShape = (session) => session.execute(() => ({
  cols: Number(document.getElementById('br-grid-container').style.getPropertyValue('--br-cols')),
  scrolled: document.getElementById('br-content').scrollTop,
}));

// Places the window, starts a GTK drop target and drags the card of `name` (scrolled into view)
// onto it, with `midway` as dragPointer takes it; answers the grid's shape at the press, the
// action and the URIs the target received.
async function dragOutTo(t, app, name, rect, { midway } = {}) {
  await app.session.setWindowRect(rect);
  const placed = await x11.until(async () => {
    const info = await x11.windowInfo(desktop.env, app.win);
    return info.x >= rect.x - 20 && info.width === rect.width && info;
  }, { what: 'window moved' });
  // The columns follow the content's width a frame after a resize.
  await settle(app.session, () => {
    const grid = document.getElementById('br-grid-container');
    const tops = [...grid.querySelectorAll('.thumb-card')].map((c) => c.getBoundingClientRect().top);
    return tops.filter((top) => top === tops[0]).length === Math.min(tops.length, Number(grid.style.getPropertyValue('--br-cols')));
  }, 'the grid laid out in its columns');
  const target = startTool(t, programs.dropTarget, [], { env: desktop.env });
  const [, x, y] = await target.line(/^ready (\d+) (\d+)$/);
  const c = await centreOf(app.session, card(name));
  const shape = await gridShape(app.session);
  await x11.dragPointer(desktop.env, { x: placed.x + c.x, y: placed.y + c.y }, { x: Number(x), y: Number(y) }, { steps: 30, midway });
  const [, action, uris] = await target.line(/^dropped (\w+) ?(.*)$/);
  target.child.kill('SIGTERM');
  return { shape, action, uris: uris.split(' ') };
}

test('a card dragged out of the window drops its file on another program', { skip }, async (t) => {
  const app = await openBrowser(t);
  const { shape, ...dropped } = await dragOutTo(t, app, 'img1.jpg', { x: 420, y: 60, width: 900, height: 640 });
  assert.ok(shape.cols > 1, `${shape.cols} columns`);
  assert.deepEqual(dropped, { action: 'copy', uris: [pathToFileURL(app.made['img1.jpg']).href] });
  assert.ok(fs.existsSync(app.made['img1.jpg']));
});

test('a card of a scrolled grid of one column drops its file even when its thumbnail is shown anew midway', { skip }, async (t) => {
  const app = await openBrowser(t);
  const { session } = app;
  // What the page's drag entered last, as the web view reports it.
  await session.execute(() => window.addEventListener('dragenter', (e) => { window.__e2eEntered = e.target; }, true));
  // Once the drag is over the card's thumbnail, the grid shows its thumbnails anew (as it does
  // when wider cards want larger ones) and the picture the drag is over goes.
  const midway = async (step) => {
    if (step !== 3) return;
    await settle(session, () => window.__e2eEntered?.matches('.thumb-card.dragging .thumb-img img'), 'the drag over the card\'s thumbnail');
    const error = await session.executeAsync(`
      const done = arguments[0];
      Promise.all([import('./page/main.js'), import('./browser/browser-grid.js')]).then(([{ browser }, grid]) => {
        grid.loadThumbnails(browser, true);
        done(null);
      }, (e) => done(String(e)));`);
    assert.equal(error, null);
    await settle(session, () => !window.__e2eEntered.isConnected, 'the thumbnail under the pointer replaced');
  };
  // The last card by name, in a window too narrow for two columns.
  const { shape, ...dropped } = await dragOutTo(t, app, 'shot.png', { x: 420, y: 60, width: 640, height: 480 }, { midway });
  assert.equal(shape.cols, 1);
  assert.ok(shape.scrolled > 0, `scrolled by ${shape.scrolled}`);
  assert.deepEqual(dropped, { action: 'copy', uris: [pathToFileURL(app.made['shot.png']).href] });
});

test('opening folder B while A is still listed never shows A\'s pictures', { skip }, async (t) => {
  const app = await openBrowser(t);
  const { session } = app;
  const big = path.join(path.dirname(app.dir), 'big');
  fs.mkdirSync(big);
  for (let i = 0; i < 6000; i++) fs.linkSync(app.made['img1.jpg'], path.join(big, `b${i}.jpg`));
  const other = path.join(path.dirname(app.dir), 'other');
  const seen = await session.executeAsync(`
    const [a, b, done] = arguments;
    import('./page/main.js').then(async ({ browser }) => {
      const grid = document.getElementById('br-grid-container');
      let sawA = false;
      const watch = new MutationObserver(() => {
        if (grid.querySelector('[data-path^="' + a + '/"]')) sawA = true;
      });
      watch.observe(grid, { childList: true });
      const first = browser.openFolder(a);
      const second = browser.openFolder(b);
      await Promise.all([first, second]);
      await new Promise((r) => setTimeout(r, 500));
      watch.disconnect();
      done({ sawA, dir: browser.currentDir, names: [...grid.querySelectorAll('.thumb-card')].map((c) => c.dataset.path), tree: document.querySelector('#br-tree .tree-row').dataset.path });
    }, (e) => done({ error: String(e) }));`, big, other);
  assert.deepEqual(seen, { sawA: false, dir: other, names: [path.join(other, 'o1.jpg')], tree: other });
});

test('the empty state\'s folder button opens the last folder; the list view; a new file shows up', { skip }, async (t) => {
  const fx = fixture(t);
  const app = await startVistelo(t, desktop, { settings: { ...DONE, last_dir: fx.dir } });
  const { session } = app;
  await x11.until(() => x11.isOnScreen(desktop.env, app.win), { what: 'window on screen' });
  await settle(session, () => !document.getElementById('empty-state').hidden && document.getElementById('browser-container').hidden, 'the empty state');
  const btn = await centreOf(session, '#empty-browser');
  await clickAt(app, btn.x, btn.y);
  await settle(session, () => !document.getElementById('browser-container').hidden, 'the grid shown');
  await settle(session, () => document.querySelectorAll('#br-grid-container .thumb-card').length === 8, 'the last folder in the grid');
  const list = await centreOf(session, '#br-list');
  await clickAt(app, list.x, list.y);
  await settle(session, () => document.querySelectorAll('#br-list-container .list-row').length === 8
    && document.getElementById('br-grid-container').hidden, 'the list view');
  assert.match(await session.execute(() => document.querySelector('.list-row .list-date').textContent), /^\d{4}-\d\d-\d\d$/);
  await session.screenshot('browser-list');
  const settingsFile = path.join(app.profile.config, 'Vistelo', 'settings.json');
  await x11.until(() => JSON.parse(fs.readFileSync(settingsFile, 'utf8')).browser_view_mode === 'list', { what: 'the view mode stored' });

  // A file written into the folder appears through the folder watch.
  fs.copyFileSync(fx.made['img1.jpg'], path.join(fx.dir, 'img3.jpg'));
  await settle(session, () => [...document.querySelectorAll('.list-row')].some((r) => r.dataset.path.endsWith('/img3.jpg')), 'the new file listed');
  assert.equal((await look(session)).names.length, 9);
});

test('three dropped pictures of one folder open it with the three selected', { skip }, async (t) => {
  const fx = fixture(t);
  const app = await startVistelo(t, desktop, { settings: DONE });
  const { session } = app;
  await x11.until(() => x11.isOnScreen(desktop.env, app.win), { what: 'window on screen' });
  const box = await x11.windowInfo(desktop.env, app.win);
  const picks = ['img1.jpg', 'night.jpg', 'shot.png'].map((n) => fx.made[n]);
  assert.equal(await dropFiles(t, desktop, picks, { x: box.x + Math.round(box.width / 2), y: box.y + Math.round(box.height / 2) }), 'dropped');
  await settle(session, () => document.querySelectorAll('.thumb-card.selected').length === 3, 'three selected in the grid');
  const s = await look(session);
  assert.deepEqual(s.selected.sort(), ['img1.jpg', 'night.jpg', 'shot.png']);
  assert.match(s.status, /^已选中 3\/8 张图片/);
});
