import { test } from 'node:test';
import assert from 'node:assert/strict';
import {
  SHORTCUTS, OVERRIDES_KEY, matchShortcut, dispatchKeyDown, dispatchKeyUp, shortcutHelpRows,
  groupHelpRows, bindableList, currentBinding, setBinding, resetBinding, checkRegistry, pageMode,
  createPreDispatch, leaveOneLayer, leaveEditStep, ESCAPE_LAYERS, isTypingTarget, comboText,
} from '../../../ui/page/shortcuts.js';

const storage = (init = {}) => {
  const m = new Map(Object.entries(init));
  return {
    m,
    getItem: (k) => (m.has(k) ? m.get(k) : null),
    setItem: (k, v) => m.set(k, String(v)),
    removeItem: (k) => m.delete(k),
  };
};
const withOverrides = (obj) => storage({ [OVERRIDES_KEY]: JSON.stringify(obj) });

const READERS = new Set(['mode', 'currentIndex', 'imageCount', 'inGrid', 'playbackActive', 'animActive', 'now']);

const EDITOR_METHODS = ['setShowOriginal', 'undo', 'duplicateSelected', 'nudgeSelected', 'deleteSelected', 'confirmCrop',
  'cancelCrop'];
const BROWSER_METHODS = ['selectAll', 'copySelectedFiles', 'openSelected', 'moveSelection'];

// A context whose state readers answer from `st` and whose actions (and the editor's and the
// browser's methods) record their calls.
function makeCtx(st = {}) {
  const calls = [];
  const recorderOf = (prefix, names) => Object.fromEntries(names.map((n) => [n, (...args) => {
    calls.push([`${prefix}${n}`, ...args]);
  }]));
  const editor = { ...recorderOf('editor.', EDITOR_METHODS), ...(st.editor ?? {}) };
  const browser = { ...recorderOf('browser.', BROWSER_METHODS), selectedPaths: new Set(st.selected ?? []) };
  const defaults = { mode: 'viewer', currentIndex: 0, imageCount: 0, inGrid: false, playbackActive: false,
    animActive: false, now: 0 };
  return new Proxy({}, {
    get(_, name) {
      if (name === 'storage') return st.storage ?? storage();
      if (name === 'editor') return editor;
      if (name === 'browser') return browser;
      if (name === 'preDispatch') return st.preDispatch;
      if (name === 'calls') return calls;
      if (typeof name !== 'string') return undefined;
      if (READERS.has(name)) return () => (name in st ? st[name] : defaults[name]);
      return (...args) => {
        calls.push([name, ...args]);
        return name === 'straightenNudge' ? Boolean(st.nudgeTakes) : undefined;
      };
    },
  });
}

const key = (k, extra = {}) => ({ key: k, preventDefault() { this.prevented = true; }, ...extra });

