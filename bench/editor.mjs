// The editor on a 24 MP photo: from E to the editable picture with the screen-sized display
// picture and with the full resolution, and one filter change to its preview on each. Runs
// vistelo through WebKitWebDriver on a private Xvfb; prints figures against the goals, never
// fails on a time.
//   node bench/editor.mjs PHOTO [runs]
import { Desktop, Profile } from '../tests/e2e/harness/index.mjs';
import { startVistelo } from '../tests/e2e/harness/vistelo.mjs';
import { context, measure, median } from './page-run.mjs';

const [photo, runsArg] = process.argv.slice(2);
const runs = Number(runsArg ?? 3);
if (!photo) {
  console.error('usage: node bench/editor.mjs PHOTO [runs]');
  process.exit(2);
}

// In the page: enters the editor (after switching to the full resolution when asked), then
// changes the filter once; each clock stops at the next frame.
const ENTER = `
  const [hd] = arguments;
  window.__bench = null;
  const frame = () => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));
  (async () => {
    const { editPage } = await import('./page/main.js');
    const viewer = await import('./viewer/viewer.js');
    const session = await import('./viewer/viewer-session.js');
    if (hd) {
      await viewer.setDisplayQuality('hd');
      const img = document.getElementById('image-main');
      while (viewer.previewShown() || !img.complete || !(img.naturalWidth > 0)) await new Promise((r) => setTimeout(r, 20));
      if (!session.isDecoded(session.currentEntry().path)) throw new Error('not decoded');
    }
    const t0 = performance.now();
    if (!(await editPage.enterEditMode())) throw new Error('edit mode refused');
    await frame();
    const enter = performance.now() - t0;
    const ed = editPage.editor;
    const t1 = performance.now();
    if (typeof ed.setFilter === 'function') ed.setFilter('mono');
    else {
      ed.filterName = 'mono';
      ed._filterCss = 'grayscale(1) contrast(1.06)';
      ed.render();
    }
    await frame();
    return { enter, filter: performance.now() - t1, size: [ed.canvas.width, ed.canvas.height] };
  })().then((r) => { window.__bench = r; }, (e) => { window.__bench = { error: String(e) }; });`;

async function oneRun(desktop, hd) {
  const t = context();
  const profile = new Profile(desktop.env);
  try {
    const app = await startVistelo(t, desktop, { args: [photo], settings: { first_run_done: true }, profile });
    await app.session.waitFor(() => {
      const img = document.getElementById('image-main');
      return img?.complete && img.naturalWidth > 0 && !img.hidden;
    }, { what: 'picture', timeoutMs: 30000 });
    const r = await measure(app.session, ENTER, hd);
    await app.session.close();
    return r;
  } finally {
    await t.done();
    await profile.remove();
  }
}

const desktop = await Desktop.start({ width: 1600, height: 1000 });
try {
  for (const hd of [false, true]) {
    const results = [];
    for (let i = 0; i < runs; i++) results.push(await oneRun(desktop, hd));
    const [w, h] = results[0].size;
    const tier = hd ? 'full resolution' : 'display picture';
    console.log(`${tier}, ${w} x ${h}: E → editable ${median(results.map((r) => r.enter)).toFixed(0)} ms (goal: under 1000 ms), `
      + `filter change → preview ${median(results.map((r) => r.filter)).toFixed(0)} ms (goal: under 150 ms)`);
  }
} finally {
  await desktop.stop?.();
}
