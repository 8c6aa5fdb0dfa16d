import { test } from 'node:test';
import assert from 'node:assert/strict';
import {
  FEATURE_SWITCHES, isFeatureEnabled, setFeatureEnabled, switchValue, groupedSwitches,
} from '../../../ui/page/feature-switches.js';

const storage = (init = {}) => {
  const m = new Map(Object.entries(init));
  return { m, getItem: (k) => (m.has(k) ? m.get(k) : null), setItem: (k, v) => m.set(k, String(v)) };
};

test('stored values: "0" is off, anything else on, absent the default', () => {
  const cases = [[null, true, true], [null, false, false], ['0', true, false], ['1', false, true],
    ['', false, true], ['yes', false, true]];
  for (const [stored, def, want] of cases) assert.equal(switchValue(stored, def), want, `${stored}/${def}`);
});

test('a fresh profile: continuation and flat layout off, edge feedback on', () => {
  const s = storage();
  assert.equal(isFeatureEnabled('folder_penetration', undefined, s), false);
  assert.equal(isFeatureEnabled('viewer_flat', undefined, s), false);
  assert.equal(isFeatureEnabled('viewer_edge_tug', undefined, s), true);
  assert.equal(isFeatureEnabled('not_listed', undefined, s), true);
  const broken = { getItem() { throw new Error('denied'); } };
  assert.equal(isFeatureEnabled('viewer_edge_tug', undefined, broken), true);
});

test('setFeatureEnabled stores "1"/"0" and the order of groups follows the table', () => {
  const s = storage();
  setFeatureEnabled('folder_penetration', true, s);
  assert.equal(s.m.get('folder_penetration'), '1');
  assert.equal(isFeatureEnabled('folder_penetration', undefined, s), true);
  setFeatureEnabled('viewer_edge_tug', false, s);
  assert.equal(s.m.get('viewer_edge_tug'), '0');
  assert.deepEqual(groupedSwitches().map((g) => [g.group, g.entries.map((e) => e.key)]),
    [['看图类', FEATURE_SWITCHES.map((e) => e.key)]]);
  const mixed = [{ key: 'a', group: '编辑类' }, { key: 'b', group: '通用类' }, { key: 'c', group: '编辑类' }];
  assert.deepEqual(groupedSwitches(mixed).map((g) => [g.group, g.entries.length]), [['编辑类', 2], ['通用类', 1]]);
});
