import { test } from 'node:test';
import assert from 'node:assert/strict';
import {
  VIEWER_ITEMS, EDIT_ITEMS, sanitizeLayout, defaultLayout, isDefaultLayout, sameLayout, layoutSequence,
  toggleHidden, nearestGap, mergeOrder, parseStore,
} from '../../../ui/viewer/toolbars.js';

const viewerDefault = defaultLayout(VIEWER_ITEMS);

test('the default layouts hold every movable item once, in table order, none hidden', () => {
  assert.equal(VIEWER_ITEMS.length, 25);
  assert.equal(EDIT_ITEMS.length, 23);
  assert.equal(viewerDefault.order.length, 20);
  assert.equal(viewerDefault.order[0], 'btn-ocr');
  assert.equal(viewerDefault.order.at(-1), 'btn-info');
  assert.deepEqual(viewerDefault.hidden, []);
  const edit = defaultLayout(EDIT_ITEMS);
  assert.equal(edit.order.length, 19);
  assert.ok(!edit.order.includes('select') && !edit.order.includes('copy') && !edit.order.includes('cancel'));
});

test('stored layouts are cleaned and new items land where they stand by default', () => {
  const cases = [
    {
      what: 'unknown, fixed and repeated names are dropped; the stored order is kept',
      stored: { order: ['btn-info', 'nope', 'btn-open', 'btn-info', 'btn-rotate'], hidden: ['btn-edit', 'x', 'btn-play', 'btn-play'] },
      check: (l) => {
        assert.deepEqual(l.order.slice(0, 2), ['btn-info', 'btn-rotate']);
        assert.deepEqual(l.hidden, ['btn-play']);
        assert.equal(new Set(l.order).size, 20);
      },
    },
    {
      what: 'an older order without the pick button puts it right after print, wherever print went',
      stored: { order: viewerDefault.order.filter((id) => id !== 'btn-screen-pick' && id !== 'btn-print').concat([]).toSpliced(0, 0, 'btn-print') },
      check: (l) => {
        assert.equal(l.order[0], 'btn-print');
        assert.equal(l.order[1], 'btn-screen-pick');
      },
    },
    {
      what: 'no placed predecessor: after the last item of its own group',
      stored: { order: ['btn-info', 'btn-resize', 'btn-rotate'] },
      check: (l) => {
        // btn-ocr has no default predecessor among movables; its group's last placed item is btn-resize.
        assert.deepEqual(l.order.slice(0, 3), ['btn-info', 'btn-resize', 'btn-ocr']);
      },
    },
    { what: 'garbage', stored: 'junk', check: (l) => assert.ok(sameLayout(l, viewerDefault)) },
    { what: 'lists that are not lists', stored: { order: 5, hidden: {} }, check: (l) => assert.ok(isDefaultLayout(VIEWER_ITEMS, l)) },
  ];
  for (const c of cases) {
    const l = sanitizeLayout(VIEWER_ITEMS, c.stored);
    assert.equal(l.order.length, 20, c.what);
    c.check(l);
  }
});

const seqText = (seq) => seq.map((x) => (x.kind === 'sep' ? '|' : `${x.item.id}${x.hidden ? '~' : ''}`)).join(' ');

test('separators stand only between visible neighbours of different groups', () => {
  const process = ['btn-ocr', 'btn-watermark-top', 'btn-convert', 'btn-resize'];
  const l = { order: viewerDefault.order, hidden: process };
  const normal = layoutSequence(VIEWER_ITEMS, l, false);
  const text = seqText(normal);
  assert.ok(!text.includes('| |'), text);
  assert.match(text, /btn-edit btn-ocr~ btn-watermark-top~ btn-convert~ btn-resize~ \| btn-rotate/);
  // Adjusting: hidden items are present (dimmed) and the separators stay where they were.
  const adj = seqText(layoutSequence(VIEWER_ITEMS, l, true));
  assert.match(adj, /btn-edit \| btn-ocr~ btn-watermark-top~ btn-convert~ btn-resize~ \| btn-rotate/);
  const toggled = toggleHidden(l, 'btn-ocr');
  assert.equal(
    seqText(layoutSequence(VIEWER_ITEMS, toggled, true)).split(' ').filter((t) => t === '|').length,
    adj.split(' ').filter((t) => t === '|').length,
  );
  assert.ok(!toggled.hidden.includes('btn-ocr'));
  assert.ok(toggleHidden(toggled, 'btn-ocr').hidden.includes('btn-ocr'));
  // Items whose element is missing take no place and make no separator.
  const only = seqText(layoutSequence(VIEWER_ITEMS, viewerDefault, false, (id) => ['btn-rotate', 'btn-zoom-in', 'btn-info'].includes(id)));
  assert.equal(only, 'btn-rotate | btn-zoom-in | btn-info');
});

test('the edit bar keeps its fixed ends and a moved item never passes them', () => {
  const l = sanitizeLayout(EDIT_ITEMS, { order: ['fill', 'rect'] });
  const ids = layoutSequence(EDIT_ITEMS, l, false).filter((x) => x.kind === 'item').map((x) => x.item.id);
  assert.equal(ids[0], 'select');
  assert.deepEqual(ids.slice(-3), ['copy', 'save', 'cancel']);
  assert.equal(ids[1], 'fill');
  // A drop after the last movable item is only a new order of the movables; the ends stay.
  const dropped = sanitizeLayout(EDIT_ITEMS, { order: [...l.order.filter((x) => x !== 'rect'), 'rect'] });
  const after = layoutSequence(EDIT_ITEMS, dropped, false).filter((x) => x.kind === 'item').map((x) => x.item.id);
  assert.deepEqual(after.slice(-4), ['rect', 'copy', 'save', 'cancel']);
});

test('the nearest gap follows the pointer, the end counts when the last right edge is nearer', () => {
  const boxes = [0, 40, 80].map((left) => ({ left, right: left + 36, midY: 18 }));
  const cases = [[-20, 18, 0], [38, 18, 1], [70, 18, 2], [118, 18, 3], [100, 18, 3], [95, 18, 2], [60, 200, 1]];
  for (const [x, y, want] of cases) assert.equal(nearestGap(boxes, x, y), want, `${x},${y}`);
  assert.equal(nearestGap([], 5, 5), 0);
});

test('a new order from the page keeps absent items after their old predecessor', () => {
  assert.deepEqual(mergeOrder(['a', 'b', 'c', 'd'], ['c', 'a', 'd']), ['c', 'a', 'b', 'd']);
  assert.deepEqual(mergeOrder(['x', 'a'], ['a']), ['x', 'a']);
});

test('layouts compare without regard to the order of hidden names; the store parses safely', () => {
  assert.ok(sameLayout({ order: ['a'], hidden: ['x', 'y'] }, { order: ['a'], hidden: ['y', 'x'] }));
  assert.ok(!sameLayout({ order: ['a', 'b'], hidden: [] }, { order: ['b', 'a'], hidden: [] }));
  assert.deepEqual(parseStore('{bad'), {});
  assert.deepEqual(parseStore('[1]'), {});
  assert.deepEqual(parseStore('{"v":1,"viewer":{"order":[]}}').viewer, { order: [] });
});
