// What the capture overlay decides, without a DOM: how CSS pixels of the page map to pixels of the
// frozen frame, the selection a drag or a hovered window makes, the size label, the texts of each
// mode, and the commit and cancel that end the overlay.

// A click that moved less than this (CSS px) picks the hovered window instead of dragging.
export const CLICK_SLOP = 4;
// A dragged rectangle narrower or lower than this (CSS px) is a stray click, not a selection.
export const MIN_DRAG = 3;
// At most one window probe per this many milliseconds, so pointer moves do not flood the bridge.
export const PROBE_INTERVAL_MS = 40;

// Frame pixels per CSS pixel: the frame covers exactly the page's width.
export function frameRatio(frameWidth, clientWidth) {
  return clientWidth > 0 ? frameWidth / clientWidth : 1;
}

// A CSS length in frame pixels (halves upward).
export function toFrame(v, ratio) {
  return Math.round(v * ratio);
}

export function clampPoint(p, page) {
  return {
    x: Math.min(Math.max(p.x, 0), page.width),
    y: Math.min(Math.max(p.y, 0), page.height),
  };
}

// The rectangle two corners span, whatever direction the drag went.
export function spanRect(a, b) {
  return { x: Math.min(a.x, b.x), y: Math.min(a.y, b.y), w: Math.abs(b.x - a.x), h: Math.abs(b.y - a.y) };
}

// A window's frame rectangle (frame pixels, relative to the frame's origin) as the part of it the
// page shows, in CSS pixels: a window reaching beyond the monitor is cut to it.
export function hoverRect(hit, ratio, page) {
  const x = Math.max(0, hit.x / ratio);
  const y = Math.max(0, hit.y / ratio);
  const w = Math.max(1, Math.min(page.width, (hit.x + hit.w) / ratio) - x);
  const h = Math.max(1, Math.min(page.height, (hit.y + hit.h) / ratio) - y);
  return { x, y, w, h };
}

// The selection as the back end takes it: frame pixels, at least one pixel each way.
export function selectionInFrame(rect, ratio) {
  return {
    x: toFrame(rect.x, ratio),
    y: toFrame(rect.y, ratio),
    width: Math.max(1, toFrame(rect.w, ratio)),
    height: Math.max(1, toFrame(rect.h, ratio)),
  };
}

// The size label's text and place: frame pixels, the hovered window's title in front when the
// rectangle is that window's; above the rectangle unless it touches the top of the page.
export function sizeLabel(rect, ratio, title, pageWidth) {
  const size = `${toFrame(rect.w, ratio)} × ${toFrame(rect.h, ratio)}`;
  return {
    text: title ? `${title} · ${size}` : size,
    left: Math.max(4, Math.round(rect.x)),
    top: rect.y > 30 ? rect.y - 26 : rect.y + rect.h + 6,
    maxWidth: pageWidth - 12,
  };
}

// A hint with words between asterisks in bold, as [{text, bold}] runs.
export function hintRuns(text) {
  return String(text)
    .split('*')
    .map((part, i) => ({ text: part, bold: i % 2 === 1 }))
    .filter((run) => run.text !== '');
}

export const OCR_NEEDS_REGION_HINT = '先拖动选择要识别的区域 · *Esc* 取消';

// The badge and the hint of each mode.
export function modeTexts(mode, edit) {
  if (mode === 'ocr')
    return {
      badge: '截屏识别文字 · 框选区域',
      hint: '拖动选择要识别的文字区域 · *Enter* 识别并复制 · 双击 = 整屏 · *Esc* 取消',
    };
  if (mode === 'window')
    return {
      badge: '截屏 · 悬停选择窗口，单击截取',
      hint: '移动鼠标选择窗口 · *单击* 截该窗口 · 也可拖框选区 · 双击 = 整屏 · *Esc* 取消',
    };
  if (edit)
    return {
      badge: '截屏 · 保存后进入编辑',
      hint: '拖动选择区域 · *Enter* 保存并编辑 · 双击 = 整屏 · *Esc* 取消',
    };
  return {
    badge: '截屏 · 拖动选择区域',
    hint: '拖动选择区域 · *Enter* 保存并复制 · 双击 = 整屏 · *Esc* 取消',
  };
}

// The overlay's selection state. Each input answers what the page is to do next:
// {paint, commit, cancel, crosshair} (each optional); `probe` for pointer moves that should ask
// for the window under the pointer.
export class OverlaySelection {
  constructor() {
    this.mode = '';
    this.ratio = 1;
    this.page = { width: 0, height: 0 };
    this.rect = null;
    this.hover = null;
    this.dragging = false;
    this.anchor = null;
    this.downAt = null;
    this.done = false;
  }

  get windowMode() {
    return this.mode === 'window';
  }

  get ocrMode() {
    return this.mode === 'ocr';
  }

  // The rectangle the overlay shows and would commit: the dragged one, else the hovered window's.
  active() {
    return this.rect ?? this.hover?.rect ?? null;
  }

  resize(page, frameWidth) {
    this.page = page;
    this.ratio = frameRatio(frameWidth, page.width);
    return { paint: true };
  }

