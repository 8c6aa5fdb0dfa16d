// Text and table recognition in the real window: a drawn 3 x 4 table recognised by the system
// engine, its table view and HTML copy, boxes that stay on their words while the view is rotated
// and zoomed, and a dragged region that recognises only what it covers.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { test } from 'node:test';
import { setTimeout as sleep } from 'node:timers/promises';

import { Keys, readPng, skipOrFail, onPath, useDesktop, x11 } from './harness/index.mjs';
import { programSkip, startViewing } from './harness/vistelo.mjs';

const skip = programSkip() || (onPath('xclip') ? false : skipOrFail('xclip is not installed'));
const desktop = useDesktop({ skip });

const WORDS = [
  ['ALPHA', 'BRAVO', 'CHARLIE', 'DELTA'],
  ['ECHO', 'FOXTROT', 'GOLF', 'HOTEL'],
  ['INDIA', 'JULIET', 'KILO', 'LIMA'],
];
const XS = [50, 275, 500, 725, 950];
const YS = [50, 170, 290, 410];
const SIZE = { w: 1000, h: 460 };

// The table drawn with ImageMagick, and each word's ink box measured on the drawn pixels.
function drawTable(dir) {
  const file = path.join(dir, 'table.png');
  const args = ['-size', `${SIZE.w}x${SIZE.h}`, 'xc:white', '-stroke', 'black', '-strokewidth', '3'];
  for (const y of YS) args.push('-draw', `line ${XS[0]},${y} ${XS.at(-1)},${y}`);
  for (const x of XS) args.push('-draw', `line ${x},${YS[0]} ${x},${YS.at(-1)}`);
  args.push('-stroke', 'none', '-fill', 'black', '-font', 'DejaVu-Sans', '-pointsize', '38');
  WORDS.forEach((row, r) => row.forEach((word, c) => {
    args.push('-annotate', `+${XS[c] + 24}+${YS[r] + 76}`, word);
  }));
  execFileSync('convert', [...args, '-depth', '8', '-type', 'TrueColor', `PNG24:${file}`]);
  const png = readPng(fs.readFileSync(file));
  const places = {};
  WORDS.forEach((row, r) => row.forEach((word, c) => {
    let [x0, y0, x1, y1] = [Infinity, Infinity, -Infinity, -Infinity];
    for (let y = YS[r] + 8; y < YS[r + 1] - 8; y++) {
      for (let x = XS[c] + 8; x < XS[c + 1] - 8; x++) {
        if (png.pixel(x, y)[0] < 128) [x0, y0, x1, y1] = [Math.min(x0, x), Math.min(y0, y), Math.max(x1, x), Math.max(y1, y)];
      }
    }
    places[word] = { x: x0, y: y0, w: x1 + 1 - x0, h: y1 + 1 - y0, r, c };
  }));
  return { file, places };
}

function fixture(t) {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'vistelo-e2e-ocr-'));
  t.after(() => fs.rmSync(dir, { recursive: true, force: true }));
  return drawTable(dir);
}

// The lines of a new result (lines marked stale belong to the one before).
const recognised = (session) => session.waitFor(() => {
  const lines = document.querySelectorAll('#ocr-body .ocr-line');
  const fresh = lines.length > 0 && !document.querySelector('#ocr-body .ocr-line[data-stale]');
  return fresh && document.querySelectorAll('#ocr-overlay .ocr-box').length > 0
    ? [...lines].map((l) => l.textContent) : null;
}, { what: 'recognised lines', timeoutMs: 60000 });

// The picture's transform once its animation has come to rest (computed = written).
const settled = (session) => session.waitFor(() => {
  const img = document.getElementById('image-main');
  const want = new DOMMatrix(img.style.transform || 'none');
  const got = new DOMMatrix(getComputedStyle(img).transform);
  const same = ['a', 'b', 'c', 'd', 'e', 'f'].every((k) => Math.abs(want[k] - got[k]) < 1e-3);
  return same ? { rotation: Math.round(Math.atan2(got.b, got.a) * 180 / Math.PI) } : null;
}, { what: 'the view at rest' });

