// The terminal widget of a pane: the published emulator with its fit and search add-ons, the
// renderer chosen by what the engine offers (WebGL on a page drawn with the GPU; the 2D canvas
// otherwise, or when WebGL cannot load or loses its context; then the library's DOM renderer), the
// fit correction that keeps the last column visible, and the font size a viewer needs to show an
// owner's grid whole. No stream, keys or tabs.
import { api, drawnWithGpu } from '../core/api.js';

const SCROLLBACK = 10_000;
const FIT_PASSES = 3;

function xtermLib() {
  const g = globalThis;
  return {
    Terminal: g.Terminal,
    Fit: g.FitAddon?.FitAddon,
    Search: g.SearchAddon?.SearchAddon,
    Webgl: g.WebglAddon?.WebglAddon,
    Canvas: g.CanvasAddon?.CanvasAddon,
  };
}

// The renderer's cell size in CSS pixels; zero when the widget's internals are not there.
export function cellSize(term) {
  try {
    const c = term._core._renderService.dimensions.css.cell;
    return { w: c.width, h: c.height };
  } catch (_) {
    return { w: 0, h: 0 };
  }
}

const isEmpty = (o) => {
  for (const _ in o) return false;
  return true;
};

// A terminal printing short lines fast (`yes`, `seq`) scrolls hundreds of thousands of lines a
// second, and whatever the widget allocates per line becomes the page's garbage at that rate. The
// engine collects in proportion to what was allocated since its last collection, so the page's
// memory swings by hundreds of MiB under such output. Two of the library's per-line habits are
// changed here, once on its internal types; where its internals differ (another build), nothing
// changes.
//
// Every line scrolled into a full scrollback is a recycled line given the new line's content, and
// with it two new maps (its combined characters and extended attributes), empty all but always.
// The copy keeps the line's own maps while both sides are empty, and allocates nothing.
function keepEmptyLineMaps(term) {
  let proto = null;
  try { proto = Object.getPrototypeOf(term._core.buffer.lines.get(0)); } catch (_) { proto = null; }
  const copyFrom = proto?.copyFrom;
  if (typeof copyFrom !== 'function' || copyFrom.keepsEmptyMaps) return;
  const kept = function (line) {
    const combined = this._combined;
    const extended = this._extendedAttrs;
    if (this._data instanceof Uint32Array && line._data instanceof Uint32Array && typeof line.length === 'number' &&
        combined && extended && isEmpty(combined) && isEmpty(extended) &&
        isEmpty(line._combined) && isEmpty(line._extendedAttrs)) {
      if (this.length !== line.length) this._data = new Uint32Array(line._data);
      else this._data.set(line._data);
      this.length = line.length;
      this.isWrapped = line.isWrapped;
      return;
    }
    copyFrom.call(this, line);
  };
  kept.keepsEmptyMaps = true;
  proto.copyFrom = kept;
}

// Each event the library fires copies its listeners into a new array first (so that a listener
// added or removed meanwhile does not change this round); a scrolled line fires three. The copy is
// made into an array the emitter keeps (a fresh one only when it fires again from one of its own
// listeners), and skipped for a single listener, which the round calls whatever it does.
function fireWithoutCopies(term) {
  let proto = null;
  try { proto = Object.getPrototypeOf(term._core._bufferService._onScroll); } catch (_) { proto = null; }
  const fire = proto?.fire;
  if (typeof fire !== 'function' || fire.withoutCopies) return;
  const quiet = function (a, b) {
    const ls = this._listeners;
    if (!Array.isArray(ls)) return fire.call(this, a, b);
    const n = ls.length;
    if (n === 0) return undefined;
    if (n === 1) {
      ls[0].call(undefined, a, b);
      return undefined;
    }
    const nested = this._hvnFiring === true;
    const round = nested ? [] : (this._hvnRound ||= []);
    for (let i = 0; i < n; i++) round[i] = ls[i];
    this._hvnFiring = true;
    try {
      for (let i = 0; i < n; i++) round[i].call(undefined, a, b);
    } finally {
      if (!nested) {
        this._hvnFiring = false;
        round.fill(undefined);
      }
    }
    return undefined;
  };
  quiet.withoutCopies = true;
  proto.fire = quiet;
}

