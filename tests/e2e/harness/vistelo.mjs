// Starting the real program for a test, and catching the events it sends to its page.
import fs from 'node:fs';
import path from 'node:path';
import { setTimeout as sleep } from 'node:timers/promises';

import { launch, onPath, programs, skipOrFail, x11 } from './index.mjs';

// A reason to skip when the program is not built or was built without its desktop shell (it
// then opens no window to test), when the driver is not installed, or when one of the `helpers`
// (paths of test programs) is not built; false otherwise. Under CI=true each of these fails the
// file instead (skipOrFail).
export function programSkip(...helpers) {
  return skipOrFail(programMissing() ?? helpers.map((h) => (fs.existsSync(h) ? null : `${h} is not built`)).find(Boolean));
}

function programMissing() {
  let binary;
  try {
    binary = fs.readFileSync(programs.vistelo);
  } catch {
    return `${programs.vistelo} is not built`;
  }
  if (!binary.includes('libwebkit2gtk-4.1.so')) return 'vistelo is built without its desktop shell';
  if (!onPath('WebKitWebDriver')) return 'WebKitWebDriver is not installed (webkit2gtk-driver)';
  return null;
}

// Starts vistelo through the driver in a private home; `settings` is written as its
// settings.json first. With `installed`, a copy of the program runs from the home's data folder,
// as an installed copy does, so that its log lands in the home (`logFile`). Answers launch()'s
// object plus `win`, the main window's X id, and `logFile`. With `profile` (an earlier run's), the
// program starts again in that home.
export async function startVistelo(t, desktop, { settings, args = [], watch = false, env, cwd, installed = false, profile } = {}) {
  let binary = programs.vistelo;
  const app = await launch(t, desktop, {
    binary: () => binary,
    args,
    watch,
    env,
    cwd,
    profile,
    prepare: (profile) => {
      if (settings) profile.write('config/Vistelo/settings.json', JSON.stringify(settings));
      if (installed) {
        binary = path.join(profile.data, 'Vistelo', 'vistelo');
        fs.mkdirSync(path.dirname(binary), { recursive: true });
        fs.copyFileSync(programs.vistelo, binary);
        fs.chmodSync(binary, 0o755);
      }
    },
  });
  const win = await x11.waitForWindow(desktop.env, { pid: app.session.programPid() });
  // The program's view paints directly, where the driver's page snapshot never answers; the
  // page is the whole of its frameless window, so the window's pixels are the page's.
  app.session.takeShotsWith((name) => x11.windowScreenshot(desktop.env, win, name));
  const logFile = installed ? path.join(app.profile.config, 'Vistelo', 'logs', 'app.log') : null;
  return { ...app, win, logFile };
}

// Starts vistelo on `file` with a profile past the first-run card (nothing covers the viewer) and
// answers startVistelo's object once the window is on screen and the picture decoded.
export async function startViewing(t, desktop, file, { settings, ...options } = {}) {
  const app = await startVistelo(t, desktop, { args: [file], settings: { first_run_done: true, ...settings }, ...options });
  await x11.until(() => x11.isOnScreen(desktop.env, app.win), { what: 'window on screen' });
  await app.session.waitFor((name) => {
    const img = document.getElementById('image-main');
    return decodeURIComponent(img?.getAttribute('src') ?? '').includes(name) && img.complete && img.naturalWidth > 0;
  }, { args: [path.basename(file)], what: 'image shown', timeoutMs: 15000 });
  return app;
}

// Subscribes to `event` through the page's bridge; once subscribed, answers {arrived}: a promise
// of the first such event, {event, payload}. The answer leaves the page the moment the event
// arrives, so it is seen even when the event makes the program end.
export async function listenFor(session, event) {
  await session.execute((name) => {
    window.__e2e ??= { seen: [], waiters: {} };
    window.__VISTELO__.listen(name, (e) => {
      const got = { event: e.event, payload: e.payload ?? null };
      window.__e2e.seen.push(got);
      window.__e2e.waiters[name]?.(got);
    });
  }, event);
  const answer = session.executeAsync(`
    const [name, done] = arguments;
    const got = window.__e2e.seen.find((e) => e.event === name);
    if (got) done(got);
    else window.__e2e.waiters[name] = done;`, event);
  // Let the waiting script reach the page before the test provokes the event.
  answer.catch(() => {});
  await sleep(100);
  return { arrived: answer };
}
