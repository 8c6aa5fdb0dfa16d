// The boss key from the real keyboard: two taps of Ctrl (X key events through xdotool) hide the
// window to the tray (an icon made for the occasion when the user keeps none); a click on it
// brings the window back, and an icon made for the occasion goes away a moment later.
import assert from 'node:assert/strict';
import { execFile } from 'node:child_process';
import fs from 'node:fs';
import { test } from 'node:test';
import { setTimeout as sleep } from 'node:timers/promises';
import { promisify } from 'node:util';

import { processAlive, programs, startTool, useDesktop, x11 } from './harness/index.mjs';
import { programSkip, startVistelo } from './harness/vistelo.mjs';

const run = promisify(execFile);
const skip = programSkip(programs.fakeTrayHost);
const desktop = useDesktop({ skip });

const escape = (s) => s.replace(/[.*+?^${}()|[\]\\]/g, '\\$&');

// [name, tray_on_close, whether the icon exists from the start and stays after the restore]
const CASES = [
  ['without a tray of its own, a temporary tray that goes about 600 ms after the restore', false, false],
  ['with tray_on_close, the program\'s tray, which stays after the restore', true, true],
];

for (const [name, trayOnClose, kept] of CASES) {
  test(`two Ctrl taps hide the window ${name}`, { skip }, async (t) => {
    const host = startTool(t, programs.fakeTrayHost, ['serve'], { env: desktop.env });
    await host.line(/^ready$/);
    const { session, win } = await startVistelo(t, desktop, { settings: { first_run_done: true, tray_on_close: trayOnClose } });
    await x11.until(() => x11.isOnScreen(desktop.env, win), { what: 'window on screen' });
    // Switched on the way the settings dialog stores it; the page reads it when it starts.
    // The old page marks itself, so that the wait sees the new one and not the old one unloading.
    await session.execute(() => {
      localStorage.setItem('quorvant.boss_key_v1', JSON.stringify({ enabled: true, key: 'ctrl', action: 'minimize' }));
      window.__e2eOldPage = true;
      location.reload();
    });
    await session.waitFor(() => !window.__e2eOldPage && document.readyState === 'complete' && window.__VISTELO__,
      { what: 'reloaded page' });
    // The program's own tray is up from the start; without it no icon exists before the taps.
    if (kept) await host.line(/^registered /, 15000);
    const early = host.lines.filter((l) => l.startsWith('registered')).length;
    assert.equal(early, kept ? 1 : 0, host.lines.join('\n'));

    await x11.xdotool(desktop.env, 'windowactivate', '--sync', win);
    await x11.xdotool(desktop.env, 'key', '--delay', 80, 'Control_L', 'Control_L');
    const [, item] = await host.line(/^registered (\S+)$/, 15000);
    await x11.until(async () => !(await x11.isOnScreen(desktop.env, win)), { what: 'hidden to the tray' });
    await x11.rootScreenshot(desktop.env, `${t.name} hidden`);
    assert.ok(processAlive(session.programPid()), 'the program keeps running');
    // The icon stays while the window is away.
    await sleep(1000);
    assert.ok(!host.lines.some((l) => l.startsWith('unregistered')), host.lines.join('\n'));

    // Timed from the request: the restore comes after it, and the removal 600 ms after that.
    const asked = Date.now();
    await run(programs.fakeTrayHost, ['activate', item], { env: desktop.env });
    await x11.until(() => x11.isOnScreen(desktop.env, win), { what: 'restored by the tray' });
    if (kept) {
      await sleep(1500);
      assert.ok(!host.lines.some((l) => l.startsWith('unregistered')), host.lines.join('\n'));
    } else {
      await host.line(new RegExp(`^unregistered ${escape(item)}$`), 15000);
      const gone = Date.now() - asked;
      // Never before the 600 ms; the upper bound only says it did not wait for something else.
      assert.ok(gone >= 590 && gone <= 5000, `the tray went ${gone} ms after the restore was asked for`);
    }
    assert.ok(await x11.isOnScreen(desktop.env, win), 'the window stays');
    assert.equal(await session.execute(() => document.visibilityState), 'visible');
  });
}
