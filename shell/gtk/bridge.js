// Installed at document start in every frame of our pages, before any page script. The shell
// prepends `const VISTELO_BOOT = {version, label, displayBound};`.
(() => {
  'use strict';
  if (window.__VISTELO__) return;
  const channel = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.vistelo;
  if (!channel) return;

  // Every call is one JSON text; every reply is {ok: value} or {err: message}, so that a failure
  // rejects with the bare message text. A command's value is the JSON text its body wrote,
  // spliced into the reply by the shell: this parse is the only one it gets.
  // Byte bodies (an ArrayBuffer or a typed array) travel as base64 text: as an array of numbers
  // they would cost dozens of times their size on both sides of the bridge.
  function base64(bytes) {
    if (typeof bytes.toBase64 === 'function') return bytes.toBase64();
    const parts = [];
    for (let i = 0; i < bytes.length; i += 0x8000) {
      parts.push(String.fromCharCode.apply(null, bytes.subarray(i, i + 0x8000)));
    }
    return btoa(parts.join(''));
  }
  function bytesAsText(key, value) {
    if (value instanceof ArrayBuffer) return base64(new Uint8Array(value));
    if (ArrayBuffer.isView(value)) {
      return base64(new Uint8Array(value.buffer, value.byteOffset, value.byteLength));
    }
    return value;
  }

  function call(kind, op, args) {
    let text;
    try {
      text = JSON.stringify({ kind, op, args: args === undefined ? null : args }, bytesAsText);
    } catch (e) {
      return Promise.reject(String(e && e.message ? e.message : e));
    }
    return channel.postMessage(text).then((reply) => {
      let r;
      try {
        r = JSON.parse(reply);
      } catch {
        throw 'reply is not JSON';
      }
      if (r && Object.prototype.hasOwnProperty.call(r, 'err')) throw r.err;
      return r ? r.ok : null;
    }, (e) => {
      throw String(e && e.message ? e.message : e);
    });
  }

  const listeners = new Map();  // event name -> Map(id -> handler)
  let nextId = 1;

  function listen(event, handler) {
    if (typeof handler !== 'function') return Promise.reject('listen: handler is not a function');
    const name = String(event);
    const id = nextId++;
    if (!listeners.has(name)) listeners.set(name, new Map());
    listeners.get(name).set(id, handler);
    const unlisten = () => {
      const set = listeners.get(name);
      if (set) set.delete(id);
    };
    return Promise.resolve(unlisten);
  }

  // Called by the shell through evaluate_javascript.
  function emit(event, payload) {
    const set = listeners.get(event);
    if (!set) return;
    for (const [id, handler] of [...set]) {
      try {
        handler({ event, id, payload });
      } catch (e) {
        console.error(e);
      }
    }
  }

  function convertFileSrc(path, scheme) {
    return `${scheme || 'asset'}://localhost/${encodeURIComponent(String(path))}`;
  }

  const win = (op) => (...args) => call('window', op, args);
  const windowOps = {};
  for (const op of ['startDragging', 'minimize', 'unminimize', 'toggleMaximize', 'maximize', 'unmaximize',
    'isMaximized', 'isMinimized', 'isVisible', 'isFullscreen', 'isResizable', 'isAlwaysOnTop',
    'outerPosition', 'innerPosition', 'outerSize', 'innerSize', 'scaleFactor', 'close', 'show', 'hide',
    'setFocus', 'setTitle', 'title', 'setResizable', 'setAlwaysOnTop', 'setFullscreen', 'setSize',
    'setPosition', 'setMinSize', 'center', 'currentMonitor', 'primaryMonitor', 'availableMonitors']) {
    windowOps[op] = win(op);
  }
  windowOps.label = VISTELO_BOOT.label;

  const DRAG_REGION = 'data-vistelo-drag-region';
  // Bubble phase on window, so that a page handler that stops the press (a pinned window
  // swallowing double presses) keeps it from the shell. Only the marked element itself drags:
  // buttons inside the bar keep their clicks. The move starts with the first motion of the held
  // button, so that a double click stays a double click and maximises.
  let armed = null;
  window.addEventListener('mousedown', (e) => {
    armed = null;
    if (e.button !== 0 || e.defaultPrevented) return;
    const t = e.target;
    if (!(t instanceof Element) || !t.hasAttribute(DRAG_REGION)) return;
    if (e.detail === 2) call('window', 'dragRegionDoubleClick', []).catch(() => {});
    else if (e.detail === 1) armed = { x: e.screenX, y: e.screenY };
  });
  window.addEventListener('mousemove', (e) => {
    if (!armed) return;
    if (!(e.buttons & 1)) {
      armed = null;
      return;
    }
    if (Math.abs(e.screenX - armed.x) + Math.abs(e.screenY - armed.y) < 2) return;
    armed = null;
    call('window', 'startDragging', []).catch(() => {});
  });
  window.addEventListener('mouseup', () => { armed = null; });

  const api = {
    version: VISTELO_BOOT.version,
    label: VISTELO_BOOT.label,
    displayBound: VISTELO_BOOT.displayBound,
    invoke: (name, args) => call('invoke', String(name), args === undefined ? {} : args),
    convertFileSrc,
    listen,
    window: windowOps,
    dialog: {
      open: (options) => call('dialog', 'open', options || {}),
      save: (options) => call('dialog', 'save', options || {}),
    },
    opener: {
      openPath: (path) => call('opener', 'openPath', { path }),
      openUrl: (url) => call('opener', 'openUrl', { url }),
      revealItemInDir: (path) => call('opener', 'revealItemInDir', { path }),
    },
    clipboard: {
      writeText: (text) => call('clipboard', 'writeText', { text }),
      readText: () => call('clipboard', 'readText', {}),
      writeHtml: (html, altText) => call('clipboard', 'writeHtml', { html, altText }),
    },
    // Opens the print dialog for the page as its print style sheet lays it out; resolves with
    // 'printed' or 'cancelled' once the dialog is closed and the job handed on.
    print: () => call('print', 'page', {}),
    // {item: [paths], image: data URL or undefined, options: {mode: 'copy'}}; onEvent receives
    // {result: 'dropped' | 'cancelled'} when the drag ends, and the promise resolves with it.
    startDrag: (spec, onEvent) => call('drag', 'start', spec || {}).then((r) => {
      if (typeof onEvent === 'function') {
        try { onEvent(r); } catch (e) { console.error(e); }
      }
      return r;
    }),
  };
  // The mouse's side buttons (back, forward) as the page's own mouse events with the buttons 3
  // and 4: the view itself does not pass them to the page.
  function sideButton(type, button, x, y, mods) {
    const target = document.elementFromPoint(x, y) || document.body || document.documentElement;
    if (!target) return;
    const init = {
      bubbles: true, cancelable: true, composed: true, view: window, button,
      buttons: type === 'mousedown' ? (button === 3 ? 8 : 16) : 0,
      clientX: x, clientY: y, screenX: window.screenX + x, screenY: window.screenY + y,
      ctrlKey: !!(mods & 1), shiftKey: !!(mods & 2), altKey: !!(mods & 4), metaKey: !!(mods & 8),
    };
    const event = new MouseEvent(type, init);
    if (target.dispatchEvent(event) && type === 'mouseup') target.dispatchEvent(new MouseEvent('auxclick', init));
  }

  Object.defineProperty(window, '__VISTELO_MOUSE__', { value: sideButton, writable: false, configurable: false });
  Object.defineProperty(window, '__VISTELO__', { value: Object.freeze(api), writable: false, configurable: false });
  Object.defineProperty(window, '__VISTELO_EMIT__', { value: emit, writable: false, configurable: false });
})();
