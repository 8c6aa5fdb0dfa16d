// The frame player of animated GIF, WebP and PNG files: it takes an image over from the viewer's
// image element, draws its frames onto a canvas laid over the element, and offers pause,
// stepping and looping. Any failure leaves the element in charge, which then shows the file as
// the web view does by itself, so the player can only add control, never lose the picture.

export const MAX_ANIM_BYTES = 80 * 1024 * 1024;
export const ACTL_SCAN_BYTES = 64 * 1024;

const TYPES = Object.freeze({ gif: 'image/gif', webp: 'image/webp', png: 'image/png' });

// The type of a file the player may take over, by the extension after the last dot; none when
// the name's only dot starts it.
export function animTypeOf(path) {
  const name = String(path ?? '').split('/').pop();
  const dot = name.lastIndexOf('.');
  if (dot <= 0) return null;
  return TYPES[name.slice(dot + 1).toLowerCase()] ?? null;
}

// Whether a PNG carries an animation control chunk within its first 64 KiB.
export function hasAnimationChunk(bytes) {
  const b = bytes instanceof Uint8Array ? bytes : new Uint8Array(bytes);
  const end = Math.min(b.length, ACTL_SCAN_BYTES) - 3;
  for (let i = 0; i < end; i += 1) {
    if (b[i] === 0x61 && b[i + 1] === 0x63 && b[i + 2] === 0x54 && b[i + 3] === 0x4c) return true;
  }
  return false;
}

// The frame a playing tick moves to: the next one, wrapping round when looping, or stop.
export function nextTick(index, count, loop) {
  const next = index + 1;
  if (next < count) return { index: next, stop: false };
  return loop ? { index: 0, stop: false } : { index, stop: true };
}

// Stepping wraps round in both directions.
export function stepIndex(index, delta, count) {
  return count > 0 ? (((index + delta) % count) + count) % count : 0;
}

// Decodes one still through the engine. An image element decodes off the page's thread once
// asked to (decode()), where a bitmap made straight from the bytes is decoded only when first
// drawn, on the page's thread; the bitmap is the fallback where the element cannot load it.
export function engineStillDecoder(win = globalThis) {
  return async (data, mime) => {
    const blob = new win.Blob([data], { type: mime });
    if (typeof win.Image === 'function' && win.URL?.createObjectURL) {
      const url = win.URL.createObjectURL(blob);
      try {
        const img = new win.Image();
        img.src = url;
        await img.decode();
        return await win.createImageBitmap(img);
      } catch {
        // fall through to the bitmap of the bytes
      } finally {
        win.URL.revokeObjectURL(url);
      }
    }
    return win.createImageBitmap(blob);
  };
}

// The time a frame stays, in ms: at least 20, and 100 for a frame without a positive duration.
export function frameDelayMs(durationUs) {
  const us = Number(durationUs);
  if (!Number.isFinite(us) || us <= 0) return 100;
  return Math.max(20, us / 1000);
}

// The frame decoder loads with the first animated picture: most viewings never show one.
function defaultDecoderFactory(doc) {
  const decodeStill = engineStillDecoder();
  return async (bytes, type) => (await import('./frame-decoder.js')).createFrameDecoder(bytes, type, {
    decodeStill,
    createCanvas: (w, h) => {
      const c = doc.createElement('canvas');
      c.width = w;
      c.height = h;
      return c;
    },
  });
}

// deps: container, img, bar (the `anim-bar` element, or null), doc, fetch, createDecoder(bytes,
// type) → frame decoder, setTimer/clearTimer, icon(name) → markup.
export class AnimationController {
  constructor(deps) {
    this.container = deps.container;
    this.img = deps.img;
    this.bar = deps.bar ?? null;
    this._doc = deps.doc ?? globalThis.document;
    this._fetch = deps.fetch ?? ((url) => globalThis.fetch(url));
    this._createDecoder = deps.createDecoder ?? defaultDecoderFactory(this._doc);
    this._setTimer = deps.setTimer ?? ((fn, ms) => setTimeout(fn, ms));
    this._clearTimer = deps.clearTimer ?? ((t) => clearTimeout(t));
    this._icon = deps.icon ?? (() => '');
    this.canvas = null;
    this._ctx = null;
    this._decoder = null;
    this.frameCount = 0;
    this.index = 0;
    this.playing = false;
    this.loop = true;
    this._timer = null;
    this.delay = 100;
    this._gen = 0;
    this._drawing = Promise.resolve(false);
    this._transform = null;
  }

