// Starting the real program for a test, and catching the events it sends to its page.
import fs from 'node:fs';
import { setTimeout as sleep } from 'node:timers/promises';

import { launch, programs, x11 } from './index.mjs';

// A reason to skip when the program was built without its desktop shell (it then opens no
// window to test); false otherwise.
export function programSkip() {
  let binary;
  try {
    binary = fs.readFileSync(programs.vistelo);
  } catch {
    return `${programs.vistelo} is not built`;
  }
  return binary.includes('libwebkit2gtk-4.1.so') ? false : 'vistelo is built without its desktop shell';
}

// Starts vistelo through the driver in a private home; `settings` is written as its
// settings.json first. Answers launch()'s object plus `win`, the main window's X id.
export async function startVistelo(t, desktop, { settings, args = [], watch = false, env, cwd } = {}) {
  const app = await launch(t, desktop, {
    binary: programs.vistelo,
    args,
    watch,
    env,
    cwd,
    prepare: (profile) => {
      if (settings) profile.write('config/Vistelo/settings.json', JSON.stringify(settings));
    },
  });
  const win = await x11.waitForWindow(desktop.env, { pid: app.session.programPid() });
  return { ...app, win };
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
