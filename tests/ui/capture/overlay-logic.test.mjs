import { test } from 'node:test';
import assert from 'node:assert/strict';
import {
  HoverProber, OverlaySelection, cancelSelection, commitSelection, hintRuns, hoverRect, modeTexts,
  selectionInFrame, sizeLabel, startOnce,
} from '../../../ui/capture/overlay-logic.js';

// A 1280 x 720 page over a frame of `frameWidth` pixels, in `mode`.
function overlay(mode, frameWidth = 1280) {
  const sel = new OverlaySelection();
  sel.mode = mode;
  sel.resize({ width: 1280, height: 720 }, frameWidth);
  return sel;
}

// Plays pointer and key input the way the page feeds it, committing and cancelling through a
// recording back end; answers the calls it made.
async function play(sel, steps, { hover = null, answers = {} } = {}) {
  const calls = [];
  const deps = {
    invoke: async (name, args) => {
      calls.push([name, args]);
      const a = answers[name];
      if (a instanceof Error) throw a.message;
      return a ?? null;
    },
    writeClipboard: async (text) => calls.push(['clipboard', text]),
    setHint: (text) => calls.push(['hint', text]),
  };
  if (hover) sel.setHover(hover);
  for (const [kind, x, y] of steps) {
    let step;
    if (kind === 'down') step = sel.pointerDown({ x, y }, 0);
    else if (kind === 'right') step = sel.pointerDown({ x, y }, 2);
    else if (kind === 'move') step = sel.pointerMove({ x, y });
    else if (kind === 'up') step = sel.pointerUp({ x, y });
    else if (kind === 'dbl') step = sel.doubleClick();
    else step = sel.key(kind);
    if (step.commit) await commitSelection(sel, deps);
    if (step.cancel) await cancelSelection(sel, deps.invoke);
  }
  return calls;
}

const drag = (x0, y0, x1, y1) => [['down', x0, y0], ['move', (x0 + x1) / 2, (y0 + y1) / 2], ['move', x1, y1], ['up', x1, y1]];

