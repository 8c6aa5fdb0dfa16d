// The boss key: a quick double tap of Ctrl, or three presses of Alt, hides the window to the tray
// or exits. Detection is a pure state machine over key events; the module wires it to the
// document in the capture phase so it sees keys before any other handler.
//
// Keys are tracked by their code on press and release: WebKitGTK still reports Ctrl as held in
// the key-up event of Control itself, so the modifier flag cannot say whether the other Ctrl key
// is still down. Every Alt press reaches the page here (no system menu swallows one), so the Alt
// trigger counts three clean presses, the first to the third within DOUBLE_MS.

import { lsSet, lsGet } from '../kit/storage.js';

export const STORAGE_KEY = 'quorvant.boss_key_v1';
export const DOUBLE_MS = 1200;
export const ALT_PRESSES = 3;

const DEFAULTS = Object.freeze({ enabled: false, key: 'ctrl', action: 'minimize' });
const KEYS = ['ctrl', 'alt'];
const ACTIONS = ['minimize', 'exit'];

export function parseBossKeyConfig(text) {
  let raw = null;
  try {
    raw = text ? JSON.parse(text) : null;
  } catch {
    raw = null;
  }
  const obj = raw && typeof raw === 'object' ? raw : {};
  return {
    enabled: obj.enabled === true,
    key: KEYS.includes(obj.key) ? obj.key : DEFAULTS.key,
    action: ACTIONS.includes(obj.action) ? obj.action : DEFAULTS.action,
  };
}

export function mergeBossKeyConfig(cfg, patch) {
  const next = { ...cfg };
  if (patch && 'enabled' in patch) next.enabled = Boolean(patch.enabled);
  if (KEYS.includes(patch?.key)) next.key = patch.key;
  if (ACTIONS.includes(patch?.action)) next.action = patch.action;
  return next;
}

const NAMED_CONTENT_KEYS = new Set([
  'Enter', 'Tab', 'Backspace', 'Delete', 'Insert', 'Home', 'End', 'PageUp', 'PageDown',
  'ArrowUp', 'ArrowDown', 'ArrowLeft', 'ArrowRight', 'Escape', 'PrintScreen', 'ContextMenu',
  'Clear', 'Help',
]);
// What the web view or an input method may send without the user pressing anything meaningful.
const PLACEHOLDER_KEYS = new Set(['Unidentified', 'Process', 'Dead']);

// Keys that break a Ctrl sequence: anything that types, moves or acts.
export function isContentKey(key) {
  if (typeof key !== 'string' || key.length === 0) return false;
  if ([...key].length === 1) return true;
  return NAMED_CONTENT_KEYS.has(key) || /^F[1-9][0-9]?$/.test(key);
}

export function keyIdOf(e) {
  if (e.key === 'Control') return 'ctrl';
  if (e.key === 'Alt') return 'alt';
  return null;
}

// Clean: no other modifier than the key's own.
function isCleanCtrl(e) {
  return !e.altKey && !e.shiftKey && !e.metaKey;
}
function isCleanAlt(e) {
  return !e.ctrlKey && !e.shiftKey && !e.metaKey;
}

// The state machine. Each handler returns true when the event completes a trigger; the caller
// then swallows that event and runs the action.
export function createBossKeyDetector() {
  let lastTap = null; // Ctrl: time of the last tap; Alt: time of the run's first press
  let altCount = 0;
  let candidate = null; // code of the Ctrl key held as a tap candidate
  const heldCtrl = new Set();

  function clear() {
    lastTap = null;
    altCount = 0;
    candidate = null;
  }

  function recordCtrlTap(now) {
    if (lastTap !== null && now - lastTap <= DOUBLE_MS) {
      clear();
      return true;
    }
    lastTap = now;
    return false;
  }

  function recordAltPress(now) {
    if (altCount > 0 && now - lastTap <= DOUBLE_MS) {
      altCount += 1;
    } else {
      lastTap = now;
      altCount = 1;
    }
    if (altCount >= ALT_PRESSES) {
      clear();
      return true;
    }
    return false;
  }

  return {
    keyDown(e, mode, now) {
      const id = keyIdOf(e);
      if (mode === 'ctrl') {
        if (id === 'ctrl') {
          const wasHeld = heldCtrl.size > 0;
          heldCtrl.add(e.code || 'Control');
          if (e.repeat) return false;
          if (isCleanCtrl(e) && candidate === null && !wasHeld) candidate = e.code || 'Control';
          else clear();
          return false;
        }
        if (isContentKey(e.key)) clear();
        else if (heldCtrl.size > 0 && (e.shiftKey || e.altKey || e.metaKey)) clear();
        return false;
      }
      // alt mode
      if (id === 'alt') {
        if (e.repeat) return false;
        if (isCleanAlt(e)) return recordAltPress(now);
        clear();
        return false;
      }
      if (!PLACEHOLDER_KEYS.has(e.key)) clear();
      return false;
    },

    keyUp(e, mode, now) {
      if (keyIdOf(e) !== 'ctrl') return false;
      const code = e.code || 'Control';
      heldCtrl.delete(code);
      if (mode !== 'ctrl') return false;
      const isTap = candidate !== null && code === candidate && heldCtrl.size === 0 && isCleanCtrl(e);
      candidate = null;
      if (isTap) return recordCtrlTap(now);
      clear();
      return false;
    },

    pointerDown() {
      clear();
    },

    wheel(e, mode) {
      if (mode === 'ctrl' && e.ctrlKey) clear();
    },

    // Key-ups are lost while another window has the keyboard, so the held keys are forgotten.
    blur(mode) {
      heldCtrl.clear();
      if (mode === 'ctrl') clear();
    },

    reset: clear,
  };
}

// Wiring for the page. deps: {minimize(), exit(), target (document), win (window), storage,
// now()}; the last four default to the page's globals.
let config = { ...DEFAULTS };
let detector = createBossKeyDetector();
let actions = { minimize() {}, exit() {} };
let storage = null;

export function getBossKeyConfig() {
  return { ...config };
}

export function setBossKeyConfig(patch) {
  config = mergeBossKeyConfig(config, patch);
  lsSet(STORAGE_KEY, JSON.stringify(config), storage ?? undefined);
  detector.reset();
  return { ...config };
}

export function initBossKey(deps) {
  actions = { minimize: deps.minimize, exit: deps.exit };
  storage = deps.storage ?? null;
  config = parseBossKeyConfig(lsGet(STORAGE_KEY, storage ?? undefined));
  detector = createBossKeyDetector();
  const target = deps.target ?? globalThis.document;
  const win = deps.win ?? globalThis;
  const now = deps.now ?? (() => Date.now());

  const trigger = (e) => {
    e.preventDefault();
    e.stopImmediatePropagation();
    if (config.action === 'exit') actions.exit();
    else actions.minimize();
  };
  // The detector sees every key so that the held keys stay known; only an enabled boss key
  // ever swallows one.
  target.addEventListener('keydown', (e) => {
    if (detector.keyDown(e, config.key, now()) && config.enabled) trigger(e);
  }, true);
  target.addEventListener('keyup', (e) => {
    if (detector.keyUp(e, config.key, now()) && config.enabled) trigger(e);
  }, true);
  target.addEventListener('mousedown', () => detector.pointerDown(), true);
  target.addEventListener('wheel', (e) => detector.wheel(e, config.key), { capture: true, passive: true });
  win.addEventListener('blur', () => detector.blur(config.key));
}
