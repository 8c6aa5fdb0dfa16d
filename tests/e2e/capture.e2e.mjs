// Screen capture through the global hotkeys on a real X server with openbox: the whole monitor
// into a file of the screen's size, the active window into a file of its visible frame, a
// combination another client holds listed as failed while the others still capture, and the
// cursor toast of the first hide to the tray on screen.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { test } from 'node:test';

import { programs, readPng, startTool, useDesktop, x11 } from './harness/index.mjs';
import { programSkip, startVistelo } from './harness/vistelo.mjs';

const skip = programSkip(programs.testWindow, programs.fakeTrayHost);
const desktop = useDesktop({ skip, width: 1024, height: 768 });

// The PNG files in `dir`, once there are `count` of them (written whole: renamed into place).
async function capturesIn(dir, count, what) {
  return x11.until(() => {
    const files = fs.existsSync(dir) ? fs.readdirSync(dir).filter((n) => n.endsWith('.png')) : [];
    return files.length >= count ? files.sort().map((n) => path.join(dir, n)) : null;
  }, { what, timeoutMs: 20000 });
}

function captureSettings(profile, more = {}) {
  return { capture_enabled: true, capture_format: 'png', capture_dir: path.join(profile, 'shots'), ...more };
}

test('Ctrl+Alt+1 saves the monitor as a file of the screen size', { skip }, async (t) => {
  const base = fs.mkdtempSync(path.join(desktop.desktop.logDir, 'shots-'));
  const { win } = await startVistelo(t, desktop, { settings: captureSettings(base) });
  await x11.until(() => x11.isOnScreen(desktop.env, win), { what: 'window on screen' });
  await x11.xdotool(desktop.env, 'key', 'ctrl+alt+1');
  const [file] = await capturesIn(path.join(base, 'shots'), 1, 'the capture file');
  const png = readPng(file);
  assert.deepEqual([png.width, png.height], [1024, 768]);
  assert.match(path.basename(file), /^\d{8}_\d{6}\.png$/);
});

test('window mode saves the active window with its frame', { skip }, async (t) => {
  const base = fs.mkdtempSync(path.join(desktop.desktop.logDir, 'shots-'));
  const { win } = await startVistelo(t, desktop, { settings: captureSettings(base) });
  await x11.until(() => x11.isOnScreen(desktop.env, win), { what: 'main window on screen' });
  const tool = startTool(t, programs.testWindow, ['window', 400, 300, 200, 150], { env: desktop.env });
  const [, id] = await tool.line(/^ready (\d+)$/);
  await x11.xdotool(desktop.env, 'windowactivate', '--sync', id);
  const extents = await x11.until(() => x11.property(desktop.env, id, '_NET_FRAME_EXTENTS'), { what: 'frame extents' });
  const [left, right, top, bottom] = extents.split(',').map((v) => Number(v.trim()));
  assert.ok(top > 0, `openbox draws a title bar: ${extents}`);
  await x11.xdotool(desktop.env, 'key', 'ctrl+alt+3');
  const [file] = await capturesIn(path.join(base, 'shots'), 1, 'the window capture');
  const png = readPng(file);
  assert.deepEqual([png.width, png.height], [400 + left + right, 300 + top + bottom]);
  // The client area's colour sits inside the frame.
  assert.deepEqual(png.pixel(left + 200, top + 150).slice(0, 3), [0x2e, 0x7d, 0x32]);
});

test('a combination another program holds is listed and the others still capture', { skip }, async (t) => {
  const holder = startTool(t, programs.testWindow, ['grab', '1', 'ca'], { env: desktop.env });
  await holder.line(/^ready \d+$/);
  const base = fs.mkdtempSync(path.join(desktop.desktop.logDir, 'shots-'));
  const { session, win, logFile } = await startVistelo(t, desktop, {
    settings: captureSettings(base, { logging_enabled: true }),
    installed: true,
  });
  await x11.until(() => x11.isOnScreen(desktop.env, win), { what: 'window on screen' });
  const invoke = (name) => session.executeAsync(`
    const done = arguments[arguments.length - 1];
    window.__VISTELO__.invoke(${JSON.stringify(name)}).then(done, (e) => done('error ' + e));`);
  const failed = await invoke('apply_capture_shortcuts');
  assert.deepEqual(failed, ['Ctrl+Alt+Digit1']);
  const log = fs.readFileSync(logFile, 'utf8');
  assert.match(log, /\[ERROR\] \[capture\] 快捷键 Ctrl\+Alt\+Digit1 绑定失败: 快捷键已被其他程序占用/);
  const held = await invoke('capture_registered_shortcuts');
  assert.deepEqual(held, ['', 'Ctrl+Alt+Digit2', 'Ctrl+Alt+Digit3', 'Ctrl+Shift+Digit1', 'Ctrl+Shift+Digit2',
    'Ctrl+Shift+Digit3', 'Ctrl+Backquote']);
  await x11.xdotool(desktop.env, 'key', 'ctrl+shift+1');
  const [file] = await capturesIn(path.join(base, 'shots'), 1, 'the capture through another hotkey');
  assert.deepEqual([readPng(file).width, readPng(file).height], [1024, 768]);
});