// Screen boxes of the boxes drawn over the picture, and where each word must be on screen. The
// word's place follows from the picture's screen box alone: rotated by 90° clockwise, the
// picture's top-left corner is at the box's top right, its x runs down and its y to the left.
const screenState = (places, size) => {
  const img = document.getElementById('image-main');
  const b = img.getBoundingClientRect();
  const rect = (e) => {
    const r = e.getBoundingClientRect();
    return { left: r.left, top: r.top, right: r.right, bottom: r.bottom };
  };
  const words = {};
  for (const [word, p] of Object.entries(places)) {
    words[word] = {
      left: b.right - ((p.y + p.h) / size.h) * b.width,
      right: b.right - (p.y / size.h) * b.width,
      top: b.top + (p.x / size.w) * b.height,
      bottom: b.top + ((p.x + p.w) / size.w) * b.height,
    };
  }
  return {
    words,
    scale: b.height / size.w,
    lines: [...document.querySelectorAll('#ocr-overlay .ocr-box')].map((e) => ({ ...rect(e), idx: Number(e.dataset.idx) })),
    cells: [...document.querySelectorAll('#ocr-overlay .ocr-cell-box')].map((e) => ({ ...rect(e), ci: Number(e.dataset.ci) })),
  };
};

// Polls the screen state until `problem(state)` finds nothing wrong; fails with the last problem.
async function framed(session, places, problem) {
  const script = `return (${screenState}).apply(null, arguments);`;
  let last = 'no state';
  for (let i = 0; i < 200; i++) {
    const state = await session.execute(script, places, SIZE);
    last = problem(state);
    if (!last) return state;
    await sleep(50);
  }
  assert.fail(`boxes off their words: ${last}`);
}

const inside = (inner, outer, slack) => inner.left >= outer.left - slack && inner.right <= outer.right + slack
  && inner.top >= outer.top - slack && inner.bottom <= outer.bottom + slack;

