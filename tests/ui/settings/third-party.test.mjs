// The acknowledgements must name what the program really links: every library the build files
// of the program link appears in third-party.json, and every linked entry there is still linked.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

const ROOT = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../../..');
// Build files of the program itself; tests, benchmarks and fuzzing link their own helpers.
const PROGRAM_DIRS = ['', 'base', 'core', 'platform', 'shell', 'src', 'ui'];
const NOT_LIBRARIES = new Set(['PkgConfig', 'Threads']);

function buildFiles() {
  const out = [];
  const walk = (dir) => {
    for (const e of fs.readdirSync(dir, { withFileTypes: true })) {
      const p = path.join(dir, e.name);
      if (e.isDirectory()) walk(p);
      else if (e.name === 'CMakeLists.txt' || e.name.endsWith('.cmake')) out.push(p);
    }
  };
  for (const d of PROGRAM_DIRS) {
    const dir = path.join(ROOT, d);
    if (d === '') {
      if (fs.existsSync(path.join(dir, 'CMakeLists.txt'))) out.push(path.join(dir, 'CMakeLists.txt'));
    } else if (fs.existsSync(dir)) {
      walk(dir);
    }
  }
  return out;
}

// The library names that CMake code asks for: pkg-config modules, find_library names and
// find_package packages.
export function librariesOf(cmake) {
  const text = cmake.replace(/#[^\n]*/g, '');
  const libs = new Set();
  for (const m of text.matchAll(/pkg_check_modules\s*\(([^)]*)\)/g)) {
    const words = m[1].split(/\s+/).filter(Boolean).slice(1);
    for (const w of words) if (!['REQUIRED', 'IMPORTED_TARGET', 'GLOBAL', 'QUIET'].includes(w)) libs.add(w);
  }
  for (const m of text.matchAll(/find_library\s*\(\s*\S+\s+(?:NAMES\s+)?([^\s)]+)/g)) libs.add(m[1]);
  for (const m of text.matchAll(/find_package\s*\(\s*([^\s)]+)/g)) if (!NOT_LIBRARIES.has(m[1])) libs.add(m[1]);
  return libs;
}

test('the library reader finds pkg-config modules, find_library and find_package names', () => {
  const got = librariesOf(`
    pkg_check_modules(A REQUIRED IMPORTED_TARGET GLOBAL gtk+-3.0 webkit2gtk-4.1)
    pkg_check_modules(B REQUIRED IMPORTED_TARGET
      libturbojpeg spng # a comment naming fake-lib
      zlib)
    find_library(GIF_LIBRARY gif REQUIRED)
    find_package(PkgConfig REQUIRED)
    find_package(nlohmann_json 3.10 REQUIRED)`);
  assert.deepEqual([...got].sort(), ['gif', 'gtk+-3.0', 'libturbojpeg', 'nlohmann_json', 'spng', 'webkit2gtk-4.1', 'zlib']);
});

test('third-party.json lists exactly the libraries the program links', () => {
  const linked = new Set();
  for (const file of buildFiles()) for (const lib of librariesOf(fs.readFileSync(file, 'utf8'))) linked.add(lib);
  const { components } = JSON.parse(fs.readFileSync(path.join(ROOT, 'third-party.json'), 'utf8'));
  const listed = new Set(components.filter((c) => c.use === 'linked').flatMap((c) => c.modules ?? []));
  assert.ok(linked.size > 10, `read ${linked.size} libraries from the build files`);
  assert.deepEqual([...linked].filter((l) => !listed.has(l)).sort(), [], 'linked but not acknowledged');
  assert.deepEqual([...listed].filter((l) => !linked.has(l)).sort(), [], 'acknowledged but no longer linked');
  for (const c of components) {
    assert.ok(['linked', 'shipped', 'external'].includes(c.use), c.name);
    assert.ok(c.name && c.license && c.role, JSON.stringify(c));
  }
});
