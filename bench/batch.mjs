// A batch resize of a folder's JPEGs to 1920 pixels wide through the page: the batch runner
// calling the resize command with its four calls in flight, from the first call to the last
// answer; `vips thumbnail` with the same number of processes on the same files is the reference.
// Runs vistelo through WebKitWebDriver on a private Xvfb.
//   node bench/batch.mjs FOLDER [runs]
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';

import { Desktop, Profile } from '../tests/e2e/harness/index.mjs';
import { startVistelo } from '../tests/e2e/harness/vistelo.mjs';

const [folder, runsArg] = process.argv.slice(2);
const runs = Number(runsArg ?? 3);
if (!folder) {
  console.error('usage: node bench/batch.mjs FOLDER [runs]');
  process.exit(2);
}
const LIMIT = 4;
const sources = fs.readdirSync(folder).filter((n) => /^p\d+\.jpg$/.test(n)).sort().map((n) => path.join(folder, n));

function context() {
  const after = [];
  return { after: (fn) => after.push(fn), done: async () => { for (const fn of after.reverse()) await fn(); } };
}

// In the page: the batch of `paths` through the runner, with the progress window as the user sees it.
const BATCH = `
  const [paths, done] = arguments;
  Promise.all([import('./files/batch-runner.js'), import('./page/bridge.js')]).then(async ([runner, bridge]) => {
    const t0 = performance.now();
    const result = await runner.runBatch('调整尺寸', paths, (path) => bridge.invoke('resize_image_cmd',
      { path, mode: 'width', value: 1920, quality: 92, saveAsNew: true }));
    done({ ms: performance.now() - t0, success: result.success, errors: result.errors, failures: result.failures.slice(0, 3) });
  }).catch((e) => done({ error: String(e) }));`;

const removeOutputs = () => {
  for (const n of fs.readdirSync(folder)) if (n.includes('_resized')) fs.rmSync(path.join(folder, n));
};

function vipsRun() {
  const out = fs.mkdtempSync(path.join(os.tmpdir(), 'vistelo-bench-vips-'));
  const t0 = performance.now();
  execFileSync('sh', ['-c', `printf '%s\\n' "$@" | xargs -P${LIMIT} -I{} sh -c 'vips thumbnail "$1" "${out}/$(basename "$1" .jpg)_resized.jpg[Q=92]" 1920' sh {}`,
    'sh', ...sources]);
  const ms = performance.now() - t0;
  const width = execFileSync('vipsheader', ['-f', 'width', path.join(out, 'p000_resized.jpg')], { encoding: 'utf8' }).trim();
  fs.rmSync(out, { recursive: true, force: true });
  return { ms, width };
}

const median = (xs) => {
  const s = [...xs].sort((a, b) => a - b);
  return s.length % 2 ? s[s.length >> 1] : (s[s.length / 2 - 1] + s[s.length / 2]) / 2;
};

const desktop = await Desktop.start({ width: 1400, height: 900 });
const t = context();
const profile = new Profile(desktop.env);
try {
  const app = await startVistelo(t, desktop, { settings: { first_run_done: true }, profile });
  const { session } = app;
  await session.waitFor(() => document.readyState === 'complete', { what: 'page', timeoutMs: 20000 });
  await session.setTimeouts({ script: 1800000 });
  const ours = [];
  const ref = [];
  for (let i = 0; i < runs; i++) {
    removeOutputs();
    const r = await session.executeAsync(BATCH, sources);
    if (r.error || r.errors) throw new Error(r.error ?? JSON.stringify(r.failures));
    const width = execFileSync('vipsheader', ['-f', 'width', path.join(folder, 'p000_resized.jpg')], { encoding: 'utf8' }).trim();
    removeOutputs();
    const v = vipsRun();
    ours.push(r.ms);
    ref.push(v.ms);
    console.log(`run ${i + 1}: page ${r.ms.toFixed(0)} ms (${r.success} files, width ${width}), vips ${v.ms.toFixed(0)} ms (width ${v.width})`);
  }
  const a = median(ours);
  const b = median(ref);
  console.log(`${sources.length} JPEGs to 1920 wide, ${LIMIT} in flight, ${os.cpus().length} threads, load ${os.loadavg().map((x) => x.toFixed(1)).join(' ')}`);
  console.log(`page batch (median)          ${a.toFixed(0)} ms`);
  console.log(`vips thumbnail, ${LIMIT} processes  ${b.toFixed(0)} ms`);
  console.log(`ratio page / vips            ${(a / b).toFixed(2)}   (goal: at most 1.2)`);
} finally {
  removeOutputs();
  await t.done();
  await profile.remove();
  await desktop.stop();
}
