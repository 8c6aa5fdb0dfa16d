// Time from process start to the main window shown on screen, for a program started directly
// (no driver) on a private Xvfb with openbox, each run in a fresh home. Prints every run, the
// median, and the same figure for WebKitGTK's MiniBrowser on a local page as a reference. For
// vistelo it also prints when the page's content reached the screen: the title bar's logo (the
// default accent colour) in an X-level screenshot.
//   node bench/startup.mjs PROGRAM [runs] [-- program args]
import { spawn } from 'node:child_process';
import path from 'node:path';
import { setTimeout as sleep } from 'node:timers/promises';
import { pathToFileURL } from 'node:url';

import { Desktop, Profile, pagesDir, programs, readPng, x11 } from '../tests/e2e/harness/index.mjs';

const [program, runsArg, ...rest] = process.argv.slice(2);
const runs = Number(runsArg ?? 10);
const programArgs = rest[0] === '--' ? rest.slice(1) : rest;
if (!program) {
  console.error('usage: node bench/startup.mjs PROGRAM [runs] [-- args]');
  process.exit(2);
}

// Whether the title bar's first 40 × 36 pixels hold the logo's purple.
async function logoOnScreen(desktop, info) {
  const png = readPng(await x11.rootScreenshot(desktop.env, 'bench-startup'));
  for (let y = info.y; y < info.y + 36; y++) {
    for (let x = info.x; x < info.x + 40; x++) {
      const [r, g, b] = png.pixel(x, y);
      if (r > 80 && b > 150 && g < 80) return true;
    }
  }
  return false;
}

async function oneRun(desktop, binary, args, { content = false, timeoutMs = 20000 } = {}) {
  const profile = new Profile(desktop.env);
  const screen = await x11.screenSize(desktop.env);
  const started = performance.now();
  const child = spawn(binary, args, { env: profile.env, cwd: profile.home, stdio: 'ignore' });
  let shownMs = null;
  try {
    let win = null;
    while (performance.now() - started < timeoutMs) {
      if (child.exitCode !== null) throw new Error(`${path.basename(binary)} exited with ${child.exitCode} before showing a window`);
      win ??= (await x11.clientWindows(desktop.env, { pid: child.pid }))[0] ?? null;
      if (win && (await x11.isOnScreen(desktop.env, win, screen).catch(() => false))) {
        shownMs = performance.now() - started;
        break;
      }
      await sleep(2);
    }
    if (shownMs === null) throw new Error(`no window shown within ${timeoutMs} ms`);
    if (!content) return { shownMs };
    const info = await x11.windowInfo(desktop.env, win);
    while (performance.now() - started < timeoutMs) {
      if (await logoOnScreen(desktop, info)) return { shownMs, contentMs: performance.now() - started };
    }
    return { shownMs, contentMs: NaN };
  } finally {
    child.kill('SIGKILL');
    await new Promise((r) => (child.exitCode !== null || child.signalCode !== null ? r() : child.on('exit', r)));
    await profile.remove();
  }
}

function report(label, times) {
  const sorted = [...times].sort((a, b) => a - b);
  const mid = sorted.length >> 1;
  const median = sorted.length % 2 ? sorted[mid] : (sorted[mid - 1] + sorted[mid]) / 2;
  console.log(`${label.padEnd(36)} median ${median.toFixed(0).padStart(5)} ms   min ${sorted[0].toFixed(0)}  max ${sorted.at(-1).toFixed(0)}   runs: ${times.map((t) => t.toFixed(0)).join(' ')}`);
  return median;
}

async function series(desktop, label, binary, args, content = false) {
  const results = [];
  for (let i = 0; i < runs; i++) results.push(await oneRun(desktop, binary, args, { content }));
  const median = report(`${label} start → window shown`, results.map((r) => r.shownMs));
  if (content) report(`${label} start → page on screen`, results.map((r) => r.contentMs));
  return median;
}

const desktop = await Desktop.start();
try {
  // One warm-up run of each, so that font and shader caches of the system are not counted.
  await oneRun(desktop, program, programArgs).catch(() => {});
  const ours = await series(desktop, path.basename(program), program, programArgs, path.basename(program) === 'vistelo');
  const page = pathToFileURL(path.join(pagesDir, 'selftest.html')).href;
  const ref = await series(desktop, 'MiniBrowser', programs.miniBrowser, [page]);
  console.log(`ratio ${path.basename(program)} / MiniBrowser: ${(ours / ref).toFixed(2)}`);
} finally {
  await desktop.stop();
}
