// Launch checks: a second launch hands its image to the running program and ends at once; a
// relative path typed in another folder reaches the page as an absolute path.
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { test } from 'node:test';

import { programs, useDesktop, writePng, x11 } from './harness/index.mjs';
import { listenFor, programSkip, startVistelo } from './harness/vistelo.mjs';

const skip = programSkip();
const desktop = useDesktop({ skip });

// The path of the image the viewer shows, read back from the image element's asset URL (the
// path is one encoded component; a query may follow).
function shownImage(session) {
  return session.execute(() => {
    const src = document.getElementById('image-main')?.getAttribute('src') ?? '';
    const m = /^asset:\/\/localhost\/([^?#]*)/.exec(src);
    return m ? decodeURIComponent(m[1]) : null;
  });
}

async function waitShown(session, file) {
  const deadline = Date.now() + 15000;
  while ((await shownImage(session)) !== file) {
    if (Date.now() > deadline) throw new Error(`the viewer shows ${await shownImage(session)}, not ${file}`);
    await new Promise((r) => setTimeout(r, 50));
  }
}

function runSecond(env, args, cwd) {
  const started = performance.now();
  const child = spawn(programs.vistelo, args, { env, cwd, stdio: 'ignore' });
  return new Promise((resolve, reject) => {
    child.on('error', reject);
    child.on('exit', (code, signal) => resolve({ code, signal, ms: performance.now() - started }));
  });
}

const CASES = [
  ['an absolute path', (dir) => ({ cwd: '/', arg: path.join(dir, 'second.png') })],
  ['a relative path typed in another folder', (dir) => ({ cwd: path.dirname(dir), arg: path.join(path.basename(dir), 'second.png') })],
];

for (const [name, form] of CASES) {
  test(`a second launch with ${name} hands the image to the running window and ends with 0`, { skip }, async (t) => {
    const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'vistelo-e2e-pictures-'));
    t.after(() => fs.rmSync(dir, { recursive: true, force: true }));
    const firstImage = writePng(path.join(dir, 'first.png'), 16, 12, [20, 120, 220]);
    const second = writePng(path.join(dir, 'second.png'), 12, 16, [220, 120, 20]);
    const first = await startVistelo(t, desktop, { args: [firstImage] });
    await x11.until(() => x11.isOnScreen(desktop.env, first.win), { what: 'window on screen' });
    await waitShown(first.session, firstImage);
    const opened = await listenFor(first.session, 'cli-open');

    const { cwd, arg } = form(dir);
    const run = await runSecond(first.env, [arg], cwd);
    assert.deepEqual([run.code, run.signal], [0, null]);
    assert.ok(run.ms < 5000, `the second launch took ${run.ms} ms`);

    assert.deepEqual(await opened.arrived, { event: 'cli-open', payload: null });
    // The page took the new intent and opened its image by its absolute path.
    await waitShown(first.session, second);
    assert.equal(await first.session.execute(() => window.__VISTELO__.invoke('take_cli_intent')), null);
    await x11.rootScreenshot(desktop.env, t.name);
  });
}
