// What the X server says about windows, through xdotool, xprop and xwininfo, and X-level
// screenshots of the screen or of one window. Every function takes the desktop's env (DISPLAY).
import { execFile } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { setTimeout as sleep } from 'node:timers/promises';
import { promisify } from 'node:util';

import { shotPath } from './webdriver.mjs';

const run = promisify(execFile);

async function tool(env, cmd, args, { allowFail = false } = {}) {
  try {
    const { stdout } = await run(cmd, args, { env, encoding: 'utf8', timeout: 10000 });
    return stdout;
  } catch (err) {
    if (allowFail) return err.stdout ?? '';
    throw new Error(`${cmd} ${args.join(' ')}: ${err.stderr || err.message}`);
  }
}

export function xdotool(env, ...args) {
  return tool(env, 'xdotool', args.map(String));
}

// The top-level client windows the window manager manages (_NET_CLIENT_LIST), optionally only
// those of one process (_NET_WM_PID) or whose title (_NET_WM_NAME or WM_NAME) matches `name`.
export async function clientWindows(env, { pid, name } = {}) {
  const list = await property(env, 'root', '_NET_CLIENT_LIST');
  const ids = ((list ?? '').match(/0x[0-9a-f]+/gi) ?? []).map(Number);
  const out = [];
  for (const id of ids) {
    if (pid !== undefined && (await wmPid(env, id)) !== pid) continue;
    if (name !== undefined && !new RegExp(name).test((await title(env, id)) ?? '')) continue;
    out.push(id);
  }
  return out;
}

// The largest mapped window (at least 100 × 100) with the process's _NET_WM_PID, managed by the
// window manager or not (a window kept off-screen as override-redirect is not in the client
// list); it keeps its id once the window manager takes it.
export async function largestWindowOfPid(env, pid) {
  const out = await tool(env, 'xdotool', ['search', '--pid', String(pid)], { allowFail: true });
  let best = null;
  for (const id of out.split('\n').filter(Boolean).map(Number)) {
    const info = await windowInfo(env, id).catch(() => null);
    if (info && info.mapState === 'IsViewable' && info.width >= 100 && info.height >= 100 && (!best || info.width * info.height > best.area)) {
      best = { id, area: info.width * info.height };
    }
  }
  return best?.id ?? null;
}

// The process's windows that lie viewable exactly over `area` ({x, y, width, height}; a window
// covering a monitor), managed by the window manager or not; with `name`, only those whose title
// matches it.
export async function windowsCovering(env, pid, area, { name } = {}) {
  const out = await tool(env, 'xdotool', ['search', '--pid', String(pid)], { allowFail: true });
  const found = [];
  for (const id of out.split('\n').filter(Boolean).map(Number)) {
    const info = await windowInfo(env, id).catch(() => null);
    if (info?.mapState === 'IsViewable' && info.x === (area.x ?? 0) && info.y === (area.y ?? 0) &&
      info.width === area.width && info.height === area.height &&
      (name === undefined || new RegExp(name).test((await title(env, id)) ?? ''))) found.push(id);
  }
  return found;
}

export async function title(env, id) {
  const value = (await property(env, id, '_NET_WM_NAME')) ?? (await property(env, id, 'WM_NAME'));
  return value === null ? null : value.replace(/^"|"$/g, '');
}

// The first client window matching `query` (see clientWindows), once it exists.
export async function waitForWindow(env, query, { timeoutMs = 30000 } = {}) {
  return until(async () => (await clientWindows(env, query))[0], { timeoutMs, what: `window ${JSON.stringify(query)}` });
}

// The window titled `name` (a dialog of the program), once it is on screen and active, so that
// keys typed with xdotool reach it. Answers its id.
export async function activeWindowNamed(env, name) {
  const id = await waitForWindow(env, { name });
  await until(() => isOnScreen(env, id), { what: `${name} shown` });
  await focusWindow(env, id, `${name} focused`);
  return id;
}