  pointerDown(p, button) {
    if (button === 2) return {};
    this.dragging = true;
    this.anchor = clampPoint(p, this.page);
    this.downAt = { x: p.x, y: p.y };
    this.rect = { x: this.anchor.x, y: this.anchor.y, w: 0, h: 0 };
    return { paint: true, crosshair: null };
  }

  pointerMove(p) {
    if (this.dragging) {
      this.rect = spanRect(this.anchor, clampPoint(p, this.page));
      return { paint: true };
    }
    if (this.windowMode) return { probe: true };
    if (!this.rect) return { crosshair: clampPoint(p, this.page) };
    return {};
  }

  pointerUp(p) {
    if (!this.dragging) return {};
    this.dragging = false;
    const down = this.downAt;
    this.downAt = null;
    if (this.windowMode && down && Math.hypot(p.x - down.x, p.y - down.y) < CLICK_SLOP) {
      this.rect = null;
      return this.hover ? { paint: true, commit: true } : { paint: true };
    }
    if (this.rect && (this.rect.w < MIN_DRAG || this.rect.h < MIN_DRAG)) this.rect = null;
    return { paint: true };
  }

  doubleClick() {
    this.rect = { x: 0, y: 0, w: this.page.width, h: this.page.height };
    return { paint: true, commit: true };
  }

  // A key by its DOM name; `prevent` says the page suppresses the key's default action.
  key(name) {
    if (name === 'Escape') return { cancel: true, prevent: true };
    if (name === 'Enter') return { commit: true, prevent: true };
    if (name === ' ' || name.startsWith('Arrow')) return { prevent: true };
    return {};
  }

  // A probe's answer (null: no window under the pointer).
  setHover(hit) {
    this.hover = hit
      ? { rect: hoverRect(hit, this.ratio, this.page), title: hit.title ? String(hit.title) : '' }
      : null;
    return { paint: true };
  }

  // What painting shows: the box and its label, or the full veil when nothing is selected.
  view() {
    const rect = this.active();
    if (!rect) return { rect: null, label: null };
    const title = !this.rect && this.hover?.title ? this.hover.title : '';
    return { rect, label: sizeLabel(rect, this.ratio, title, this.page.width) };
  }
}

// Throttles and orders the window probes: one call per interval at most, and an answer that
// arrives after a newer probe started is dropped.
export class HoverProber {
  constructor({ probe, now, onAnswer }) {
    this.probe = probe;
    this.now = now;
    this.onAnswer = onAnswer;
    this.seq = 0;
    this.lastAt = -Infinity;
  }

  // Resolves once the probe (if any was made) has been answered or dropped.
  async move(framePoint) {
    const t = this.now();
    if (t - this.lastAt < PROBE_INTERVAL_MS) return;
    this.lastAt = t;
    const mine = ++this.seq;
    let hit;
    try {
      hit = await this.probe(framePoint);
    } catch {
      return; // the overlay may be closing
    }
    if (mine !== this.seq) return;
    this.onAnswer(hit ?? null);
  }
}

// Ends the overlay with the active selection. `deps`: invoke(name, args), writeClipboard(text),
// setHint(text). Answers whether a commit was sent.
export async function commitSelection(sel, { invoke, writeClipboard, setHint }) {
  if (sel.done) return false;
  const rect = sel.active();
  if (!rect) {
    if (sel.ocrMode) setHint(OCR_NEEDS_REGION_HINT);
    return false;
  }
  sel.done = true;
  const box = selectionInFrame(rect, sel.ratio);
  if (sel.ocrMode) {
    setHint('正在识别…');
    let text;
    try {
      text = await invoke('capture_ocr_commit', box);
    } catch (err) {
      setHint(`识别失败：${err}`);
      sel.done = false;
      return true;
    }
    if (typeof text === 'string' && text !== '') {
      try {
        await writeClipboard(text);
      } catch {
        // the back end has already said what was recognised
      }
    }
    try {
      await invoke('capture_cancel', {});
    } catch {
      // the overlay is closing either way
    }
    return true;
  }
  setHint('正在保存…');
  try {
    await invoke('capture_commit', box);
  } catch (err) {
    setHint(`保存失败：${err}`);
    sel.done = false;
  }
  return true;
}

export async function cancelSelection(sel, invoke) {
  if (sel.done) return false;
  sel.done = true;
  try {
    await invoke('capture_cancel', {});
  } catch {
    // nothing is left to do when the back end cannot close the overlay
  }
  return true;
}

// Runs `begin` with the pending capture's description once: the page asks at load and again on
// every start signal (a window built ahead of its capture waits for one). A signal that arrives
// while a question is under way asks again when that one finds nothing, so that a capture stored
// between the question and its answer is not missed.
export function startOnce(askInfo, begin) {
  let state = 'idle';
  let again = false;
  return async function trigger() {
    if (state === 'done') return;
    if (state === 'asking') {
      again = true;
      return;
    }
    state = 'asking';
    for (;;) {
      again = false;
      let info;
      try {
        info = await askInfo();
      } catch {
        if (again) continue;
        state = 'idle';
        return;
      }
      state = 'done';
      begin(info);
      return;
    }
  };
}
