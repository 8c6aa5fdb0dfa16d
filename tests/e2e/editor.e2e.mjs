// The annotation editor in the program's window: E turns the shown picture into a canvas, the
// pointer draws on it, Chinese text renders with the CJK face, the bar and its popups show, and
// leaving with changes asks first. Undo after a crop brings a deleted annotation back where the
// crop put it. A canvas beyond the engine's area limit stays blank, which the editor detects.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { test } from 'node:test';

import { Keys, useDesktop, writePng, x11 } from './harness/index.mjs';
import { programSkip, startViewing, startVistelo } from './harness/vistelo.mjs';

const skip = programSkip();
const desktop = useDesktop({ skip });

function fixture(t, name = 'photo.png', size = [640, 480], rgb = [40, 90, 160]) {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'vistelo-e2e-editor-'));
  t.after(() => fs.rmSync(dir, { recursive: true, force: true }));
  return writePng(path.join(dir, name), size[0], size[1], rgb);
}

// The editor's state as the page holds it.
async function editorState(session) {
  return session.executeAsync(`
    const done = arguments[arguments.length - 1];
    import('vistelo://app/page/main.js').then(({ editPage }) => {
      // The editor is built on its first use.
      const ed = editPage?.editor;
      if (!ed) return done({ active: false, editing: false });
      done({
        active: ed.active,
        editing: document.getElementById('viewer-overlay').classList.contains('editing'),
        size: ed.canvas ? [ed.canvas.width, ed.canvas.height] : null,
        ops: ed.operations.map((op) => JSON.parse(JSON.stringify(op))),
        selected: ed.selectedIdx,
        tool: ed.currentTool,
        canUndo: ed.canUndo(),
        imgHidden: document.getElementById('image-main').hidden,
      });
    }, (e) => done({ error: String(e) }));
  `);
}

async function enterEditor(session) {
  await session.pressKeys(['e']);
  await session.waitFor(() => document.querySelector('#image-container canvas.edit-canvas')
    && !document.getElementById('edit-toolbar').hidden, { what: 'edit mode' });
}

// Viewport coordinates of a canvas point.
async function toViewport(session, points) {
  return session.execute((pts) => {
    const c = document.querySelector('canvas.edit-canvas');
    const r = c.getBoundingClientRect();
    return pts.map(([x, y]) => ({ x: Math.round(r.left + (x * r.width) / c.width), y: Math.round(r.top + (y * r.height) / c.height) }));
  }, points);
}

async function drag(session, from, to) {
  const [a, b] = await toViewport(session, [from, to]);
  const steps = [0.25, 0.5, 0.75, 1].map((k) => ({
    type: 'pointerMove', origin: 'viewport', duration: 30, x: Math.round(a.x + (b.x - a.x) * k), y: Math.round(a.y + (b.y - a.y) * k),
  }));
  await session.performActions([{
    type: 'pointer', id: 'mouse', parameters: { pointerType: 'mouse' },
    actions: [{ type: 'pointerMove', origin: 'viewport', ...a }, { type: 'pointerDown', button: 0 }, ...steps, { type: 'pointerUp', button: 0 }],
  }]);
}

async function clickAt(session, point) {
  const [a] = await toViewport(session, [point]);
  await session.performActions([{
    type: 'pointer', id: 'mouse', parameters: { pointerType: 'mouse' },
    actions: [{ type: 'pointerMove', origin: 'viewport', ...a }, { type: 'pointerDown', button: 0 }, { type: 'pointerUp', button: 0 }],
  }]);
}

async function until(session, check, what) {
  const deadline = Date.now() + 15000;
  let last;
  for (;;) {
    last = await editorState(session);
    if (check(last)) return last;
    if (Date.now() > deadline) throw new Error(`${what}: ${JSON.stringify(last)}`);
    await session.waitFor(() => true, { timeoutMs: 200 });
  }
}

