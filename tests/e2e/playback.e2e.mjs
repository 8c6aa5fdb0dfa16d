// The viewer's slideshow in the program: each picture stays for the set number of seconds from
// the moment it is shown, the end of the list stops, loops or turns round, the window goes
// fullscreen and comes back, the keys are reduced to the slideshow's own, and the vertical
// direction scrolls a tall picture at the set speed before moving on.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { test } from 'node:test';

import { Keys, useDesktop, writePng, x11 } from './harness/index.mjs';
import { programSkip, startVistelo } from './harness/vistelo.mjs';

const skip = programSkip();
const desktop = useDesktop({ skip });

function pictures(t, specs) {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'vistelo-e2e-playback-'));
  t.after(() => fs.rmSync(dir, { recursive: true, force: true }));
  const made = {};
  for (const [name, w, h, rgb] of specs) made[name] = writePng(path.join(dir, name), w, h, rgb);
  return made;
}

async function openOn(t, file, storage) {
  const app = await startVistelo(t, desktop, { args: [file], settings: { first_run_done: true } });
  await x11.until(() => x11.isOnScreen(desktop.env, app.win), { what: 'window on screen' });
  await app.session.waitFor((name) => {
    const img = document.getElementById('image-main');
    return decodeURIComponent(img?.getAttribute('src') ?? '').split('?')[0].endsWith(`/${name}`) && img.complete && img.naturalWidth > 0;
  }, { what: `${path.basename(file)} shown`, timeoutMs: 15000, args: [path.basename(file)] });
  await app.session.execute((items) => {
    for (const [k, v] of Object.entries(items)) localStorage.setItem(k, v);
  }, storage);
  return app;
}

// Records every picture the main image finishes loading, with the time, from now on.
const recordShown = (session) => session.execute(() => {
  const img = document.getElementById('image-main');
  window.__shown = [];
  if (!window.__recording) {
    window.__recording = true;
    img.addEventListener('load', () => {
      window.__shown.push({ name: decodeURIComponent(img.getAttribute('src') ?? '').split('?')[0].split('/').pop(), t: performance.now() });
    });
  }
  return performance.now();
});
const shownSoFar = (session) => session.execute(() => window.__shown);
const panelState = (session) => session.execute(() => ({
  on: document.getElementById('viewer-overlay').classList.contains('playback-on'),
  toggle: document.getElementById('pb-toggle')?.title ?? '',
  pos: document.getElementById('pb-pos')?.textContent ?? '',
  label: document.getElementById('pb-speed-label')?.textContent ?? '',
  panelHidden: document.getElementById('playback-panel').hidden,
}));
const fullscreen = async (win) => (await x11.netWmState(desktop.env, win)).includes('FULLSCREEN');

