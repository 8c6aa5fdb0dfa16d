import { test } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { pathToFileURL } from 'node:url';

import { ENTRY_TAG, bundleModules, pointPageAtBundle } from '../../ui/tools/bundle-page.mjs';

test('the staged page loads the bundle in place of its entry module, and only that tag changes', () => {
  const page = `<head><script src="theme-init.js"></script></head><body>\n  ${ENTRY_TAG}\n  <div></div></body>`;
  assert.equal(pointPageAtBundle(page, 'main.bundle.js'),
    '<head><script src="theme-init.js"></script></head><body>\n  <script type="module" src="main.bundle.js"></script>\n  <div></div></body>');
  const broken = [
    ['<body><script src="main.js"></script></body>', /has no/],
    [`<body>${ENTRY_TAG}${ENTRY_TAG}</body>`, /twice/],
  ];
  for (const [html, why] of broken) assert.throws(() => pointPageAtBundle(html, 'main.bundle.js'), why, html);
});

test('the bundle is one module that runs the imports first, in order, with live bindings', async (t) => {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'vistelo-bundle-'));
  t.after(() => fs.rmSync(dir, { recursive: true, force: true }));
  const files = {
    'log.js': 'export const order = [];\nexport let count = 0;\nexport function bump() { count += 1; }\n',
    'a.js': "import { order, bump } from './log.js';\norder.push('a');\nbump();\n",
    'b.js': "import { order } from './log.js';\nimport './a.js';\norder.push('b');\n",
    'main.js': "import { order, count, bump } from './log.js';\nimport './b.js';\nimport './a.js';\nbump();\n"
      + "order.push(`main ${count}`);\nexport { order };\n",
  };
  for (const [name, text] of Object.entries(files)) fs.writeFileSync(path.join(dir, name), text);
  const out = path.join(dir, 'main.bundle.js');
  await bundleModules(path.join(dir, 'main.js'), out);
  const text = fs.readFileSync(out, 'utf8');
  assert.doesNotMatch(text, /^\s*import\b/m, 'no import is left for the page to fetch');
  const { order } = await import(pathToFileURL(out).href);
  assert.deepEqual(order, ['a', 'b', 'main 2']);
});
