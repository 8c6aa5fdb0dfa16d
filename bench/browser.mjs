// The folder grid with 10,000 24 MP JPEGs: from the folder intent to the first screen of
// thumbnails shown (cold: empty thumbnail cache; warm: the same home after a restart), the
// longest gap between animation frames while a script scrolls through the whole grid, and the
// web process's memory at the end; vipsthumbnail making the same first-screen thumbnails with 4
// processes is the reference. Runs vistelo through WebKitWebDriver on a private Xvfb.
//   node bench/browser.mjs FOLDER [runs]
import { execFileSync, spawnSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';

import { spawn } from 'node:child_process';

import { median, runContext } from './bench-kit.mjs';
import { Desktop, Profile, readPng, x11 } from '../tests/e2e/harness/index.mjs';
import { startVistelo } from '../tests/e2e/harness/vistelo.mjs';

const [folder, runsArg] = process.argv.slice(2);
const runs = Number(runsArg ?? 3);
if (!folder) {
  console.error('usage: node bench/browser.mjs FOLDER [runs]');
  process.exit(2);
}

// In the page: opens the folder in the grid and answers the milliseconds until every card in
// view shows its thumbnail, and how many cards that was and the size asked.
const FIRST_SCREEN = `
  const [dir] = arguments;
  window.__bench = null;
  const done = (r) => { window.__bench = r; };
  import('./page/main.js').then(async ({ browser }) => {
    const mode = await import('./page/browser-mode.js');
    const t0 = performance.now();
    // The clock stops at the screen, not when the folder's other steps (tree, groups) are done.
    mode.enterBrowser(dir).catch((e) => done({ error: String(e) }));
    const content = document.getElementById('br-content');
    const check = () => {
      const v = content.getBoundingClientRect();
      const boxes = [...document.querySelectorAll('#br-grid-container .thumb-img')].filter((b) => {
        const r = b.getBoundingClientRect();
        return r.bottom > v.top && r.top < v.bottom;
      });
      const ready = boxes.length > 0 && boxes.every((b) => {
        const img = b.querySelector('img');
        return img && img.complete && img.naturalWidth > 0;
      });
      if (ready) done({ ms: performance.now() - t0, cards: boxes.length, size: Number(boxes[0].dataset.thumbMax) });
      else requestAnimationFrame(check);
    };
    requestAnimationFrame(check);
  }, (e) => done({ error: String(e) }));`;

// In the page: scrolls the grid to its end, 600 px a frame, and answers the longest frame gap.
const SCROLL = `
  window.__bench = null;
  const done = (r) => { window.__bench = r; };
  const content = document.getElementById('br-content');
  let last = performance.now();
  let worst = 0;
  let frames = 0;
  const step = (now) => {
    worst = Math.max(worst, now - last);
    last = now;
    frames += 1;
    content.scrollTop += 600;
    const cards = document.querySelectorAll('#br-grid-container .thumb-card').length;
    if (content.scrollTop + content.clientHeight >= content.scrollHeight - 2 && cards >= 10000) done({ worst, frames, cards });
    else requestAnimationFrame(step);
  };
  requestAnimationFrame((now) => { last = now; requestAnimationFrame(step); });`;

function webProcessMemory(pid) {
  const kids = (p) => {
    const out = spawnSync('pgrep', ['-P', String(p)], { encoding: 'utf8' }).stdout.trim();
    return out ? out.split('\n').map(Number) : [];
  };
  const all = [];
  const walk = (p) => {
    for (const k of kids(p)) {
      all.push(k);
      walk(k);
    }
  };
  walk(pid);
  let rss = 0;
  let pss = 0;
  for (const k of all) {
    let comm = '';
    try {
      comm = fs.readFileSync(`/proc/${k}/comm`, 'utf8').trim();
    } catch {
      continue;
    }
    if (!comm.startsWith('WebKitWebProces')) continue;
    const smaps = fs.readFileSync(`/proc/${k}/smaps_rollup`, 'utf8');
    rss += Number(/Rss:\s+(\d+)/.exec(smaps)?.[1] ?? 0) / 1024;
    pss += Number(/Pss:\s+(\d+)/.exec(smaps)?.[1] ?? 0) / 1024;
  }
  return { rss, pss };
}

// Starts a page script that leaves its answer in window.__bench and waits for it.
async function measure(session, script, ...args) {
  await session.execute(script, ...args);
  const deadline = Date.now() + 600000;
  for (;;) {
    const r = await session.execute(() => window.__bench);
    if (r) {
      if (r.error) throw new Error(r.error);
      return r;
    }
    if (Date.now() > deadline) throw new Error('no answer from the page');
    await new Promise((res) => setTimeout(res, 50));
  }
}

async function oneRun(desktop) {
  const t = runContext();
  const profile = new Profile(desktop.env);
  try {
    const settings = { first_run_done: true };
    const open = async () => {
      const app = await startVistelo(t, desktop, { settings, profile });
      await app.session.waitFor(() => document.readyState === 'complete' && Boolean(document.getElementById('br-content')), { what: 'page', timeoutMs: 20000 });
      return app;
    };
    const cold = await open();
    const first = await measure(cold.session, FIRST_SCREEN, folder);
    await cold.session.close();
    const warm = await open();
    const second = await measure(warm.session, FIRST_SCREEN, folder);
    const scroll = await measure(warm.session, SCROLL);
    const mem = webProcessMemory(warm.session.programPid());
    await warm.session.close();
    return { cold: first, warm: second, scroll, mem };
  } finally {
    await t.done();
    await profile.remove();
  }
}

function vipsReference(count, size) {
  const names = fs.readdirSync(folder).filter((n) => n.endsWith('.jpg')).sort().slice(0, count);
  const out = fs.mkdtempSync(path.join(os.tmpdir(), 'vistelo-bench-vips-'));
  const t0 = performance.now();
  execFileSync('sh', ['-c', `printf '%s\\n' "$@" | xargs -P4 -n ${Math.max(1, Math.ceil(count / 4))} vipsthumbnail --size ${size} -o ${out}/%s.jpg`, 'sh',
    ...names.map((n) => path.join(folder, n))]);
  const ms = performance.now() - t0;
  fs.rmSync(out, { recursive: true, force: true });
  return ms;
}

// The fixture's four colours under noise, as a screenshot shows them in thumbnails.
const FIXTURE_RGB = [[200, 60, 60], [60, 100, 200], [60, 160, 80], [200, 160, 60]];
function fixturePixels(file) {
  const png = readPng(file);
  let n = 0;
  for (let y = 0; y < png.height; y += 4) {
    for (let x = 0; x < png.width; x += 4) {
      const [r, g, b] = png.pixel(x, y);
      if (FIXTURE_RGB.some(([R, G, B]) => Math.abs(r - R) + Math.abs(g - G) + Math.abs(b - B) < 90)) n += 1;
    }
  }
  return n;
}

// Another viewer started on the folder, timed the same way from the outside: screenshots until
// the thumbnails' colours stop spreading over the screen; the answer is when they first covered
// 95 % of their final area.
async function otherViewer(desktop, program, args) {
  const profile = new Profile(desktop.env);
  const t0 = performance.now();
  const child = spawn(program, args, { env: profile.env, cwd: profile.home, stdio: 'ignore' });
  const samples = [];
  try {
    while (performance.now() - t0 < 60000) {
      const shot = await x11.rootScreenshot(desktop.env, `bench-${path.basename(program)}`);
      samples.push([performance.now() - t0, fixturePixels(shot)]);
      const n = samples.length;
      if (n > 20 && samples[n - 1][1] > 0 && samples.slice(-15).every(([, c]) => c === samples[n - 1][1])) break;
    }
  } finally {
    child.kill('SIGKILL');
    await profile.remove();
  }
  const final = samples.at(-1)?.[1] ?? 0;
  const hit = samples.find(([, c]) => final > 0 && c >= final * 0.95);
  return hit ? hit[0] : NaN;
}

const desktop = await Desktop.start({ width: 1600, height: 1000 });
try {
  const results = [];
  for (let i = 0; i < runs; i++) {
    const r = await oneRun(desktop);
    results.push(r);
    console.log(`run ${i + 1}: cold ${r.cold.ms.toFixed(0)} ms (${r.cold.cards} cards at ${r.cold.size} px), warm ${r.warm.ms.toFixed(0)} ms, `
      + `longest frame gap ${r.scroll.worst.toFixed(1)} ms over ${r.scroll.frames} frames, web process Rss ${r.mem.rss.toFixed(0)} MB Pss ${r.mem.pss.toFixed(0)} MB`);
  }
  const cards = results[0].cold.cards;
  const size = results[0].cold.size;
  const vips = median(Array.from({ length: runs }, () => vipsReference(cards, size)));
  const cold = median(results.map((r) => r.cold.ms));
  const warm = median(results.map((r) => r.warm.ms));
  console.log(`first screen cold (median)      ${cold.toFixed(0)} ms   (goal: within 2x of vipsthumbnail)`);
  console.log(`vipsthumbnail, 4 processes      ${vips.toFixed(0)} ms   for the same ${cards} thumbnails at ${size} px`);
  console.log(`ratio cold / vipsthumbnail      ${(cold / vips).toFixed(2)}`);
  console.log(`first screen warm (median)      ${warm.toFixed(0)} ms   (goal: under 300 ms)`);
  console.log(`longest frame gap (worst run)   ${Math.max(...results.map((r) => r.scroll.worst)).toFixed(1)} ms   (goal: at most 50 ms)`);
  console.log(`web process Rss (largest run)   ${Math.max(...results.map((r) => r.mem.rss)).toFixed(0)} MB   (goal: under 400 MB)`);
  for (const [name, args] of [['gthumb', [folder]], ['geeqie', [folder]]]) {
    if (spawnSync('sh', ['-c', `command -v ${name}`]).status !== 0) {
      console.log(`${name.padEnd(32)}not installed, not timed`);
      continue;
    }
    const ms = await otherViewer(desktop, name, args);
    console.log(`${`${name}, start → thumbnails`.padEnd(32)}${ms.toFixed(0)} ms   (screen-sampled, includes its start-up)`);
  }
} finally {
  await desktop.stop?.();
}
