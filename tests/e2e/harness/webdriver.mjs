// A small W3C WebDriver client over fetch, talking to WebKitWebDriver, which starts the program
// under test itself (capability `webkitgtk:browserOptions`).
import { spawn } from 'node:child_process';
import { once } from 'node:events';
import fs from 'node:fs';
import net from 'node:net';
import path from 'node:path';
import { setTimeout as sleep } from 'node:timers/promises';
import { fileURLToPath } from 'node:url';

const ELEMENT_KEY = 'element-6066-11e4-a52e-4f735466cecf';
const HERE = path.dirname(fileURLToPath(import.meta.url));
const EXIT_STATUS_WRAPPER = path.join(HERE, 'exit-status.sh');

export class WebDriverError extends Error {
  constructor(status, value) {
    super(`${value?.error ?? 'webdriver'}: ${value?.message ?? `HTTP ${status}`}`);
    this.error = value?.error;
    this.status = status;
  }
}

// Key codes of the actions API and of send keys.
export const Keys = Object.freeze({
  Enter: '\uE007', Escape: '\uE00C', Tab: '\uE004', Backspace: '\uE003', Delete: '\uE017',
  Left: '\uE012', Up: '\uE013', Right: '\uE014', Down: '\uE015',
  PageUp: '\uE00E', PageDown: '\uE00F', End: '\uE010', Home: '\uE011',
  Shift: '\uE008', Control: '\uE009', Alt: '\uE00A', F1: '\uE031', F2: '\uE032', F11: '\uE03B',
});

async function freePort() {
  const server = net.createServer();
  server.listen(0, '127.0.0.1');
  await once(server, 'listening');
  const { port } = server.address();
  server.close();
  await once(server, 'close');
  return port;
}

export function processAlive(pid) {
  try {
    process.kill(pid, 0);
    return true;
  } catch {
    return false;
  }
}

// Sends `signal` unless the process has already gone: it can end between a liveness check and the
// signal, and a throw there would leave the driver running and the test file hanging.
function signalIfAlive(pid, signal) {
  try {
    process.kill(pid, signal);
  } catch (err) {
    if (err.code !== 'ESRCH') throw err;
  }
}

export function shotsDir() {
  const build = process.env.VISTELO_E2E_BUILD_DIR ?? path.resolve(HERE, '../../../build');
  return path.join(build, 'e2e-shots');
}

// File name of a screenshot for a test name: readable, no separators.
export function shotPath(name) {
  const safe = String(name).replace(/[^\p{L}\p{N}._-]+/gu, '_').replace(/^_+|_+$/g, '').slice(0, 120);
  return path.join(shotsDir(), `${safe || 'shot'}.png`);
}

