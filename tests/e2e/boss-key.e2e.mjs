// The boss key from the real keyboard: two taps of Ctrl (X key events through xdotool) hide the
// window to a tray icon made for the occasion; a click on it brings the window back and the
// icon goes away a moment later.
import assert from 'node:assert/strict';
import { execFile } from 'node:child_process';
import fs from 'node:fs';
import { test } from 'node:test';
import { setTimeout as sleep } from 'node:timers/promises';
import { promisify } from 'node:util';

import { processAlive, programs, startTool, useDesktop, x11 } from './harness/index.mjs';
import { programSkip, startVistelo } from './harness/vistelo.mjs';

const run = promisify(execFile);
const skip = programSkip() || (fs.existsSync(programs.fakeTrayHost) ? false : 'fake-sni-host is not built');
const desktop = useDesktop({ skip });

test('two Ctrl taps hide the window to a temporary tray, which goes about 600 ms after the restore', { skip }, async (t) => {
  const host = startTool(t, programs.fakeTrayHost, ['serve'], { env: desktop.env });
  await host.line(/^ready$/);
  const { session, win } = await startVistelo(t, desktop, { settings: { first_run_done: true } });
  await x11.until(() => x11.isOnScreen(desktop.env, win), { what: 'window on screen' });
  // Switched on the way the settings dialog stores it; the page reads it when it starts.
  await session.execute(() => {
    localStorage.setItem('quorvant.boss_key_v1', JSON.stringify({ enabled: true, key: 'ctrl', action: 'minimize' }));
    location.reload();
  });
  await session.waitFor(() => document.readyState === 'complete' && window.__VISTELO__, { what: 'reloaded page' });
  await sleep(300);
  assert.equal(host.lines.filter((l) => l.startsWith('registered')).length, 0, 'no tray without tray_on_close');

  await x11.xdotool(desktop.env, 'windowactivate', '--sync', win);
  await x11.xdotool(desktop.env, 'key', '--delay', 80, 'Control_L', 'Control_L');
  const [, item] = await host.line(/^registered (\S+)$/, 5000);
  await x11.until(async () => !(await x11.isOnScreen(desktop.env, win)), { what: 'hidden to the tray' });
  await x11.rootScreenshot(desktop.env, `${t.name} hidden`);
  assert.ok(processAlive(session.programPid()), 'the program keeps running');
  // The icon stays while the window is away.
  await sleep(1000);
  assert.ok(!host.lines.some((l) => l.startsWith('unregistered')), host.lines.join('\n'));

  await run(programs.fakeTrayHost, ['activate', item], { env: desktop.env });
  await x11.until(() => x11.isOnScreen(desktop.env, win), { what: 'restored by the tray' });
  const back = Date.now();
  await host.line(new RegExp(`^unregistered ${item.replace(/[.*+?^${}()|[\]\\]/g, '\\$&')}$`), 5000);
  const gone = Date.now() - back;
  assert.ok(gone >= 400 && gone <= 2000, `the tray went ${gone} ms after the restore`);
  assert.ok(await x11.isOnScreen(desktop.env, win), 'the window stays');
  assert.equal(await session.execute(() => document.visibilityState), 'visible');
});
