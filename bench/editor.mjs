// The editor on a 24 MP photo, through WebKitWebDriver on a private Xvfb: from the E key to the
// editable picture on screen, from one filter change to its preview painted, and from Ctrl+S to
// the file written (the panel's 保存 pressed and the save dialog answered by the script at
// once). The reference is ImageMagick reading the photo, turning it grey and writing a JPEG.
//   node bench/editor.mjs PHOTO [runs]
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';

import { median, runContext } from './bench-kit.mjs';
import { Desktop, Profile } from '../tests/e2e/harness/index.mjs';
import { startVistelo } from '../tests/e2e/harness/vistelo.mjs';
import { Keys } from '../tests/e2e/harness/webdriver.mjs';

const [photo, runsArg] = process.argv.slice(2);
const runs = Number(runsArg ?? 3);
if (!photo) {
  console.error('usage: node bench/editor.mjs PHOTO [runs]');
  process.exit(2);
}

// In the page: the time from the next E key press to the edit canvas painted, and its size (the
// viewer's picture as shown: its preview, or the full picture once that is on screen).
const WATCH_ENTER = `
  window.__bench = null;
  document.addEventListener('keydown', (e) => {
    if (e.key !== 'e') return;
    const t0 = performance.now();
    const check = () => {
      const c = document.querySelector('#image-container canvas.edit-canvas');
      if (c && c.width > 0) requestAnimationFrame(() => { window.__bench = { ms: performance.now() - t0, size: \`\${c.width} × \${c.height}\` }; });
      else requestAnimationFrame(check);
    };
    requestAnimationFrame(check);
  }, { capture: true, once: true });`;

// In the page: the filter bar opened (as a user does before choosing), then one click on the
// grey preset to the next painted frame.
const FILTER = `
  window.__bench = null;
  document.getElementById('btn-filter').click();
  setTimeout(() => {
    const t0 = performance.now();
    document.querySelector('#edit-filter-bar [data-filter="mono"]').click();
    requestAnimationFrame(() => requestAnimationFrame(() => { window.__bench = { ms: performance.now() - t0 }; }));
  }, 500);`;

// In the page: the save dialog answers `target` and the panel's 保存 is pressed as it appears.
const ANSWER_SAVE = `
  const [target] = arguments;
  window.__VISTELO__.dialog.save = () => Promise.resolve(target);
  const seen = new MutationObserver(() => {
    const ok = document.querySelector('.save-panel .save-ok');
    if (ok) { seen.disconnect(); ok.click(); }
  });
  seen.observe(document.body, { childList: true, subtree: true });`;

async function pageAnswer(session) {
  const deadline = Date.now() + 120000;
  for (;;) {
    const r = await session.execute(() => window.__bench);
    if (r) return r;
    if (Date.now() > deadline) throw new Error('no answer from the page');
    await new Promise((res) => setTimeout(res, 20));
  }
}

// In the page: the viewer swaps its preview for the full-resolution picture.
const FULL_RES = `
  const done = arguments[arguments.length - 1];
  import('./viewer/viewer.js').then((m) => m.swapToFullRes()).then(done, (e) => done(String(e)));`;

async function oneRun(desktop, full) {
  const t = runContext();
  const profile = new Profile(desktop.env);
  try {
    const { session } = await startVistelo(t, desktop, { args: [photo], profile, settings: { first_run_done: true } });
    await session.waitFor(() => {
      const img = document.getElementById('image-main');
      return img?.getAttribute('src') && img.complete && img.naturalWidth > 0;
    }, { what: 'the photo shown', timeoutMs: 120000 });
    if (full) {
      await session.executeAsync(FULL_RES);
      await session.waitFor((w) => {
        const img = document.getElementById('image-main');
        return img.complete && img.naturalWidth === w;
      }, { args: [width], what: 'the full-resolution picture', timeoutMs: 120000 });
    }
    await session.execute(WATCH_ENTER);
    await session.pressKeys(['e']);
    const { ms: enter, size } = await pageAnswer(session);
    await session.execute(FILTER);
    const filter = (await pageAnswer(session)).ms;
    const target = path.join(profile.home, `saved-${Date.now()}.jpg`);
    await session.execute(ANSWER_SAVE, target);
    const t0 = performance.now();
    await session.pressKeys(['s'], [Keys.Control]);
    await session.waitFor(() => [...document.querySelectorAll('#toast-container *')].some((n) => /^保存(成功|失败)/.test(n.textContent)),
      { what: 'the save toast', timeoutMs: 120000, intervalMs: 10 });
    const save = performance.now() - t0;
    const written = fs.existsSync(target) ? fs.statSync(target).size : 0;
    await session.close();
    return { enter, size, filter, save, written };
  } finally {
    await t.done();
    await profile.remove();
  }
}

function magickReference(out) {
  const t0 = performance.now();
  execFileSync('convert', [photo, '-colorspace', 'Gray', '-quality', '92', out]);
  return performance.now() - t0;
}

const [width, height] = execFileSync('identify', ['-format', '%w %h', photo], { encoding: 'utf8' }).split(' ').map(Number);
const desktop = await Desktop.start({ width: 1600, height: 1000 });
try {
  const scratch = path.join(path.dirname(photo), 'reference-grey.jpg');
  const magick = median(Array.from({ length: runs }, () => magickReference(scratch)));
  fs.rmSync(scratch, { force: true });
  console.log(`photo                              ${width} × ${height}`);
  console.log(`ImageMagick grey + JPEG write      ${magick.toFixed(0)} ms`);
  // The viewer's preview first (what E edits by default), then the full-resolution picture.
  for (const [label, full] of [['preview', false], ['full resolution', true]]) {
    const results = [];
    for (let i = 0; i < runs; i++) {
      const r = await oneRun(desktop, full);
      results.push(r);
      console.log(`${label} run ${i + 1}: E → editable ${r.enter.toFixed(0)} ms (canvas ${r.size}), filter → preview ${r.filter.toFixed(0)} ms, `
        + `Ctrl+S → written ${r.save.toFixed(0)} ms (${(r.written / 1048576).toFixed(1)} MB)`);
    }
    const save = median(results.map((r) => r.save));
    console.log(`${label}: E → editable picture (median)      ${median(results.map((r) => r.enter)).toFixed(0)} ms   (goal: under 1000 ms)`);
    console.log(`${label}: filter change → preview (median)   ${median(results.map((r) => r.filter)).toFixed(0)} ms   (goal: under 150 ms)`);
    console.log(`${label}: Ctrl+S → file written (median)     ${save.toFixed(0)} ms   (goal: under 3000 ms)`);
    console.log(`${label}: ratio save / ImageMagick           ${(save / magick).toFixed(2)}`);
  }
} finally {
  await desktop.stop?.();
}
