// A capture key to the overlay on screen: vistelo shows a bright picture on a private Xvfb with
// openbox; vistelo-bench-capture-key presses Ctrl+Alt+2 through XTest and reads the screen until
// the overlay's veil darkens the picture, then closes it with Esc, for every run. The reference
// is `import -window root` copying the same screen once. Goal: the overlay within 150 ms.
//   node bench/capture_overlay.mjs PROGRAM KEY_TOOL [runs]
import { execFileSync, spawn } from 'node:child_process';
import path from 'node:path';
import { setTimeout as sleep } from 'node:timers/promises';

import { Desktop, Profile, readPng, sameColor, writePng, x11 } from '../tests/e2e/harness/index.mjs';

const [programArg, keyToolArg, runsArg] = process.argv.slice(2);
const runs = Number(runsArg ?? 10);
if (!programArg || !keyToolArg) {
  console.error('usage: node bench/capture_overlay.mjs PROGRAM KEY_TOOL [runs]');
  process.exit(2);
}
const program = path.resolve(programArg);
const keyTool = path.resolve(keyToolArg);
const BRIGHT = [240, 200, 60];

const USER_PAUSE_MS = 2500;

function median(times) {
  const sorted = [...times].sort((a, b) => a - b);
  const mid = sorted.length >> 1;
  return sorted.length % 2 ? sorted[mid] : (sorted[mid - 1] + sorted[mid]) / 2;
}

const desktop = await Desktop.start();
const profile = new Profile(desktop.env);
let child = null;
try {
  const picture = writePng(path.join(profile.root, 'bright.png'), 1600, 1200, BRIGHT);
  profile.write('config/Vistelo/settings.json', JSON.stringify({
    first_run_done: true, capture_enabled: true, capture_dir: path.join(profile.root, 'shots'),
  }));
  child = spawn(program, [picture], { env: profile.env, cwd: profile.home, stdio: 'ignore' });
  const win = await x11.waitForWindow(desktop.env, { pid: child.pid });
  await x11.until(() => x11.isOnScreen(desktop.env, win), { what: 'window on screen' });
  const info = await x11.windowInfo(desktop.env, win);
  // Inside the picture, away from the crosshair the overlay draws at the pointer (the screen's
  // centre).
  const at = { x: Math.round(info.x + info.width / 2) - 100, y: Math.round(info.y + info.height / 2) + 40 };
  await x11.until(async () => sameColor(readPng(await x11.rootScreenshot(desktop.env, 'bench-capture')).pixel(at.x, at.y), BRIGHT),
    { what: 'picture on screen', timeoutMs: 20000 });
  // The program builds the overlay ahead, hidden, once it has settled after start-up (outside the
  // window manager's list, so found by title). A user's first press comes seconds after start-up,
  // when that overlay's page has loaded too; the first capture here leaves it the same time.
  const shown = performance.now();
  await x11.until(async () => (await x11.xdotool(desktop.env, 'search', '--pid', String(child.pid), '--name', '^选取区域$')
    .catch(() => '')).trim() !== '', { what: 'the overlay built ahead', timeoutMs: 20000 });
  const ahead = performance.now() - shown;
  await sleep(USER_PAUSE_MS);
  // The first capture is timed too but is not part of the series.
  const first = execFileSync(keyTool, ['--at', `${at.x},${at.y}`, '--runs', '1'], { env: desktop.env, encoding: 'utf8' });
  const out = execFileSync(keyTool, ['--at', `${at.x},${at.y}`, '--runs', String(runs)], { env: desktop.env, encoding: 'utf8' });
  const times = [...out.matchAll(/^overlay_ms ([\d.]+)$/gm)].map((m) => Number(m[1]));
  const importTimes = [];
  for (let i = 0; i < runs; i++) {
    const t0 = performance.now();
    execFileSync('import', ['-window', 'root', `PNG24:${path.join(profile.root, 'import.png')}`], { env: desktop.env });
    importTimes.push(performance.now() - t0);
  }
  const ours = median(times);
  const ref = median(importTimes);
  console.log(`overlay built ahead                      ${ahead.toFixed(0)} ms after the picture was on screen`);
  console.log(`first capture key → overlay on screen   ${/overlay_ms ([\d.]+)/.exec(first)[1]} ms`);
  console.log(`capture key → overlay on screen         median ${ours.toFixed(0)} ms   runs: ${times.map((t) => t.toFixed(0)).join(' ')}   (goal 150 ms)`);
  console.log(`import -window root                     median ${ref.toFixed(0)} ms   runs: ${importTimes.map((t) => t.toFixed(0)).join(' ')}`);
  console.log(`ratio overlay / import: ${(ours / ref).toFixed(2)}`);
} finally {
  child?.kill('SIGKILL');
  await sleep(200);
  await profile.remove();
  await desktop.stop();
}