test('E opens the editor; drags draw a rectangle and an arrow, Chinese text renders, leaving asks', { skip }, async (t) => {
  const file = fixture(t);
  const { session } = await startViewing(t, desktop, file);
  await enterEditor(session);
  let st = await editorState(session);
  assert.deepEqual([st.active, st.editing, st.size, st.imgHidden, st.tool], [true, true, [640, 480], true, 'select']);

  await (await session.find('#edit-toolbar [data-tool="rect"]')).click();
  await drag(session, [60, 60], [260, 200]);
  st = await until(session, (s) => s.ops.length === 1, 'rectangle drawn');
  const rect = st.ops[0];
  assert.equal(rect.type, 'rect');
  assert.ok(Math.abs(rect.x - 60) <= 2 && Math.abs(rect.w - 200) <= 3 && Math.abs(rect.h - 140) <= 3, JSON.stringify(rect));
  assert.equal(st.selected, 0);

  await (await session.find('#edit-toolbar [data-tool="arrow"]')).click();
  await drag(session, [320, 400], [560, 300]);
  st = await until(session, (s) => s.ops.length === 2, 'arrow drawn');
  assert.equal(st.ops[1].type, 'arrow');
  assert.ok(Math.abs(st.ops[1].x2 - 560) <= 2 && Math.abs(st.ops[1].y2 - 300) <= 2, JSON.stringify(st.ops[1]));

  // The canvas shows them: the rectangle's stroke is the annotation red, the photo elsewhere.
  const px = await session.execute(() => {
    const c = document.querySelector('canvas.edit-canvas');
    const g = c.getContext('2d');
    const at = (x, y) => [...g.getImageData(x, y, 1, 1).data];
    return { edge: at(160, 60), inside: at(160, 130) };
  });
  assert.deepEqual(px.inside.slice(0, 3), [40, 90, 160]);
  assert.ok(px.edge[0] > 150 && px.edge[2] < 100, JSON.stringify(px));

  await (await session.find('#edit-toolbar [data-tool="text"]')).click();
  await clickAt(session, [80, 300]);
  await session.waitFor(() => document.activeElement?.classList.contains('text-edit-input'), { what: 'text box' });
  const box = await session.find('.text-edit-input');
  await box.sendKeys('标注文字');
  await session.pressKeys([Keys.Enter], [Keys.Control]);
  st = await until(session, (s) => s.ops.length === 3, 'text added');
  assert.deepEqual([st.ops[2].type, st.ops[2].text, st.ops[2].fontSize], ['text', '标注文字', 24]);
  const fonts = await session.execute(() => ({
    cjk: document.fonts.check('24px "Noto Sans CJK SC"', '标注文字'),
    // CJK ideographs are one em wide in the CJK face; the drawn text covers its box.
    width: (() => {
      const g = document.createElement('canvas').getContext('2d');
      g.font = '24px "Noto Sans CJK SC", sans-serif';
      return g.measureText('标注文字').width;
    })(),
  }));
  assert.equal(fonts.cjk, true);
  assert.equal(Math.round(fonts.width), 96);
  const inked = await session.execute(() => {
    const c = document.querySelector('canvas.edit-canvas');
    const sf = c.width / c.getBoundingClientRect().width;
    const data = c.getContext('2d').getImageData(80, 300, Math.ceil(96 * sf), Math.ceil(31 * sf)).data;
    let red = 0;
    for (let i = 0; i < data.length; i += 4) if (data[i] > 150 && data[i + 2] < 110) red += 1;
    return red;
  });
  assert.ok(inked > 150, `text pixels: ${inked}`);

  await session.screenshot('editor-toolbar');
  await (await session.find('#btn-thickness')).click();
  await session.waitFor(() => !document.getElementById('edit-line-panel').hidden, { what: 'line panel' });
  await session.screenshot('editor-line-panel');
  await (await session.find('#btn-color')).click();
  const panels = await session.execute(() => ({
    color: !document.getElementById('edit-color-panel').hidden,
    line: !document.getElementById('edit-line-panel').hidden,
  }));
  assert.deepEqual(panels, { color: true, line: false }, 'opening one popup closes the other');
  await session.screenshot('editor-color-panel');

  // The eyedropper: arming it keeps the colour, Escape disarms it and stays in the editor; a
  // press on the photo takes the photo's colour.
  const picker = async () => session.executeAsync(`
    const done = arguments[arguments.length - 1];
    import('vistelo://app/page/main.js').then(({ editPage }) => done({
      picking: editPage.editor.picking, color: editPage.editor.currentColor,
      dot: document.getElementById('edit-color-dot').style.background,
      toast: [...document.querySelectorAll('#toast-container .toast')].map((n) => n.textContent).at(-1) ?? '',
    }));
  `);
  await (await session.find('#edit-color-panel .edit-dropper')).click();
  let pick = await picker();
  assert.deepEqual([pick.picking, pick.color, pick.toast], [true, '#CB3A3A', '点一下图片取色（Esc 取消）']);
  await session.pressKeys([Keys.Escape]);
  pick = await picker();
  assert.equal(pick.picking, false);
  assert.equal((await editorState(session)).active, true);
  await (await session.find('#btn-color')).click();
  await (await session.find('#edit-color-panel .edit-dropper')).click();
  await clickAt(session, [600, 100]);
  pick = await picker();
  assert.deepEqual([pick.picking, pick.color, pick.dot], [false, '#285AA0', 'rgb(40, 90, 160)']);

  // Leaving with changes asks; keeping them stays in the editor, agreeing leaves.
  await session.pressKeys([Keys.Escape]);
  await session.waitFor(() => document.getElementById('confirm-dialog').classList.contains('show'), { what: 'confirm' });
  const ask = await session.execute(() => [
    document.querySelector('#confirm-dialog .confirm-title').textContent,
    document.querySelector('#confirm-dialog .confirm-message').textContent,
  ]);
  assert.deepEqual(ask, ['未保存提示', '有未保存的编辑，确定放弃吗？']);
  await (await session.find('#confirm-dialog .confirm-cancel')).click();
  st = await editorState(session);
  assert.equal(st.active, true);
  await (await session.find('#edit-cancel')).click();
  await session.waitFor(() => document.getElementById('confirm-dialog').classList.contains('show'), { what: 'confirm again' });
  await (await session.find('#confirm-dialog .confirm-ok')).click();
  st = await until(session, (s) => !s.active, 'left the editor');
  assert.deepEqual([st.editing, st.imgHidden, st.ops.length], [false, false, 0]);
});

