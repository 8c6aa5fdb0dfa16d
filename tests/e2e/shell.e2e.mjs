// The desktop shell driven from outside, through WebDriver and the X server: the testbed program
// (tests/shell) with a passive page that records what reaches it.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { test } from 'node:test';
import { pathToFileURL } from 'node:url';

import { dropFiles, launch, pagesDir, programs, useDesktop, x11 } from './harness/index.mjs';

const desktop = useDesktop();
const BUILD = process.env.VISTELO_E2E_BUILD_DIR ?? path.resolve(import.meta.dirname, '../../build');
const TESTBED = process.env.VISTELO_E2E_SHELL_TESTBED ?? path.join(BUILD, 'tests', 'shell', 'vistelo-shell-testbed');

async function start(t) {
  const app = await launch(t, desktop, { binary: TESTBED, env: { VISTELO_TESTBED_PAGE: 'driven.html' } });
  const { session } = app;
  await session.waitFor(() => window.seen && window.seen.revealed, { what: 'revealed page' });
  const win = await x11.waitForWindow(desktop.env, { pid: session.programPid() });
  await x11.until(() => x11.isOnScreen(desktop.env, win), { what: 'window on screen' });
  return { ...app, win };
}

// A screen point inside the page, from the window's position and a page point.
async function screenPoint(win, x, y) {
  const info = await x11.windowInfo(desktop.env, win);
  return { x: info.x + x, y: info.y + y };
}

test('the driver drives our own page in our frameless window', async (t) => {
  const { session, win } = await start(t);
  assert.equal(await session.title(), 'shell testbed, driven');
  assert.equal(await session.execute(() => location.href), 'vistelo://app/driven.html');
  assert.equal(await session.execute(() => window.__VISTELO__.label), 'main');
  // Centred on the 1280 × 1024 screen, once the window manager has placed it.
  const centred = (i) => Math.abs(i.x - 190) <= 2 && Math.abs(i.y - 212) <= 40;
  let info = null;
  await x11.until(async () => {
    info = await x11.windowInfo(desktop.env, win);
    return centred(info);
  }, { what: 'centred window' }).catch(() => {});
  assert.deepEqual([info.width, info.height], [900, 600]);
  assert.ok(centred(info), `at ${info.x},${info.y}`);
});

test('files dropped from another program reach the page as file-drop with their paths', async (t) => {
  const { session, profile, win } = await start(t);
  const files = [profile.write('drops/photo one.png', 'x'), profile.write('drops/二.jpg', 'y')];
  const to = await screenPoint(win, 450, 300);
  assert.equal(await dropFiles(t, desktop, files, to), 'dropped');
  const drops = await session.waitFor(() => window.seen.drops.length > 0 && window.seen.drops, { what: 'drop' });
  assert.deepEqual(drops, [{ paths: files }]);
});

test('side buttons arrive as the page buttons 3 and 4; the page stays where it is', async (t) => {
  const { session, win } = await start(t);
  const at = await screenPoint(win, 300, 200);
  await x11.xdotool(desktop.env, 'mousemove', '--sync', at.x, at.y);
  await x11.xdotool(desktop.env, 'click', 8);
  await x11.xdotool(desktop.env, 'click', 9);
  const seen = await session.waitFor(() => window.seen.buttons.length >= 4 && window.seen.buttons, { what: 'buttons' });
  assert.deepEqual(seen, ['down 3', 'up 3', 'down 4', 'up 4']);
  assert.equal(await session.execute(() => location.href), 'vistelo://app/driven.html');
});

test('the drag region moves the window and a double click maximises it, not when kept on top', async (t) => {
  const { session, win } = await start(t);
  const before = await x11.windowInfo(desktop.env, win);
  const from = await screenPoint(win, 400, 18);
  await x11.dragPointer(desktop.env, from, { x: from.x - 120, y: from.y + 80 });
  const moved = await x11.until(async () => {
    const info = await x11.windowInfo(desktop.env, win);
    return Math.abs(info.x - (before.x - 120)) <= 4 && Math.abs(info.y - (before.y + 80)) <= 4 && info;
  }, { what: 'moved window' });
  assert.deepEqual([moved.width, moved.height], [before.width, before.height]);

  const bar = await screenPoint(win, 360, 20);
  await x11.xdotool(desktop.env, 'mousemove', '--sync', bar.x, bar.y);
  await x11.xdotool(desktop.env, 'click', '--repeat', 2, '--delay', 80, 1);
  await x11.until(async () => (await x11.netWmState(desktop.env, win)).includes('MAXIMIZED_VERT'), { what: 'maximised' });
  assert.equal(await session.execute(() => window.__VISTELO__.window.isMaximized()), true);
  await session.execute(() => window.__VISTELO__.window.unmaximize());
  await x11.until(async () => !(await x11.netWmState(desktop.env, win)).includes('MAXIMIZED_VERT'), { what: 'restored' });

  await session.execute(() => window.__VISTELO__.window.setAlwaysOnTop(true));
  await x11.until(async () => (await x11.netWmState(desktop.env, win)).includes('ABOVE'), { what: 'kept on top' });
  const bar2 = await screenPoint(win, 330, 16);
  await x11.xdotool(desktop.env, 'mousemove', '--sync', bar2.x, bar2.y);
  await x11.xdotool(desktop.env, 'click', '--repeat', 2, '--delay', 80, 1);
  await new Promise((r) => setTimeout(r, 500));
  assert.ok(!(await x11.netWmState(desktop.env, win)).includes('MAXIMIZED_VERT'));
});