test('selections reach the back end in frame pixels, cut to the page', async () => {
  const cases = [
    { name: 'drag then Enter', mode: 'region', steps: [...drag(100, 50, 300, 250), ['Enter']],
      want: [['hint', '正在保存…'], ['capture_commit', { x: 100, y: 50, width: 200, height: 200 }]] },
    { name: 'a 150 % monitor: 100 CSS px are 150 frame px', mode: 'region', frameWidth: 1920,
      steps: [...drag(10, 10, 110, 110), ['Enter']],
      want: [['hint', '正在保存…'], ['capture_commit', { x: 15, y: 15, width: 150, height: 150 }]] },
    { name: 'drag backwards and beyond the page', mode: 'region', steps: [...drag(1200, 700, -40, 2000), ['Enter']],
      want: [['hint', '正在保存…'], ['capture_commit', { x: 0, y: 700, width: 1200, height: 20 }]] },
    { name: 'a click selects nothing', mode: 'region', steps: [...drag(100, 100, 102, 101), ['Enter']], want: [] },
    { name: 'a thin drag selects nothing', mode: 'region', steps: [...drag(100, 100, 400, 102), ['Enter']], want: [] },
    { name: 'a click in text mode asks for a region', mode: 'ocr', steps: [...drag(100, 100, 101, 101), ['Enter']],
      want: [['hint', '先拖动选择要识别的区域 · *Esc* 取消']] },
    { name: 'double click takes the whole monitor', mode: 'region',
      steps: [['down', 5, 5], ['up', 5, 5], ['down', 5, 5], ['up', 5, 5], ['dbl']],
      want: [['hint', '正在保存…'], ['capture_commit', { x: 0, y: 0, width: 1280, height: 720 }]] },
    { name: 'double click in text mode recognises the whole monitor', mode: 'ocr', steps: [['dbl']],
      answers: { capture_ocr_commit: 'x' },
      want: [['hint', '正在识别…'], ['capture_ocr_commit', { x: 0, y: 0, width: 1280, height: 720 }],
        ['clipboard', 'x'], ['capture_cancel', {}]] },
    { name: 'window mode: a click with nothing hovered does nothing', mode: 'window',
      steps: [['down', 50, 50], ['up', 52, 51]], want: [] },
    { name: 'window mode: a drag still selects a region', mode: 'window', steps: [...drag(10, 20, 60, 80), ['Enter']],
      want: [['hint', '正在保存…'], ['capture_commit', { x: 10, y: 20, width: 50, height: 60 }]] },
    { name: 'window mode: a click picks the hovered window, cut to the monitor', mode: 'window',
      hover: { x: 1000, y: -30, w: 400, h: 300, title: 'T' }, steps: [['down', 1100, 100], ['up', 1102, 101]],
      want: [['hint', '正在保存…'], ['capture_commit', { x: 1000, y: 0, width: 280, height: 270 }]] },
    { name: 'window mode: Enter takes the hovered window', mode: 'window',
      hover: { x: 40, y: 30, w: 400, h: 300 }, steps: [['Enter']],
      want: [['hint', '正在保存…'], ['capture_commit', { x: 40, y: 30, width: 400, height: 300 }]] },
    { name: 'window mode: the click of a double click commits once', mode: 'window',
      hover: { x: 40, y: 30, w: 400, h: 300 }, steps: [['down', 90, 90], ['up', 90, 90], ['down', 90, 90], ['up', 90, 90], ['dbl']],
      want: [['hint', '正在保存…'], ['capture_commit', { x: 40, y: 30, width: 400, height: 300 }]] },
    { name: 'Esc cancels once', mode: 'region', steps: [['Escape'], ['Escape'], ['Enter']], want: [['capture_cancel', {}]] },
    { name: 'the right button cancels without starting a drag', mode: 'region',
      steps: [['right', 100, 100], ['move', 300, 300], ['Enter']], want: [] },
  ];
  for (const c of cases) {
    const sel = overlay(c.mode, c.frameWidth);
    const calls = await play(sel, c.steps, c);
    assert.deepEqual(calls, c.want, c.name);
  }
});

test('failed commits say why and may be tried again; recognition copies only a text', async () => {
  const cases = [
    { name: 'save fails', mode: 'region', answers: { capture_commit: new Error('磁盘已满') },
      want: [['hint', '正在保存…'], ['capture_commit', { x: 0, y: 0, width: 1280, height: 720 }], ['hint', '保存失败：磁盘已满']],
      done: false },
    { name: 'recognition fails', mode: 'ocr', answers: { capture_ocr_commit: new Error('引擎不可用') },
      want: [['hint', '正在识别…'], ['capture_ocr_commit', { x: 0, y: 0, width: 1280, height: 720 }], ['hint', '识别失败：引擎不可用']],
      done: false },
    { name: 'nothing recognised', mode: 'ocr', answers: { capture_ocr_commit: '' },
      want: [['hint', '正在识别…'], ['capture_ocr_commit', { x: 0, y: 0, width: 1280, height: 720 }], ['capture_cancel', {}]],
      done: true },
    { name: 'saved', mode: 'region', answers: { capture_commit: { path: '/p/a.jpg', width: 1280, height: 720 } },
      want: [['hint', '正在保存…'], ['capture_commit', { x: 0, y: 0, width: 1280, height: 720 }]], done: true },
  ];
  for (const c of cases) {
    const sel = overlay(c.mode);
    assert.deepEqual(await play(sel, [['dbl']], c), c.want, c.name);
    assert.equal(sel.done, c.done, c.name);
  }
  // After a failure the user's Esc still reaches the back end.
  const sel = overlay('region');
  await play(sel, [['dbl']], { answers: { capture_commit: new Error('x') } });
  assert.deepEqual(await play(sel, [['Escape']]), [['capture_cancel', {}]]);
});