test('the default table: which row answers a key in each mode', () => {
  const cases = [
    // [what, event, state, expected row]
    ['ArrowLeft in the viewer', key('ArrowLeft'), {}, 0],
    ['ArrowRight in the viewer', key('ArrowRight'), {}, 1],
    ['Shift is ignored by default rows', key('ArrowRight', { shiftKey: true }), {}, 1],
    ['ArrowRight in the grid with images', key('ArrowRight'), { mode: 'browser', inGrid: true }, 51],
    ['ArrowRight in an empty grid', key('ArrowRight'), { mode: 'browser' }, null],
    ['ArrowRight while editing', key('ArrowRight'), { mode: 'edit' }, 33],
    ['editor arrows while text is typed', key('ArrowRight'), { mode: 'edit', editor: { textInput: {} } }, null],
    ['Ctrl+O in the empty state', key('o', { ctrlKey: true }), { mode: 'empty' }, 19],
    ['Ctrl+Alt+O tolerates Alt', key('o', { ctrlKey: true, altKey: true }), {}, 19],
    ['Ctrl+O is not in the editor', key('o', { ctrlKey: true }), { mode: 'edit' }, null],
    ['Alt+W does nothing', key('w', { altKey: true }), {}, null],
    ['upper-case W fits to width', key('W', { shiftKey: true }), {}, 12],
    ['Meta counts as Ctrl', key('0', { metaKey: true }), {}, 10],
    ['a plain 0 is no shortcut', key('0'), {}, null],
    ['Ctrl+= zooms in', key('=', { ctrlKey: true }), {}, 17],
    ['space without an animated image', key(' '), {}, null],
    ['space with an animated image', key(' '), { animActive: true }, 14],
    ['. steps only with an animated image', key('.'), { animActive: true }, 16],
    ['P starts playback', key('p'), {}, 28],
    ['P while playback runs', key('p'), { playbackActive: true }, null],
    ['Ctrl+S in the viewer saves the orientation', key('s', { ctrlKey: true }), {}, 36],
    ['Ctrl+S while editing opens save-as', key('s', { ctrlKey: true }), { mode: 'edit' }, 35],
    ['C toggles compare, Ctrl+C copies', key('c'), {}, 24],
    ['Ctrl+C in the viewer', key('c', { ctrlKey: true }), {}, 22],
    ['Ctrl+C in the editor', key('c', { ctrlKey: true }), { mode: 'edit' }, 22],
    ['Ctrl+C in the grid', key('c', { ctrlKey: true }), { mode: 'browser', inGrid: true }, 40],
    ['C in an empty grid still toggles culling', key('c'), { mode: 'browser' }, 50],
    ['Delete in the grid without a selection', key('Delete'), { mode: 'browser', inGrid: true }, null],
    ['Delete in the grid with a selection', key('Delete'), { mode: 'browser', inGrid: true, selected: ['/a'] }, 41],
    ['Enter with two selected', key('Enter'), { mode: 'browser', inGrid: true, selected: ['/a', '/b'] }, null],
    ['V with one selected', key('v'), { mode: 'browser', inGrid: true, selected: ['/a'] }, 43],
    ['Escape in every mode', key('Escape'), { mode: 'empty' }, 29],
    ['F11 in the editor', key('F11'), { mode: 'edit' }, 25],
    ['Ctrl+, opens settings', key(',', { ctrlKey: true }), { mode: 'browser' }, 54],
    ['? opens the quick reference', key('?', { shiftKey: true }), { mode: 'empty' }, 56],
    ['a key with no row', key('x'), {}, null],
  ];
  for (const [what, e, st, want] of cases) {
    assert.equal(matchShortcut(makeCtx(st), e)?.index ?? null, want, what);
  }
});

