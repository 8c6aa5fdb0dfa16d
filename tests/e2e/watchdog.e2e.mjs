// The watchdogs on real timers: a page that keeps its heartbeat is left alone, a page whose
// heartbeat stops is reloaded, and a main loop that stalls leads to one restart of the program,
// whose new process tells the user.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { test } from 'node:test';
import { setTimeout as sleep } from 'node:timers/promises';

import { processAlive, readPng, useDesktop, x11 } from './harness/index.mjs';
import { programSkip, startVistelo } from './harness/vistelo.mjs';

const skip = programSkip();
const desktop = useDesktop({ skip });
const SETTINGS = { first_run_done: true, logging_enabled: true };
const NO_HEARTBEAT = /界面 (\d+)s 没有心跳（JS 主线程卡死或 IPC 断链），自动重载界面（第 (\d+) 次）/g;
const NOTE = '界面刚才卡住了，已自动重启恢复（打开的位置可能回到初始）';

const readLog = (file) => (fs.existsSync(file) ? fs.readFileSync(file, 'utf8') : '');

async function shown(t, options = {}) {
  const app = await startVistelo(t, desktop, { settings: SETTINGS, installed: true, ...options });
  await x11.until(() => x11.isOnScreen(desktop.env, app.win), { what: 'window on screen' });
  // A mark that lives as long as this document: a reload drops it.
  await app.session.execute(() => { window.__e2eDocument = 'first'; });
  return app;
}

const sameDocument = (session) => session.execute(() => window.__e2eDocument === 'first').catch(() => false);

test('a page that keeps its heartbeat is not reloaded in 40 s', { skip }, async (t) => {
  const { session, logFile } = await shown(t);
  await sleep(40000);
  assert.equal(await sameDocument(session), true, 'the page was reloaded');
  assert.doesNotMatch(readLog(logFile), /没有心跳|自愈重启/);
});

test('a page whose heartbeat stops is reloaded once the heartbeat has been away 30 s', { skip }, async (t) => {
  const { session, logFile } = await shown(t);
  // Every timer of the page goes, the heartbeat's among them; the page is otherwise alive.
  const stopped = Date.now();
  await session.execute(() => {
    const last = setInterval(() => {}, 1 << 30);
    for (let id = 1; id <= last; id++) clearInterval(id);
  });
  const reloaded = await x11.until(async () => !(await sameDocument(session)) && Date.now(), {
    what: 'the page reloaded', timeoutMs: 50000, intervalMs: 250,
  });
  const after = (reloaded - stopped) / 1000;
  // The last beat came up to 5 s before the stop, and the check runs every 5 s.
  assert.ok(after >= 24 && after <= 42, `reloaded ${after} s after the heartbeat stopped`);
  const lines = [...readLog(logFile).matchAll(NO_HEARTBEAT)];
  assert.equal(lines.length, 1, readLog(logFile));
  assert.equal(lines[0][2], '1');
  assert.ok(Number(lines[0][1]) >= 30 && Number(lines[0][1]) < 40, lines[0][0]);
  // The reloaded page beats again: the counter went back, nothing further happens.
  await session.waitFor(() => document.readyState === 'complete' && window.__VISTELO__, { what: 'new page' });
  await sleep(6000);
  assert.equal([...readLog(logFile).matchAll(NO_HEARTBEAT)].length, 1);
});

test('a stalled main loop leads to exactly one self-restart, and the new process reports it', { skip }, async (t) => {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'vistelo-e2e-probe-'));
  const probe = path.join(dir, 'probe.jsonl');
  const lines = () => (fs.existsSync(probe) ? fs.readFileSync(probe, 'utf8').trim().split('\n').filter(Boolean).map(JSON.parse) : []);
  t.after(() => {
    // The restarted process is no child of the driver: it is ended here.
    for (const { pid } of lines()) if (processAlive(pid)) process.kill(pid, 'SIGKILL');
    fs.rmSync(dir, { recursive: true, force: true });
  });
  const { session, logFile } = await shown(t, {
    env: { VISTELO_TEST_STALL_MAIN_LOOP_AFTER: '2', VISTELO_TEST_PROBE_FILE: probe },
  });
  const oldPid = session.programPid();
  assert.deepEqual(lines(), [{ pid: oldPid, self_heal_note: null }]);

  // Two passes of the main-loop watchdog finding the tick older than 20 s.
  const started = Date.now();
  assert.equal(await session.exitCode({ timeoutMs: 60000 }), 0);
  const ended = (Date.now() - started) / 1000;
  assert.ok(ended >= 20, `the old process ended after ${ended} s`);
  const [, second] = await x11.until(() => lines().length >= 2 && lines(), { what: 'the new process', timeoutMs: 15000 });
  assert.notEqual(second.pid, oldPid);
  assert.equal(second.self_heal_note, NOTE);
  const newWin = await x11.waitForWindow(desktop.env, { pid: second.pid });
  await x11.until(() => x11.isOnScreen(desktop.env, newWin), { what: 'the new window on screen', timeoutMs: 15000 });
  // Its page paints: the title bar's texts and buttons show as more than a flat colour.
  const info = await x11.windowInfo(desktop.env, newWin);
  await x11.until(async () => {
    const shot = readPng(await x11.rootScreenshot(desktop.env, t.name));
    const shades = new Set();
    for (let y = info.y + 4; y < info.y + 32; y += 2) {
      for (let x = info.x; x < info.x + info.width; x += 3) shades.add(shot.pixel(x, y).join());
    }
    return shades.size > 8;
  }, { what: 'the new page painted', timeoutMs: 15000 });

  // The new process runs on: no second restart.
  await sleep(8000);
  assert.equal(lines().length, 2);
  assert.ok(processAlive(second.pid));
  const log = readLog(logFile);
  assert.equal(log.split('看门狗主循环已停摆（≥20s 没有 tick），强亮主窗并自愈重启').length - 1, 1, log);
  assert.equal(log.split('界面救不回来，自愈重启（看门狗主循环停摆）').length - 1, 1, log);
});
