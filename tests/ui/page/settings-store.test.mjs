import { test } from 'node:test';
import assert from 'node:assert/strict';
import { buildSettingsPatch, createSettingsStore } from '../../../ui/page/settings-store.js';

// A back end holding one record, merging patches as the settings command does: the two maps
// entry by entry, every other key replaced. Each call takes a turn of the event loop.
function fakeBackend(record) {
  const state = { record: structuredClone(record), saves: [], failNextSave: false };
  const turn = () => new Promise((r) => setImmediate(r));
  state.invoke = async (name, args) => {
    await turn();
    if (name === 'load_settings_cmd') return structuredClone(state.record);
    if (name === 'save_settings_cmd') {
      if (state.failNextSave) {
        state.failNextSave = false;
        throw '保存设置失败: disk full';
      }
      state.saves.push(args.patch);
      for (const [k, v] of Object.entries(args.patch)) {
        if (k === '_filter_states' || k === '_custom_orders') state.record[k] = { ...state.record[k], ...v };
        else state.record[k] = v;
      }
      return null;
    }
    throw `Command ${name} not found`;
  };
  return state;
}

const base = () => ({ last_dir: null, recent_dirs: [], window_width: 1200, first_run_done: null,
  _filter_states: { 'filter:/a': { enabled: true }, 'filter:/b': { enabled: false } }, _custom_orders: {} });

test('back-to-back updates both land, the second on the first one\'s result', async () => {
  const be = fakeBackend(base());
  const { updateSettings } = createSettingsStore(() => be.invoke);
  const seen = [];
  const a = updateSettings((s) => { s.last_dir = '/p'; });
  const b = updateSettings((s) => { seen.push(s.last_dir); s.window_width = 900; return 'done'; });
  assert.equal(await b, 'done');
  await a;
  assert.deepEqual(seen, ['/p']);
  assert.equal(be.record.last_dir, '/p');
  assert.equal(be.record.window_width, 900);
  assert.deepEqual(be.saves, [{ last_dir: '/p' }, { window_width: 900 }]);
});

test('an unchanged record saves nothing; an asynchronous mutation is awaited', async () => {
  const be = fakeBackend(base());
  const { updateSettings } = createSettingsStore(() => be.invoke);
  await updateSettings((s) => { s.window_width = 1200; s.recent_dirs = []; });
  assert.deepEqual(be.saves, []);
  await updateSettings(async (s) => {
    await new Promise((r) => setTimeout(r, 5));
    s.window_maximized = true;
  });
  assert.deepEqual(be.saves, [{ window_maximized: true }]);
});

test('a failing save rejects its caller only; a throwing mutation saves nothing', async () => {
  const be = fakeBackend(base());
  const { updateSettings } = createSettingsStore(() => be.invoke);
  be.failNextSave = true;
  const first = updateSettings((s) => { s.last_dir = '/x'; });
  const second = updateSettings((s) => { s.first_run_done = true; });
  await assert.rejects(first, /保存设置失败/);
  await second;
  await assert.rejects(updateSettings(() => { throw new Error('bad mutation'); }), /bad mutation/);
  assert.deepEqual(be.saves, [{ first_run_done: true }]);
  assert.equal(be.record.last_dir, null);
});

test('the patch holds only changed keys and only changed map entries', () => {
  const before = base();
  const cases = [
    ['one folder filter', (s) => { s._filter_states['filter:/b'] = { enabled: true }; },
      { _filter_states: { 'filter:/b': { enabled: true } } }],
    ['a new custom order', (s) => { s._custom_orders['customOrder:/c'] = ['/c/2', '/c/1']; },
      { _custom_orders: { 'customOrder:/c': ['/c/2', '/c/1'] } }],
    ['clearing is null, deleting is nothing', (s) => { s.recent_dirs = null; delete s.window_width; delete s._filter_states['filter:/a']; },
      { recent_dirs: null }],
    ['a changed list goes whole', (s) => { s.recent_dirs.push('/d'); }, { recent_dirs: ['/d'] }],
    ['a new key', (s) => { s.default_zoom = '100'; }, { default_zoom: '100' }],
  ];
  for (const [name, mutate, want] of cases) {
    const after = structuredClone(before);
    mutate(after);
    assert.deepEqual(buildSettingsPatch(before, after), want, name);
  }
});

test('without the bridge loadSettings yields nothing and updates reject', async () => {
  const { loadSettings, updateSettings } = createSettingsStore(() => null);
  assert.equal(await loadSettings(), undefined);
  await assert.rejects(updateSettings(() => {}));
});