test('each row calls its action by name', () => {
  const cases = [
    // [row, event, state, expected calls]
    [0, key('ArrowLeft'), {}, [['navigate', -1]]],
    [2, key('PageUp'), { currentIndex: 4, imageCount: 30 }, [['goToImage', 0]]],
    [3, key('PageDown'), { currentIndex: 25, imageCount: 30 }, [['goToImage', 29]]],
    [3, key('PageDown'), { currentIndex: 5, imageCount: 30 }, [['goToImage', 15]]],
    [5, key('End'), { imageCount: 30 }, [['goToImage', 29]]],
    [5, key('End'), { imageCount: 0 }, []],
    [17, key('+', { ctrlKey: true }), {}, [['zoom', 0.3]]],
    [18, key('-', { ctrlKey: true }), {}, [['zoom', -0.3]]],
    [15, key(','), {}, [['animStep', -1]]],
    [20, key('Delete', { shiftKey: true }), {}, [['deleteCurrentImage', true]]],
    [20, key('Delete'), {}, [['deleteCurrentImage', false]]],
    [29, key('Escape'), {}, [['escapeLayers']]],
    [30, key('b'), {}, [['editor.setShowOriginal', true]]],
    [30, key('b', { repeat: true }), {}, []],
    [31, key('z', { ctrlKey: true }), {}, [['editor.undo']]],
    [33, key('ArrowUp', { shiftKey: true }), { editor: { selectedIdx: 2 } }, [['straightenNudge', undefined], ['editor.nudgeSelected', 0, -10]]],
    [33, key('ArrowLeft'), { editor: { selectedIdx: 0 } }, [['straightenNudge', undefined], ['editor.nudgeSelected', -1, 0]]],
    [33, key('ArrowLeft'), { editor: { selectedIdx: -1 } }, [['straightenNudge', undefined]]],
    [33, key('ArrowLeft'), { nudgeTakes: true, editor: { selectedIdx: 0 } }, [['straightenNudge', undefined]]],
    [37, key('Enter'), { editor: { cropMode: true } }, [['editor.confirmCrop']]],
    [37, key('Enter'), { editor: { cropMode: false } }, []],
    [41, key('Delete', { shiftKey: true }), {}, [['deleteBrowserSelection', true]]],
    [42, key('Enter'), {}, [['browser.openSelected']]],
    [44, key('e'), {}, [['openSelectionInEdit']]],
    [45, key('PageUp'), {}, [['browser.moveSelection', 'pageup']]],
    [51, key('ArrowDown'), {}, [['browser.moveSelection', 'arrowdown']]],
    [52, key(' '), {}, [['toggleSpacePreview']]],
    [56, key('?'), {}, [['openShortcutsHelp']]],
    [1, key('ArrowRight'), {}, [['navigate', 1]]],
    [4, key('Home'), { currentIndex: 7, imageCount: 30 }, [['goToImage', 0]]],
    [10, key('0', { ctrlKey: true }), {}, [['fitToWindow', true]]],
    [11, key('1', { ctrlKey: true }), {}, [['originalSize', true]]],
    [12, key('w'), {}, [['fitWidth']]],
    [13, key('l'), {}, [['toggleZoomLock']]],
    [14, key(' '), {}, [['animToggle']]],
    [16, key('.'), {}, [['animStep', 1]]],
    [19, key('o', { ctrlKey: true }), {}, [['openFileDialog']]],
    [21, key('F2'), {}, [['renameCurrent']]],
    [22, key('c', { ctrlKey: true }), {}, [['copyCurrentImage']]],
    [22, key('c', { ctrlKey: true }), { mode: 'edit' }, [['copyEditedImage']]],
    [23, key('p', { ctrlKey: true }), {}, [['printCurrentImage']]],
    [24, key('c'), {}, [['toggleCullViewer']]],
    [25, key('F11'), {}, [['toggleFullscreen']]],
    [26, key('Tab'), {}, [['toggleImmersive']]],
    [27, key('e'), {}, [['enterEditMode']]],
    [28, key('p'), {}, [['togglePlayback']]],
    [32, key('d', { ctrlKey: true }), {}, [['editor.duplicateSelected']]],
    [34, key('Delete'), {}, [['editor.deleteSelected']]],
    [35, key('s', { ctrlKey: true }), {}, [['saveImageAs']]],
    [36, key('s', { ctrlKey: true }), {}, [['saveViewerOrientation']]],
    [39, key('a', { ctrlKey: true }), {}, [['browser.selectAll']]],
    [40, key('c', { ctrlKey: true }), {}, [['browser.copySelectedFiles']]],
    [43, key('v'), {}, [['browser.openSelected']]],
    [46, key('PageDown'), {}, [['browser.moveSelection', 'pagedown']]],
    [47, key('Home'), {}, [['browser.moveSelection', 'home']]],
    [48, key('End'), {}, [['browser.moveSelection', 'end']]],
    [49, key('F2'), {}, [['renameSelection']]],
    [50, key('c'), {}, [['toggleCullBrowser']]],
    [54, key(',', { ctrlKey: true }), {}, [['openSettingsDialog']]],
    [55, key('F1'), {}, [['openShortcutsHelp']]],
  ];
  // Every row with keys and an action is in the table above.
  assert.deepEqual([...new Set(cases.map(([index]) => index))].sort((a, b) => a - b),
    SHORTCUTS.filter((r) => r.keys && r.run).map((r) => r.index));
  for (const [index, e, st, want] of cases) {
    const ctx = makeCtx(st);
    SHORTCUTS[index].run(ctx, e);
    // the event passed to straightenNudge is the event itself; compare by name only
    const got = ctx.calls.map(([n, ...a]) => (n === 'straightenNudge' ? [n, undefined] : [n, ...a]));
    assert.deepEqual(got, want, `row ${index} ${e.key}`);
  }
});

