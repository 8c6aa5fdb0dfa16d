// The web engine's processes of a real launch: the web and network processes load our flite
// stand-in in place of the flite speech libraries, while the page shows the picture.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { test } from 'node:test';

import { useDesktop, writePng, x11 } from './harness/index.mjs';
import { programSkip, startViewing } from './harness/vistelo.mjs';

const skip = programSkip();
const desktop = useDesktop({ skip });

function children(pid) {
  try {
    return fs.readFileSync(`/proc/${pid}/task/${pid}/children`, 'utf8').trim().split(/\s+/).filter(Boolean).map(Number);
  } catch {
    return [];
  }
}

// The program's children by the start of their process name, with the files they map.
function engineProcesses(pid) {
  const found = {};
  for (const c of children(pid)) {
    try {
      const comm = fs.readFileSync(`/proc/${c}/comm`, 'utf8').trim();
      const files = new Set(fs.readFileSync(`/proc/${c}/maps`, 'utf8').split('\n').map((l) => l.slice(l.indexOf('/'))).filter((f) => f.startsWith('/')));
      for (const kind of ['WebKitWebProces', 'WebKitNetworkP']) if (comm.startsWith(kind)) found[kind] = [...files];
    } catch {
      // gone meanwhile
    }
  }
  return found;
}

test('the web and network processes map the flite stand-in and no flite library, and the page shows the picture', { skip }, async (t) => {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'vistelo-e2e-engine-'));
  t.after(() => fs.rmSync(dir, { recursive: true, force: true }));
  const file = writePng(path.join(dir, 'picture.png'), 40, 30, [30, 140, 90]);
  const { session, win } = await startViewing(t, desktop, file);
  const pid = session.programPid();
  const found = await x11.until(() => {
    const f = engineProcesses(pid);
    return f.WebKitWebProces && f.WebKitNetworkP && f;
  }, { what: 'web and network processes' });
  for (const [kind, files] of Object.entries(found)) {
    assert.deepEqual(files.filter((f) => /\/libflite[^/]*$/.test(f)), [], `${kind} maps no flite library`);
    assert.ok(files.some((f) => /\/vistelo\/flite-stand-in-[0-9a-f]{16}\.so$/.test(f)), `${kind} maps the stand-in`);
  }
  // The program's own process keeps the system's flite, which speech synthesis runs on.
  const own = fs.readFileSync(`/proc/${pid}/maps`, 'utf8');
  assert.match(own, /\/libflite\.so/);
  assert.ok(await x11.isOnScreen(desktop.env, win));
  const shown = await session.execute(() => document.getElementById('image-main').naturalWidth);
  assert.equal(shown, 40);
});
