// The viewer's modes hand over to each other in the real window: pinning leaves the toolbar's
// adjust mode (keeping its changes), playback and pure mode; playback leaves adjust mode and pure
// mode, and pure mode leaves playback; a launch in peek mode shows only the peek.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { test } from 'node:test';

import { useDesktop, writePng, x11 } from './harness/index.mjs';
import { programSkip, startVistelo, startViewing } from './harness/vistelo.mjs';
import { Keys } from './harness/webdriver.mjs';

const skip = programSkip();
const desktop = useDesktop({ skip });

function folderOfTwo(t) {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'vistelo-e2e-exits-'));
  t.after(() => fs.rmSync(dir, { recursive: true, force: true }));
  writePng(path.join(dir, 'b.png'), 40, 30, [30, 160, 60]);
  return writePng(path.join(dir, 'a.png'), 400, 300, [200, 40, 40]);
}

// The modes as the page marks them.
const modes = (session) => session.execute(() => {
  const overlay = document.getElementById('viewer-overlay');
  return {
    pinned: overlay.classList.contains('pinned'),
    pure: overlay.classList.contains('immersive'),
    playback: overlay.classList.contains('playback-on'),
    adjusting: document.getElementById('toolbar').classList.contains('cust-adjust'),
  };
});

async function untilModes(session, want, what) {
  let last = null;
  await x11.until(async () => {
    last = await modes(session);
    return Object.entries(want).every(([k, v]) => last[k] === v);
  }, { what, timeoutMs: 15000 }).catch((err) => {
    throw new Error(`${err.message}; modes ${JSON.stringify(last)}`);
  });
}

// The buttons are clicked through the page: pinned, playing or pure, the toolbar is out of sight.
const click = (session, id) => session.execute((i) => document.getElementById(i).click(), id);

// The bar's context menu, opened on the bar itself: a driven right click lands on whichever
// button sits under the bar's centre.
async function enterAdjust(session) {
  await session.execute(() => {
    const bar = document.getElementById('toolbar');
    const r = bar.getBoundingClientRect();
    bar.dispatchEvent(new MouseEvent('contextmenu', { bubbles: true, cancelable: true, button: 2,
      clientX: r.left + 2, clientY: r.top + r.height / 2 }));
  });
  await session.waitFor(() => [...document.querySelectorAll('.context-menu-item .context-menu-label')].some((i) => i.textContent === '自定义工具条…'),
    { what: 'toolbar menu' });
  await session.execute(() => [...document.querySelectorAll('.context-menu-item .context-menu-label')].find((i) => i.textContent === '自定义工具条…').click());
  await untilModes(session, { adjusting: true }, 'adjust mode');
}

const fullscreen = async (win) => (await x11.netWmState(desktop.env, win)).includes('FULLSCREEN');

async function unpin(session) {
  await click(session, 'pin-unpin');
  await untilModes(session, { pinned: false }, 'unpinned');
}

test('pinning leaves adjust mode with its change kept, then playback, then pure mode', { skip }, async (t) => {
  const { session, win } = await startViewing(t, desktop, folderOfTwo(t));

  await enterAdjust(session);
  await (await session.find('#btn-rotate')).click();
  assert.equal(await session.execute(() => document.querySelector('#toast-container')?.textContent ?? ''), '',
    'the bar took the click without running a button');
  // The bar takes every click while it is adjusted, so the pin is asked for as the viewer's own
  // exits ask for it.
  await session.execute(() => import('./viewer/companions/pin-window.js').then((m) => { m.togglePin(); }));
  await untilModes(session, { pinned: true, adjusting: false }, 'pinned, out of adjust mode');
  const stored = JSON.parse(await session.execute(() => localStorage.getItem('toolbar_custom_v1')) ?? 'null');
  assert.deepEqual(stored?.viewer?.hidden, ['btn-rotate'], 'the adjusted layout is kept without asking');
  await unpin(session);

  await click(session, 'btn-play');
  await untilModes(session, { playback: true }, 'playback');
  await click(session, 'btn-pin');
  await untilModes(session, { pinned: true, playback: false }, 'pinned, playback over');
  await session.screenshot(`${t.name} (pinned after playback)`);
  await unpin(session);

  await session.pressKeys([Keys.Tab]);
  await untilModes(session, { pure: true }, 'pure mode');
  await x11.until(() => fullscreen(win), { what: 'fullscreen with pure mode' });
  await click(session, 'btn-pin');
  await untilModes(session, { pinned: true, pure: false }, 'pinned, pure mode over');
  await x11.until(async () => !(await fullscreen(win)), { what: 'fullscreen of pure mode left' });
  assert.ok((await x11.netWmState(desktop.env, win)).includes('ABOVE'));
});

test('playback leaves adjust mode and pure mode, and pure mode leaves playback', { skip }, async (t) => {
  const { session } = await startViewing(t, desktop, folderOfTwo(t));
  await enterAdjust(session);
  await session.pressKeys(['p']);
  await untilModes(session, { playback: true, adjusting: false }, 'playback, out of adjust mode');
  await session.pressKeys([Keys.Escape]);
  await untilModes(session, { playback: false }, 'playback over');

  await session.pressKeys([Keys.Tab]);
  await untilModes(session, { pure: true }, 'pure mode');
  await session.pressKeys(['p']);
  await untilModes(session, { playback: true, pure: false }, 'playback, pure mode over');
  await click(session, 'btn-pure');
  await untilModes(session, { pure: true, playback: false }, 'pure mode, playback over');
});

test('a launch in peek mode shows the peek over the empty viewer; space closes it', { skip }, async (t) => {
  const file = folderOfTwo(t);
  const { session, win } = await startVistelo(t, desktop, { args: ['--peek', file], settings: { first_run_done: true } });
  await x11.until(() => x11.isOnScreen(desktop.env, win), { what: 'window on screen' });
  await session.waitFor(() => {
    const box = document.getElementById('space-preview');
    const img = document.getElementById('space-preview-img');
    return !box.hidden && img?.complete && img.naturalWidth === 400
      && document.getElementById('space-preview-caption')?.textContent.startsWith('a.png');
  }, { what: 'the peek with its image', timeoutMs: 15000 }).catch(async (err) => {
    const seen = await session.execute(() => {
      const box = document.getElementById('space-preview');
      const img = document.getElementById('space-preview-img');
      return { hidden: box?.hidden, src: img?.getAttribute('src'), width: img?.naturalWidth,
        caption: document.getElementById('space-preview-caption')?.textContent,
        toasts: [...document.querySelectorAll('#toast-container *')].map((n) => n.textContent) };
    });
    throw new Error(`${err.message}; ${JSON.stringify(seen)}`);
  });
  await session.screenshot(`${t.name} (peek)`);
  assert.ok(!(await session.execute(() => document.getElementById('image-main').getAttribute('src'))),
    'the viewer is left as it was');
  await session.pressKeys([' ']);
  await session.waitFor(() => document.getElementById('space-preview').hidden, { what: 'peek closed' });
});