test('after a crop, undoing a deletion brings A back at its cropped place and the next undo removes B', { skip }, async (t) => {
  const file = fixture(t, 'crop.png', [640, 480], [200, 200, 200]);
  const { session } = await startViewing(t, desktop, file);
  await enterEditor(session);
  await (await session.find('#edit-toolbar [data-tool="rect"]')).click();
  await drag(session, [100, 100], [200, 180]);
  await drag(session, [300, 250], [420, 360]);
  await until(session, (s) => s.ops.length === 2, 'A and B drawn');
  // A crop without an angle at (50, 40), as the crop tool applies it: the base's area becomes
  // the new base and the annotations move with the history.
  const cropped = await session.executeAsync(`
    const done = arguments[arguments.length - 1];
    import('vistelo://app/page/main.js').then(({ editPage }) => {
      const ed = editPage.editor;
      if (typeof ed.confirmCrop === 'function') {
        ed.setTool('crop');
        ed.cropRect = { x: 50, y: 40, w: 500, h: 400 };
        ed.confirmCrop();
      } else {
        const next = document.createElement('canvas');
        next.width = 500;
        next.height = 400;
        next.getContext('2d').drawImage(ed.baseCanvas, 50, 40, 500, 400, 0, 0, 500, 400);
        ed.history.crop(50, 40);
        ed.selectedIdx = -1;
        ed.replaceBase(next);
        ed.onStateChange();
      }
      ed.setTool('select');
      done([ed.canvas.width, ed.canvas.height]);
    }, (e) => done(String(e)));
  `);
  assert.deepEqual(cropped, [500, 400]);
  let st = await editorState(session);
  const [a, b] = st.ops;
  assert.deepEqual([a.x, a.y, b.x, b.y].map(Math.round), [50, 60, 250, 210]);

  await clickAt(session, [a.x + 30, a.y + 30]);
  st = await until(session, (s) => s.selected === 0, 'A selected');
  await session.pressKeys([Keys.Delete]);
  st = await until(session, (s) => s.ops.length === 1, 'A deleted');
  await session.pressKeys(['z'], [Keys.Control]);
  st = await until(session, (s) => s.ops.length === 2, 'A back');
  assert.deepEqual([st.ops[0].x, st.ops[0].y], [a.x, a.y], 'A is back at its cropped place');
  await session.pressKeys(['z'], [Keys.Control]);
  st = await until(session, (s) => s.ops.length === 1, 'B removed');
  assert.deepEqual([st.ops[0].x, st.ops[0].y, st.ops[0].w], [a.x, a.y, a.w], 'the second undo removes B, not A');

  // The editor's keys: Ctrl+D duplicates the selection, arrows nudge it (Shift: 10 pixels), B
  // shows the original while held. (A press elsewhere in A: a second one at the same place would
  // make a double-click, which opens a label box.)
  await clickAt(session, [a.x + 70, a.y + 50]);
  await until(session, (s) => s.selected === 0, 'A selected again');
  await session.pressKeys(['d'], [Keys.Control]);
  st = await until(session, (s) => s.ops.length === 2 && s.selected === 1, 'A duplicated');
  assert.deepEqual([st.ops[1].x, st.ops[1].y], [a.x + 15, a.y + 15]);
  await session.pressKeys([Keys.Right]);
  await session.pressKeys([Keys.Down], [Keys.Shift]);
  st = await until(session, (s) => s.ops[1].x === a.x + 16, 'nudged right');
  assert.equal(st.ops[1].y, a.y + 25);
  const held = await session.execute(async () => {
    const { editPage } = await import('vistelo://app/page/main.js');
    return editPage.editor.showOriginal;
  });
  assert.equal(held, false);
  await session.performActions([{ type: 'key', id: 'keyboard', actions: [{ type: 'keyDown', value: 'b' }] }]);
  await session.waitFor(async () => (await import('vistelo://app/page/main.js')).editPage.editor.showOriginal, { what: 'original shown' });
  await session.performActions([{ type: 'key', id: 'keyboard', actions: [{ type: 'keyUp', value: 'b' }] }]);
  await session.waitFor(async () => !(await import('vistelo://app/page/main.js')).editPage.editor.showOriginal, { what: 'original hidden' });
});

