// The end-to-end harness in one import: a desktop per test file, a private home and a
// WebDriver session per test.
//
//   import { test } from 'node:test';
//   import { useDesktop, launch, programs } from './harness/index.mjs';
//   const desktop = useDesktop();                       // Xvfb + openbox for this file
//   test('shows the page', async (t) => {
//     const app = await launch(t, desktop, { binary: programs.vistelo });
//     await app.session.screenshot(t.name);             // build/e2e-shots/<test>.png
//   });
import { spawn } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import readline from 'node:readline';
import { after, before } from 'node:test';
import { fileURLToPath } from 'node:url';

import { Desktop } from './desktop.mjs';
import { Profile } from './profile.mjs';
import { Session } from './webdriver.mjs';
import { dragPointer, largestWindowOfPid, watchVisibility } from './x11.mjs';

export * from './desktop.mjs';
export * from './profile.mjs';
export * from './webdriver.mjs';
export * as x11 from './x11.mjs';
export { lowerHalfShare, meanDifference, readPng, sameColor, writePng } from './png.mjs';

const HERE = path.dirname(fileURLToPath(import.meta.url));
const BUILD = process.env.VISTELO_E2E_BUILD_DIR ?? path.resolve(HERE, '../../../build');

export const programs = {
  miniBrowser: process.env.VISTELO_E2E_MINIBROWSER ?? '/usr/lib/x86_64-linux-gnu/webkit2gtk-4.1/MiniBrowser',
  vistelo: process.env.VISTELO_E2E_PROGRAM ?? path.join(BUILD, 'src', 'vistelo'),
  dragSource: process.env.VISTELO_E2E_DRAG_SOURCE ?? path.join(BUILD, 'tests', 'tools', 'vistelo-drag-source'),
  dropTarget: process.env.VISTELO_E2E_DROP_TARGET ?? path.join(BUILD, 'tests', 'tools', 'vistelo-drop-target'),
  fakeTrayHost: process.env.VISTELO_E2E_FAKE_TRAY_HOST ?? path.join(BUILD, 'tests', 'tools', 'fake-sni-host'),
  heicFixture: process.env.VISTELO_E2E_HEIC_FIXTURE ?? path.join(BUILD, 'tests', 'tools', 'vistelo-heic-fixture'),
  testWindow: process.env.VISTELO_E2E_TEST_WINDOW ?? path.join(BUILD, 'tests', 'tools', 'vistelo-test-window'),
};

export const pagesDir = path.join(HERE, '..', 'pages');

// Answers `reason` (why a file's tests skip: a program missing here) or false when there is
// none. Under CI=true a reason fails the file instead, since a run whose tests all skipped would
// pass while testing nothing.
export function skipOrFail(reason) {
  if (!reason) return false;
  if (process.env.CI === 'true') throw new Error(`${reason}: end-to-end tests cannot be skipped under CI=true`);
  return reason;
}

// Whether `command` is an executable file on PATH.
export function onPath(command) {
  return (process.env.PATH ?? '').split(path.delimiter).some((dir) => {
    try {
      fs.accessSync(path.join(dir || '.', command), fs.constants.X_OK);
      return true;
    } catch {
      return false;
    }
  });
}

// Starts one desktop before the file's first test and stops it after the last. The returned
// object is filled in by the time a test runs. With `skip` set (the file's tests all skip) no
// desktop is started.
export function useDesktop({ skip = false, ...options } = {}) {
  const holder = { desktop: null, get env() { return this.desktop.env; } };
  before(async () => {
    if (!skip) holder.desktop = await Desktop.start(options);
  });
  after(async () => {
    await holder.desktop?.stop();
  });
  return holder;
}

// A private home and a WebDriver session running `binary` on the desktop; both end with the
// test. `prepare(profile)` runs before the start (write settings, fixtures); `binary` may be a
// function, asked after `prepare` (a copy placed in the home). With `watch`, the
// visibility of the program's window is recorded from the program's start (x11.watchVisibility).
// Answers { session, profile, env, visibility, log() }.
export async function launch(t, desktop, { binary, args = [], cwd, env = {}, prepare, watch = false, profile: reuse } = {}) {
  // A given profile (a restart in the same home) belongs to the run that made it.
  const profile = reuse ?? new Profile({ ...desktop.env, ...env });
  let session = null;
  t.after(async () => {
    await session?.close();
    if (!reuse && !process.env.VISTELO_E2E_KEEP) await profile.remove();
  });
  await prepare?.(profile);
  const logFile = path.join(profile.root, 'program.log');
  let visibility = null;
  const onSpawned = (s) => {
    if (!watch) return;
    visibility = watchVisibility(desktop.env, async () => {
      const pid = s.programPid();
      return pid ? largestWindowOfPid(desktop.env, pid) : null;
    });
    t.after(() => visibility.stop());
  };
  session = await Session.start({ binary: typeof binary === 'function' ? binary() : binary, args, env: profile.env, cwd: cwd ?? profile.home, logFile, onSpawned });
  return {
    session,
    profile,
    env: profile.env,
    visibility,
    // What the program and the driver wrote to standard output and error so far.
    log: () => fs.readFileSync(logFile, 'utf8'),
  };
}

// Starts a helper program and answers it with a line reader: `await proc.line(re)` waits for
// the first line of standard output matching `re` and answers the match. Stopped with the test.
export function startTool(t, command, args, { env, cwd } = {}) {
  if (!fs.existsSync(command)) throw new Error(`${command} is not built`);
  const child = spawn(command, args, { env, cwd, stdio: ['ignore', 'pipe', 'pipe'] });
  const lines = [];
  const waiters = [];
  let stderr = '';
  child.stderr.setEncoding('utf8').on('data', (s) => { stderr += s; });
  readline.createInterface({ input: child.stdout }).on('line', (line) => {
    lines.push(line);
    for (const w of [...waiters]) {
      const m = w.re.exec(line);
      if (m) {
        waiters.splice(waiters.indexOf(w), 1);
        w.resolve(m);
      }
    }
  });
  const exited = new Promise((resolve) => child.on('exit', (code, signal) => resolve({ code, signal })));
  exited.then(() => {
    for (const w of waiters.splice(0)) w.reject(new Error(`${command} ended: ${stderr.trim()}`));
  });
  t.after(() => {
    if (child.exitCode === null && child.signalCode === null) child.kill('SIGTERM');
  });
  return {
    child,
    lines,
    exited,
    stderr: () => stderr,
    line(re, timeoutMs = 20000) {
      const found = lines.map((l) => re.exec(l)).find(Boolean);
      if (found) return Promise.resolve(found);
      return new Promise((resolve, reject) => {
        const w = { re, resolve, reject };
        waiters.push(w);
        setTimeout(() => {
          const i = waiters.indexOf(w);
          if (i >= 0) {
            waiters.splice(i, 1);
            reject(new Error(`no line matching ${re} from ${command} in ${timeoutMs} ms`));
          }
        }, timeoutMs).unref();
      });
    },
  };
}

// Drags the given files from a drag-source window onto the screen point `to`; answers how the
// source saw the drag end ("dropped" or "cancelled").
export async function dropFiles(t, desktop, files, to) {
  const source = startTool(t, programs.dragSource, files, { env: desktop.env });
  const [, x, y] = await source.line(/^ready (\d+) (\d+)$/);
  await dragPointer(desktop.env, { x: Number(x), y: Number(y) }, to);
  const [outcome] = await source.line(/^(dropped|cancelled)$/);
  source.child.kill('SIGTERM');
  return outcome;
}