  get active() {
    return this._decoder !== null;
  }

  async load(path, url) {
    this.dispose();
    const type = animTypeOf(path);
    if (!type) return false;
    const gen = ++this._gen;
    let decoder = null;
    try {
      const res = await this._fetch(url);
      if (!res || !res.ok) return false;
      const buf = await res.arrayBuffer();
      if (gen !== this._gen) return false;
      const bytes = new Uint8Array(buf);
      if (type === 'image/png' && !hasAnimationChunk(bytes)) return false;
      if (bytes.length > MAX_ANIM_BYTES) return false;
      decoder = await this._createDecoder(bytes, type);
      if (gen !== this._gen || !decoder.animated || decoder.frameCount < 2) {
        decoder.close?.();
        return false;
      }
      this._decoder = decoder;
      this.frameCount = decoder.frameCount;
      this.index = 0;
      this._createOverlay();
      const shown = await this._showFrame(0);
      if (!shown || gen !== this._gen || !this.canvas) {
        if (gen === this._gen) this.dispose();
        return false;
      }
      this.playing = false;
      this._updateBar();
      return true;
    } catch {
      try {
        decoder?.close?.();
      } catch {
        // closing is best effort
      }
      if (gen === this._gen) this.dispose();
      return false;
    }
  }

  dispose() {
    this._gen += 1;
    this._cancelTimer();
    this.playing = false;
    try {
      this._decoder?.close?.();
    } catch {
      // a decoder that fails to close has nothing left to give back
    }
    this._decoder = null;
    this.frameCount = 0;
    this.index = 0;
    this._transform = null;
    this.canvas?.remove?.();
    this.canvas = null;
    this._ctx = null;
    if (this.img?.style) this.img.style.visibility = '';
    if (this.bar) this.bar.hidden = true;
  }

  sync(imgEl, transform) {
    if (imgEl) this.img = imgEl;
    if (transform !== undefined) this._transform = transform || null;
    this._fit();
  }

  play() {
    if (!this.active || this.playing) return;
    const gen = this._gen;
    const start = () => {
      if (gen !== this._gen || !this.active) return;
      this.playing = true;
      this._arm();
      this._updateBar();
    };
    // Without looping, play from the start so the first tick does not find the end at once.
    if (!this.loop && this.index >= this.frameCount - 1) {
      this._showFrame(0).then(start);
      return;
    }
    start();
  }

  pause() {
    this.playing = false;
    this._cancelTimer();
    this._updateBar();
  }

  toggle() {
    if (this.playing) this.pause();
    else this.play();
  }

  step(delta) {
    if (!this.active) return Promise.resolve();
    this.pause();
    // Counted from the frame shown when the step's turn comes, so quick presses all count.
    return this._showFrame((index) => stepIndex(index, delta, this.frameCount));
  }

  setLoop(on) {
    this.loop = Boolean(on);
    if (this.loop && !this.playing) this.play();
    else this._updateBar();
  }

  _createOverlay() {
    const c = this._doc.createElement('canvas');
    c.width = 1;
    c.height = 1;
    c.className = 'anim-overlay';
    this.container.appendChild(c);
    this.canvas = c;
    this._ctx = c.getContext('2d');
    // Hidden but laid out: the recognition boxes and the layout still measure the element.
    this.img.style.visibility = 'hidden';
    this._transform = this.img.style.transform || null;
    this._fit();
    if (this.bar) this.bar.hidden = false;
  }

  _fit() {
    const c = this.canvas;
    const img = this.img;
    if (!c || !img || !(img.clientWidth > 0) || !(img.clientHeight > 0)) return;
    c.style.left = `${img.offsetLeft}px`;
    c.style.top = `${img.offsetTop}px`;
    c.style.width = `${img.clientWidth}px`;
    c.style.height = `${img.clientHeight}px`;
    c.style.transform = this._transform ?? '';
    // The same motion as the element's, so zoom and tug animations stay aligned.
    c.style.transition = img.style?.transition ?? '';
  }