test('a canvas beyond the area limit stays blank without an error, and the allocation check says so', { skip }, async (t) => {
  const file = fixture(t, 'small.png', [64, 48]);
  const { session } = await startViewing(t, desktop, file);
  const got = await session.executeAsync(`
    const done = arguments[arguments.length - 1];
    import('vistelo://app/editor/editor.js').then(({ canvasAllocated }) => {
      const make = (w, h) => {
        const c = document.createElement('canvas');
        c.width = w;
        c.height = h;
        return c;
      };
      const big = make(16384, 16385);
      let threw = false;
      let blank = null;
      try {
        const g = big.getContext('2d');
        g.fillStyle = '#ff0000';
        g.fillRect(0, 0, 4, 4);
        blank = g.getImageData(0, 0, 1, 1).data[3] === 0;
      } catch (e) {
        threw = true;
      }
      done({ threw, blank, big: canvasAllocated(make(16384, 16385)), fine: canvasAllocated(make(4000, 3000)) });
    }, (e) => done({ error: String(e) }));
  `);
  assert.deepEqual(got, { threw: false, blank: true, big: false, fine: true });
});

test('a mosaic shows 12-pixel blocks through the current filter; stickers and badges keep their colours', { skip }, async (t) => {
  const file = fixture(t, 'ramp.png', [240, 180]);
  execFileSync('convert', ['-size', '240x180', 'gradient:#ff4000-#0040ff', `PNG24:${file}`]);
  const { session } = await startViewing(t, desktop, file);
  await enterEditor(session);
  await (await session.find('#edit-toolbar [data-tool="mosaic"]')).click();
  await drag(session, [24, 24], [120, 96]);
  await until(session, (s) => s.ops.length === 1 && s.ops[0].type === 'mosaic', 'mosaic drawn');
  await (await session.find('#edit-toolbar [data-tool="sticker"]')).click();
  await session.waitFor(() => !document.getElementById('edit-sticker-panel').hidden, { what: 'sticker panel' });
  await session.screenshot('editor-sticker-panel');
  const place = await session.execute(() => {
    const p = document.getElementById('edit-sticker-panel').getBoundingClientRect();
    const b = document.querySelector('#edit-toolbar [data-tool="sticker"]').getBoundingClientRect();
    const bar = document.getElementById('edit-toolbar').getBoundingClientRect();
    return { centre: p.left + p.width / 2 - (b.left + b.width / 2), above: bar.top - p.bottom, left: p.left, right: innerWidth - p.right };
  });
  assert.ok(Math.abs(place.centre) <= 1 && place.above >= 0 && place.left >= 8 && place.right >= 8, JSON.stringify(place));
  await (await session.find('#edit-sticker-panel .edit-sticker[title="点击放置"]:nth-child(24)')).click();
  await (await session.find('#btn-number')).click();
  await session.waitFor(() => !document.getElementById('edit-number-panel').hidden, { what: 'badge panel' });
  await session.screenshot('editor-badge-panel');
  await clickAt(session, [40, 150]);
  await clickAt(session, [200, 150]);
  const st = await until(session, (s) => s.ops.length === 4, 'sticker and badges placed');
  assert.deepEqual(st.ops.map((op) => op.type), ['mosaic', 'sticker', 'number', 'number']);
  assert.deepEqual([st.ops[1].char, st.ops[2].text, st.ops[3].text], ['🔥', '1', '2']);

  const read = () => session.executeAsync(`
    const done = arguments[arguments.length - 1];
    import('vistelo://app/page/main.js').then(({ editPage }) => {
      const ed = editPage.editor;
      const g = ed.ctx;
      const at = (x, y) => [...g.getImageData(x, y, 1, 1).data].slice(0, 3);
      const sticker = ed.operations[1];
      const box = { x: Math.round(sticker.x), y: Math.round(sticker.y), w: 64, h: 64 };
      const data = g.getImageData(box.x, box.y, box.w, box.h).data;
      let warm = 0;
      for (let i = 0; i < data.length; i += 4) if (data[i] > 200 && data[i + 1] > 60 && data[i + 1] < 200 && data[i + 2] < 90) warm += 1;
      const badge = ed.operations[2];
      done({
        block: [at(25, 25), at(35, 35), at(25, 37)],
        outside: at(200, 20),
        badge: at(Math.round(badge.x + 4), Math.round(badge.y + 36)),
        warm,
      });
    });
  `);
  const plain = await read();
  assert.deepEqual(plain.block[0], plain.block[1], 'one 12-pixel block');
  assert.notDeepEqual(plain.block[0], plain.block[2], 'the next block down');
  assert.ok(plain.block[0][0] > plain.block[0][2], `the ramp's warm top: ${plain.block[0]}`);
  assert.ok(plain.warm > 100, `the flame is drawn in colour: ${plain.warm}`);

  await session.executeAsync(`
    const done = arguments[arguments.length - 1];
    Promise.all([import('vistelo://app/page/main.js'), import('vistelo://app/editor/color-matrix.js')]).then(([{ editPage }, cm]) => {
      const ed = editPage.editor;
      if (typeof ed.setFilter === 'function') ed.setFilter('mono');
      else {
        ed.filterName = 'mono';
        ed._filterCss = cm.FILTER_PRESETS.mono;
        ed.render();
      }
      done(true);
    });
  `);
  const grey = await read();
  const isGrey = ([r, g, b]) => Math.max(r, g, b) - Math.min(r, g, b) <= 2;
  assert.ok(isGrey(grey.block[0]) && isGrey(grey.outside), JSON.stringify(grey));
  assert.deepEqual(grey.block[0], grey.block[1], 'the filter keeps the blocks');
  assert.ok(grey.warm > 100, 'the sticker keeps its colours under the filter');
  assert.deepEqual(grey.badge, [203, 58, 58], 'the badge keeps its red');
});

