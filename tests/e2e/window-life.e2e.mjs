// The program's main window under Xvfb with openbox: revealed after the page's first frame,
// the start-up marker, closing through the page, dropped files and the stored placement.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { test } from 'node:test';

import { dropFiles, readPng, sameColor, useDesktop, writePng, x11 } from './harness/index.mjs';
import { listenFor, programSkip, startVistelo } from './harness/vistelo.mjs';

const skip = programSkip();
const desktop = useDesktop({ skip });

test('the window stays hidden while the page builds itself, then shows it, and the start marker follows', { skip }, async (t) => {
  const started = Date.now();
  const app = await startVistelo(t, desktop, { watch: true });
  const { session, profile, win, visibility } = app;
  await x11.until(() => x11.isOnScreen(desktop.env, win), { what: 'window on screen' });
  const shot = readPng(await x11.rootScreenshot(desktop.env, t.name));
  await session.screenshot(`${t.name} (page)`);
  const changes = await visibility.stop();

  // The window was still nowhere to be seen after the page's document was parsed, while its
  // modules ran (its first frame comes after them).
  const nav = await session.execute(() => {
    const n = performance.getEntriesByType('navigation')[0];
    return { origin: performance.timeOrigin, interactive: n?.domInteractive ?? null };
  });
  assert.ok(nav.interactive > 0, 'navigation timing of the page');
  const pageReady = nav.origin + nav.interactive;
  const firstShown = changes.findIndex((c) => c.shown);
  assert.ok(firstShown > 0, `hidden before shown: ${JSON.stringify(changes)}`);
  const lastHidden = changes[firstShown - 1];
  assert.ok(lastHidden.last >= pageReady,
    `still hidden ${lastHidden.last - pageReady} ms after the page was ready (${JSON.stringify(changes)})`);
  assert.ok(changes.slice(firstShown).every((c) => c.shown), 'shown once, then stays');

  // What the user sees the moment it appears is the page, not an empty window.
  const info = await x11.windowInfo(desktop.env, win);
  const centre = shot.pixel(info.x + (info.width >> 1), info.y + (info.height >> 1));
  const corner = shot.pixel(Math.max(0, info.x - 5), Math.max(0, info.y - 5));
  assert.ok(!sameColor(centre, corner, 2), `window content ${centre} differs from the desktop ${corner}`);

  const marker = path.join(profile.data, 'Vistelo', 'update', 'ok-1.15.5.json');
  const record = JSON.parse(await x11.until(() => fs.existsSync(marker) && fs.readFileSync(marker, 'utf8'),
    { what: 'start-up marker' }));
  assert.deepEqual(Object.keys(record), ['ts', 'version']);
  assert.equal(record.version, '1.15.5');
  assert.ok(record.ts >= pageReady && record.ts >= started && record.ts <= Date.now(), `ts ${record.ts}`);
});

// Closing never closes the window itself: the page is asked and ends the program through
// exit_app; with tray_on_close but no tray host on the bus the window is not hidden either.
// The page's own listener ends the program, so ours leaves its trace in the settings file: a
// command it sends is answered before the page's exit_app.
for (const [name, settings] of [['without a tray', {}], ['with tray_on_close and no tray host', { tray_on_close: true }]]) {
  test(`closing ${name} asks the page, and exit_app ends the program with 0`, { skip }, async (t) => {
    const { session, profile, win } = await startVistelo(t, desktop, { settings: { ...settings, logging_enabled: false } });
    await x11.until(() => x11.isOnScreen(desktop.env, win), { what: 'window on screen' });
    await session.execute(() => {
      window.__VISTELO__.listen('close-requested', () => {
        window.__VISTELO__.invoke('set_logging_enabled', { enabled: true });
      });
    });
    await x11.xdotool(desktop.env, 'windowactivate', '--sync', win);
    await x11.xdotool(desktop.env, 'key', '--clearmodifiers', 'alt+F4');
    assert.equal(await session.exitCode(), 0);
    const stored = JSON.parse(fs.readFileSync(path.join(profile.config, 'Vistelo', 'settings.json'), 'utf8'));
    assert.equal(stored.logging_enabled, true, 'close-requested reached the page');
    assert.equal(stored.tray_on_close ?? false, settings.tray_on_close ?? false);
  });
}

test('a dropped file reaches the page as file-drop with its path', { skip }, async (t) => {
  const { session, profile, win } = await startVistelo(t, desktop);
  await x11.until(() => x11.isOnScreen(desktop.env, win), { what: 'window on screen' });
  const photo = writePng(path.join(profile.root, 'drops', 'a photo.png'), 8, 6, [200, 30, 30]);
  const notes = profile.write('drops/notes.txt', 'text');
  const dropped = await listenFor(session, 'file-drop');
  const info = await x11.windowInfo(desktop.env, win);
  const outcome = await dropFiles(t, desktop, [photo, notes],
    { x: info.x + (info.width >> 1), y: info.y + (info.height >> 1) });
  assert.equal(outcome, 'dropped');
  const { payload } = await dropped.arrived;
  assert.deepEqual(payload.items.map((i) => [i.path, i.isDir, i.isImage]), [[photo, false, true], [notes, false, false]]);
});

// The placement stored at the last close comes back; a maximised one comes back maximised.
const PLACEMENTS = [
  ['a maximised placement', { window_x: 60, window_y: 40, window_width: 900, window_height: 700, window_maximized: true }, true],
  ['a placement covering the whole screen', { window_x: 0, window_y: 0, window_width: 1280, window_height: 1024 }, true],
  ['a normal placement', { window_x: 120, window_y: 90, window_width: 820, window_height: 610, window_maximized: false }, false],
];
for (const [name, settings, maximised] of PLACEMENTS) {
  test(`${name} comes back ${maximised ? 'maximised' : 'as stored'}`, { skip }, async (t) => {
    const { win } = await startVistelo(t, desktop, { settings });
    await x11.until(() => x11.isOnScreen(desktop.env, win), { what: 'window on screen' });
    const state = await x11.until(async () => {
      const s = await x11.netWmState(desktop.env, win);
      return (!maximised || s.includes('MAXIMIZED_VERT')) && s;
    }, { what: 'window state' });
    await x11.rootScreenshot(desktop.env, t.name);
    assert.equal(state.includes('MAXIMIZED_VERT') && state.includes('MAXIMIZED_HORZ'), maximised, state.join());
    if (!maximised) {
      // The window has no frame, so the client area is the whole window.
      const want = [settings.window_x, settings.window_y, settings.window_width, settings.window_height];
      let info = null;
      await x11.until(async () => {
        info = await x11.windowInfo(desktop.env, win);
        return [info.x, info.y, info.width, info.height].join() === want.join();
      }, { what: 'stored placement' }).catch(() => {});
      assert.deepEqual([info.x, info.y, info.width, info.height], want);
    }
  });
}