test('the first hide to the tray shows the toast at the pointer', { skip }, async (t) => {
  const host = startTool(t, programs.fakeTrayHost, ['serve'], { env: desktop.env });
  await host.line(/^ready$/);
  const { session, win } = await startVistelo(t, desktop, { settings: { tray_on_close: true } });
  await host.line(/^registered (\S+)$/, 15000);
  await x11.until(() => x11.isOnScreen(desktop.env, win), { what: 'window on screen' });
  await x11.xdotool(desktop.env, 'mousemove', '--sync', 300, 300);
  await x11.xdotool(desktop.env, 'windowactivate', '--sync', win);
  await x11.xdotool(desktop.env, 'key', '--clearmodifiers', 'alt+F4');
  // A small window of the program, outside the window manager's list, beside the pointer.
  const toast = await x11.until(async () => {
    const out = await x11.xdotool(desktop.env, 'search', '--onlyvisible', '--pid', session.programPid()).catch(() => '');
    for (const id of String(out).split('\n').filter(Boolean)) {
      const info = await x11.windowInfo(desktop.env, id).catch(() => null);
      if (info && info.mapState === 'IsViewable' && info.height < 60 && info.width > 100) return info;
    }
    return null;
  }, { what: 'the toast window' });
  assert.equal(toast.x, 318);
  assert.ok(toast.y >= 322 && toast.y + toast.height <= 322 + 46, `inside its box: ${JSON.stringify(toast)}`);
  const shot = readPng(await x11.rootScreenshot(desktop.env, `${t.name} toast`));
  const pill = shot.pixel(toast.x + toast.width - 12, toast.y + Math.floor(toast.height / 2));
  assert.deepEqual(pill.slice(0, 3), [28, 30, 36], 'the pill is painted');
  assert.ok(!(await x11.isOnScreen(desktop.env, win)), 'the main window went to the tray');
});

test('Ctrl+Alt+2 freezes the monitor under an overlay and a commit saves the selection', { skip }, async (t) => {
  const base = fs.mkdtempSync(path.join(desktop.desktop.logDir, 'shots-'));
  const { session, win, profile } = await startVistelo(t, desktop, { settings: captureSettings(base) });
  await x11.until(() => x11.isOnScreen(desktop.env, win), { what: 'window on screen' });
  const invoke = (name, args = {}) => session.executeAsync(`
    const done = arguments[arguments.length - 1];
    window.__VISTELO__.invoke(${JSON.stringify(name)}, ${JSON.stringify(args)}).then(done, (e) => done('error ' + e));`);
  await x11.xdotool(desktop.env, 'key', 'ctrl+alt+2');
  // Shown over the whole monitor at the latest by the back end's fallback.
  const overlay = await x11.until(async () => {
    const [id] = await x11.clientWindows(desktop.env, { name: '^选取区域$' });
    if (!id) return null;
    const info = await x11.windowInfo(desktop.env, id);
    return info.mapState === 'IsViewable' && info.x === 0 && info.y === 0 ? info : null;
  }, { what: 'the overlay over the monitor' });
  assert.deepEqual([overlay.width, overlay.height], [1024, 768]);

  const info = await invoke('capture_overlay_info');
  assert.deepEqual({ ...info, img: undefined }, { img: undefined, width: 1024, height: 768, edit: false, mode: 'region' });
  assert.equal(path.dirname(info.img), path.join(profile.runtime, 'vistelo'), 'the frozen frame is private');
  assert.deepEqual([readPng(info.img).width, readPng(info.img).height], [1024, 768]);

  const saved = await invoke('capture_commit', { x: 10, y: 20, width: 300, height: 200 });
  assert.deepEqual([saved.width, saved.height], [300, 200]);
  assert.deepEqual([readPng(saved.path).width, readPng(saved.path).height], [300, 200]);
  assert.ok(!fs.existsSync(info.img), 'the frozen frame goes with the overlay');
  await x11.until(async () => (await x11.clientWindows(desktop.env, { name: '^选取区域$' })).length === 0, { what: 'the overlay closed' });
  assert.equal(await invoke('capture_overlay_info'), 'error 没有进行中的区域选择');
});
