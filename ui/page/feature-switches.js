// Optional viewer behaviours, one local-storage key each ("1" on, "0" off, absent = default),
// read when the behaviour is needed so a change takes effect at once. The settings pane is
// rendered from FEATURE_SWITCHES; no switch ever changes or deletes stored data.

import { lsGet, lsSet } from '../kit/storage.js';

export const FEATURE_GROUPS = Object.freeze(['通用类', '看图类', '编辑类']);

export const FEATURE_SWITCHES = Object.freeze([
  {
    key: 'folder_penetration',
    group: '看图类',
    title: '连续查看下一文件夹',
    default: false,
    desc: '看图翻到当前文件夹最后一张时，继续翻自动进入同级的下一个文件夹（同一个父目录里按名称往后，不进子文件夹、不回穿）',
  },
  {
    key: 'viewer_flat',
    group: '看图类',
    title: '平面模式',
    default: false,
    desc: '工具条贴顶（压缩高度）、状态条贴住缩略图栏的平面布局；关闭＝浮动模式（工具条/状态条悬浮居中）',
    onChange: () => syncFlatUi(),
  },
  {
    key: 'viewer_edge_tug',
    group: '看图类',
    title: '边缘回弹',
    desc: '长图滚到顶/底端继续推时，图片被轻轻拽出再弹回，作为"已到边"的反馈；关闭后到边不再回弹（仍要再推一次才翻页）',
  },
]);

// Whether a stored value means on; absent means the given default.
export function switchValue(stored, defaultOn) {
  if (stored === null || stored === undefined) return defaultOn;
  return stored !== '0';
}

function entryDefault(key) {
  const entry = FEATURE_SWITCHES.find((s) => s.key === key);
  return entry && entry.default === false ? false : true;
}

// Without an explicit default the table's default applies (on for keys it does not list).
export function isFeatureEnabled(key, defaultOn, storage) {
  return switchValue(lsGet(key, storage), defaultOn ?? entryDefault(key));
}

export function setFeatureEnabled(key, on, storage) {
  lsSet(key, on ? '1' : '0', storage);
  FEATURE_SWITCHES.find((s) => s.key === key)?.onChange?.();
}

// Groups in the order of their first entry, each with its entries; a group without entries (or
// one that is not among the three kinds) shows nothing.
export function groupedSwitches(list = FEATURE_SWITCHES) {
  const order = [];
  for (const s of list) if (FEATURE_GROUPS.includes(s.group) && !order.includes(s.group)) order.push(s.group);
  return order.map((group) => ({ group, entries: list.filter((s) => s.group === group) }));
}

export function syncFlatUi(doc = globalThis.document) {
  const layer = doc?.getElementById('viewer-overlay');
  if (layer) layer.classList.toggle('flat-ui', isFeatureEnabled('viewer_flat', false));
}