// A new widget: {term, fit, search (null when the add-on is missing)}. `opts`: fontSize,
// fontFamily, theme, minimumContrastRatio, onLink(uri, event) for OSC 8 links.
export function createTermWidget(opts) {
  const X = xtermLib();
  const term = new X.Terminal({
    cursorBlink: true,
    fontSize: opts.fontSize,
    fontFamily: opts.fontFamily,
    scrollback: opts.scrollback ?? SCROLLBACK,
    convertEol: false,
    theme: opts.theme,
    minimumContrastRatio: opts.minimumContrastRatio,
    macOptionClickForcesSelection: true,
    allowProposedApi: true,
    linkHandler: { allowNonHttpProtocols: true, activate: (e, uri) => opts.onLink(uri, e) },
  });
  keepEmptyLineMaps(term);
  fireWithoutCopies(term);
  const fit = new X.Fit();
  term.loadAddon(fit);
  let search = null;
  if (X.Search) {
    try {
      search = new X.Search();
      term.loadAddon(search);
    } catch (_) {
      search = null;
    }
  }
  return { term, fit, search };
}

// Loads the best renderer the engine offers; answers its name ("webgl", "canvas", "dom") and
// calls `onFallback(name)` when a lost WebGL context made it fall back later. A page drawn without
// the GPU gets no WebGL: its GL is a software one, which would rasterise the terminal and read it
// back on every frame, at many times the 2D canvas's cost.
export function loadRenderer(term, onFallback = () => {}, { gpu = drawnWithGpu() } = {}) {
  const X = xtermLib();
  const canvas = () => {
    try {
      if (!X.Canvas) throw new Error('no canvas add-on');
      term.loadAddon(new X.Canvas());
      return 'canvas';
    } catch (_) {
      return 'dom';
    }
  };
  try {
    if (!X.Webgl || !gpu) throw new Error('no webgl add-on');
    const w = new X.Webgl();
    w.onContextLoss(() => {
      try { w.dispose(); } catch (_) { /* already gone */ }
      onFallback(canvas());
    });
    term.loadAddon(w);
    return 'webgl';
  } catch (_) {
    return canvas();
  }
}

// Shrinks the grid until it fits the drawn screen (the fit add-on measures sub-pixel cells and can
// overshoot by a column); at most three passes. The first pass's figures are logged when they
// differ from `state.lastLog` (a per-pane memo).
export function correctFit(term, paneEl, paneId, state) {
  for (let pass = 0; pass < FIT_PASSES; pass++) {
    const { w, h } = cellSize(term);
    const screen = term.element?.querySelector('.xterm-screen');
    const rect = screen ? screen.getBoundingClientRect() : null;
    if (!w || !h || !rect || !rect.width || !rect.height) return;
    const overX = term.cols * w - (rect.width + 0.5);
    const overY = term.rows * h - (rect.height + 0.5);
    let cols = term.cols;
    let rows = term.rows;
    if (overX > 0) cols = Math.max(2, cols - Math.ceil(overX / w));
    if (overY > 0) rows = Math.max(1, rows - Math.ceil(overY / h));
    if (pass === 0) {
      const pr = paneEl.getBoundingClientRect();
      const line = `fit pane=${paneId} ${term.cols}x${term.rows} cell=${w.toFixed(3)} need=${(term.cols * w).toFixed(1)} ` +
        `screenW=${rect.width.toFixed(1)} over=${Math.max(0, overX).toFixed(1)},${Math.max(0, overY).toFixed(1)} ` +
        `paneR=${Math.round(pr.right)} winW=${window.innerWidth} → ${cols}x${rows}`;
      if (line !== state.lastLog) {
        state.lastLog = line;
        api.debugLog(line);
      }
    }
    if (cols === term.cols && rows === term.rows) return;
    term.resize(cols, rows);
  }
}