test('hovered windows are shown over their visible part only', () => {
  const page = { width: 1280, height: 720 };
  const cases = [
    { hit: { x: 100, y: 50, w: 400, h: 300 }, ratio: 1, want: { x: 100, y: 50, w: 400, h: 300 } },
    { hit: { x: -50, y: -20, w: 400, h: 300 }, ratio: 1, want: { x: 0, y: 0, w: 350, h: 280 } },
    { hit: { x: 1200, y: 600, w: 400, h: 300 }, ratio: 1, want: { x: 1200, y: 600, w: 80, h: 120 } },
    { hit: { x: 300, y: 150, w: 600, h: 450 }, ratio: 1.5, want: { x: 200, y: 100, w: 400, h: 300 } },
    // A window wholly off the page keeps a one-pixel box rather than a negative one.
    { hit: { x: 1400, y: 10, w: 100, h: 100 }, ratio: 1, want: { x: 1400, y: 10, w: 1, h: 100 } },
  ];
  for (const { hit, ratio, want } of cases) assert.deepEqual(hoverRect(hit, ratio, page), want, JSON.stringify(hit));
});

test('the size label reads frame pixels and sits above the box unless it would leave the page', () => {
  const cases = [
    { rect: { x: 100, y: 200, w: 50, h: 40 }, ratio: 1, title: '', want: { text: '50 × 40', left: 100, top: 174, maxWidth: 1268 } },
    { rect: { x: 1.4, y: 30, w: 100, h: 10 }, ratio: 1.5, title: '', want: { text: '150 × 15', left: 4, top: 46, maxWidth: 1268 } },
    { rect: { x: 10.6, y: 31, w: 3, h: 3 }, ratio: 1, title: '编辑器', want: { text: '编辑器 · 3 × 3', left: 11, top: 5, maxWidth: 1268 } },
  ];
  for (const { rect, ratio, title, want } of cases) assert.deepEqual(sizeLabel(rect, ratio, title, 1280), want);

  // The title shows only while the box is the hovered window's, not a dragged one.
  const sel = overlay('window');
  sel.setHover({ x: 0, y: 100, w: 300, h: 200, title: '终端' });
  assert.equal(sel.view().label.text, '终端 · 300 × 200');
  sel.pointerDown({ x: 10, y: 10 }, 0);
  sel.pointerMove({ x: 60, y: 40 });
  assert.equal(sel.view().label.text, '50 × 30');
  assert.equal(overlay('region').view().rect, null);
});

test('selections round halves upward and never shrink below one pixel', () => {
  assert.deepEqual(selectionInFrame({ x: 0.5, y: 1.5, w: 0.2, h: 0 }, 1), { x: 1, y: 2, width: 1, height: 1 });
  assert.deepEqual(selectionInFrame({ x: 33.3, y: 10, w: 66.7, h: 20 }, 1.5), { x: 50, y: 15, width: 100, height: 30 });
});

test('window probes are throttled and late answers dropped', async () => {
  let clock = 0;
  const pending = [];
  const answers = [];
  const prober = new HoverProber({
    probe: (p) => new Promise((resolve, reject) => pending.push({ p, resolve, reject })),
    now: () => clock,
    onAnswer: (hit) => answers.push(hit),
  });
  const first = prober.move({ x: 1, y: 1 });
  clock = 39;
  await prober.move({ x: 2, y: 2 }); // too soon: no probe
  assert.equal(pending.length, 1);
  clock = 40;
  const second = prober.move({ x: 3, y: 3 });
  assert.deepEqual(pending.map((c) => c.p), [{ x: 1, y: 1 }, { x: 3, y: 3 }]);
  pending[1].resolve({ x: 0, y: 0, w: 50, h: 50 });
  pending[0].resolve({ x: 9, y: 9, w: 9, h: 9 }); // answered after the newer one started
  await Promise.all([first, second]);
  assert.deepEqual(answers, [{ x: 0, y: 0, w: 50, h: 50 }]);

  clock = 100;
  const third = prober.move({ x: 4, y: 4 });
  pending[2].reject('closing');
  await third;
  clock = 200;
  const fourth = prober.move({ x: 5, y: 5 });
  pending[3].resolve(null);
  await fourth;
  assert.deepEqual(answers, [{ x: 0, y: 0, w: 50, h: 50 }, null]);
});

