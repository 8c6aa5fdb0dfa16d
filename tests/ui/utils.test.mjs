import { test } from 'node:test';
import assert from 'node:assert/strict';
import {
  mapLimit, thumbMaxForPx, formatSize, estimateOutSize, escHtml, lsSet, formatLabel,
  samePath, dirOf, nameOf, uniquePaths, createDirectoryWatcher, applyNatSize, ASSOC_EXTS,
  closeOnBackdropClick,
} from '../../ui/utils.js';

const tick = () => new Promise((r) => setImmediate(r));

test('mapLimit keeps input order and never exceeds the limit', async () => {
  let inFlight = 0;
  let peak = 0;
  const out = await mapLimit([30, 10, 20, 5, 15], 2, async (ms, i) => {
    inFlight++;
    peak = Math.max(peak, inFlight);
    await new Promise((r) => setTimeout(r, ms));
    inFlight--;
    return `${i}:${ms}`;
  });
  assert.deepEqual(out, ['0:30', '1:10', '2:20', '3:5', '4:15']);
  assert.equal(peak, 2);
});

test('mapLimit edge cases: no items, limit 0, and a failing worker', async () => {
  assert.deepEqual(await mapLimit([], 4, async () => 1), []);
  let peak = 0;
  let inFlight = 0;
  const out = await mapLimit([1, 2, 3], 0, async (x) => {
    peak = Math.max(peak, ++inFlight);
    await tick();
    inFlight--;
    return x * 2;
  });
  assert.deepEqual(out, [2, 4, 6]);
  assert.equal(peak, 1);

  const seen = [];
  await assert.rejects(
    mapLimit([1, 2, 3, 4], 2, async (x) => {
      seen.push(x);
      await tick();
      if (x === 2) throw new Error('boom');
      return x;
    }),
    /boom/,
  );
  await tick();
  await tick();
  assert.deepEqual(seen.sort(), [1, 2, 3, 4], 'the remaining items are still taken');
});

test('thumbMaxForPx steps by 64 and clamps to 128..1024', () => {
  const cases = [
    [10, 1, 128], [200, 1, 256], [2000, 1, 1024], [80, 2.5, 256], [129, 1, 192], [64, undefined, 128],
  ];
  for (const [px, ratio, want] of cases) assert.equal(thumbMaxForPx(px, ratio), want, `${px}@${ratio}`);
});

test('formatSize units', () => {
  const cases = [[0, '0 B'], [1023, '1023 B'], [1024, '1.0 KB'], [1536, '1.5 KB'], [1048576, '1.0 MB'],
    [5 * 1073741824, '5120.0 MB']];
  for (const [b, want] of cases) assert.equal(formatSize(b), want);
});

test('estimateOutSize', () => {
  assert.equal(estimateOutSize(1000, 0.25, 92, false), 250);
  assert.ok(Math.abs(estimateOutSize(1000, 0.25, 92, true) - 275) < 1e-9);
  assert.equal(estimateOutSize(1000, 0.25, undefined, false), 250);
  assert.ok(estimateOutSize(1000, 1, 46, false) < 400);
  for (const [size, ratio] of [[0, 1], [undefined, 1], [1000, 0], [1000, -1]]) {
    assert.equal(estimateOutSize(size, ratio, 92, false), 0);
  }
});

test('escHtml replaces all five characters and maps null to empty', () => {
  assert.equal(escHtml(`<a href="x">Tom's & "Jerry"</a>`),
    '&lt;a href=&quot;x&quot;&gt;Tom&#39;s &amp; &quot;Jerry&quot;&lt;/a&gt;');
  assert.equal(escHtml(null), '');
  assert.equal(escHtml(undefined), '');
  assert.equal(escHtml(12), '12');
});

test('lsSet swallows storage failures', () => {
  const full = { setItem() { throw new Error('QuotaExceededError'); } };
  assert.equal(lsSet('k', 'v', full), false);
  const map = new Map();
  const ok = { setItem: (k, v) => map.set(k, v) };
  assert.equal(lsSet('k', 1, ok), true);
  assert.equal(map.get('k'), '1');
});

test('formatLabel names the sniffed format when it differs', () => {
  assert.equal(formatLabel({ format: 'JPEG' }), 'JPEG');
  assert.equal(formatLabel({ format: 'JPEG', real_format: 'PNG' }), 'JPEG（实际为 PNG）');
  assert.equal(ASSOC_EXTS.length, 13);
  assert.ok(!ASSOC_EXTS.includes('psd') && !ASSOC_EXTS.includes('cr2'));
});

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

test('watchDirectory registers in order and a failed folder can be asked again', async () => {
  const calls = [];
  const warnings = [];
  const watch = createDirectoryWatcher((...a) => warnings.push(a));
  let failB = true;
  const invoke = async (name, args) => {
    calls.push(args.dir);
    await tick();
    if (args.dir === '/B' && failB) throw 'no such folder';
  };
  watch(invoke, '/A');
  await watch(invoke, '/A'); // repeated: ignored
  await watch(invoke, '/B');
  assert.deepEqual(calls, ['/A', '/B']);
  assert.equal(warnings.length, 1);
  assert.deepEqual(warnings[0], ['监视目录失败', '/B', 'no such folder']);
  failB = false;
  await watch(invoke, '/B');
  assert.deepEqual(calls, ['/A', '/B', '/B']);

  // A → B → A in a burst: B's step sees that A was asked since and does nothing.
  calls.length = 0;
  watch(invoke, '/C');
  watch(invoke, '/D');
  await watch(invoke, '/C');
  assert.deepEqual(calls, ['/C', '/C']);
  watch(invoke, '');
  assert.deepEqual(calls, ['/C', '/C']);
});

function fakeStyled() {
  const props = new Map();
  return {
    props,
    style: { setProperty: (k, v) => props.set(k, v), removeProperty: (k) => props.delete(k) },
  };
}

test('applyNatSize publishes CSS pixels and clears on a missing size', () => {
  const el = fakeStyled();
  applyNatSize(el, 3000, 2000, 2);
  assert.equal(el.props.get('--img-nat-w'), '1500px');
  assert.equal(el.props.get('--img-nat-h'), '1000px');
  applyNatSize(el, 0, 2000, 2);
  assert.equal(el.props.size, 0);
  Object.assign(el, { naturalWidth: 800, naturalHeight: 600 });
  applyNatSize(el, undefined, undefined, 1);
  assert.equal(el.props.get('--img-nat-w'), '800px');
});

test('closeOnBackdropClick closes only for a press and release on the backdrop', () => {
  const handlers = {};
  const overlay = { addEventListener: (t, fn) => (handlers[t] = fn) };
  const inner = {};
  let closed = 0;
  closeOnBackdropClick(overlay, () => closed++);
  const press = (down, up) => {
    handlers.mousedown({ target: down });
    handlers.click({ target: up });
  };
  press(inner, overlay); // dragged out of a text field
  assert.equal(closed, 0);
  press(overlay, inner);
  assert.equal(closed, 0);
  press(overlay, overlay);
  assert.equal(closed, 1);
});