test('dispatch: repeats, text fields, modal layers and the compare throttle', () => {
  const run = (st, events) => {
    const ctx = makeCtx(st);
    for (const e of events) dispatchKeyDown(ctx, e);
    return ctx.calls.map(([n, ...a]) => [n, ...a]);
  };
  assert.deepEqual(run({}, [key('ArrowRight'), key('ArrowRight', { repeat: true }), key('ArrowRight', { repeat: true })]),
    [['navigate', 1], ['navigate', 1], ['navigate', 1]], 'holding Right pages on');
  assert.deepEqual(run({}, [key('w'), key('w', { repeat: true }), key('F11'), key('F11', { repeat: true })]),
    [['fitWidth'], ['toggleFullscreen']], 'holding W or F11 acts once');

  const input = { tagName: 'INPUT', hasAttribute: () => false };
  const slider = { tagName: 'INPUT', hasAttribute: (a) => a === 'data-allow-global' };
  const editable = { tagName: 'DIV', isContentEditable: true, hasAttribute: () => false };
  assert.deepEqual(run({}, [key('c', { target: input }), key('c', { target: editable })]), [], 'typing keeps its keys');
  assert.deepEqual(run({ mode: 'edit' }, [key('s', { ctrlKey: true, target: slider })]), [['saveImageAs']],
    'a slider lets global keys through');
  assert.equal(isTypingTarget({ tagName: 'TEXTAREA', hasAttribute: () => false }), true);
  assert.equal(isTypingTarget({ tagName: 'BUTTON', hasAttribute: () => false }), false);

  assert.deepEqual(run({ preDispatch: () => true }, [key('ArrowRight'), key('Escape')]), [], 'a modal layer swallows keys');

  const clock = { t: 0 };
  const ctx = makeCtx({ get now() { return clock.t; } });
  for (const t of [1000, 1200, 1300]) {
    clock.t = t;
    dispatchKeyDown(ctx, key('c'));
  }
  assert.equal(ctx.calls.filter(([n]) => n === 'toggleCullViewer').length, 2, 'a second C within 250 ms is ignored');
});

test('hold-to-show B: press shows the original once, release hides it', () => {
  const ctx = makeCtx({ mode: 'edit' });
  dispatchKeyDown(ctx, key('b'));
  dispatchKeyDown(ctx, key('b', { repeat: true }));
  dispatchKeyUp(ctx, key('b'));
  dispatchKeyUp(makeCtx({ mode: 'viewer' }), key('b'));
  assert.deepEqual(ctx.calls, [['editor.setShowOriginal', true], ['editor.setShowOriginal', false]]);
});

test('overrides replace a row\'s keys and demote the default owner of a claimed key', () => {
  const fit = withOverrides({ 12: { keys: ['k'], ctrl: true, shift: true } });
  const cases = [
    ['Ctrl+Shift+K fits to width', fit, key('K', { ctrlKey: true, shiftKey: true }), 12],
    ['W no longer does', fit, key('w'), null],
    ['Ctrl+K without Shift is not the override', fit, key('k', { ctrlKey: true }), null],
    ['Ctrl+Alt+Shift+K is tolerated', fit, key('k', { ctrlKey: true, shiftKey: true, altKey: true }), 12],
    // row 13 (zoom lock) moved onto W: the key takes the new action
    ['a moved key takes its new action', withOverrides({ 13: { keys: ['w'], ctrl: false, shift: false } }), key('w'), 13],
    // the grid's culling row claims W, but only in the grid: in the viewer W falls back to row 12
    ['an override of another mode leaves the default as fallback',
      withOverrides({ 50: { keys: ['w'], ctrl: false, shift: false } }), key('w'), 12],
    ['unparsable storage means no overrides', storage({ [OVERRIDES_KEY]: '{oops' }), key('w'), 12],
    ['a malformed entry is skipped', withOverrides({ 12: { keys: 'k' }, x: {} }), key('w'), 12],
    ['storage that throws means no overrides', { getItem() { throw new Error('denied'); } }, key('w'), 12],
  ];
  for (const [what, st, e, want] of cases) {
    assert.equal(matchShortcut(makeCtx({ storage: st }), e)?.index ?? null, want, what);
  }
  const help = shortcutHelpRows(fit);
  assert.equal(help.find((r) => r.desc.startsWith('适应宽度')).keys, 'Ctrl+Shift+K（原 W）');
  assert.equal(comboText({ keys: ['f2', 'x'], ctrl: false, shift: true }), 'Shift+f2 / X');
});