test('a launch in edit mode opens the picture straight in the editor, upright and unedited', { skip }, async (t) => {
  const file = fixture(t, 'launch.png', [300, 200], [10, 150, 90]);
  const { session } = await startVistelo(t, desktop, { args: ['--edit', file], settings: { first_run_done: true } });
  await session.waitFor(() => document.querySelector('#image-container canvas.edit-canvas'), { what: 'edit mode', timeoutMs: 15000 });
  const st = await editorState(session);
  assert.deepEqual([st.active, st.size, st.ops.length, st.canUndo], [true, [300, 200], 0, false]);
  // The double-arrow button's variant: chosen from its panel, it stays after leaving and entering.
  await (await session.find('#btn-darrow')).click();
  await session.waitFor(() => !document.getElementById('edit-variant-panel').hidden, { what: 'variant panel' });
  await (await session.find('#edit-variant-panel [data-variant="dim"]')).click();
  const label = () => session.execute(() => [document.querySelector('#btn-darrow .edit-label').textContent,
    document.getElementById('btn-darrow').title, document.getElementById('edit-variant-panel').hidden]);
  assert.deepEqual(await label(), ['尺寸线', '尺寸标注线（两端带竖线，用于距离/尺寸标注）（点击切换变体）', true]);
  assert.equal((await editorState(session)).tool, 'dim');
  // Nothing changed: leaving does not ask.
  await session.pressKeys([Keys.Escape]);
  await until(session, (s) => !s.active, 'left without a question');
  await enterEditor(session);
  assert.equal((await label())[0], '尺寸线');
  await (await session.find('#btn-darrow')).click();
  assert.equal((await editorState(session)).tool, 'dim');
});