// The font size at which a viewer shows `grid` ({cols, rows}) within `width` px: the base size or
// smaller, in half-pixel steps, never below 4 px.
export function viewerFontPx(term, width, grid, basePx) {
  const { w } = cellSize(term);
  const size = term.options.fontSize;
  if (!(w > 0 && size > 0)) return basePx;
  const perFontPx = w / size;
  const avail = Math.max(1, width - 10);
  return Math.max(4, Math.min(basePx, Math.floor((avail / grid.cols / perFontPx) * 2) / 2));
}

// Sets the font at which a viewer shows `grid` whole within `width` px: the estimate above, then,
// since the renderer rounds cells to whole pixels, half-pixel steps down (never below 4 px) until
// the measured cells fit. Answers whether the font changed.
export function setViewerFont(term, width, grid, basePx) {
  const before = term.options.fontSize;
  const want = viewerFontPx(term, width, grid, basePx);
  if (Math.abs(want - before) >= 0.25) term.options.fontSize = want;
  const avail = Math.max(1, width - 10);
  for (;;) {
    const size = term.options.fontSize;
    const { w } = cellSize(term);
    if (!(w > 0) || size <= 4 || grid.cols * w <= avail) break;
    term.options.fontSize = Math.max(4, size - 0.5);
  }
  return term.options.fontSize !== before;
}

// Re-measures the cells once the page's fonts have loaded (web fonts change the cell width).
export function remeasure(term) {
  const family = term.options.fontFamily;
  term.options.fontFamily = 'monospace';
  term.options.fontFamily = family;
}

// Disposes the widget. The published library (5.5) leaves its screen-resolution monitor, with a
// `resize` listener on the window, behind on dispose; that monitor is disposed here as well.
export function disposeTerm(term) {
  let monitor = null;
  try { monitor = term._core._coreBrowserService._screenDprMonitor; } catch (_) { monitor = null; }
  try { term.dispose(); } catch (_) { /* already gone */ }
  try { monitor?.dispose(); } catch (_) { /* the library's own */ }
}

// The notification sequences a program may print: OSC 9, OSC 777 "notify;title;body", OSC 99 and
// the bell; each calls `notify(title, body)` and is consumed. `bellText` is the bell's body.
export function installNotifySequences(term, notify, bellText) {
  const p = term.parser;
  p.registerOscHandler(9, (data) => { notify('', data); return true; });
  p.registerOscHandler(777, (data) => {
    const f = data.split(';');
    if (f[0] !== 'notify') return false;
    notify(f[1] || '', f.slice(2).join(';'));
    return true;
  });
  p.registerOscHandler(99, (data) => {
    const i = data.indexOf(';');
    notify('', i < 0 ? data : data.slice(i + 1));
    return true;
  });
  term.onBell(() => notify('', bellText));
}

// While output floods in (a build log, a large file printed), the screen is drawn at most every
// FLOOD_FRAME_MS instead of on every animation frame: nobody reads text scrolling past at that
// rate, and every frame the page shows costs the machine as much as the terminal's own work (with
// a software renderer it takes the cores the programs whose output is shown need). The rows, the
// scroll bar and the input's place at the cursor wait for the same frame. Output below the flood
// rate (typing, echoes, a full-screen program's updates) is drawn on the next frame as before.
// Output that arrived at once floods for as long as the widget parses it: a busy page can take
// longer than the flood's window over one piece of it.
const FLOOD_BYTES = 32 * 1024;
const FLOOD_WINDOW_MS = 200;
const FLOOD_FRAME_MS = 100;