export class Element {
  constructor(session, id) {
    this.session = session;
    this.id = id;
  }
  #cmd(method, suffix, body) {
    return this.session.command(method, `/element/${this.id}${suffix}`, body);
  }
  click() { return this.#cmd('POST', '/click', {}); }
  clear() { return this.#cmd('POST', '/clear', {}); }
  sendKeys(text) { return this.#cmd('POST', '/value', { text: String(text) }); }
  text() { return this.#cmd('GET', '/text'); }
  rect() { return this.#cmd('GET', '/rect'); }
  attribute(name) { return this.#cmd('GET', `/attribute/${encodeURIComponent(name)}`); }
  property(name) { return this.#cmd('GET', `/property/${encodeURIComponent(name)}`); }
  displayed() { return this.#cmd('GET', '/displayed'); }
  toJSON() { return { [ELEMENT_KEY]: this.id }; }
}

// One driver process with one session. The driver's environment is the program's environment,
// so each session gets its own driver (and so its own HOME and XDG folders).
export class Session {
  // `onSpawned(session)` runs once the driver is up, before the program starts (to watch it
  // from its first moment).
  static async start({ binary, args = [], env = process.env, cwd, logFile, onSpawned, startTimeoutMs = 30000 } = {}) {
    if (!binary) throw new Error('Session.start needs the program binary');
    const port = await freePort();
    const statusDir = fs.mkdtempSync(path.join(env.VISTELO_E2E_TMP ?? '/tmp', 'vistelo-e2e-run-'));
    const log = logFile ? fs.openSync(logFile, 'a') : 'ignore';
    const driver = spawn('WebKitWebDriver', [`--port=${port}`], {
      env: {
        ...env,
        VISTELO_E2E_EXIT_FILE: path.join(statusDir, 'exit'),
        VISTELO_E2E_PID_FILE: path.join(statusDir, 'pid'),
      },
      cwd,
      stdio: ['ignore', log, log],
    });
    if (typeof log === 'number') fs.closeSync(log);
    const session = new Session(driver, `http://127.0.0.1:${port}`, statusDir);
    try {
      await session.#waitReady(startTimeoutMs);
      await onSpawned?.(session);
      // With explicit args the driver passes them verbatim: the automation switch must be ours.
      const browserOptions = { binary: EXIT_STATUS_WRAPPER, args: [binary, '--automation', ...args] };
      const started = performance.now();
      const reply = await session.#raw('POST', '/session', {
        capabilities: { alwaysMatch: { 'webkitgtk:browserOptions': browserOptions } },
      }, startTimeoutMs);
      session.id = reply.sessionId;
      session.capabilities = reply.capabilities;
      session.startMs = performance.now() - started;
    } catch (err) {
      await session.close();
      throw err;
    }
    return session;
  }

  constructor(driver, base, statusDir) {
    this.driver = driver;
    this.base = base;
    this.statusDir = statusDir;
    this.id = null;
  }

  async #waitReady(timeoutMs) {
    const deadline = Date.now() + timeoutMs;
    while (Date.now() < deadline) {
      if (this.driver.exitCode !== null) throw new Error(`WebKitWebDriver exited with ${this.driver.exitCode}`);
      try {
        const res = await fetch(`${this.base}/status`);
        if (res.ok) return;
      } catch {
        // not listening yet
      }
      await sleep(25);
    }
    throw new Error('WebKitWebDriver did not start');
  }

  async #raw(method, url, body, timeoutMs = 60000) {
    const res = await fetch(this.base + url, {
      method,
      headers: body === undefined ? {} : { 'content-type': 'application/json; charset=utf-8' },
      body: body === undefined ? undefined : JSON.stringify(body),
      signal: AbortSignal.timeout(timeoutMs),
    });
    const text = await res.text();
    let json = null;
    try {
      json = text ? JSON.parse(text) : null;
    } catch {
      throw new WebDriverError(res.status, { message: text });
    }
    if (!res.ok) throw new WebDriverError(res.status, json?.value);
    return json?.value ?? null;
  }

  command(method, suffix, body) {
    if (!this.id) throw new Error('no session');
    return this.#raw(method, `/session/${this.id}${suffix}`, body);
  }

  // Elements in results become Element objects; Elements in arguments are sent as references.
  #wrap(value) {
    if (Array.isArray(value)) return value.map((v) => this.#wrap(v));
    if (value && typeof value === 'object') {
      if (ELEMENT_KEY in value) return new Element(this, value[ELEMENT_KEY]);
      return Object.fromEntries(Object.entries(value).map(([k, v]) => [k, this.#wrap(v)]));
    }
    return value;
  }

  #script(fn) {
    return typeof fn === 'function' ? `return (${fn}).apply(null, arguments);` : fn;
  }

  // Runs a function (or script body) in the page and answers its result; a returned promise is awaited.
  async execute(fn, ...args) {
    return this.#wrap(await this.command('POST', '/execute/sync', { script: this.#script(fn), args }));
  }

  // The script gets a callback as its last argument (classic async script).
  async executeAsync(script, ...args) {
    return this.#wrap(await this.command('POST', '/execute/async', { script, args }));
  }

  async find(selector) {
    return this.#wrap(await this.command('POST', '/element', { using: 'css selector', value: selector }));
  }

  async findAll(selector) {
    return this.#wrap(await this.command('POST', '/elements', { using: 'css selector', value: selector }));
  }

  navigate(url) { return this.command('POST', '/url', { url }); }
  url() { return this.command('GET', '/url'); }
  title() { return this.command('GET', '/title'); }
  setTimeouts(t) { return this.command('POST', '/timeouts', t); }
  windowHandle() { return this.command('GET', '/window'); }
  windowHandles() { return this.command('GET', '/window/handles'); }
  switchToWindow(handle) { return this.command('POST', '/window', { handle }); }
  windowRect() { return this.command('GET', '/window/rect'); }
  setWindowRect(rect) { return this.command('POST', '/window/rect', rect); }
  maximize() { return this.command('POST', '/window/maximize', {}); }
  minimize() { return this.command('POST', '/window/minimize', {}); }

  // Actions API: `actions` is the W3C list of input sources.
  performActions(actions) { return this.command('POST', '/actions', { actions }); }
  releaseActions() { return this.command('DELETE', '/actions'); }

  // Presses and releases each key of `keys` in turn; modifiers given in `hold` stay down meanwhile.
  async pressKeys(keys, hold = []) {
    const down = hold.map((k) => ({ type: 'keyDown', value: k }));
    const up = hold.map((k) => ({ type: 'keyUp', value: k })).reverse();
    const seq = [...keys].flatMap((k) => [{ type: 'keyDown', value: k }, { type: 'keyUp', value: k }]);
    await this.performActions([{ type: 'key', id: 'keyboard', actions: [...down, ...seq, ...up] }]);
  }

  // Where screenshots come from when the driver cannot take them: a function of the shot's
  // name that saves it and answers the path.
  takeShotsWith(shoot) {
    this.shoot = shoot;
  }

  // The page's screenshot, saved as PNG under build/e2e-shots/<name>.png; answers the path.
  async screenshot(name) {
    if (this.shoot) return this.shoot(name);
    const b64 = await this.command('GET', '/screenshot');
    const file = shotPath(name);
    fs.mkdirSync(path.dirname(file), { recursive: true });
    fs.writeFileSync(file, Buffer.from(b64, 'base64'));
    return file;
  }

  // Polls `fn` (a page function) until it answers something truthy. The waits are long enough
  // for a loaded CI machine; a condition that holds ends them at once.
  async waitFor(fn, { timeoutMs = 20000, intervalMs = 50, args = [], what = 'page condition' } = {}) {
    const deadline = Date.now() + timeoutMs;
    let last;
    for (;;) {
      try {
        last = await this.execute(fn, ...args);
        if (last) return last;
      } catch (err) {
        last = err;
      }
      if (Date.now() > deadline) throw new Error(`timed out waiting for ${what} (last: ${last})`);
      await sleep(intervalMs);
    }
  }

  // The pid of the program itself (the child of the exit-status wrapper), once it has started.
  programPid() {
    try {
      const pid = Number(fs.readFileSync(path.join(this.statusDir, 'pid'), 'utf8'));
      return pid > 0 ? pid : null;
    } catch {
      return null;
    }
  }

  // Waits for the program to end and answers its exit status (128 + n for signal n).
  async exitCode({ timeoutMs = 20000 } = {}) {
    const file = path.join(this.statusDir, 'exit');
    const deadline = Date.now() + timeoutMs;
    while (Date.now() < deadline) {
      try {
        const text = fs.readFileSync(file, 'utf8').trim();
        if (text) return Number(text);
      } catch {
        // still running
      }
      await sleep(25);
    }
    throw new Error('the program did not end');
  }

  // Ends the session, the driver and the program, whatever state they are in.
  async close() {
    if (this.id) {
      await this.#raw('DELETE', `/session/${this.id}`, undefined, 5000).catch(() => {});
      this.id = null;
    }
    const pid = this.programPid();
    if (pid && processAlive(pid)) {
      signalIfAlive(pid, 'SIGTERM');
      const deadline = Date.now() + 2000;
      while (processAlive(pid) && Date.now() < deadline) await sleep(25);
      if (processAlive(pid)) signalIfAlive(pid, 'SIGKILL');
    }
    if (this.driver.exitCode === null && this.driver.signalCode === null) {
      this.driver.kill('SIGTERM');
      await Promise.race([once(this.driver, 'exit'), sleep(2000)]);
      if (this.driver.exitCode === null && this.driver.signalCode === null) this.driver.kill('SIGKILL');
    }
    fs.rmSync(this.statusDir, { recursive: true, force: true });
  }
}
