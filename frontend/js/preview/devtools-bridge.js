// Runs inside the developer-tools front end (put there by devtools-frame.js before the front end's
// own modules) and connects it to the inspected pane through the main window: the tools' socket
// is replaced by one whose traffic goes out as "cdp" messages and comes back as messages from the
// main window; the host object's bounds, close and dock calls are reported; the theme and the dock
// state are stored for the place the tools run in.
import { frameParams, makePoster, onToolsInput } from './devtools-link.js';

const OPEN_DELAY_MS = 30;
const HOST_POLL_MS = 50;
const SWEEP_MS = 1200;
const SWEEP_AFTER_CLICK_MS = 60;
const OVERLAP = 0.7;

const params = frameParams();
const post = makePoster(params);

const errorText = (e) => String(e && e.message !== undefined ? e.message : e);
addEventListener('error', (e) => post('log', { msg: errorText(e.error || e.message) }));
addEventListener('unhandledrejection', (e) => post('log', { msg: errorText(e.reason) }));

// --- stored settings: dark theme; undocked in the window, never undocked inside a pane ---
function storeDefaults() {
  try {
    const ls = globalThis.localStorage;
    ls.setItem('uiTheme', '"dark"');
    if (params.inWindow) ls.setItem('currentDockState', '"undocked"');
    else if (ls.getItem('currentDockState') === '"undocked"') ls.setItem('currentDockState', '"bottom"');
  } catch { /* storage refused: the tools use their defaults */ }
}

function dockSide(value) {
  try { return String(JSON.parse(value)); } catch { return String(value); }
}

// --- the host object: wrapped once, as soon as the front end has made it ---
let hostWrapped = false;
function wrapHost(host) {
  if (hostWrapped || !host || typeof host !== 'object') return;
  hostWrapped = true;
  const wrap = (name, after) => {
    const orig = host[name];
    if (typeof orig !== 'function') return;
    host[name] = function (...args) {
      const out = orig.apply(host, args);
      after(...args);
      return out;
    };
  };
  wrap('setInspectedPageBounds', (b) => {
    if (b) post('bounds', { b: { x: b.x, y: b.y, width: b.width, height: b.height } });
  });
  wrap('closeWindow', () => post('close'));
  wrap('setIsDocked', (docked) => post('docked', { docked: !!docked }));
  wrap('setPreference', (name, value) => {
    if (name === 'currentDockState') post('dock', { side: dockSide(value) });
  });
}
// The front end reads the host's methods once while it starts (its settings keep `setPreference`),
// so the wrap happens as the host is assigned; the poll is the fallback when that cannot be seen.
function watchHost() {
  let held = globalThis.InspectorFrontendHost;
  try {
    Object.defineProperty(globalThis, 'InspectorFrontendHost', {
      configurable: true,
      get: () => held,
      set: (v) => { held = v; wrapHost(v); },
    });
  } catch { /* not redefinable: the poll finds it */ }
  if (held) wrapHost(held);
  const poll = setInterval(() => {
    if (hostWrapped) clearInterval(poll);
    else if (globalThis.InspectorFrontendHost) wrapHost(globalThis.InspectorFrontendHost);
  }, HOST_POLL_MS);
}

// --- the socket: a stand-in whose traffic goes through the main window ---
let openSocket = null;
class ToolsSocket {
  static CONNECTING = 0;
  static OPEN = 1;
  static CLOSING = 2;
  static CLOSED = 3;

  constructor(url) {
    this.url = String(url);
    this.readyState = ToolsSocket.CONNECTING;
    this.onopen = null;
    this.onmessage = null;
    this.onerror = null;
    this.onclose = null;
    setTimeout(() => {
      if (this.readyState !== ToolsSocket.CONNECTING) return;
      this.readyState = ToolsSocket.OPEN;
      openSocket = this;
      post('open');
      if (this.onopen) this.onopen({ type: 'open', target: this });
    }, OPEN_DELAY_MS);
  }