test('a drawn table: recognise, table tab, HTML copy, boxes under rotation and zoom, a region', { skip }, async (t) => {
  const { file, places } = fixture(t);
  const app = await startViewing(t, desktop, file);
  const { session } = app;

  await session.waitFor(() => !document.getElementById('btn-ocr').disabled
    && document.getElementById('btn-ocr').title === '文本识别（识别引擎可在设置-插件中切换）', { what: 'recognition available' });
  await (await session.find('#btn-ocr')).click();
  const texts = await recognised(session);
  const seen = texts.join(' ');
  for (const word of WORDS.flat()) assert.ok(seen.includes(word), `${word} in ${seen}`);
  const result = await session.execute(() => document.getElementById('ocr-title').textContent);
  assert.match(result, /^文本识别/);

  await (await session.find('#ocr-tab-table')).click();
  const grid = await session.waitFor(() => {
    const rows = [...document.querySelectorAll('#ocr-body .ocr-table tr')];
    return rows.length ? rows.map((tr) => [...tr.querySelectorAll('td')].map((td) => td.textContent)) : null;
  }, { what: 'the table view', timeoutMs: 30000 });
  assert.deepEqual(grid, WORDS);
  assert.equal(await session.execute(() => document.querySelector('#ocr-tab-table .ocr-tab-count')?.textContent), '1');
  assert.equal(await session.execute(() => getComputedStyle(document.getElementById('ocr-table-tools')).display), 'flex');

  await (await session.find('#ocr-copy-table')).click();
  const html = await x11.until(() => {
    try {
      const out = execFileSync('xclip', ['-selection', 'clipboard', '-t', 'text/html', '-o'], { env: desktop.env, encoding: 'utf8' });
      return out.includes('<table') ? out : null;
    } catch {
      return null;
    }
  }, { what: 'HTML on the clipboard' });
  assert.equal(html.match(/<tr>/g)?.length, 3);
  assert.equal(html.match(/<td>/g)?.length, 12);
  const plain = execFileSync('xclip', ['-selection', 'clipboard', '-t', 'UTF8_STRING', '-o'], { env: desktop.env, encoding: 'utf8' });
  assert.equal(plain, WORDS.map((row) => row.join('\t')).join('\n'));

  // Rotated by 90° and zoomed in: every box still frames its words on screen.
  await (await session.find('#btn-rotate')).click();
  await (await session.find('#btn-zoom-in')).click();
  assert.equal((await settled(session)).rotation, 90);
  const cells = await framed(session, places, (s) => {
    const misses = s.cells.filter((cell) => !inside(s.words[WORDS[Math.floor(cell.ci / 4)][cell.ci % 4]], cell, 0.5));
    return s.cells.length === 12 && misses.length === 0 ? null : `cells ${s.cells.length}, outside ${JSON.stringify(misses)}`;
  });
  assert.ok(cells.scale > 0.5, `zoomed in (${cells.scale})`);
  await session.screenshot('ocr-table-rotated');

  await (await session.find('#ocr-tab-text')).click();
  const lineWords = await session.execute(() => [...document.querySelectorAll('#ocr-body .ocr-line')].map((l) => l.textContent));
  const lines = await framed(session, places, (s) => {
    const problems = [];
    let checked = 0;
    for (const box of s.lines) {
      for (const word of WORDS.flat()) {
        if (!lineWords[box.idx]?.split(/\s+/).includes(word)) continue;
        checked++;
        if (!inside(s.words[word], box, 2 + s.scale * 2)) problems.push({ word, box, at: s.words[word] });
      }
    }
    return checked === 12 && problems.length === 0 ? null : `checked ${checked}, outside ${JSON.stringify(problems)}`;
  });
  await session.screenshot('ocr-lines-rotated');

  // A region dragged over the two middle words of the middle row, on the rotated view zoomed
  // back out (the rotated picture is taller than the window: its ends stay off screen).
  await (await session.find('#btn-zoom-out')).click();
  await settled(session);
  const whole = await framed(session, places, (st) => (st.scale < cells.scale ? null : 'still zoomed'));
  const from = whole.words.FOXTROT;
  const to = whole.words.GOLF;
  const box = await x11.windowInfo(desktop.env, app.win);
  const margin = 6;
  const drag = {
    x0: Math.min(from.left, to.left) - margin, y0: Math.min(from.top, to.top) - margin,
    x1: Math.max(from.right, to.right) + margin, y1: Math.max(from.bottom, to.bottom) + margin,
  };
  await session.execute(() => document.querySelectorAll('#ocr-body .ocr-line').forEach((l) => { l.dataset.stale = '1'; }));
  await (await session.find('#ocr-region-btn')).click();
  await session.waitFor(() => !document.getElementById('ocr-marquee').hidden
    && document.getElementById('viewer-overlay').classList.contains('ocr-selecting'), { what: 'region mode' });
  await x11.xdotool(desktop.env, 'mousemove', '--sync', Math.round(box.x + drag.x0), Math.round(box.y + drag.y0));
  await x11.xdotool(desktop.env, 'mousedown', 1);
  for (let i = 1; i <= 8; i++) {
    await x11.xdotool(desktop.env, 'mousemove', '--sync', Math.round(box.x + drag.x0 + ((drag.x1 - drag.x0) * i) / 8),
      Math.round(box.y + drag.y0 + ((drag.y1 - drag.y0) * i) / 8));
  }
  await x11.xdotool(desktop.env, 'mouseup', 1);
  const regionText = (await recognised(session)).join(' ');
  assert.ok(regionText.includes('FOXTROT') && regionText.includes('GOLF'), regionText);
  for (const word of WORDS.flat().filter((w) => w !== 'FOXTROT' && w !== 'GOLF')) {
    assert.ok(!regionText.includes(word), `${word} outside the region: ${regionText}`);
  }
  assert.equal(await session.execute(() => document.getElementById('ocr-region-btn').textContent), '框选识别');
  await session.screenshot('ocr-region');

  // Escape closes the panel and takes the boxes away.
  await session.pressKeys([Keys.Escape]);
  await session.waitFor(() => getComputedStyle(document.getElementById('ocr-panel')).display === 'none'
    && document.querySelectorAll('#ocr-overlay > *').length === 0, { what: 'panel closed' });
});
