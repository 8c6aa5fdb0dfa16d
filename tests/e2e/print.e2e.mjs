// Ctrl+P in the program's window: the print dialog opens for the viewer's picture and may stay
// open for a long time while the page keeps running and is never taken for frozen and reloaded.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { test } from 'node:test';
import { setTimeout as sleep } from 'node:timers/promises';

import { useDesktop, writePng, x11 } from './harness/index.mjs';
import { programSkip, startViewing } from './harness/vistelo.mjs';

const skip = programSkip();
const desktop = useDesktop({ skip });

test('Ctrl+P opens the print dialog; the page stays the same document while it is open 40 s', { skip }, async (t) => {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'vistelo-e2e-print-'));
  t.after(() => fs.rmSync(dir, { recursive: true, force: true }));
  writePng(path.join(dir, 'a.png'), 160, 120, [200, 80, 40]);
  const app = await startViewing(t, desktop, path.join(dir, 'a.png'), { installed: true, settings: { logging_enabled: true } });
  const { session, logFile } = app;
  await session.execute(() => { window.__e2eDocument = 'first'; });
  // The key goes in through the X server, as a user's does.
  await x11.until(async () => {
    await x11.xdotool(desktop.env, 'windowactivate', '--sync', app.win).catch(() => {});
    return session.execute(() => document.hasFocus());
  }, { what: 'main window focused' });
  await x11.xdotool(desktop.env, 'key', 'ctrl+p');
  const pid = session.programPid();
  const dialog = await x11.until(async () => (await x11.clientWindows(desktop.env, { pid })).find((w) => w !== app.win),
    { what: 'the print dialog' });
  await x11.until(() => x11.isOnScreen(desktop.env, dialog), { what: 'print dialog shown' });
  await x11.rootScreenshot(desktop.env, 'print-dialog');
  await sleep(40000);
  assert.equal(await x11.isOnScreen(desktop.env, dialog), true, 'the print dialog stayed open');
  // The page kept running under the dialog: it answers, with the picture's print sheet in place.
  assert.deepEqual(await session.execute(() => [window.__e2eDocument, Boolean(document.getElementById('print-sheet'))]),
    ['first', true]);
  await x11.focusWindow(desktop.env, dialog, 'print dialog focused');
  await x11.xdotool(desktop.env, 'key', 'Escape');
  await session.waitFor(() => !document.getElementById('print-sheet') && window.__e2eDocument === 'first',
    { what: 'print sheet gone after the dialog closed', timeoutMs: 20000 });
  assert.doesNotMatch(fs.readFileSync(logFile, 'utf8'), /没有心跳|自愈重启/);
  // The heartbeat runs again: the page answers and nothing reloads it in the next passes.
  await sleep(6000);
  assert.equal(await session.execute(() => window.__e2eDocument), 'first');
});
