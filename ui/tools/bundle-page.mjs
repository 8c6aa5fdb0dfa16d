#!/usr/bin/env node
// Build tool: joins the staged page's script modules into one module, so that the page asks for
// its scripts with one request instead of one round of requests per level of imports, and writes
// the staged index.html that loads it. The single modules stay staged beside it.
//   bundle-page.mjs <source index.html> <staged folder> <bundle file name>
import { readFileSync, writeFileSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';

export const ENTRY_TAG = '<script type="module" src="main.js"></script>';

// The page with its entry module's tag pointing at the bundle; the tag must be there exactly once.
export function pointPageAtBundle(html, bundleName) {
  const first = html.indexOf(ENTRY_TAG);
  if (first < 0) throw new Error(`index.html has no ${ENTRY_TAG}`);
  if (html.indexOf(ENTRY_TAG, first + 1) >= 0) throw new Error(`index.html has ${ENTRY_TAG} twice`);
  return html.replace(ENTRY_TAG, `<script type="module" src="${bundleName}"></script>`);
}

// One ES module holding `entry` and everything it imports, in the order the browser would
// evaluate them. Written as UTF-8, unminified, for the web view of the program.
export async function bundleModules(entry, outfile) {
  const esbuild = await import('esbuild');
  await esbuild.build({
    entryPoints: [entry],
    absWorkingDir: dirname(entry),
    outfile,
    bundle: true,
    format: 'esm',
    target: 'esnext',
    charset: 'utf8',
    legalComments: 'none',
    logLevel: 'warning',
  });
}

if (process.argv[1] === fileURLToPath(import.meta.url)) {
  const [sourceHtml, dist, bundleName] = process.argv.slice(2);
  if (!sourceHtml || !dist || !bundleName) {
    console.error('usage: bundle-page.mjs <source index.html> <staged folder> <bundle file name>');
    process.exit(2);
  }
  try {
    await bundleModules(join(dist, 'main.js'), join(dist, bundleName));
    writeFileSync(join(dist, 'index.html'), pointPageAtBundle(readFileSync(sourceHtml, 'utf8'), bundleName));
  } catch (err) {
    console.error(`bundle-page: ${err.message}`);
    process.exit(1);
  }
}
