// The page's own title bar acts on the real window, and a window resized by the user comes back
// at that size after a restart.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { test } from 'node:test';

import { useDesktop, x11 } from './harness/index.mjs';
import { listenFor, programSkip, startVistelo } from './harness/vistelo.mjs';

const skip = programSkip();
const desktop = useDesktop({ skip });
const SETTINGS = { first_run_done: true };

async function shown(t, options) {
  const app = await startVistelo(t, desktop, { ...options, settings: { ...SETTINGS, ...options?.settings } });
  await x11.until(() => x11.isOnScreen(desktop.env, app.win), { what: 'window on screen' });
  return app;
}

// A real click of the pointer on a title-bar button. The buttons sit at the right end of the bar,
// so the page is first laid out at the window's present width.
async function clickButton(app, id) {
  const info = await x11.until(async () => {
    const i = await x11.windowInfo(desktop.env, app.win);
    const width = await app.session.execute(() => Math.round(window.innerWidth * window.devicePixelRatio));
    return width === i.width && i;
  }, { what: 'page laid out at the window width' });
  const rect = await (await app.session.find(`#${id}`)).rect();
  const x = Math.round(info.x + rect.x + rect.width / 2);
  const y = Math.round(info.y + rect.y + rect.height / 2);
  await x11.xdotool(desktop.env, 'mousemove', '--sync', x, y);
  await x11.xdotool(desktop.env, 'click', 1);
}

const state = (app) => x11.netWmState(desktop.env, app.win);

test('the title-bar buttons minimise, maximise and restore the window, and close asks the page', { skip }, async (t) => {
  const app = await shown(t);

  await clickButton(app, 'tb-maximize');
  await x11.until(async () => {
    const s = await state(app);
    return s.includes('MAXIMIZED_VERT') && s.includes('MAXIMIZED_HORZ');
  }, { what: 'maximised' });
  const screen = await x11.screenSize(desktop.env);
  const big = await x11.until(async () => {
    const info = await x11.windowInfo(desktop.env, app.win);
    return info.width === screen.width && info;
  }, { what: 'window as wide as the screen' });
  assert.ok(big.height >= screen.height - 40, `maximised height ${big.height}`);
  assert.equal(await app.session.execute(() => window.__VISTELO__.window.isMaximized()), true);

  await clickButton(app, 'tb-maximize');
  await x11.until(async () => !(await state(app)).includes('MAXIMIZED_VERT'), { what: 'restored' });
  const normal = await x11.until(async () => {
    const info = await x11.windowInfo(desktop.env, app.win);
    return info.width < screen.width && info;
  }, { what: 'window back to its size' });
  assert.ok(normal.width > 400);

  await clickButton(app, 'tb-minimize');
  // The window manager takes an iconified window off the screen.
  await x11.until(async () => (await x11.windowInfo(desktop.env, app.win)).mapState === 'IsUnMapped', { what: 'unmapped' });
  assert.equal(await app.session.execute(() => window.__VISTELO__.window.isMinimized()), true);
  await x11.xdotool(desktop.env, 'windowactivate', '--sync', app.win);
  await x11.until(() => x11.isOnScreen(desktop.env, app.win), { what: 'shown again' });

  // Closing is a request the page answers (no unsaved edits here: it ends the program).
  const asked = await listenFor(app.session, 'close-requested');
  await clickButton(app, 'tb-close');
  assert.deepEqual(await asked.arrived, { event: 'close-requested', payload: null });
  assert.equal(await app.session.exitCode(), 0);
});

test('a window resized by the user comes back at that size after a restart', { skip }, async (t) => {
  const first = await shown(t);
  const before = await x11.windowInfo(desktop.env, first.win);
  const size = { width: before.width - 170, height: before.height - 130 };
  await x11.xdotool(desktop.env, 'windowsize', '--sync', first.win, size.width, size.height);
  await x11.xdotool(desktop.env, 'windowmove', '--sync', first.win, 70, 50);
  const settingsFile = path.join(first.profile.config, 'Vistelo', 'settings.json');
  const stored = await x11.until(() => {
    try {
      const s = JSON.parse(fs.readFileSync(settingsFile, 'utf8'));
      return s.window_width === size.width && s.window_height === size.height && s.window_x === 70 && s;
    } catch {
      return false;
    }
  }, { what: 'placement saved' });
  assert.equal(stored.window_maximized, false);
  await first.session.execute(() => { window.__VISTELO__.invoke('exit_app'); });
  assert.equal(await first.session.exitCode(), 0);

  const again = await startVistelo(t, desktop, { profile: first.profile });
  await x11.until(() => x11.isOnScreen(desktop.env, again.win), { what: 'window on screen again' });
  const want = [70, 50, size.width, size.height];
  let after = null;
  await x11.until(async () => {
    after = await x11.windowInfo(desktop.env, again.win);
    return [after.x, after.y, after.width, after.height].join() === want.join();
  }, { what: 'stored placement' }).catch(() => {});
  await x11.rootScreenshot(desktop.env, t.name);
  assert.deepEqual([after.x, after.y, after.width, after.height], want);
});