  // Draws a frame once the frames asked for before it are drawn: `which` is its index, or a
  // function of the index shown by then. False when the picture changed meanwhile or the frame
  // failed.
  _showFrame(which) {
    const gen = this._gen;
    const draw = () => {
      if (gen !== this._gen || !this._decoder) return false;
      return this._drawFrame(typeof which === 'function' ? which(this.index) : which);
    };
    this._drawing = this._drawing.then(draw, draw);
    return this._drawing;
  }

  async _drawFrame(i) {
    const gen = this._gen;
    try {
      const frame = await this._decoder.decode(i);
      if (gen !== this._gen || !this.canvas) return false;
      this.index = i;
      const w = frame.displayWidth;
      const h = frame.displayHeight;
      if (this.canvas.width !== w || this.canvas.height !== h) {
        this.canvas.width = w;
        this.canvas.height = h;
      }
      this._ctx.clearRect(0, 0, w, h);
      this._ctx.drawImage(frame.image, 0, 0, w, h);
      this.delay = frameDelayMs(frame.duration);
      return true;
    } catch {
      if (gen === this._gen) {
        this.playing = false;
        this._cancelTimer();
      }
      return false;
    } finally {
      this._updateBar();
    }
  }

  _arm() {
    this._cancelTimer();
    const gen = this._gen;
    this._timer = this._setTimer(() => this._tick(gen), this.delay);
  }

  async _tick(gen) {
    this._timer = null;
    if (gen !== this._gen || !this.playing || !this._decoder) return;
    const next = nextTick(this.index, this.frameCount, this.loop);
    if (next.stop) {
      this.playing = false;
      this._updateBar();
      return;
    }
    await this._showFrame(next.index);
    if (gen === this._gen && this.playing) this._arm();
  }

  _cancelTimer() {
    if (this._timer !== null) this._clearTimer(this._timer);
    this._timer = null;
  }

  _updateBar() {
    const bar = this.bar;
    if (!bar?.querySelector) return;
    const play = bar.querySelector('#anim-play');
    if (play) {
      play.innerHTML = this._icon(this.playing ? 'pause' : 'play');
      play.title = this.playing ? '暂停（空格）' : '播放（空格）';
      play.dataset.state = this.playing ? 'playing' : 'paused';
    }
    const count = bar.querySelector('#anim-count');
    if (count) count.textContent = `${this.frameCount > 0 ? this.index + 1 : 0}/${this.frameCount}`;
    const loop = bar.querySelector('#anim-loop');
    if (loop) loop.checked = this.loop;
  }
}

// Fills an empty `anim-bar` with its controls; a bar the page already laid out is kept.
function ensureBarMarkup(bar, doc, icon) {
  if (!bar || bar.childElementCount > 0) return;
  const button = (id, title, glyph) => {
    const b = doc.createElement('button');
    b.id = id;
    b.type = 'button';
    if (title) b.title = title;
    b.innerHTML = icon(glyph);
    return b;
  };
  const count = doc.createElement('span');
  count.id = 'anim-count';
  const label = doc.createElement('label');
  const box = doc.createElement('input');
  box.type = 'checkbox';
  box.id = 'anim-loop';
  box.checked = true;
  label.append(box, doc.createTextNode('循环'));
  bar.append(button('anim-prev', '上一帧 (,)', 'step-back'), button('anim-play', '', 'pause'),
    button('anim-next', '下一帧 (.)', 'step-forward'), count, label);
}

// Creates the player over the viewer's image and wires its bar. deps as for the controller;
// `container`, `img` and `bar` default to the viewer's elements.
export function initAnimation(deps = {}) {
  const doc = deps.doc ?? globalThis.document;
  const icon = deps.icon ?? (() => '');
  const bar = deps.bar ?? doc?.getElementById('anim-bar') ?? null;
  ensureBarMarkup(bar, doc, icon);
  if (bar) bar.hidden = true;
  const player = new AnimationController({
    ...deps,
    doc,
    icon,
    bar,
    container: deps.container ?? doc?.getElementById('image-container'),
    img: deps.img ?? doc?.getElementById('image-main'),
  });
  bar?.querySelector('#anim-prev')?.addEventListener('click', () => player.step(-1));
  bar?.querySelector('#anim-next')?.addEventListener('click', () => player.step(1));
  bar?.querySelector('#anim-play')?.addEventListener('click', () => player.toggle());
  bar?.querySelector('#anim-loop')?.addEventListener('change', (e) => player.setLoop(e.target.checked));
  return player;
}

export { initAnimation as init };