test('setBinding, currentBinding and resetBinding go through the store', () => {
  const s = storage();
  assert.deepEqual(currentBinding(12, s), { keys: ['w'], ctrl: false, shift: false });
  assert.equal(currentBinding(6, s), null, 'a help-only row has no binding');
  assert.equal(setBinding(12, { keys: ['K'], ctrl: true, shift: false }, s), true);
  assert.equal(setBinding(13, { keys: ['j'] }, s), true);
  assert.deepEqual(JSON.parse(s.m.get(OVERRIDES_KEY)), {
    12: { keys: ['k'], ctrl: true, shift: false }, 13: { keys: ['j'], ctrl: false, shift: false },
  });
  assert.deepEqual(currentBinding(12, s), { keys: ['k'], ctrl: true, shift: false });
  assert.equal(bindableList(s).find((b) => b.index === 12).overridden, true);
  resetBinding(12, s);
  assert.deepEqual(Object.keys(JSON.parse(s.m.get(OVERRIDES_KEY))), ['13']);
  resetBinding(undefined, s);
  assert.equal(s.m.has(OVERRIDES_KEY), false);
  const full = { getItem: () => null, setItem() { throw new Error('quota'); } };
  assert.equal(setBinding(12, { keys: ['k'] }, full), false, 'a failed write is reported, not thrown');
});

test('quick reference, key pane and duplicate check', () => {
  const helpIndices = SHORTCUTS.filter((r) => r.help).map((r) => r.index);
  assert.deepEqual(helpIndices, [0, 2, 4, 6, 7, 8, 9, 10, 12, 13, 14, 17, 19, 20, 21, 22, 23, 24, 25, 26, 27, 28,
    29, 30, 31, 32, 33, 34, 35, 36, 37, 38, 39, 40, 41, 42, 44, 45, 49, 50, 51, 52, 53, 54, 55]);
  const rows = shortcutHelpRows(storage());
  assert.equal(rows.length, helpIndices.length);
  assert.deepEqual(groupHelpRows(rows).map((g) => [g.section, g.rows.length]), [['查看模式', 24], ['编辑模式', 8], ['主界面', 13]]);
  assert.ok(!rows.some((r) => r.desc.includes('资源管理器')), 'the Linux file manager is named');

  assert.deepEqual(bindableList(storage()).map((b) => b.index), [2, 4, 10, 12, 13, 14, 17, 19, 20, 21, 22, 23, 24,
    25, 26, 27, 28, 29, 30, 31, 32, 34, 35, 36, 37, 39, 40, 41, 42, 44, 45, 49, 50, 52, 54, 55]);
  assert.deepEqual(bindableList(storage())[0], {
    index: 2, keys: ['pageup'], ctrl: false, shift: undefined, desc: '快翻 10 张', section: '查看模式', overridden: false,
  });

  assert.deepEqual(checkRegistry(), []);
  const run = () => {};
  const dup = [
    { index: 0, keys: ['c'], ctrl: true, modes: ['viewer'], run },
    { index: 1, keys: ['x', 'c'], ctrl: true, modes: ['browser', 'viewer'], run },
    { index: 2, keys: ['c'], modes: ['viewer'], run },
    { index: 3, keys: ['c'], ctrl: true, shift: true, modes: ['viewer'], run },
    { index: 4, keys: ['c'], ctrl: true, modes: ['edit'], run },
  ];
  assert.deepEqual(checkRegistry(dup), ['c + Ctrl vs x/c + Ctrl']);
});

test('the page mode is the most specific state', () => {
  const cases = [
    [{ editing: true, browserShown: true, viewerOpen: true }, 'edit'],
    [{ browserShown: true, viewerOpen: true }, 'browser'],
    [{ viewerOpen: true }, 'viewer'],
    [{}, 'empty'],
  ];
  for (const [st, want] of cases) assert.equal(pageMode(st), want);
});