test('horizontal playback keeps each picture for the set seconds; the end stops, loops or turns round', { skip }, async (t) => {
  const files = pictures(t, [['1.png', 320, 240, [200, 40, 40]], ['2.png', 320, 240, [40, 200, 40]], ['3.png', 320, 240, [40, 40, 200]]]);
  const { session, win } = await openOn(t, files['1.png'], {});
  const runs = [
    // [end mode, seconds per picture, keys to the first picture, its place, the pictures that follow]
    ['pingpong', 1, [Keys.Home], 1, ['2.png', '3.png', '2.png', '1.png']],
    ['loop', 2, [Keys.End], 3, ['1.png', '2.png']],
    ['stop', 1, [Keys.Home, Keys.Right], 2, ['3.png']],
  ];
  for (const [end, speed, keys, from, want] of runs) {
    await session.execute((e, s) => {
      localStorage.setItem('playback_end', e);
      localStorage.setItem('playback_speed', String(s));
    }, end, speed);
    await session.pressKeys(keys);
    await session.waitFor((n) => document.getElementById('info-index')?.textContent === `${n} / 3`
      && document.getElementById('image-main').complete, { what: `start of the ${end} run`, args: [from] });
    const started = await recordShown(session);
    await session.pressKeys(['p']);
    await x11.until(() => fullscreen(win), { what: 'fullscreen for the slideshow' });
    const label = (await panelState(session)).label;
    assert.equal(label, `${speed} 秒/张`, end);
    const seen = await session.waitFor((n) => window.__shown.length >= n && window.__shown,
      { what: `${end}: ${want.join(', ')}`, timeoutMs: 20000 + want.length * speed * 1500, args: [want.length] });
    assert.deepEqual(seen.slice(0, want.length).map((s) => s.name), want, end);
    // Each stay counts from the moment the picture was shown; the first from the P press.
    const times = [started, ...seen.map((s) => s.t)];
    for (let i = 1; i < times.length; i += 1) {
      const stay = times[i] - times[i - 1];
      assert.ok(stay >= speed * 1000 - 50 && stay <= speed * 1000 + 1500, `${end}: stay ${i} lasted ${Math.round(stay)} ms`);
    }
    if (end === 'stop') {
      // At the last picture the slideshow pauses and its panel stays.
      await session.waitFor(() => document.getElementById('pb-toggle').title === '继续（空格）', { what: 'paused at the end' });
      const st = await panelState(session);
      assert.deepEqual([st.on, st.panelHidden, st.pos], [true, false, '3 / 3']);
      await session.screenshot('playback paused at the end');
      // Keys the slideshow does not use do nothing: no delete question, no pure mode.
      await session.pressKeys([Keys.Delete, 'e', Keys.Tab]);
      // Tab keeps its focus move; a focused button must not take the space bar below.
      await session.execute(() => document.activeElement?.blur?.());
      const quiet = await session.execute(() => ({
        confirm: document.getElementById('confirm-dialog')?.classList.contains('show') ?? false,
        pure: document.getElementById('viewer-overlay').classList.contains('immersive'),
      }));
      assert.deepEqual(quiet, { confirm: false, pure: false });
      // Space goes on; with nothing after the last picture it pauses again after the next stay.
      await session.pressKeys([' ']);
      assert.equal((await panelState(session)).toggle, '暂停（空格）');
      await session.waitFor(() => document.getElementById('pb-toggle').title === '继续（空格）', { what: 'paused again' });
      assert.equal((await shownSoFar(session)).length, 1, 'still on the last picture');
    } else {
      await session.waitFor(() => document.getElementById('pb-toggle').title === '暂停（空格）', { what: 'still playing' });
    }
    if (end === 'loop') {
      // After using the speed slider the keys still reach the slideshow.
      await session.execute(() => document.getElementById('playback-panel').dispatchEvent(new MouseEvent('mousemove', { bubbles: true })));
      await (await session.find('#pb-speed')).click();
      assert.equal(await session.execute(() => document.activeElement?.id), 'pb-speed');
    }
    // Escape leaves the slideshow and gives the window back as it was.
    await session.pressKeys([Keys.Escape]);
    await session.waitFor(() => !document.getElementById('viewer-overlay').classList.contains('playback-on')
      && !document.getElementById('playback-panel').contains(document.activeElement), { what: 'left, the slider let go' });
    await x11.until(async () => !(await fullscreen(win)), { what: 'fullscreen given back' });
    assert.equal((await panelState(session)).panelHidden, true);
  }
  // Leaving the slideshow keeps the viewer on the picture it stopped at.
  assert.equal(await session.execute(() => document.getElementById('info-index').textContent), '3 / 3');
});