test('a picture turned and mirrored in the viewer enters the editor as it was shown, unedited', { skip }, async (t) => {
  const file = fixture(t, 'turned.png', [200, 100]);
  // Left half red, right half blue, a green corner at the top left.
  execFileSync('convert', ['-size', '200x100', 'xc:#0000ff', '-fill', '#ff0000', '-draw', 'rectangle 0,0 99,99',
    '-fill', '#00ff00', '-draw', 'rectangle 0,0 19,19', `PNG24:${file}`]);
  const { session } = await startViewing(t, desktop, file);
  await (await session.find('#btn-rotate')).click();
  await (await session.find('#btn-flip-h')).click();
  await enterEditor(session);
  const got = await session.executeAsync(`
    const done = arguments[arguments.length - 1];
    import('vistelo://app/page/main.js').then(({ editPage }) => {
      const ed = editPage.editor;
      const at = (x, y) => [...ed.ctx.getImageData(x, y, 1, 1).data].slice(0, 3);
      done({ size: [ed.canvas.width, ed.canvas.height], corner: at(5, 5), top: at(50, 50), bottom: at(50, 150), edited: ed.hasEdits });
    });
  `);
  // Turned clockwise the green corner goes to the top right; mirrored it comes back to the left.
  assert.deepEqual(got, { size: [100, 200], corner: [0, 255, 0], top: [255, 0, 0], bottom: [0, 0, 255], edited: false });
});

