// A small stand-in for the page the editor lives in: canvases whose 2D context records nothing
// but answers pixel reads with one colour, text areas, a container and a window. The canvas is
// shown at `displayScale` CSS pixels per canvas pixel, so the screen scale factor is 1 / that.

export function fakeContext(canvas, pixel) {
  const state = { font: '10px sans-serif' };
  const methods = {
    getImageData: (x, y, w, h) => {
      const data = new Uint8ClampedArray(w * h * 4);
      for (let i = 0; i < data.length; i += 4) data.set(pixel.value, i);
      return { data, width: w, height: h };
    },
    measureText: (text) => ({ width: String(text).length * parseFloat(state.font.replace(/^bold /, '')) * 0.5 }),
    getTransform: () => ({ a: 1, b: 0, c: 0, d: 1, e: 0, f: 0 }),
  };
  return new Proxy(state, {
    get(target, name) {
      if (name === 'canvas') return canvas;
      if (name in methods) return methods[name];
      if (name in target) return target[name];
      return () => {};
    },
    set(target, name, value) {
      target[name] = value;
      return true;
    },
  });
}

function listeners() {
  const map = new Map();
  return {
    addEventListener(type, fn) {
      if (!map.has(type)) map.set(type, new Set());
      map.get(type).add(fn);
    },
    removeEventListener(type, fn) {
      map.get(type)?.delete(fn);
    },
    fire(type, event = {}) {
      for (const fn of [...(map.get(type) ?? [])]) fn(event);
    },
    count: (type) => map.get(type)?.size ?? 0,
  };
}

export function fakePage({ width = 800, height = 600, displayScale = 1, pixel = [0, 0, 0, 255] } = {}) {
  const px = { value: pixel };
  const body = { children: [], appendChild(node) { this.children.push(node); node.parent = body; } };
  const container = {
    children: [],
    querySelectorAll: (sel) => container.children.filter((c) => sel === 'canvas.edit-canvas' && c.className === 'edit-canvas'),
    appendChild(node) {
      container.children.push(node);
      node.parent = container;
    },
    getBoundingClientRect: () => ({ left: 0, top: 0, width: 4000, height: 4000 }),
  };
  const remove = function () {
    const list = this.parent?.children;
    if (list) list.splice(list.indexOf(this), 1);
    this.parent = null;
  };
  const doc = {
    body,
    activeElement: null,
    documentElement: {},
    createElement(tag) {
      const node = { tag, style: {}, dataset: {}, className: '', ...listeners(), remove };
      if (tag === 'canvas') {
        node.width = 300;
        node.height = 150;
        const ctx = fakeContext(node, px);
        node.getContext = () => ctx;
        node.getBoundingClientRect = () => ({ left: 0, top: 0, width: node.width * displayScale, height: node.height * displayScale });
        node.toBlob = (cb, type) => cb({ type });
      }
      if (tag === 'textarea') {
        node.value = '';
        node.scrollHeight = 20;
        node.scrollWidth = 60;
        node.focus = () => {
          doc.activeElement = node;
        };
      }
      return node;
    },
  };
  const win = { devicePixelRatio: 1, getComputedStyle: () => ({ getPropertyValue: () => '' }), ...listeners() };
  const img = { naturalWidth: width, naturalHeight: height, hidden: false };
  const storage = new Map();
  const localStore = {
    getItem: (k) => (storage.has(k) ? storage.get(k) : null),
    setItem: (k, v) => storage.set(k, String(v)),
  };
  return { doc, win, img, container, toolbar: { hidden: true }, pixel: px, storage, localStore };
}

// Pointer events at canvas positions (the fake canvas sits at the page's top-left corner).
export function pointer(page, displayScale = 1) {
  const at = (x, y, extra = {}) => ({ clientX: x * displayScale, clientY: y * displayScale, button: 0, preventDefault() {}, ...extra });
  const canvas = () => page.container.children.find((c) => c.className === 'edit-canvas');
  return {
    down: (x, y, extra) => canvas().fire('pointerdown', at(x, y, extra)),
    move: (x, y, extra) => page.win.fire('pointermove', at(x, y, extra)),
    up: (x, y, extra) => page.win.fire('pointerup', at(x, y, extra)),
    dbl: (x, y) => canvas().fire('dblclick', at(x, y)),
    drag(from, to, extra) {
      this.down(from[0], from[1], extra);
      this.move((from[0] + to[0]) / 2, (from[1] + to[1]) / 2, extra);
      this.move(to[0], to[1], extra);
      this.up(to[0], to[1], extra);
    },
    canvas,
  };
}