  send(data) {
    if (this.readyState === ToolsSocket.OPEN) post('cdp', { data: String(data) });
  }

  close() {
    if (this.readyState === ToolsSocket.CLOSED) return;
    this.readyState = ToolsSocket.CLOSED;
    if (openSocket === this) openSocket = null;
    if (this.onclose) this.onclose({ type: 'close', target: this });
  }

  addEventListener() {}
  removeEventListener() {}
}

function deliver(data) {
  const s = openSocket;
  if (!s || s.readyState !== ToolsSocket.OPEN || !s.onmessage) return;
  s.onmessage({ type: 'message', data: typeof data === 'string' ? data : JSON.stringify(data), target: s });
}

// --- sweeps of the tools' own interface ---
function* allRoots(root) {
  yield root;
  for (const el of root.querySelectorAll('*')) {
    if (el.shadowRoot) yield* allRoots(el.shadowRoot);
  }
}

const labelOf = (el) => el.getAttribute('aria-label') || el.getAttribute('title') || '';
let emu = { w: null, h: null };

function sweep() {
  let width = null;
  let height = null;
  for (const root of allRoots(document)) {
    for (const el of root.querySelectorAll('[aria-label], [title]')) {
      const label = labelOf(el);
      if (label === 'Toggle screencast') el.style.display = 'none';
      else if ((label === 'Close' || label === '닫기') && el.classList.contains('toolbar-button') && !el.__hvnClose) {
        el.__hvnClose = true;
        el.addEventListener('click', (e) => {
          e.preventDefault();
          e.stopImmediatePropagation();
          post('close');
        }, true);
      } else if (el.tagName === 'INPUT' && label === 'Width') width = el;
      else if (el.tagName === 'INPUT' && label === 'Height') height = el;
    }
    fixOverlaps(root);
  }
  const w = width && width.offsetParent !== null ? Number(width.value) || 0 : 0;
  const h = height && height.offsetParent !== null ? Number(height.value) || 0 : 0;
  if (w !== emu.w || h !== emu.h) {
    const first = emu.w === null;
    emu = { w, h };
    if (!first || w || h) post('emu', { w, h });
  }
}

// Absolutely positioned toolbar buttons that the web view draws over their neighbour.
function fixOverlaps(root) {
  for (const el of root.querySelectorAll('.toolbar-button')) {
    if (getComputedStyle(el).position !== 'absolute') continue;
    const next = el.nextElementSibling || el.previousElementSibling;
    if (!next) continue;
    const a = el.getBoundingClientRect();
    const b = next.getBoundingClientRect();
    const ix = Math.max(0, Math.min(a.right, b.right) - Math.max(a.left, b.left));
    const iy = Math.max(0, Math.min(a.bottom, b.bottom) - Math.max(a.top, b.top));
    if (a.width * a.height > 0 && ix * iy > OVERLAP * a.width * a.height) el.style.position = 'static';
  }
}

// Under a C locale the web view reports "C" as its language, which is no language tag and on
// which the tools stop while starting: inside the tools it reads as their own language then.
function validLanguage() {
  try {
    Intl.getCanonicalLocales(navigator.language);
  } catch {
    for (const key of ['language', 'languages']) {
      const v = key === 'language' ? 'en-US' : Object.freeze(['en-US']);
      try { Object.defineProperty(navigator, key, { configurable: true, get: () => v }); } catch { /* kept */ }
    }
  }
}

function start() {
  validLanguage();
  storeDefaults();
  watchHost();
  globalThis.open = () => null;
  globalThis.WebSocket = ToolsSocket;
  Object.defineProperty(globalThis, '__hvnWs', { value: ToolsSocket, configurable: true });
  onToolsInput(params, deliver).catch(() => {});
  setInterval(sweep, SWEEP_MS);
  addEventListener('click', () => setTimeout(sweep, SWEEP_AFTER_CLICK_MS), true);
}

start();
