// The reply path of a large command: from `invoke('scan_folder')` issued on the page to the
// parsed listing in the page's hands, for folders of 10,000 and 100,000 pictures, in the real
// program driven through WebKitWebDriver on a private Xvfb. While each listing is on its way the
// page keeps calling a trivial main-thread command (`get_raw_exts_cmd`) back to back; the longest
// of those round trips shows how long the shell's main thread and the page were held up.
// Prints the median of the runs and the reply's size.
//   node bench/replies.mjs PROGRAM WORKDIR [runs]
import fs from 'node:fs';
import path from 'node:path';

import { Desktop, Profile, Session } from '../tests/e2e/harness/index.mjs';

const [program, work, runsArg] = process.argv.slice(2);
const runs = Number(runsArg ?? 7);
if (!program || !work) {
  console.error('usage: node bench/replies.mjs PROGRAM WORKDIR [runs]');
  process.exit(2);
}

// Empty files are enough: the listing reads names and file facts, never the pictures.
function folderOf(count) {
  const dir = path.join(work, `folder-${count}`);
  fs.mkdirSync(dir, { recursive: true });
  if (fs.readdirSync(dir).length !== count) {
    for (const name of fs.readdirSync(dir)) fs.unlinkSync(path.join(dir, name));
    const width = String(count).length;
    for (let i = 0; i < count; i++) fs.writeFileSync(path.join(dir, `picture ${String(i).padStart(width, '0')}.jpg`), '');
  }
  return dir;
}

// One listing, timed on the page; answers {ms, entries, chars, stallMs}.
const ONE_LISTING = `
  const [dir, done] = arguments;
  const api = window.__VISTELO__;
  let pending = true, stall = 0;
  const pings = (async () => {
    while (pending) {
      const t = performance.now();
      await api.invoke('get_raw_exts_cmd', {});
      stall = Math.max(stall, performance.now() - t);
    }
  })();
  const started = performance.now();
  api.invoke('scan_folder', { dirPath: dir, watch: false }).then(async (list) => {
    const ms = performance.now() - started;
    pending = false;
    // The round trip that was on its way while the listing was answered counts too.
    await pings;
    done({ ms, entries: list.length, chars: JSON.stringify(list).length, stallMs: stall });
  }, (err) => { pending = false; done({ error: String(err) }); });`;

const median = (xs) => {
  const s = [...xs].sort((a, b) => a - b);
  const m = s.length >> 1;
  return s.length % 2 ? s[m] : (s[m - 1] + s[m]) / 2;
};

const desktop = await Desktop.start();
const profile = new Profile(desktop.env);
profile.write('config/Vistelo/settings.json', JSON.stringify({ first_run_done: true }));
let session;
try {
  session = await Session.start({ binary: program, env: profile.env, cwd: profile.home, logFile: path.join(profile.root, 'program.log') });
  await session.setTimeouts({ script: 120000 });
  await session.waitFor(() => !!window.__VISTELO__, { what: 'bridge' });
  console.log(`${'entries'.padStart(8)} ${'reply MB'.padStart(9)} ${'median ms'.padStart(10)} ${'min ms'.padStart(8)} ${'max ms'.padStart(8)} ${'stall ms'.padStart(9)}   runs`);
  for (const count of [10000, 100000]) {
    const dir = folderOf(count);
    // The first listing warms the folder's file facts in the kernel's caches.
    const warm = await session.executeAsync(ONE_LISTING, dir);
    if (warm.error) throw new Error(warm.error);
    if (warm.entries !== count) throw new Error(`listed ${warm.entries} of ${count}`);
    const results = [];
    for (let i = 0; i < runs; i++) results.push(await session.executeAsync(ONE_LISTING, dir));
    const ms = results.map((r) => r.ms);
    console.log(`${String(count).padStart(8)} ${(warm.chars / 1e6).toFixed(1).padStart(9)} ${median(ms).toFixed(0).padStart(10)} ${Math.min(...ms).toFixed(0).padStart(8)} ${Math.max(...ms).toFixed(0).padStart(8)} ${median(results.map((r) => r.stallMs)).toFixed(0).padStart(9)}   ${ms.map((t) => t.toFixed(0)).join(' ')}`);
  }
} finally {
  await session?.close();
  await profile.remove();
  await desktop.stop();
}