test('the edit button, before the editor exists, shows its key and opens the editor on the first press, and later presses once each', { skip }, async (t) => {
  const file = fixture(t, 'button.png', [320, 240]);
  const { session } = await startViewing(t, desktop, file);
  const before = await session.execute(() => ({
    hint: document.querySelector('#btn-edit .key-hint')?.textContent ?? null,
    editing: document.getElementById('viewer-overlay').classList.contains('editing'),
  }));
  assert.deepEqual(before, { hint: 'E', editing: false });
  await (await session.find('#btn-edit')).click();
  await session.waitFor(() => document.querySelector('#image-container canvas.edit-canvas')
    && !document.getElementById('edit-toolbar').hidden, { what: 'edit mode from the first press' });
  assert.equal(await session.execute(() => document.querySelectorAll('#btn-edit .key-hint').length), 1);
  await session.pressKeys([Keys.Escape]);
  await session.waitFor(() => !document.getElementById('viewer-overlay').classList.contains('editing'),
    { what: 'Escape leaves the unedited picture' });
  // Once the editor exists its own handler takes the button: one press enters, it does not toggle twice.
  await (await session.find('#btn-edit')).click();
  await session.waitFor(() => document.getElementById('viewer-overlay').classList.contains('editing')
    && !document.getElementById('edit-toolbar').hidden, { what: 'edit mode from a later press' });
  assert.equal((await editorState(session)).active, true);
});

test('the edit bar is customised like the viewer bar: a click in adjust mode hides a tool, and it stays hidden', { skip }, async (t) => {
  const file = fixture(t, 'bar.png', [320, 240]);
  const app = await startViewing(t, desktop, file);
  const { session } = app;
  await enterEditor(session);
  const at = await session.execute(() => {
    const r = document.querySelector('#edit-toolbar [data-tool="circle"]').getBoundingClientRect();
    return { x: (r.left + r.width / 2) * devicePixelRatio, y: (r.top + r.height / 2) * devicePixelRatio };
  });
  const box = await x11.windowInfo(desktop.env, app.win);
  await x11.xdotool(desktop.env, 'mousemove', '--sync', box.x + Math.round(at.x), box.y + Math.round(at.y));
  await x11.xdotool(desktop.env, 'click', 3);
  await session.waitFor(() => [...document.querySelectorAll('.context-menu-item .context-menu-label')].some((i) => i.textContent === '自定义工具条…'),
    { what: 'bar menu' });
  await session.execute(() => [...document.querySelectorAll('.context-menu-item .context-menu-label')].find((i) => i.textContent === '自定义工具条…').click());
  await session.waitFor(() => document.getElementById('edit-toolbar').classList.contains('cust-adjust'), { what: 'adjust mode' });
  await (await session.find('#edit-toolbar [data-tool="circle"]')).click();
  assert.equal((await editorState(session)).tool, 'select', 'a click in adjust mode does not choose the tool');
  await (await session.find('.cust-helper .cust-done')).click();
  const hidden = () => session.execute(() => ({
    hidden: document.querySelector('#edit-toolbar [data-tool="circle"]').hasAttribute('data-cust-hidden'),
    stored: JSON.parse(localStorage.getItem('toolbar_custom_v1') ?? '{}').edit?.hidden ?? [],
  }));
  assert.deepEqual(await hidden(), { hidden: true, stored: ['circle'] });
  await session.pressKeys([Keys.Escape]);
  await until(session, (s) => !s.active, 'left');
  await enterEditor(session);
  assert.deepEqual(await hidden(), { hidden: true, stored: ['circle'] });
});