test('the right edge of the frameless window resizes it', async (t) => {
  const { win } = await start(t);
  const before = await x11.windowInfo(desktop.env, win);
  const from = { x: before.x + before.width - 2, y: before.y + 300 };
  await x11.dragPointer(desktop.env, from, { x: from.x + 100, y: from.y });
  const after = await x11.until(async () => {
    const info = await x11.windowInfo(desktop.env, win);
    return info.width >= before.width + 90 && info;
  }, { what: 'wider window' });
  assert.equal(after.height, before.height);
});

test('a close request goes to the program, which keeps the window', async (t) => {
  const { session, win } = await start(t);
  await session.execute(() => window.__VISTELO__.window.close());
  const closes = await session.waitFor(() => window.seen.closes >= 1 && window.seen.closes, { what: 'close request' });
  assert.ok(closes >= 1);
  assert.ok(await x11.isOnScreen(desktop.env, win));
});

// The program's web processes, each with the files it maps.
function webProcesses(pid) {
  const children = fs.readFileSync(`/proc/${pid}/task/${pid}/children`, 'utf8').trim().split(/\s+/).map(Number);
  return children.flatMap((c) => {
    try {
      if (!fs.readFileSync(`/proc/${c}/comm`, 'utf8').startsWith('WebKitWebProces')) return [];
      return [{ pid: c, maps: fs.readFileSync(`/proc/${c}/maps`, 'utf8') }];
    } catch {
      return [];
    }
  });
}

test('a crashed web process is reported and the page reloaded on the system\'s libraries; the program goes on', async (t) => {
  const { session, log } = await start(t);
  const pid = session.programPid();
  const web = webProcesses(pid);
  assert.ok(web.length >= 1, 'a web process');
  // Until then the web processes get our flite stand-in in place of the system's flite.
  for (const w of web) {
    assert.match(w.maps, /\/flite-stand-in-[0-9a-f]{16}\.so/);
    assert.doesNotMatch(w.maps, /\/libflite/);
  }
  await x11.until(() => log().includes('first frame 1'), { what: 'first page' });
  for (const w of web) process.kill(w.pid, 'SIGKILL');
  // The reloaded page reports its first frame again.
  await x11.until(() => log().includes('first frame 2'), { what: 'reloaded page', timeoutMs: 20000 });
  assert.match(log(), /web process of window main crashed; reloading the page/);
  assert.equal(fs.readFileSync(`/proc/${pid}/comm`, 'utf8').trim(), 'vistelo-shell-t');
  const after = webProcesses(pid).filter((w) => !web.some((old) => old.pid === w.pid));
  assert.ok(after.length >= 1, 'a new web process');
  for (const w of after) {
    assert.match(w.maps, /\/libflite\.so/);
    assert.doesNotMatch(w.maps, /flite-stand-in-/);
  }
});