// Answers {queued(byteCount) for each piece of output handed to the widget, note(byteCount) when the
// widget has parsed it, dispose()}. Works on the widget's frame scheduling; where a part of it is
// missing (another widget build), that part is drawn as before.
export function paceRendering(term, { now = () => performance.now(), setTimer = setTimeout, clearTimer = clearTimeout,
  frameMs = FLOOD_FRAME_MS } = {}) {
  let core = null;
  try { core = term._core; } catch (_) { core = null; }
  const deb = core?._renderService?._renderDebouncer;
  const viewport = core?.viewport;
  let windowStart = -Infinity;
  let bytes = 0;
  let floodUntil = -Infinity;
  // The sizes of the pieces handed over and not parsed yet, oldest first from `first`: that one is
  // being parsed.
  let waiting = [];
  let first = 0;
  let waitingBytes = 0;
  let lastDraw = -Infinity;
  let timer = null;
  let rows = null;  // the rows asked for while held: {start, end, count}
  let scrollHeld = false;
  let inputHeld = false;
  const patched = [];
  const flooding = (t) => t < floodUntil || waitingBytes - (waiting[first] ?? 0) >= FLOOD_BYTES;
  const holding = (t) => timer !== null || (flooding(t) && t - lastDraw < frameMs);
  const hold = (t) => {
    if (timer === null) timer = setTimer(release, Math.max(0, lastDraw + frameMs - t));
  };
  const patch = (obj, name, make) => {
    if (!obj || typeof obj[name] !== 'function') return null;
    const own = Object.prototype.hasOwnProperty.call(obj, name);
    const original = obj[name];
    obj[name] = make(original);
    patched.push(() => {
      if (own) obj[name] = original;
      else delete obj[name];
    });
    return original;
  };
  const refresh = patch(deb, 'refresh', (original) => (start, end, count) => {
    const t = now();
    if (!holding(t)) {
      original.call(deb, start, end, count);
      return;
    }
    const s = start ?? 0;
    const e = end ?? count - 1;
    rows = rows ? { start: Math.min(rows.start, s), end: Math.max(rows.end, e), count } : { start: s, end: e, count };
    hold(t);
  });
  const scroll = patch(viewport, '_refresh', (original) => (immediate) => {
    const t = now();
    if (immediate || !holding(t)) {
      original.call(viewport, immediate);
      return;
    }
    scrollHeld = true;
    hold(t);
  });
  const input = patch(core, '_syncTextArea', (original) => (...args) => {
    const t = now();
    if (!holding(t)) {
      original.apply(core, args);
      return;
    }
    inputHeld = true;
    hold(t);
  });
  function release() {
    timer = null;
    if (scrollHeld) {
      scrollHeld = false;
      scroll.call(viewport, false);
    }
    if (inputHeld) {
      inputHeld = false;
      input.call(core);
    }
    const r = rows;
    rows = null;
    if (r) refresh.call(deb, r.start, r.end, r.count);
  }
  // A frame counts from when it starts drawing: a redraw asked for while one is drawn (the glyph
  // cache asks when it grows) waits for the next frame of the flood like any other.
  patch(deb, '_renderCallback', (original) => (...args) => {
    lastDraw = now();
    return original.apply(deb, args);
  });
  const drawn = patched.length ? term.onRender(() => { lastDraw = now(); }) : null;
  return {
    queued(n) {
      waiting.push(n);
      waitingBytes += n;
    },
    note(n) {
      if (first < waiting.length) {
        waitingBytes -= waiting[first++];
        if (first === waiting.length) { waiting = []; first = 0; }
        else if (first >= 1024) { waiting = waiting.slice(first); first = 0; }
      }
      const t = now();
      if (t - windowStart > FLOOD_WINDOW_MS) {
        windowStart = t;
        bytes = 0;
      }
      bytes += n;
      if (bytes >= FLOOD_BYTES) floodUntil = t + FLOOD_WINDOW_MS;
    },
    dispose() {
      if (timer !== null) clearTimer(timer);
      timer = null;
      rows = null;
      waiting = [];
      first = 0;
      waitingBytes = 0;
      drawn?.dispose();
      for (const undo of patched.splice(0)) undo();
    },
  };
}
