// The viewer's key table in the program's window: every viewer row, pressed as a key, changes
// what that row changes (F2, Ctrl+C and Ctrl+P have their own files: file-actions and print).
// A stored override replaces a default key.
// Escape leaves one layer per press and never ends the program.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { test } from 'node:test';

import { Keys, useDesktop, writePng, x11 } from './harness/index.mjs';
import { programSkip, startVistelo } from './harness/vistelo.mjs';

const skip = programSkip();
const desktop = useDesktop({ skip });
const COUNT = 25;

// 01.png … 24.png and, last in name order, a six-frame animated GIF.
function pictures(t) {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'vistelo-e2e-keys-'));
  t.after(() => fs.rmSync(dir, { recursive: true, force: true }));
  for (let i = 1; i < COUNT; i += 1) {
    writePng(path.join(dir, `${String(i).padStart(2, '0')}.png`), 320, 240, [(i * 37) % 256, (i * 91) % 256, (i * 53) % 256]);
  }
  execFileSync('ffmpeg', ['-v', 'error', '-y', '-f', 'lavfi', '-i', 'testsrc=size=64x48:rate=10', '-frames:v', '6',
    path.join(dir, 'anim.gif')]);
  return dir;
}

async function openOn(t, file) {
  const app = await startVistelo(t, desktop, { args: [file], settings: { first_run_done: true } });
  await x11.until(() => x11.isOnScreen(desktop.env, app.win), { what: 'window on screen' });
  await app.session.waitFor(() => document.getElementById('info-index')?.textContent?.endsWith(' / 25')
    && document.getElementById('image-main').complete, { what: 'viewer open', timeoutMs: 15000 });
  // Whether the key table took each key: it cancels the default of the keys it handles. This
  // listener runs after the table's own, on the way up.
  await app.session.execute(() => {
    window.__keys = [];
    window.addEventListener('keydown', (e) => window.__keys.push({ key: e.key, taken: e.defaultPrevented }));
  });
  return app;
}

