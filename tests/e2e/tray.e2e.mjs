// Close-to-tray with a tray host on the session bus (tests/tools/fake-sni-host): closing hides
// the window and keeps the program running, the tray toast is logged the first time only, and a
// left click on the tray icon brings the window back; the tray menu shows the window and quits
// through the page's close flow.
import assert from 'node:assert/strict';
import { execFile } from 'node:child_process';
import fs from 'node:fs';
import { test } from 'node:test';
import { promisify } from 'node:util';

import { processAlive, programs, startTool, useDesktop, x11 } from './harness/index.mjs';
import { programSkip, startVistelo } from './harness/vistelo.mjs';

const run = promisify(execFile);
const skip = programSkip(programs.fakeTrayHost);
const desktop = useDesktop({ skip });
const TOAST = '已收进托盘 · 点托盘图标随时唤回（右键可退出）';

test('close-to-tray hides the window, logs the toast once, and a left click restores it', { skip }, async (t) => {
  const host = startTool(t, programs.fakeTrayHost, ['serve'], { env: desktop.env });
  await host.line(/^ready$/);
  const { session, win, logFile } = await startVistelo(t, desktop, {
    settings: { tray_on_close: true, logging_enabled: true },
    installed: true,
  });
  const [, item] = await host.line(/^registered (\S+)$/, 15000);
  await x11.until(() => x11.isOnScreen(desktop.env, win), { what: 'window on screen' });

  for (const round of [1, 2]) {
    await x11.xdotool(desktop.env, 'windowactivate', '--sync', win);
    await x11.xdotool(desktop.env, 'key', '--clearmodifiers', 'alt+F4');
    await x11.until(async () => !(await x11.isOnScreen(desktop.env, win)), { what: `hidden to the tray (${round})` });
    assert.ok(processAlive(session.programPid()), 'the program keeps running in the tray');
    await x11.rootScreenshot(desktop.env, `${t.name} hidden ${round}`);

    await run(programs.fakeTrayHost, ['activate', item], { env: desktop.env });
    await x11.until(() => x11.isOnScreen(desktop.env, win), { what: `restored by the tray (${round})` });
  }
  const log = fs.readFileSync(logFile, 'utf8');
  assert.equal(log.split(TOAST).length - 1, 1, `the toast is logged once:\n${log}`);
  await x11.rootScreenshot(desktop.env, `${t.name} restored`);
});

test('the tray menu shows the window and quits through the page', { skip }, async (t) => {
  const host = startTool(t, programs.fakeTrayHost, ['serve'], { env: desktop.env });
  await host.line(/^ready$/);
  const { session, win } = await startVistelo(t, desktop, { settings: { tray_on_close: true } });
  const [, item] = await host.line(/^registered (\S+)$/, 15000);
  await x11.until(() => x11.isOnScreen(desktop.env, win), { what: 'window on screen' });
  const { stdout: menu } = await run(programs.fakeTrayHost, ['menu', item], { env: desktop.env });
  assert.deepEqual(menu.trim().split('\n').map((line) => line.split('\t')[1]), ['显示主窗口', '-', '退出 秀览Vistelo']);

  await x11.xdotool(desktop.env, 'windowactivate', '--sync', win);
  await x11.xdotool(desktop.env, 'key', '--clearmodifiers', 'alt+F4');
  await x11.until(async () => !(await x11.isOnScreen(desktop.env, win)), { what: 'hidden to the tray' });
  await run(programs.fakeTrayHost, ['click', item, '显示主窗口'], { env: desktop.env });
  await x11.until(() => x11.isOnScreen(desktop.env, win), { what: 'shown from the menu' });

  // Quitting goes through the page's close flow, which ends the program with 0.
  await run(programs.fakeTrayHost, ['click', item, '退出 秀览Vistelo'], { env: desktop.env });
  assert.equal(await session.exitCode(), 0);
});
