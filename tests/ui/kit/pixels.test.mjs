import { test } from 'node:test';
import assert from 'node:assert/strict';
import { thumbMaxForPx, applyNatSize } from '../../../ui/kit/pixels.js';

test('thumbMaxForPx steps by 64 and clamps to 128..1024', () => {
  const cases = [
    [10, 1, 128], [200, 1, 256], [2000, 1, 1024], [80, 2.5, 256], [129, 1, 192], [64, undefined, 128],
  ];
  for (const [px, ratio, want] of cases) assert.equal(thumbMaxForPx(px, ratio), want, `${px}@${ratio}`);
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
