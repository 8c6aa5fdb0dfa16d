// HEIC photos in the real window on a system whose FFmpeg cannot read them: a plain one made by
// heif-enc and a phone-like one whose container turns the stored picture (irot) and whose EXIF
// says the same turn again. Each shows upright, turned exactly once, with its true size.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { test } from 'node:test';
import { setTimeout as sleep } from 'node:timers/promises';

import { Keys, onPath, programs, readPng, sameColor, skipOrFail, useDesktop } from './harness/index.mjs';
import { programSkip, startVistelo } from './harness/vistelo.mjs';

const skip = programSkip(programs.heicFixture)
  || skipOrFail(['heif-enc', 'heif-convert'].filter((p) => !onPath(p)).map((p) => `${p} is not installed (libheif-examples)`)[0]);
const desktop = useDesktop({ skip });

const LEFT = [220, 40, 40];
const RIGHT = [40, 80, 220];
const WIDTH = 640;
const HEIGHT = 320;

// The upright picture, left half one colour and right half another: any turn or mirror moves
// them. Then the two HEIC files that must show exactly it.
function fixtures(t) {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'vistelo-e2e-heic-'));
  t.after(() => fs.rmSync(dir, { recursive: true, force: true }));
  const png = path.join(dir, 'upright.png');
  execFileSync('convert', ['-size', `${WIDTH}x${HEIGHT}`, `xc:rgb(${LEFT})`,
    '(', '-size', `${WIDTH / 2}x${HEIGHT}`, `xc:rgb(${RIGHT})`, ')', '-geometry', `+${WIDTH / 2}+0`, '-composite', `PNG24:${png}`]);
  const photos = path.join(dir, 'photos');
  fs.mkdirSync(photos);
  execFileSync('heif-enc', ['-q', '90', '-o', path.join(photos, 'b-plain.heic'), png], { stdio: 'ignore' });
  // Stored turned back a quarter; the container's irot and the EXIF orientation 6 each turn it.
  execFileSync(programs.heicFixture, [png, path.join(photos, 'a-phone.heic'), '6', '6']);
  return photos;
}

async function shown(session, name) {
  return session.waitFor((n) => {
    const img = document.getElementById('image-main');
    return !img.hidden && img.complete && img.naturalWidth > 0 && !img.classList.contains('fading')
      && document.getElementById('info-filename').textContent === n;
  }, { args: [name], what: `${name} shown`, timeoutMs: 30000 });
}

// The screen colours a quarter in from the picture's left and right edges, on its middle line,
// and the picture's box on the page. The page may report the picture loaded a frame or two
// before it reaches the screen, so a few shots are taken until both sides show their colour.
async function sides(session, shot) {
  let seen;
  for (let i = 0; i < 20; i++) {
    const box = await session.execute(() => {
      const r = document.getElementById('image-main').getBoundingClientRect();
      return { left: r.left, top: r.top, width: r.width, height: r.height, dpr: window.devicePixelRatio };
    });
    const png = readPng(await session.screenshot(shot));
    const at = (fx) => png.pixel(Math.round((box.left + box.width * fx) * box.dpr),
      Math.round((box.top + box.height / 2) * box.dpr));
    seen = { left: at(0.25), right: at(0.75), wide: box.width > box.height * 1.5 };
    if (sameColor(seen.left, LEFT, 24) && sameColor(seen.right, RIGHT, 24) && seen.wide) return true;
    await sleep(150);
  }
  return seen;
}

const dims = () => document.getElementById('dp-dims')?.textContent;

// Each filmstrip thumbnail once loaded: its pixel size and the colours a quarter in from its left
// and right edges, read from the thumbnail picture itself.
const thumbnails = () => {
  const pics = [...document.querySelectorAll('#filmstrip .filmstrip-item img')];
  if (pics.length < 2 || !pics.every((p) => p.complete && p.naturalWidth > 0)) return null;
  return pics.map((p) => {
    const c = document.createElement('canvas');
    c.width = p.naturalWidth;
    c.height = p.naturalHeight;
    const ctx = c.getContext('2d');
    ctx.drawImage(p, 0, 0);
    const at = (fx) => Array.from(ctx.getImageData(Math.floor(c.width * fx), Math.floor(c.height / 2), 1, 1).data.slice(0, 3));
    return { name: p.parentElement.title, width: c.width, height: c.height, left: at(0.25), right: at(0.75) };
  });
};

test('HEIC photos show upright, turned once, with their true size', { skip }, async (t) => {
  const dir = fixtures(t);
  const { session } = await startVistelo(t, desktop, { settings: { first_run_done: true }, args: [path.join(dir, 'a-phone.heic')] });
  for (const [i, name] of ['a-phone.heic', 'b-plain.heic'].entries()) {
    if (i > 0) await session.pressKeys([Keys.Right]);
    await shown(session, name);
    assert.equal(await sides(session, `heic-${name}`), true, `${name}: upright on the screen`);
    await session.waitFor((want) => document.getElementById('dp-dims')?.textContent === want,
      { args: [`${WIDTH} × ${HEIGHT}`], what: `${name}: its size in the details`, timeoutMs: 15000 })
      .catch(async (err) => assert.fail(`${err.message}: "${await session.execute(dims)}"`));
  }
  // The filmstrip's thumbnails of both: upright too.
  const thumbs = await session.waitFor(thumbnails, { what: 'filmstrip thumbnails', timeoutMs: 15000 });
  for (const th of thumbs) {
    assert.ok(th.width > th.height * 1.5, `${th.name}: a wide thumbnail (${th.width} × ${th.height})`);
    assert.ok(sameColor(th.left, LEFT, 24) && sameColor(th.right, RIGHT, 24), `${th.name}: ${th.left} | ${th.right}`);
  }
});
