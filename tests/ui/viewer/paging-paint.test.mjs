import { test } from 'node:test';
import assert from 'node:assert/strict';
import {
  createPagingPaint, backgroundBehind, REARM_MS, UNTAKEN_FRAMES, MAX_FRAMES,
} from '../../../ui/viewer/paging-paint.js';

const B = { entryPath: '/p/b.jpg', key: 'ArrowRight', path: '/c/b.jpg', width: 1200, height: 800,
  frame: { top: 112, right: 308, bottom: 158, left: 12 }, background: 'rgb(245, 243, 250)' };
const C = { ...B, entryPath: '/p/c.jpg', path: '/c/c.jpg' };

// A paging painter over manual frames and timers, with the viewer's state set by the test.
function painter() {
  const sent = [];
  const frames = [];
  const timers = new Map();
  let id = 0;
  const state = { plain: true, target: B, step: { generation: 1, path: '/p/a.jpg', settled: true } };
  const p = createPagingPaint({
    send: (args) => sent.push(args),
    raf: (fn) => frames.push(fn),
    setTimer: (fn, ms) => (timers.set(++id, { fn, ms }), id),
    clearTimer: (t) => timers.delete(t),
    plain: () => state.plain,
    target: () => {
      if (state.target instanceof Error) throw state.target;
      return state.target;
    },
    step: () => state.step,
  });
  return {
    p, sent, state, timers,
    frames(n) {
      for (let i = 0; i < n; i++) for (const fn of frames.splice(0)) fn();
    },
    fireTimers() {
      const due = [...timers.values()];
      timers.clear();
      for (const t of due) t.fn();
    },
  };
}

test('paging: arms once for each new neighbour and disarms once when nothing may be painted', () => {
  const t = painter();
  t.p.check();
  t.p.check();
  const { entryPath: _entry, ...ahead } = B;
  assert.deepEqual(t.sent, [{ serial: 1, ...ahead }], 'the same neighbour is sent once, without its entry');
  t.state.target = C;
  t.p.check();
  assert.equal(t.sent[1].serial, 2);
  assert.equal(t.sent[1].path, '/c/c.jpg');
  for (const [why, change] of [
    ['not plain', (s) => { s.plain = false; }],
    ['no neighbour', (s) => { s.target = null; }],
    ['a failing reader', (s) => { s.target = new Error('gone'); }],
  ]) {
    const u = painter();
    u.p.check();
    change(u.state);
    u.p.check();
    u.p.check();
    assert.deepEqual(u.sent.slice(1), [{ serial: 2 }], `${why}: one disarm`);
  }
});

test('paging: input disarms at once and arms again once the user has been still', () => {
  const t = painter();
  t.p.check();
  t.p.input();
  t.p.input();
  assert.deepEqual(t.sent.slice(1), [{ serial: 2 }], 'one disarm for two inputs');
  assert.equal(t.timers.size, 1, 'a later input restarts the wait');
  assert.equal([...t.timers.values()][0].ms, REARM_MS);
  t.fireTimers();
  assert.equal(t.sent.length, 3);
  assert.equal(t.sent[2].serial, 3);
  assert.equal(t.sent[2].key, 'ArrowRight', 'armed again with the same neighbour');
});

test('paging: a painted step is reported two frames after the page shows it, or once it cannot come', () => {
  const cases = [
    ['the page shows the entry', (s, frame) => {
      if (frame === 2) s.step = { generation: 2, path: '/p/b.jpg', settled: false };
      if (frame === 5) s.step = { generation: 2, path: '/p/b.jpg', settled: true };
    }, 5],
    ['another step took its place', (s, frame) => {
      if (frame === 3) s.step = { generation: 3, path: '/p/z.jpg', settled: false };
    }, 3],
    ['no step was begun', () => {}, UNTAKEN_FRAMES + 1],
    ['the entry never settles', (s, frame) => {
      if (frame === 1) s.step = { generation: 2, path: '/p/b.jpg', settled: false };
    }, MAX_FRAMES + 1],
  ];
  for (const [why, script, at] of cases) {
    const t = painter();
    t.p.check();
    t.p.input();  // the arrow key itself
    t.p.painted(1);
    const before = t.sent.length;
    let frame = 0;
    while (t.sent.length === before && frame < MAX_FRAMES + 10) {
      frame += 1;
      script(t.state, frame);
      t.frames(1);
    }
    assert.deepEqual(t.sent.at(-1), { serial: 2, painted: 1 }, why);
    assert.equal(frame, at + 2, `${why}: reported two frames after frame ${at}`);
  }
});

test('paging: the colour behind the box is the first opaque one above it', () => {
  const win = { getComputedStyle: (n) => n.style };
  const node = (style, parentElement = null) => ({ style: { backgroundImage: 'none', ...style }, parentElement });
  const cases = [
    ['a plain colour', node({ backgroundColor: 'rgb(1, 2, 3)' }), 'rgb(1, 2, 3)'],
    ['through transparent boxes', node({ backgroundColor: 'rgba(0, 0, 0, 0)' },
      node({ backgroundColor: 'transparent' }, node({ backgroundColor: 'rgba(10, 20, 30, 1)' }))), 'rgb(10, 20, 30)'],
    ['a see-through colour', node({ backgroundColor: 'rgba(0, 0, 0, 0.5)' }, node({ backgroundColor: 'rgb(1, 2, 3)' })), null],
    ['an image', node({ backgroundColor: 'rgb(1, 2, 3)', backgroundImage: 'linear-gradient(red, blue)' }), null],
    ['nothing opaque', node({ backgroundColor: 'transparent' }), null],
    ['a colour not in rgb()', node({ backgroundColor: 'color(srgb 1 0 0)' }), null],
  ];
  for (const [why, element, want] of cases) assert.equal(backgroundBehind(win, element), want, why);
});