test('each mode has its badge and hint, bold words marked', () => {
  const cases = [
    ['ocr', false, '截屏识别文字 · 框选区域', 'Enter'],
    ['window', false, '截屏 · 悬停选择窗口，单击截取', '单击'],
    ['region', true, '截屏 · 保存后进入编辑', 'Enter'],
    ['window', true, '截屏 · 悬停选择窗口，单击截取', '单击'],
    ['region', false, '截屏 · 拖动选择区域', 'Enter'],
  ];
  for (const [mode, edit, badge, firstBold] of cases) {
    const texts = modeTexts(mode, edit);
    assert.equal(texts.badge, badge);
    const bold = hintRuns(texts.hint).filter((r) => r.bold).map((r) => r.text);
    assert.deepEqual(bold, [firstBold, 'Esc'], `${mode} ${edit}`);
  }
  assert.deepEqual(hintRuns('a *b* c'), [{ text: 'a ', bold: false }, { text: 'b', bold: true }, { text: ' c', bold: false }]);
});

test('pointer moves draw the crosshair, probe in window mode, and space and arrows never scroll', () => {
  const region = overlay('region');
  assert.deepEqual(region.pointerMove({ x: -5, y: 900 }), { crosshair: { x: 0, y: 720 } });
  assert.deepEqual(overlay('window').pointerMove({ x: 5, y: 5 }), { probe: true });
  for (const key of [' ', 'ArrowLeft', 'ArrowDown']) assert.deepEqual(region.key(key), { prevent: true }, key);
  assert.deepEqual(region.key('a'), {});
});

test('the page starts once, also when the start signal crosses its own question', async () => {
  // Each case: the answers to the successive questions ('none' = nothing pending), and when the
  // start signals come: 'load' (the page's own first question), 'during' (while a question is
  // under way), 'after' (once everything before has settled).
  const cases = [
    { name: 'a capture is pending at load', answers: ['info'], signals: ['load', 'after'], asks: 1, begun: 1 },
    { name: 'built ahead: waits, then starts on the signal', answers: ['none', 'info'], signals: ['load', 'after'], asks: 2, begun: 1 },
    { name: 'the capture is stored while the first question is under way', answers: ['none', 'info'], signals: ['load', 'during'], asks: 2, begun: 1 },
    { name: 'a signal during a question that finds the capture asks nothing more', answers: ['info'], signals: ['load', 'during', 'after'], asks: 1, begun: 1 },
    { name: 'nothing pending and no signal', answers: ['none'], signals: ['load'], asks: 1, begun: 0 },
  ];
  for (const c of cases) {
    const answers = [...c.answers];
    let asks = 0;
    const begun = [];
    let release;
    const askInfo = () => {
      asks += 1;
      const a = answers.shift() ?? 'none';
      return new Promise((resolve, reject) => {
        release = () => (a === 'none' ? reject('没有进行中的区域选择') : resolve({ mode: 'region' }));
      });
    };
    // Answers every question under way, including those asked again meanwhile.
    const drain = async () => {
      while (release) {
        const r = release;
        release = null;
        r();
        await new Promise((done) => setImmediate(done));
      }
    };
    const trigger = startOnce(askInfo, (info) => begun.push(info));
    let running = null;
    for (const when of c.signals) {
      if (when === 'load') running = trigger();
      else if (when === 'during') trigger();
      else {
        await drain();
        await running;
        running = trigger();
      }
    }
    await drain();
    await running;
    assert.equal(asks, c.asks, `${c.name}: questions`);
    assert.equal(begun.length, c.begun, `${c.name}: starts`);
  }
});
