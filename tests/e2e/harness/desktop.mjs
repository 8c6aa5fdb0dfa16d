// A private X desktop for one test file: Xvfb on a free display (-displayfd) with openbox as the
// window manager. The session bus comes from dbus-run-session around the test file (CTest).
import { execFileSync, spawn } from 'node:child_process';
import { once } from 'node:events';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { setTimeout as sleep } from 'node:timers/promises';

async function readDisplayNumber(stream, timeoutMs) {
  let timer;
  const timeout = new Promise((_, reject) => {
    timer = setTimeout(() => reject(new Error('Xvfb did not report a display')), timeoutMs);
  });
  const read = (async () => {
    let text = '';
    for await (const chunk of stream) {
      text += chunk;
      if (text.includes('\n')) return Number(text.trim());
    }
    throw new Error('Xvfb ended before reporting a display');
  })();
  try {
    return await Promise.race([read, timeout]);
  } finally {
    clearTimeout(timer);
  }
}

function rootHasWindowManager(env) {
  try {
    const out = execFileSync('xprop', ['-root', '_NET_SUPPORTING_WM_CHECK'], { env, encoding: 'utf8' });
    return /window id #/.test(out);
  } catch {
    return false;
  }
}

async function stopChild(child) {
  if (!child || child.exitCode !== null || child.signalCode !== null) return;
  child.kill('SIGTERM');
  await Promise.race([once(child, 'exit'), sleep(2000)]);
  if (child.exitCode === null && child.signalCode === null) child.kill('SIGKILL');
}

export class Desktop {
  // Starts Xvfb and openbox; `env` of the result is process.env pointed at the new display.
  static async start({ width = 1280, height = 1024, windowManager = true, timeoutMs = 15000 } = {}) {
    if (!process.env.DBUS_SESSION_BUS_ADDRESS) {
      throw new Error('no session bus: run the test file under dbus-run-session (ctest does)');
    }
    const logDir = fs.mkdtempSync(path.join(os.tmpdir(), 'vistelo-e2e-desktop-'));
    const xvfb = spawn('Xvfb', ['-displayfd', '3', '-screen', '0', `${width}x${height}x24`, '-nolisten', 'tcp',
      '-noreset'], { stdio: ['ignore', 'ignore', fs.openSync(path.join(logDir, 'xvfb.log'), 'w'), 'pipe'] });
    xvfb.stdio[3].setEncoding('utf8');
    const desktop = new Desktop(xvfb, logDir, width, height);
    try {
      desktop.display = `:${await readDisplayNumber(xvfb.stdio[3], timeoutMs)}`;
      desktop.env = { ...process.env, DISPLAY: desktop.display, GDK_BACKEND: 'x11', NO_AT_BRIDGE: '1' };
      delete desktop.env.WAYLAND_DISPLAY;
      if (windowManager) {
        const log = fs.openSync(path.join(logDir, 'openbox.log'), 'w');
        desktop.wm = spawn('openbox', ['--sm-disable'], { env: desktop.env, stdio: ['ignore', log, log] });
        const deadline = Date.now() + timeoutMs;
        while (!rootHasWindowManager(desktop.env)) {
          if (desktop.wm.exitCode !== null) throw new Error('openbox ended at start');
          if (Date.now() > deadline) throw new Error('openbox did not take the screen');
          await sleep(50);
        }
      }
    } catch (err) {
      await desktop.stop();
      throw err;
    }
    return desktop;
  }

  constructor(xvfb, logDir, width, height) {
    this.xvfb = xvfb;
    this.logDir = logDir;
    this.width = width;
    this.height = height;
    this.wm = null;
    this.env = null;
    this.display = null;
  }

  async stop() {
    await stopChild(this.wm);
    await stopChild(this.xvfb);
    fs.rmSync(this.logDir, { recursive: true, force: true });
  }
}