test('a file dragged out of the page drops into another program as a copy', async (t) => {
  const { session, profile, win } = await start(t);
  const file = profile.write('out/picture.png', 'not really a picture');
  await session.execute((p) => {
    window.dragPath = p;
    return Promise.all([window.__VISTELO__.window.setPosition({ x: 0, y: 0 }, 'physical'),
      window.__VISTELO__.window.setSize({ width: 600, height: 600 }, 'physical')]);
  }, file);
  await x11.until(async () => {
    const info = await x11.windowInfo(desktop.env, win);
    return info.x === 0 && info.width === 600;
  }, { what: 'placed testbed' });
  const other = await launch(t, desktop, { binary: programs.miniBrowser });
  await other.session.navigate(pathToFileURL(path.join(pagesDir, 'selftest.html')).href);
  await other.session.waitFor(() => window.framesPainted === true, { what: 'drop target painted' });
  await other.session.setWindowRect({ x: 620, y: 0, width: 650, height: 600 });
  const otherWin = await x11.waitForWindow(desktop.env, { pid: other.session.programPid() });
  const view = await x11.until(async () => {
    const info = await x11.windowInfo(desktop.env, otherWin);
    return info.x >= 620 && info.width === 650 && info;
  }, { what: 'placed drop target' });
  await other.session.waitFor(() => window.outerWidth === 650, { what: 'drop target laid out at its width' });
  const zone = await (await other.session.find('#drop')).rect();
  const chrome = await other.session.execute(() => window.outerHeight - window.innerHeight);
  const to = { x: view.x + Math.round(zone.x + 60), y: view.y + chrome + Math.round(zone.y + zone.height / 2) };
  await x11.dragPointer(desktop.env, { x: 200, y: 250 }, to, { steps: 20 });
  const drops = await other.session.waitFor(() => window.seen.drops.length > 0 && window.seen.drops, { what: 'drop' });
  assert.ok(drops[0].types.includes('text/uri-list'), drops[0].types.join());
  assert.equal(await session.waitFor(() => window.seen.dragOut, { what: 'drag end' }), 'dropped');
  assert.deepEqual(await session.execute(() => window.seen.dragEvent), { result: 'dropped' });
});

test('file dialogs answer the chosen path, the typed save name, or null when cancelled', async (t) => {
  const { session, profile } = await start(t);
  const picked = profile.write('pics/one.png', 'x');
  const dir = path.dirname(picked);
  const env = desktop.env;
  const dialog = (title) => x11.activeWindowNamed(env, title);

  await session.execute((d) => {
    window.__VISTELO__.dialog.open({ title: '选择图片', defaultPath: d, filters: [{ name: 'PNG', extensions: ['png'] }] })
      .then((r) => { window.seen.opened = r; });
  }, dir);
  await dialog('选择图片');
  await x11.xdotool(env, 'key', 'ctrl+l');
  await x11.xdotool(env, 'type', '--delay', 20, picked);
  await x11.xdotool(env, 'key', 'Return');
  assert.equal(await session.waitFor(() => window.seen.opened, { what: 'open answer' }), picked);

  await session.execute((p) => {
    window.__VISTELO__.dialog.save({ title: '另存为', defaultPath: p }).then((r) => { window.seen.saved = r; });
  }, path.join(dir, 'new name.jpg'));
  await dialog('另存为');
  await x11.xdotool(env, 'key', 'Return');
  assert.equal(await session.waitFor(() => window.seen.saved, { what: 'save answer' }), path.join(dir, 'new name.jpg'));

  await session.execute(() => {
    window.seen.cancelled = 'pending';
    window.__VISTELO__.dialog.open({ title: '取消我' }).then((r) => { window.seen.cancelled = r; });
  });
  await dialog('取消我');
  await x11.xdotool(env, 'key', 'Escape');
  assert.equal(await session.waitFor(() => window.seen.cancelled !== 'pending', { what: 'cancel answer' }), true);
  assert.equal(await session.execute(() => window.seen.cancelled), null);
});

test('hidden and shown again the window keeps its place; set_focus brings back a minimised one', async (t) => {
  const { session, win } = await start(t);
  const env = desktop.env;
  const op = (name, ...args) => session.execute((n, a) => window.__VISTELO__.window[n](...a), name, args);
  await op('setPosition', { x: 123, y: 77 }, 'physical');
  await x11.until(async () => (await x11.windowInfo(env, win)).x === 123, { what: 'placed window' });
  await op('hide');
  await x11.until(async () => (await x11.windowInfo(env, win)).mapState !== 'IsViewable', { what: 'hidden window' });
  assert.equal(await op('isVisible'), false);

  await op('show');
  let back = null;
  await x11.until(async () => {
    back = await x11.windowInfo(env, win);
    return back.mapState === 'IsViewable' && back.x === 123 && back.y === 77;
  }, { what: 'shown window in its place' }).catch(() => {});
  assert.equal(back.mapState, 'IsViewable');
  assert.deepEqual([back.x, back.y], [123, 77]);
  assert.equal(await op('isVisible'), true);

  await op('minimize');
  await x11.until(async () => (await x11.netWmState(env, win)).includes('HIDDEN'), { what: 'minimised' });
  await op('setFocus');
  await x11.until(async () => !(await x11.netWmState(env, win)).includes('HIDDEN') && (await x11.isOnScreen(env, win)),
    { what: 'restored' });
});