// Activates a window until the window manager reports it active (typed keys go to it then).
export async function focusWindow(env, id, what = 'window focused') {
  await until(async () => {
    await xdotool(env, 'windowactivate', '--sync', id).catch(() => {});
    const active = await property(env, 'root', '_NET_ACTIVE_WINDOW');
    return active !== null && Number.parseInt(active.replace(/^.*#\s*/, ''), 16) === id;
  }, { what });
}

// xwininfo's view of a window: map state, absolute position and size.
export async function windowInfo(env, id) {
  const out = await tool(env, 'xwininfo', ['-id', String(id)]);
  const num = (label) => Number(new RegExp(`${label}:\\s+(-?\\d+)`).exec(out)?.[1]);
  return {
    id,
    mapState: /Map State:\s+(\w+)/.exec(out)?.[1] ?? 'unknown',
    x: num('Absolute upper-left X'),
    y: num('Absolute upper-left Y'),
    width: num('Width'),
    height: num('Height'),
  };
}

// The window as the user would see it: viewable, and at least partly on the screen.
export async function isOnScreen(env, id, screen) {
  const info = await windowInfo(env, id);
  const { width, height } = screen ?? (await screenSize(env));
  return info.mapState === 'IsViewable' && info.x < width && info.y < height &&
    info.x + info.width > 0 && info.y + info.height > 0;
}

export async function screenSize(env) {
  const out = await tool(env, 'xwininfo', ['-root']);
  return { width: Number(/Width:\s+(\d+)/.exec(out)[1]), height: Number(/Height:\s+(\d+)/.exec(out)[1]) };
}

// One property of a window as xprop prints it (the text after "=" or ":"), or null when unset.
export async function property(env, id, name) {
  const target = id === 'root' ? ['-root'] : ['-id', String(id)];
  const out = await tool(env, 'xprop', [...target, name], { allowFail: true });
  const m = new RegExp(`^${name}\\([^)]*\\)\\s*[=:]\\s*(.*)$`, 'm').exec(out);
  return m ? m[1].trim() : null;
}

// _NET_WM_STATE as a list of atom names without the prefix, e.g. ['MAXIMIZED_VERT', 'HIDDEN'].
export async function netWmState(env, id) {
  const value = await property(env, id, '_NET_WM_STATE');
  if (!value) return [];
  return value.split(',').map((s) => s.trim().replace(/^_NET_WM_STATE_/, '')).filter(Boolean);
}

export async function wmPid(env, id) {
  const value = await property(env, id, '_NET_WM_PID');
  return value === null || !/^\d+$/.test(value) ? null : Number(value);
}

// Polls `fn` until it answers something truthy.
export async function until(fn, { timeoutMs = 20000, intervalMs = 50, what = 'condition' } = {}) {
  const deadline = Date.now() + timeoutMs;
  let last;
  for (;;) {
    last = await fn();
    if (last) return last;
    if (Date.now() > deadline) throw new Error(`timed out waiting for ${what}`);
    await sleep(intervalMs);
  }
}

// Records the window's visibility over time (every `intervalMs`) until stopped:
// [{t, last, shown, mapState, x, y}], one entry per change; `t` is the Unix time in ms of the
// first observation of that state and `last` of the latest one.
export function watchVisibility(env, findWindow, { intervalMs = 15 } = {}) {
  const changes = [];
  let stopped = false;
  const done = (async () => {
    let id = null;
    let screen = null;
    let last = null;
    while (!stopped) {
      const t = Date.now();
      try {
        screen ??= await screenSize(env);
        id ??= await findWindow();
        if (id) {
          const info = await windowInfo(env, id);
          const shown = info.mapState === 'IsViewable' && info.x < screen.width && info.y < screen.height &&
            info.x + info.width > 0 && info.y + info.height > 0;
          const key = `${shown}/${info.mapState}`;
          if (key !== last) changes.push({ t, last: t, shown, mapState: info.mapState, x: info.x, y: info.y });
          else changes.at(-1).last = t;
          last = key;
        }
      } catch {
        // the window is not there (yet, or any more)
      }
      await sleep(intervalMs);
    }
  })();
  return {
    changes,
    async stop() {
      stopped = true;
      await done;
      return changes;
    },
  };
}

// An X-level screenshot of the whole screen (what a user would see), saved under
// build/e2e-shots/<name>.png; answers the path.
export async function rootScreenshot(env, name) {
  const file = shotPath(name);
  fs.mkdirSync(path.dirname(file), { recursive: true });
  await tool(env, 'import', ['-window', 'root', `PNG24:${file}`]);
  return file;
}

// An X-level screenshot of one window's own area (no frame), saved under
// build/e2e-shots/<name>.png; answers the path.
export async function windowScreenshot(env, id, name) {
  const file = shotPath(name);
  fs.mkdirSync(path.dirname(file), { recursive: true });
  await tool(env, 'import', ['-window', String(id), `PNG24:${file}`]);
  return file;
}

// Drags from one screen point to another with the pointer, in small steps so that toolkits see
// the motion that starts a drag and the XDND exchange has time to run. `midway(step)`, when given,
// is awaited after each step, with the button held.
export async function dragPointer(env, from, to, { steps = 12, stepMs = 30, midway } = {}) {
  await xdotool(env, 'mousemove', '--sync', from.x, from.y);
  await xdotool(env, 'mousedown', 1);
  for (let i = 1; i <= steps; i++) {
    const x = Math.round(from.x + ((to.x - from.x) * i) / steps);
    const y = Math.round(from.y + ((to.y - from.y) * i) / steps);
    await xdotool(env, 'mousemove', x, y);
    await sleep(stepMs);
    await midway?.(i);
  }
  // A last wiggle on the target lets the drop site answer XdndPosition before the release.
  await xdotool(env, 'mousemove', to.x + 1, to.y + 1);
  await sleep(150);
  await xdotool(env, 'mousemove', to.x, to.y);
  await sleep(150);
  await xdotool(env, 'mouseup', 1);
}
