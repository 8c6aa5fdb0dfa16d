import { test } from 'node:test';
import assert from 'node:assert/strict';
import { samePath, dirOf, nameOf, uniquePaths } from '../../../ui/kit/paths.js';

test('paths are compared exactly with "/" as the only separator', () => {
  assert.equal(samePath('/a/B.jpg', '/a/B.jpg'), true);
  assert.equal(samePath('/a/B.jpg', '/a/b.jpg'), false, 'case matters');
  assert.equal(samePath('/a\\b', '/a/b'), false, 'a backslash is part of a name');
  const cases = [
    ['/home/u/pic.jpg', '/home/u', 'pic.jpg'],
    ['/pic.jpg', '/', 'pic.jpg'],
    ['pic.jpg', '', 'pic.jpg'],
    ['/home/u/a\\b.jpg', '/home/u', 'a\\b.jpg'],
    ['/home/u/dir/', '/home/u/dir', ''],
  ];
  for (const [p, dir, name] of cases) {
    assert.equal(dirOf(p), dir, p);
    assert.equal(nameOf(p), name, p);
  }
  assert.deepEqual(uniquePaths(['/a', '/A', '/a', null, '/b']), ['/a', '/A', '/b']);
});
