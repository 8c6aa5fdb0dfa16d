import { test } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync, mkdtempSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { tmpdir } from 'node:os';
import { pathToFileURL, fileURLToPath } from 'node:url';
import { buildIconsModule, buildGlyphs } from '../../../ui/tools/gen-icons.mjs';

const repo = join(fileURLToPath(new URL('.', import.meta.url)), '..', '..', '..');
const lucide = join(repo, 'node_modules', 'lucide-static');
const nodes = JSON.parse(readFileSync(join(lucide, 'icon-nodes.json'), 'utf8'));

const NAMES = ['pencil', 'rotate-cw', 'convert', 'ocr', 'scale', 'zoom-in', 'zoom-out', 'maximize',
  'fullscreen', 'chevron-left', 'chevron-right', 'lock', 'unlock', 'fit-width', 'play', 'pause',
  'step-back', 'step-forward', 'more-horizontal', 'image', 'folder-open', 'square', 'square-hollow',
  'square-solid', 'select', 'plus', 'circle', 'arrow', 'move-horizontal', 'dimension', 'type',
  'number', 'mosaic', 'blackout', 'crop', 'straighten', 'undo', 'redo', 'check', 'x', 'save', 'copy',
  'folder', 'grid', 'list', 'search', 'sort', 'rotate-ccw', 'flip-h', 'flip-v', 'pin', 'dropper',
  'trash', 'external', 'filter', 'archive', 'theme', 'settings', 'info', 'keyboard', 'watermark',
  'pip', 'camera', 'toggle', 'printer', 'panel-bottom', 'compare', 'sticker'];

async function generated() {
  const dir = mkdtempSync(join(tmpdir(), 'icons-'));
  const file = join(dir, 'icons.js');
  writeFileSync(file, buildIconsModule(nodes, 'test', 'ISC'));
  return import(pathToFileURL(file).href);
}

test('the generated set holds the 68 names in order, each a non-empty glyph', async () => {
  const m = await generated();
  assert.deepEqual([...m.ICON_NAMES], NAMES);
  for (const name of NAMES) {
    const svg = m.getIconSVG(name, 14);
    assert.match(svg, /^<svg [^>]*width="14" height="14" viewBox="0 0 24 24" fill="none" stroke="currentColor" stroke-width="2" stroke-linecap="round" stroke-linejoin="round"/, name);
    assert.match(svg, /<(path|rect|circle|line|polyline|polygon|ellipse) /, name);
  }
  assert.match(m.getIconSVG('pencil'), /width="18"/, 'default size');
  assert.equal(m.getIconSVG('no-such-icon').includes('<path'), false, 'unknown: empty frame');
  assert.equal(m.getIconSVG('toString').includes('function'), false);
});

test('a name mapped to a glyph Lucide lacks fails the build', () => {
  assert.throws(() => buildGlyphs(nodes, [['x', { lucide: 'no-such-lucide-glyph' }]]), /no-such-lucide-glyph/);
});

test('Lucide attributes are escaped into the markup', () => {
  const fake = { g: [['path', { d: 'M0 0"/><script>' }]] };
  assert.equal(buildGlyphs(fake, [['g', { lucide: 'g' }]]).g, '<path d="M0 0&quot;/>&lt;script>"/>');
});