test('vertical playback scrolls a tall picture at the set speed, holds after a manual scroll, then moves on', { skip }, async (t) => {
  const files = pictures(t, [['1.png', 300, 1200, [200, 40, 40]], ['2.png', 300, 1200, [40, 40, 200]]]);
  const { session, win } = await openOn(t, files['1.png'], {
    playback_direction: 'vertical', playback_speed: '10', playback_fullscreen: '0', playback_end: 'stop',
  });
  await session.pressKeys(['p']);
  const layer = () => session.execute(() => {
    const vimg = document.getElementById('playback-vimg');
    const m = /translateY\((-?[\d.]+)px\)/.exec(vimg?.style.transform ?? '');
    return {
      shown: !document.getElementById('playback-vertical').hidden,
      name: decodeURIComponent(vimg?.getAttribute('src') ?? '').split('?')[0].split('/').pop(),
      loaded: Boolean(vimg?.complete && vimg.naturalWidth > 0),
      width: Math.round(vimg?.getBoundingClientRect().width ?? 0),
      layerWidth: Math.round(document.getElementById('playback-vertical').getBoundingClientRect().width),
      pos: m ? -Number(m[1]) : 0,
      t: performance.now(),
    };
  });
  await session.waitFor(() => {
    const v = document.getElementById('playback-vimg');
    return v?.complete && v.naturalWidth > 0 && /translateY\(-[1-9]/.test(v.style.transform);
  }, { what: 'the tall picture scrolling' });
  const a = await layer();
  assert.deepEqual([a.shown, a.name, a.width], [true, '1.png', a.layerWidth], 'laid out at the full width');
  assert.equal(await fullscreen(win), false, 'the fullscreen preference is off');
  await session.waitFor((p) => {
    const m = /translateY\((-?[\d.]+)px\)/.exec(document.getElementById('playback-vimg').style.transform);
    return m && -Number(m[1]) > p + 600;
  }, { what: 'scrolled on', args: [a.pos] });
  const b = await layer();
  // Speed 10 scrolls 1.2 px per millisecond, whatever the frame rate.
  const rate = (b.pos - a.pos) / (b.t - a.t);
  assert.ok(rate > 0.8 && rate < 1.6, `scrolled ${rate.toFixed(2)} px/ms`);
  assert.equal((await panelState(session)).label, '10 档');

  // A manual scroll moves 240 px back and holds the automatic one for 1.2 s. The position
  // before the key is read ahead of the key table, in the capture phase.
  await session.execute(() => window.addEventListener('keydown', (e) => {
    const m = /translateY\((-?[\d.]+)px\)/.exec(document.getElementById('playback-vimg').style.transform);
    if (e.key === 'ArrowUp') window.__beforeUp = m ? -Number(m[1]) : 0;
  }, { capture: true }));
  await session.pressKeys([Keys.Up]);
  await session.waitFor(() => window.__beforeUp !== undefined, { what: 'Up pressed' });
  const before = await session.execute(() => window.__beforeUp);
  const held = await session.waitFor((p) => {
    const m = /translateY\((-?[\d.]+)px\)/.exec(document.getElementById('playback-vimg').style.transform);
    return m && Math.abs(-Number(m[1]) - (p - 240)) < 0.5 && performance.now();
  }, { what: '240 px back', args: [before] });
  await new Promise((r) => setTimeout(r, 700)); // within the hold: nothing may move
  const still = await layer();
  assert.equal(still.name, '1.png');
  assert.ok(Math.abs(still.pos - (before - 240)) < 0.5 && still.t - held < 1200, `held at ${before - 240}, then ${still.pos}`);
  await session.screenshot('vertical playback');

  // At the bottom it moves on to the next picture, from its top.
  await session.waitFor(() => decodeURIComponent(document.getElementById('playback-vimg').getAttribute('src') ?? '').split('?')[0].endsWith('/2.png'),
    { what: 'the next picture', timeoutMs: 20000 });
  await session.waitFor(() => document.getElementById('info-index').textContent === '2 / 2', { what: 'the viewer follows' });
  // The last picture scrolls to its bottom; the end mode "stop" then pauses there.
  await session.waitFor(() => document.getElementById('pb-toggle').title === '继续（空格）', { what: 'paused at the end', timeoutMs: 20000 });
  await session.pressKeys([Keys.Escape]);
  await session.waitFor(() => document.getElementById('playback-vertical').hidden
    && !document.getElementById('viewer-overlay').classList.contains('playback-on'), { what: 'left the slideshow' });
});