test('modal layers consume every key, in order', () => {
  const log = [];
  const rec = (name) => (...a) => log.push([name, ...a]);
  const layers = (st) => createPreDispatch({
    confirmHandleKey: () => Boolean(st.confirm),
    peekOpen: () => Boolean(st.peek),
    closePeek: rec('closePeek'),
    peekStep: rec('peekStep'),
    playbackActive: () => Boolean(st.playback),
    playbackVertical: () => Boolean(st.vertical),
    exitPlayback: rec('exitPlayback'),
    togglePlaybackPause: rec('togglePlaybackPause'),
    pbManualStep: rec('pbManualStep'),
    pbManualScroll: rec('pbManualScroll'),
  });
  const cases = [
    ['nothing open', {}, [key('ArrowRight')], false, []],
    ['the confirm dialog takes ArrowRight', { confirm: true, playback: true }, [key('ArrowRight')], true, []],
    ['peek: arrows step, space closes', { peek: true }, [key('ArrowLeft'), key('ArrowRight'), key(' '), key('Escape')], true,
      [['peekStep', -1], ['peekStep', 1], ['closePeek'], ['closePeek']]],
    ['peek: repeats and other keys do nothing', { peek: true }, [key('ArrowLeft', { repeat: true }), key('Delete')], true, []],
    ['playback: Delete, E and Tab do nothing', { playback: true }, [key('Delete'), key('e'), key('Tab')], true, []],
    ['playback: Escape and P leave, not on repeats', { playback: true },
      [key('Escape'), key('Escape', { repeat: true }), key('P'), key('p', { repeat: true })], true,
      [['exitPlayback'], ['exitPlayback']]],
    ['playback: space pauses, arrows step with repeats', { playback: true },
      [key(' '), key(' ', { repeat: true }), key('ArrowLeft'), key('ArrowLeft', { repeat: true })], true,
      [['togglePlaybackPause'], ['pbManualStep', -1], ['pbManualStep', -1]]],
    ['vertical playback: Up and Down scroll 240 px', { playback: true, vertical: true },
      [key('ArrowUp'), key('ArrowDown'), key('ArrowDown', { repeat: true })], true,
      [['pbManualScroll', -240], ['pbManualScroll', 240]]],
    ['horizontal playback: Up does nothing', { playback: true }, [key('ArrowUp')], true, []],
  ];
  for (const [what, st, events, consumed, want] of cases) {
    log.length = 0;
    const pre = layers(st);
    for (const e of events) assert.equal(pre(e), consumed, what);
    assert.deepEqual(log, want, what);
  }
  const e = key('ArrowDown');
  layers({ peek: true })(e);
  assert.equal(e.prevented, true, 'the peek cancels every default');
});

test('Escape leaves one layer per press and never more than the viewer', () => {
  const open = new Set(['pinned', 'pure', 'fullscreen', 'grid', 'viewer']);
  const layers = Object.fromEntries(ESCAPE_LAYERS.map((name) => [name, {
    active: () => open.has(name),
    leave: () => open.delete(name),
  }]));
  const order = [];
  for (let i = 0; i < 7; i += 1) order.push(leaveOneLayer(layers));
  assert.deepEqual(order, ['pinned', 'pure', 'fullscreen', 'grid', 'viewer', null, null]);

  open.add('compare').add('peek').add('fullscreen');
  assert.equal(leaveOneLayer(layers), 'peek', 'the peek goes before the compare view');
  assert.equal(leaveOneLayer({ viewer: { active: () => true } }), 'viewer', 'a layer without leave still counts');

  const log = [];
  const steps = [
    [{ watermarkOpen: () => true, editor: { cropMode: true } }, 'watermark'],
    [{ editor: { cropMode: true, cancelCrop: () => log.push('cancelCrop') } }, 'crop'],
    [{ straightenOpen: () => true, editor: {} }, 'straighten'],
    [{ editor: { textInput: {} }, exitEditMode: () => log.push('exit') }, 'text'],
    [{ editor: {}, exitEditMode: () => log.push('exit') }, 'exit'],
  ];
  for (const [deps, want] of steps) assert.equal(leaveEditStep(deps), want);
  assert.deepEqual(log, ['cancelCrop', 'exit']);
});
