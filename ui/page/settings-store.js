// Every change of the settings file from the page goes through one queue: each read-modify-write
// completes before the next begins, and only what changed is sent, so two writers never lose
// each other's changes and a page update never writes back a stale copy of a key.

import { getInvoke } from './bridge.js';

// Maps whose entries are merged one by one by the back end.
const ENTRY_MAPS = ['_filter_states', '_custom_orders'];

const json = (v) => JSON.stringify(v === undefined ? null : v);

function isPlainObject(v) {
  return v !== null && typeof v === 'object' && !Array.isArray(v);
}

// The keys of `after` whose JSON differs from `before`; for the two maps only the new or changed
// entries. Deleted keys and deleted entries are not sent: to clear a value, set it to null.
export function buildSettingsPatch(before, after) {
  const patch = {};
  for (const key of Object.keys(after ?? {})) {
    const next = after[key];
    const prev = before?.[key];
    if (next === undefined || json(next) === json(prev)) continue;
    if (ENTRY_MAPS.includes(key) && isPlainObject(next)) {
      const old = isPlainObject(prev) ? prev : {};
      const changed = {};
      for (const k of Object.keys(next)) {
        if (json(next[k]) !== json(old[k])) changed[k] = next[k];
      }
      if (Object.keys(changed).length > 0) patch[key] = changed;
    } else {
      patch[key] = next;
    }
  }
  return patch;
}

export function createSettingsStore(resolveInvoke) {
  let queue = Promise.resolve();

  function call(name, args) {
    const invoke = resolveInvoke();
    if (!invoke) return Promise.reject('bridge: invoke unavailable');
    return Promise.resolve().then(() => invoke(name, args));
  }

  // Outside the queue: reading a slightly old record has no side effect.
  function loadSettings() {
    if (!resolveInvoke()) return Promise.resolve(undefined);
    return call('load_settings_cmd', {});
  }

  function updateSettings(mutate) {
    const step = queue.then(async () => {
      const record = await call('load_settings_cmd', {});
      const copy = JSON.parse(JSON.stringify(record ?? {}));
      const target = record && typeof record === 'object' ? record : {};
      const result = await mutate(target);
      const patch = buildSettingsPatch(copy, target);
      if (Object.keys(patch).length > 0) await call('save_settings_cmd', { patch });
      return result;
    });
    // One failed update never blocks the ones behind it; its caller gets the failure.
    queue = step.catch(() => {});
    return step;
  }

  return { loadSettings, updateSettings };
}

const store = createSettingsStore(getInvoke);
export const loadSettings = store.loadSettings;
export const updateSettings = store.updateSettings;