// What the rows change, read off the page.
function pageState() {
  const el = (id) => document.getElementById(id);
  const img = el('image-main');
  const m = /scale\(([-\d.]+)/.exec(img?.style.transform ?? '');
  const toasts = [...document.querySelectorAll('#toast-container .toast')].map((n) => n.textContent);
  return {
    index: el('info-index')?.textContent ?? '',
    name: decodeURIComponent(img?.getAttribute('src') ?? '').split('?')[0].split('/').pop(),
    loaded: Boolean(img?.complete && img.naturalWidth > 0),
    scale: m ? Math.abs(Number(m[1])) : 1,
    natural: Boolean(img?.classList.contains('natural')),
    fitWidth: Boolean(el('btn-fit-width')?.classList.contains('active')),
    zoomLock: Boolean(el('btn-zoom-lock')?.classList.contains('active')),
    anim: el('anim-bar') && !el('anim-bar').hidden ? el('anim-count').textContent : '',
    animState: el('anim-play')?.dataset.state ?? '',
    compare: Boolean(el('cull-view') && !el('cull-view').hidden),
    panes: ['a', 'b'].map((k) => el(`cull-tag-${k}`)?.textContent ?? ''),
    fullscreen: document.body.classList.contains('fullscreen'),
    pure: el('viewer-overlay').classList.contains('immersive'),
    playback: el('viewer-overlay').classList.contains('playback-on'),
    editing: el('viewer-overlay').classList.contains('editing'),
    confirm: Boolean(el('confirm-dialog')?.classList.contains('show')),
    question: el('confirm-dialog')?.querySelector('.confirm-message')?.textContent ?? '',
    empty: Boolean(el('empty-state') && !el('empty-state').hidden),
    toast: toasts.at(-1) ?? '',
    lastKey: window.__keys?.at(-1) ?? null,
  };
}

async function until(session, pred, what, timeoutMs = 15000) {
  let last = null;
  try {
    return await x11.until(async () => {
      last = await session.execute(pageState);
      return pred(last) && last;
    }, { what, timeoutMs });
  } catch (err) {
    err.message += ` — last state ${JSON.stringify(last)}`;
    throw err;
  }
}

const press = (session, keys, hold = []) => session.pressKeys(keys, hold);
const at = (n) => (s) => s.index === `${n} / ${s.index.split(' / ')[1]}` && s.loaded;

test('every viewer row of the key table does its action in the program', { skip }, async (t) => {
  const dir = pictures(t);
  const app = await openOn(t, path.join(dir, '01.png'));
  const { session, profile } = app;
  const trash = path.join(profile.data, 'Trash', 'files');
  const C = [Keys.Control];
  const rows = [
    // [row, keys, held, what the page shows afterwards]
    [1, [Keys.Right], [], at(2)],
    [0, [Keys.Left], [], at(1)],
    [3, [Keys.PageDown], [], at(11)],
    [3, [Keys.PageDown, Keys.PageDown], [], at(25)],
    [2, [Keys.PageUp], [], at(15)],
    [4, [Keys.Home], [], at(1)],
    [5, [Keys.End], [], (s) => at(25)(s) && s.anim === '1/6' && s.animState === 'paused'],
    [16, ['.'], [], (s) => s.anim === '2/6' && s.animState === 'paused'],
    [15, [','], [], (s) => s.anim === '1/6'],
    [15, [','], [], (s) => s.anim === '6/6'],
    [14, [' '], [], (s) => s.animState === 'playing'],
    [14, [' '], [], (s) => s.animState === 'paused'],
    // The compare view gives the animated picture back to its element; leaving takes it over again.
    [24, ['c'], [], (s) => s.compare && s.anim === ''],
    [29, [Keys.Escape], [], (s) => !s.compare && s.anim === '1/6'],
    [4, [Keys.Home], [], (s) => at(1)(s) && s.anim === ''],
    [17, ['='], C, (s) => Math.abs(s.scale - 1.3) < 0.01],
    [17, ['+'], C, (s) => Math.abs(s.scale - 1.6) < 0.01],
    [18, ['-'], C, (s) => Math.abs(s.scale - 1.3) < 0.01],
    [10, ['0'], C, (s) => Math.abs(s.scale - 1) < 0.01 && !s.natural],
    [12, ['w'], [], (s) => s.fitWidth],
    [10, ['0'], C, (s) => !s.fitWidth],
    [13, ['l'], [], (s) => s.zoomLock],
    [13, ['l'], [], (s) => !s.zoomLock],
    // Two presses of C within 250 ms open the compare view once.
    [24, ['c', 'c'], [], (s) => s.compare],
    [29, [Keys.Escape], [], (s) => !s.compare && at(1)(s)],
    [36, ['s'], C, (s) => s.toast === '当前没有旋转或翻转需要保存'],
    [25, [Keys.F11], [], (s) => s.fullscreen],
    [25, [Keys.F11], [], (s) => !s.fullscreen],
    [26, [Keys.Tab], [], (s) => s.pure && s.fullscreen],
    [26, [Keys.Tab], [], (s) => !s.pure && !s.fullscreen],
    [28, ['p'], [], (s) => s.playback && s.fullscreen],
    [28, ['p'], [], (s) => !s.playback && !s.fullscreen],
    [20, [Keys.Delete], [], (s) => s.confirm && s.question === '确定将 "01.png" 移到回收站吗？'],
  ];
  for (const [row, keys, held, shows] of rows) {
    await press(session, keys, held);
    await until(session, shows, `row ${row}: ${JSON.stringify(keys)}`);
  }
  // The question takes every key: → pages nothing, Escape closes only the question.
  await press(session, [Keys.Right]);
  await press(session, [Keys.Escape]);
  await until(session, (s) => !s.confirm && at(1)(s) && !s.empty, 'question cancelled, viewer kept');
  assert.ok(fs.existsSync(path.join(dir, '01.png')));
  // Delete and Enter (OK has the focus) trash the picture; Shift+Delete trashes without asking.
  await press(session, [Keys.Delete]);
  await until(session, (s) => s.confirm, 'question again');
  await press(session, [Keys.Enter]);
  await until(session, (s) => s.index === '1 / 24' && s.name === '02.png' && s.loaded, 'next picture after deleting');
  await press(session, [Keys.Delete], [Keys.Shift]);
  await until(session, (s) => s.index === '1 / 23' && s.name === '03.png' && s.loaded && !s.confirm, 'deleted without asking');
  await x11.until(() => fs.existsSync(path.join(trash, '02.png')), { what: '02.png in the trash' });
  assert.deepEqual(fs.readdirSync(trash).sort(), ['01.png', '02.png']);
  assert.ok(!fs.existsSync(path.join(dir, '01.png')) && !fs.existsSync(path.join(dir, '02.png')));

  // Ctrl+O shows the file chooser, a window of its own; Escape there closes it and the viewer
  // keeps its picture.
  const before = await session.execute(pageState);
  const env = desktop.env;
  const pid = session.programPid();
  const others = async () => (await x11.clientWindows(env, { pid })).filter((w) => w !== app.win);
  await press(session, ['o'], C);
  assert.equal((await until(session, (s) => s.lastKey?.key === 'o', 'row 19 seen')).lastKey.taken, true);
  const chooser = await x11.until(async () => (await others())[0], { what: 'row 19: file chooser', timeoutMs: 20000 });
  await x11.until(() => x11.isOnScreen(env, chooser), { what: 'file chooser shown' });
  await x11.focusWindow(env, chooser, 'file chooser focused');
  await x11.xdotool(env, 'key', 'Escape');
  await x11.until(async () => !(await others()).includes(chooser), { what: 'Escape closes the file chooser' });
  const after = await session.execute(pageState);
  assert.deepEqual([after.index, after.name, after.empty], [before.index, before.name, false], 'row 19 keeps the viewer');
  // E enters the editor; Escape leaves it again without a question, nothing being changed.
  await press(session, ['e']);
  await until(session, (s) => s.editing && s.index === before.index, 'editing');
  await press(session, [Keys.Escape]);
  await until(session, (s) => !s.editing && !s.confirm && s.name === before.name, 'back in the viewer');
  // Ctrl+, opens the settings, F1 and ? the quick reference; Escape closes each and the viewer stays.
  for (const [row, keys, held, id] of [
    [54, [','], C, 'settings-overlay'], [55, [Keys.F1], [], 'shortcuts-help'], [56, ['?'], [Keys.Shift], 'shortcuts-help'],
  ]) {
    await press(session, keys, held);
    await session.waitFor((i) => document.getElementById(i), { args: [id], what: `row ${row} opens #${id}` });
    await press(session, [Keys.Escape]);
    await session.waitFor((i) => !document.getElementById(i), { args: [id], what: `Escape closes #${id}` });
    const s = await session.execute(pageState);
    assert.deepEqual([s.index, s.name, s.empty], [before.index, before.name, false], `row ${row} keeps the viewer`);
  }
  // A key of no row keeps its default.
  await press(session, ['x']);
  assert.equal((await until(session, (s) => s.lastKey?.key === 'x', 'x seen')).lastKey.taken, false);

  // Ctrl+1 shows 1:1 and makes it the default of the settings file.
  await press(session, ['1'], C);
  await until(session, (s) => s.natural, '1:1');
  const settings = path.join(profile.config, 'Vistelo', 'settings.json');
  await x11.until(() => JSON.parse(fs.readFileSync(settings, 'utf8')).default_zoom === '100', { what: '1:1 remembered' });
  await session.screenshot('viewer keys');
});

test('an override in local storage replaces a default key at once', { skip }, async (t) => {
  const dir = pictures(t);
  const { session } = await openOn(t, path.join(dir, '01.png'));
  await session.execute(() => localStorage.setItem('quorvant.key_overrides_v1',
    JSON.stringify({ 12: { keys: ['k'], ctrl: true, shift: true } })));
  await press(session, ['w']);
  let s = await until(session, (x) => x.lastKey?.key === 'w', 'w seen');
  assert.deepEqual([s.lastKey.taken, s.fitWidth], [false, false], 'W no longer fits to width');
  await press(session, ['k'], [Keys.Control, Keys.Shift]);
  await until(session, (x) => x.fitWidth, 'Ctrl+Shift+K fits to width');
  await press(session, ['0'], [Keys.Control]);
  await until(session, (x) => !x.fitWidth, 'back to fit');
  // Removing the override gives W back, without a restart.
  await session.execute(() => localStorage.removeItem('quorvant.key_overrides_v1'));
  await press(session, ['w']);
  s = await until(session, (x) => x.fitWidth, 'W fits to width again');
  assert.equal(s.lastKey.taken, true);
});

test('Escape leaves one layer per press, down to the empty window, and never ends the program', { skip }, async (t) => {
  const dir = pictures(t);
  const { session, win } = await openOn(t, path.join(dir, '01.png'));
  const state = async () => (await x11.netWmState(desktop.env, win));
  // The pinned window: one Escape unpins.
  await session.execute(() => document.getElementById('btn-pin').click());
  await x11.until(async () => (await state()).includes('ABOVE'), { what: 'pinned' });
  await press(session, [Keys.Escape]);
  await x11.until(async () => !(await state()).includes('ABOVE'), { what: 'unpinned' });
  await until(session, (s) => !s.empty && at(1)(s), 'the viewer stays after unpinning');

  // Fullscreen, the compare view above it and a question above both.
  await press(session, [Keys.F11]);
  await x11.until(async () => (await state()).includes('FULLSCREEN'), { what: 'fullscreen' });
  await press(session, ['c']);
  await until(session, (s) => s.compare, 'compare view');
  // → fills the focused right side with the next picture; Delete asks about it.
  await press(session, [Keys.Right]);
  await until(session, (s) => s.panes[0] === '01.png' && s.panes[1] === '02.png', 'the right side filled');
  await press(session, [Keys.Delete]);
  await until(session, (s) => s.confirm && s.question === '确定将 "02.png" 移到回收站吗？', 'question');
  const steps = [
    ['the question', (s) => !s.confirm && s.compare && s.fullscreen],
    ['the compare view', (s) => !s.confirm && !s.compare && s.fullscreen && !s.empty],
    ['fullscreen', (s) => !s.fullscreen && !s.empty && at(2)(s)],
    ['the viewer', (s) => s.empty],
  ];
  for (const [layer, shows] of steps) {
    await press(session, [Keys.Escape]);
    await until(session, shows, `Escape leaves ${layer}`);
  }
  assert.ok(!(await state()).includes('FULLSCREEN'));
  assert.ok(fs.existsSync(path.join(dir, '02.png')), 'the cancelled question deleted nothing');
  // Nothing is left to leave: more presses change nothing and the program keeps running.
  await press(session, [Keys.Escape, Keys.Escape]);
  await until(session, (s) => s.lastKey?.key === 'Escape' && s.empty, 'still the empty window');
  await new Promise((r) => setTimeout(r, 500)); // time for a wrongly closing program to go
  assert.ok(await x11.isOnScreen(desktop.env, win), 'the window stays');
  assert.equal(await session.execute(() => document.getElementById('empty-state').hidden), false);
  await session.screenshot('escape down to the empty window');
});

// Held keys through the X server's own auto-repeat: paging repeats, switches act once.
test('holding → pages on; holding L or F11 switches once', { skip }, async (t) => {
  const dir = pictures(t);
  const { session, win } = await openOn(t, path.join(dir, '01.png'));
  // Every toast and every change of the fullscreen mark, to count how often each switch acted.
  await session.execute(() => {
    window.__repeats = 0;
    window.addEventListener('keydown', (e) => {
      if (e.repeat) window.__repeats += 1;
    });
    window.__toasts = [];
    new MutationObserver((records) => {
      for (const r of records) for (const n of r.addedNodes) window.__toasts.push(n.textContent);
    }).observe(document.getElementById('toast-container'), { childList: true });
    window.__fullscreenFlips = 0;
    let was = document.body.classList.contains('fullscreen');
    new MutationObserver(() => {
      const now = document.body.classList.contains('fullscreen');
      if (now !== was) window.__fullscreenFlips += 1;
      was = now;
    }).observe(document.body, { attributes: true, attributeFilter: ['class'] });
  });
  await x11.xdotool(desktop.env, 'windowactivate', '--sync', String(win));
  const hold = async (key, ms) => {
    const before = await session.execute(() => window.__repeats);
    await x11.xdotool(desktop.env, 'keydown', key);
    await x11.until(async () => (await session.execute(() => window.__repeats)) >= before + 8, { what: `${key} repeating` })
      .finally(() => x11.xdotool(desktop.env, 'keyup', key));
    await new Promise((r) => setTimeout(r, ms)); // the last repeats arrive
  };
  await hold('Right', 100);
  const paged = await until(session, (s) => s.loaded, 'paged');
  assert.ok(Number(paged.index.split(' / ')[0]) >= 8, `held → reached ${paged.index}`);
  await hold('l', 100);
  assert.equal((await until(session, (s) => s.zoomLock, 'zoom lock on')).zoomLock, true);
  await hold('F11', 300);
  await until(session, (s) => s.fullscreen, 'fullscreen');
  assert.ok((await x11.netWmState(desktop.env, win)).includes('FULLSCREEN'));
  const counts = await session.execute(() => ({
    lock: window.__toasts.filter((m) => m.startsWith('缩放已锁定') || m === '已取消缩放锁定').length,
    fullscreen: window.__fullscreenFlips,
  }));
  assert.deepEqual(counts, { lock: 1, fullscreen: 1 }, 'each switched exactly once');
});
