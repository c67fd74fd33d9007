// A pane of a workspace's layout: a header with tabs and a body. A terminal pane's body is the
// terminal widget, fed by the terminal stream of its attached terminal; its tabs are the pool
// terminals it shows plus mixed tabs (editors, previews, screens, chats) whose bodies other views
// register here. The module also keeps the registry of live panes and routes the native
// pseudo-terminal events to them by pane id.
import { api } from '../core/api.js';
import { t } from '../i18n/index.js';
import { el } from '../core/dom.js';
import { errorText, parseHttpError } from '../core/errors.js';
import { icons } from '../theme/icons.js';
import { state } from '../core/store.js';
import { isTermTab, newTid } from '../layout/tiling.js';
import { createTerminalChannel } from './terminal-channel.js';
import { noticeText, recoveryDelayMs } from './terminal-stream-v3.js';
import { pasteText, pathsText } from './terminal-input.js';
import { createOwnerCover } from './owner-cover.js';
import { attachTermLinks } from './term-links.js';
import { termTabLabel, stripAgentGlyph, surfaceLabel, surfaceIcon } from '../layout/pane-labels.js';
import { controlLetter, boundToCommand, terminalCopyCombo } from '../core/keys.js';
import { keyBytes, keyName, typedChar } from './key-bytes.js';
import { createMiddlePaste } from './middle-paste.js';
import { termTheme, termMinContrast, monoFontStack, onAppearanceChange } from '../theme/theme.js';
import { createSealedSocket } from '../channels/sealed-socket.js';
import { termPathCandidates } from './term-paths.js';

export { isTermTab, newTid, termTabLabel, stripAgentGlyph, surfaceLabel, surfaceIcon };

const SCROLLBACK = 10_000;
const BASE_FONT_PX = 13;
const MIN_FIT_COLS = 8;
const MIN_FIT_ROWS = 3;
const FIT_PASSES = 3;
const WHEEL_LINE_PX = 36;
const WHEEL_MAX_LINES = 6;
const EXIT_RECOVERY_MS = 1_500;
const SEARCH_DECORATIONS = Object.freeze({
  matchBackground: '#4d3b12',
  activeMatchBackground: '#c78b1e',
  matchOverviewRuler: '#c78b1e',
  activeMatchColorOverviewRuler: '#c78b1e',
});

const encoder = new TextEncoder();

// Diagnostic words of the UI log (not shown texts, so not translated): "터미널 확보 실패",
// "탭 회수", "실패".
const LOG = Object.freeze({
  obtainFailed: '\uD130\uBBF8\uB110 \uD655\uBCF4 \uC2E4\uD328',
  withdrawn: '\uD0ED \uD68C\uC218',
  failed: '\uC2E4\uD328',
});

// ---- registry and module functions ---------------------------------------------------------

const panes = new Map();

export function getPane(id) {
  return panes.get(id) || null;
}

export function terminalPanes() {
  return [...panes.values()].filter((p) => p.node.kind === 'terminal');
}

export function paneForPreviewId(pvId) {
  for (const p of panes.values()) {
    if (p.node.kind === 'preview' && (p.id === pvId || `pv-${p.node.tid}` === pvId)) return { pane: p, tabIndex: -1 };
    const tabs = Array.isArray(p.node.tabs) ? p.node.tabs : [];
    const i = tabs.findIndex((tab) => tab && tab.kind === 'preview' && `pv-${tab.tid}` === pvId);
    if (i >= 0) return { pane: p, tabIndex: i };
  }
  return null;
}

function b64Bytes(b64) {
  try {
    const bin = atob(String(b64 ?? ''));
    const out = new Uint8Array(bin.length);
    for (let i = 0; i < bin.length; i++) out[i] = bin.charCodeAt(i);
    return out;
  } catch (_) {
    return new Uint8Array(0);
  }
}

// pty://data: base64 output of a native pseudo-terminal view, by pane id.
export function dispatchData(paneId, b64) {
  const p = panes.get(paneId);
  if (p && p.term) p.term.write(b64Bytes(b64));
}

// pty://exit: the native view's terminal ended.
export function dispatchExit(paneId) {
  panes.get(paneId)?._onTerminalEnded();
}

// The terminal pane that has the keyboard, else the focused pane of the shown workspace when it
// shows a terminal; null when none.
export function focusedTerminalPane() {
  const a = globalThis.document?.activeElement;
  for (const p of panes.values()) if (p.textarea && p.textarea === a) return p;
  const focusId = state.ws[state.activeWsId]?.focusId;
  const p = focusId ? panes.get(focusId) : null;
  return p && p.isTerminal && p.term && isTermTab(p.activeTab) ? p : null;
}

// Sends text to the focused terminal as if typed (the prefix keys' literal ⌃B).
export function sendToFocusedTerminal(text) {
  const p = focusedTerminalPane();
  if (!p) return false;
  p._write(String(text));
  return true;
}

// Bodies of mixed tabs and of standalone panes of other kinds, registered by the views that build
// them: factory(pane, record) → {el, show?(), hide?(), dispose?(), focus?(), openSearch?(), openFile?(rel)}.
const bodyFactories = new Map();

export function registerSurfaceBody(kind, factory) {
  bodyFactories.set(kind, factory);
}

// ---- display scale and appearance -----------------------------------------------------------

let baseFontPx = BASE_FONT_PX;

// The display scale's terminal font size changed: viewers rescale, the others take it and fit.
export function setTerminalFontPx(px) {
  const v = Number(px);
  if (!Number.isFinite(v) || v <= 0 || v === baseFontPx) return;
  baseFontPx = v;
  for (const p of terminalPanes()) p._displayScaleChanged();
}

export function terminalFontPx() {
  return baseFontPx;
}

let appearanceHooked = false;

function hookAppearance() {
  if (appearanceHooked) return;
  appearanceHooked = true;
  onAppearanceChange(() => {
    const family = monoFontStack();
    const apply = () => { for (const p of terminalPanes()) p._appearanceChanged(); };
    const fonts = globalThis.document?.fonts;
    if (fonts && typeof fonts.load === 'function') fonts.load(`${baseFontPx}px ${family}`).then(apply, apply);
    else apply();
  });
}

// ---- the widget -----------------------------------------------------------------------------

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

function cellSize(term) {
  try {
    const c = term._core._renderService.dimensions.css.cell;
    return { w: c.width, h: c.height };
  } catch (_) {
    return { w: 0, h: 0 };
  }
}

const policyRequired = () => {
  try {
    return !!globalThis.__hvnE2ee?.policyRequired?.();
  } catch (_) {
    return false;
  }
};

// ---- the pane -------------------------------------------------------------------------------

export class PaneView {
  constructor(node, ctx) {
    this.node = node;
    this.ctx = ctx || {};
    this.id = node.id;
    this.disposed = false;
    this.mounted = false;
    this.term = null;
    this.channel = null;
    this.attached = null;
    this.bodies = new Map();
    this._mirror = '';
    this._timers = new Set();
    this._cleanups = [];
    this._lastFitLog = '';
    this._recoverAttempt = 0;
    this._adopting = false;

    this.el = el('div', 'pane');
    this.el.dataset.paneId = this.id;
    this.el.addEventListener('mousedown', () => this._pressed(), true);
    this.head = el('div', 'pane-head');
    this.strip = el('div', 'pane-tabs');
    this.head.append(this.strip);
    this.body = el('div', 'pane-body');
    this.el.append(this.head, this.body);
    panes.set(this.id, this);
    if (node.kind === 'terminal') this._buildTerminalBody();
    else this._buildSurfaceBody();
    this.buildHead();
  }

  get isTerminal() {
    return this.node.kind === 'terminal';
  }

  get tabs() {
    if (!Array.isArray(this.node.tabs)) this.node.tabs = [];
    return this.node.tabs;
  }

  get activeTab() {
    return this.tabs[this.node.active] || null;
  }

  // The layout handed an updated leaf for this pane.
  setNode(node) {
    this.node = node;
    this.buildHead();
  }

  _later(fn, ms) {
    const id = setTimeout(() => { this._timers.delete(id); if (!this.disposed) fn(); }, ms);
    this._timers.add(id);
    return id;
  }

  _listen(target, type, fn, opts) {
    target.addEventListener(type, fn, opts);
    this._cleanups.push(() => target.removeEventListener(type, fn, opts));
  }

  _pressed() {
    this.ctx.onFocus?.(this.id);
    const tab = this.activeTab;
    if (this.isTerminal && isTermTab(tab) && typeof tab?.win === 'number') this.ctx.onTabActivated?.(tab.win);
  }

  // ---- header ------------------------------------------------------------------------------

  buildHead() {
    const strip = this.strip;
    strip.replaceChildren();
    if (!this._stripWheel) {
      this._stripWheel = (e) => {
        if (Math.abs(e.deltaY) > Math.abs(e.deltaX)) { strip.scrollLeft += e.deltaY; e.preventDefault(); }
      };
      strip.addEventListener('wheel', this._stripWheel, { passive: false });
    }
    if (!this.isTerminal) {
      strip.append(this._tabEl(this.node.kind, this.node, -1, true));
    } else {
      this.tabs.forEach((tab, i) => {
        strip.append(this._tabEl(isTermTab(tab) ? 'terminal' : tab.kind, tab, i, i === this.node.active));
      });
    }
    requestAnimationFrame(() => strip.querySelector('.pane-tab.active')?.scrollIntoView({ block: 'nearest', inline: 'nearest' }));
  }

  _tabSession(tab) {
    try {
      return this.ctx.tabSession?.(tab) || null;
    } catch (_) {
      return null;
    }
  }

  _waiting(tab) {
    const cwd = this.ctx.localPath;
    if (isTermTab(tab)) {
      if (typeof tab.win !== 'number') return false;
      const w = String(tab.win);
      if (state.notifications.some((n) => !n.read && n.cwd === cwd && n.win != null && String(n.win) === w)) return true;
      return state.approvals.some((a) => a && a.cwd === cwd && a.win != null && String(a.win) === w);
    }
    if (tab.kind === 'chat' && tab.threadId) return !!this.ctx.threadNeedsAnswer?.(tab.threadId);
    return false;
  }

  _tabEl(kind, rec, index, active) {
    const tab = el('div', active ? 'pane-tab active' : 'pane-tab');
    tab.dataset.index = String(index);
    const icon = el('span', 'pane-tab-icon');
    icon.innerHTML = surfaceIcon(kind, rec);
    if (kind === 'preview' && typeof rec.metaFav === 'string' && /^(https?|data):/i.test(rec.metaFav)) {
      const img = document.createElement('img');
      img.src = rec.metaFav;
      img.alt = '';
      img.width = 14;
      img.height = 14;
      img.onerror = () => { icon.innerHTML = surfaceIcon(kind, rec); };
      icon.replaceChildren(img);
    }
    const session = index >= 0 ? this._tabSession(rec) : null;
    const label = el('span', 'pane-tab-label', session && session.title ? String(session.title) : surfaceLabel(kind, rec));
    tab.title = label.textContent;
    tab.append(icon, label);
    if (session && session.glyph) tab.append(el('span', 'pane-tab-state', String(session.glyph)));
    if (!active && index >= 0 && this._waiting(rec)) {
      const dot = el('span', 'pane-tab-dot');
      dot.title = t('응답을 기다리는 중');
      tab.append(dot);
    }
    const close = el('button', 'pane-tab-close');
    close.type = 'button';
    close.innerHTML = icons.x({ size: 12 });
    close.title = t('닫기');
    close.addEventListener('click', (e) => {
      e.stopPropagation();
      if (index < 0) { this.ctx.onClosePane?.(this.id); return; }
      this._closeAsked(rec);
    });
    tab.append(close);
    tab.addEventListener('click', () => {
      if (index < 0) return;
      const i = this.tabs.indexOf(rec);
      if (i < 0) return;
      this.switchTab(i);
      if (isTermTab(rec) && typeof rec.win === 'number') this.ctx.onTabActivated?.(rec.win);
    });
    tab.addEventListener('pointerdown', (e) => {
      if (e.button !== 0 || e.pointerType === 'touch' || close.contains(e.target)) return;
      this.ctx.onFocus?.(this.id);
      const i = index < 0 ? -1 : this.tabs.indexOf(rec);
      this.ctx.onTabDragStart?.(this.id, i, e);
    });
    if (index >= 0 && isTermTab(rec)) {
      tab.addEventListener('contextmenu', (e) => this._tabMenu(e, rec));
    }
    return tab;
  }

  async _closeAsked(rec) {
    if (rec.kind === 'emulator' && typeof this.ctx.confirmEmulatorClose === 'function') {
      let ok = false;
      try { ok = await this.ctx.confirmEmulatorClose(rec); } catch (_) { ok = false; }
      if (!ok) return;
    }
    const i = this.tabs.indexOf(rec);
    if (i >= 0) this.closeTab(i);
  }

  // "Continue in chat" for a terminal whose agent is present.
  _tabMenu(e, rec) {
    if (typeof rec.win !== 'number' || !rec.agent || !this.ctx.convGate?.()) return;
    e.preventDefault();
    document.querySelector('.pane-tab-menu')?.remove();
    const menu = el('div', 'pane-tab-menu');
    const item = el('button', 'pane-tab-menu-item', t('채팅으로 이어가기'));
    item.type = 'button';
    menu.append(item);
    menu.style.left = `${e.clientX}px`;
    menu.style.top = `${e.clientY}px`;
    const close = () => { menu.remove(); document.removeEventListener('mousedown', outside, true); };
    const outside = (ev) => { if (!menu.contains(ev.target)) close(); };
    document.addEventListener('mousedown', outside, true);
    item.addEventListener('click', () => { close(); this._adopt(rec); });
    document.body.append(menu);
  }

  async _adopt(rec) {
    if (this._adopting) return;
    this._adopting = true;
    try {
      const r = await api.conv('conv.adopt', { cwd: this.ctx.localPath, tid: rec.win }, this.ctx.hostDeviceId ?? null);
      const thread = r?.thread || r?.data?.thread;
      if (thread && thread.id != null) this.ctx.onOpenThread?.(thread.id, thread.title);
      else this.ctx.toast?.(t('이 터미널에서 이어갈 대화를 찾지 못했어요'));
    } catch (err) {
      // The conversation view words the failure by its code (a bare 409: the daemon is offline).
      const h = parseHttpError(err);
      const code = h ? h.code || (h.status === 409 ? 'DAEMON_OFFLINE' : '') : '';
      this.ctx.toast?.(this.ctx.adoptErrorText ? this.ctx.adoptErrorText(code) : errorText(err));
    } finally {
      this._adopting = false;
    }
  }

  // ---- bodies ------------------------------------------------------------------------------

  _buildSurfaceBody() {
    const f = bodyFactories.get(this.node.kind);
    if (!f) return;
    try {
      const b = f(this, this.node);
      if (b) {
        this.bodies.set(this.id, b);
        if (b.el) this.body.append(b.el);
      }
    } catch (err) {
      api.debugLog(`surface: ${this.node.kind} body failed pane=${this.id} ${err}`);
    }
  }

  _buildTerminalBody() {
    this.body.classList.add('pane-term-body');
    this.termEl = el('div', 'pane-term');
    this.empty = el('div', 'pane-empty');
    this._emptyOffline = null;
    this.mixedEl = el('div', 'pane-mixed');
    this.cover = createOwnerCover({
      onClaim: () => { this._claimOwnership(); this.term?.focus(); },
      onPeek: () => this.term?.focus(),
      guardEl: this.termEl,
    });
    this.body.append(this.termEl, this.cover.el, this.mixedEl, this.empty);
    this.syncEmptyText();
    this._applyBodyBackground();
  }

  // The placeholder text follows the computer's offline state; it is rewritten only on a change.
  syncEmptyText() {
    if (!this.empty) return;
    const offline = !!this.ctx.hostOffline;
    if (offline === this._emptyOffline) return;
    this._emptyOffline = offline;
    this.empty.textContent = offline ? t('이 PC가 꺼져 있어요 · 켜면 여기에 터미널이 나타나요') : t('열린 터미널이 없습니다');
  }

  _applyBodyBackground() {
    const bg = termTheme().background;
    if (bg) this.body.style.background = bg;
  }

  _createTerm() {
    const X = xtermLib();
    const term = new X.Terminal({
      cursorBlink: true,
      fontSize: baseFontPx,
      fontFamily: monoFontStack(),
      scrollback: SCROLLBACK,
      convertEol: false,
      theme: termTheme(),
      minimumContrastRatio: termMinContrast(),
      macOptionClickForcesSelection: true,
      allowProposedApi: true,
      linkHandler: { allowNonHttpProtocols: true, activate: (e, uri) => this._openUrl(uri, e) },
    });
    this.term = term;
    this.fitAddon = new X.Fit();
    term.loadAddon(this.fitAddon);
    if (X.Search) {
      try {
        this.search = new X.Search();
        term.loadAddon(this.search);
      } catch (_) {
        this.search = null;
      }
    }
    return term;
  }

  _loadRenderer() {
    const X = xtermLib();
    const canvas = () => {
      try {
        if (!X.Canvas) throw new Error('no canvas add-on');
        const c = new X.Canvas();
        this.term.loadAddon(c);
        this.renderer = 'canvas';
      } catch (_) {
        this.renderer = 'dom';
      }
    };
    try {
      if (!X.Webgl) throw new Error('no webgl add-on');
      const w = new X.Webgl();
      w.onContextLoss(() => {
        try { w.dispose(); } catch (_) { /* already gone */ }
        canvas();
      });
      this.term.loadAddon(w);
      this.renderer = 'webgl';
    } catch (_) {
      canvas();
    }
  }

  mount() {
    if (this.mounted || this.disposed) return;
    this.mounted = true;
    if (!this.isTerminal) return;
    hookAppearance();
    const term = this._createTerm();
    term.open(this.termEl);
    this.textarea = term.textarea;
    this._loadRenderer();
    term.attachCustomKeyEventHandler(() => false);
    this._installInput();
    this._installNotifications();
    try {
      this._links = attachTermLinks(term, { url: (u, e) => this._openUrl(u, e), path: (p, ln) => this._openPathLink(p, ln) });
    } catch (_) {
      this._links = null;
    }
    this.channel = createTerminalChannel({
      target: () => ({
        isLocal: !!this.ctx.isLocal,
        cwd: this.ctx.localPath ?? '',
        paneId: this.id,
        hostDeviceId: this.ctx.hostDeviceId ?? null,
        deviceId: state.currentDeviceId,
        cols: this.term?.cols,
        rows: this.term?.rows,
        required: policyRequired(),
      }),
      localEndpoint: () => api.terminalLocalEndpoint(),
      viewerOffer: (req) => api.e2eeLocal('e2ee.viewerOffer', req),
      cloudStart: (req) => api.cloudTerminalStart(req.cwd, req.hostDeviceId, req.paneId, { client: req.client, e2ee: req.e2ee }),
      viewerAccept: (req) => api.e2eeLocal('e2ee.viewerAccept', req),
      createSocket: (url, keys) => (keys ? createSealedSocket(url, keys) : new WebSocket(url)),
      effects: (list) => this._effects(list),
      write: (data) => this.term?.write(data),
      mounted: () => this.mounted && !this.disposed,
      fitLocal: () => this._fitLocalOnly(),
      refit: () => this._fitNow(false),
      onExit: () => this._onTerminalEnded(),
      t,
    });
    this._fitNow(false);
    document.fonts?.ready?.then(() => {
      if (this.disposed || !this.term) return;
      const family = this.term.options.fontFamily;
      this.term.options.fontFamily = 'monospace';
      this.term.options.fontFamily = family;
      this._fitNow(false);
      this.term.refresh(0, this.term.rows - 1);
    });
    this._resizeObserver = new ResizeObserver(() => {
      this._fitNow(false);
      for (const b of this.bodies.values()) b.refresh?.();
    });
    this._resizeObserver.observe(this.el);
    const tab = isTermTab(this.activeTab) ? this.activeTab : this.tabs.find((x) => isTermTab(x));
    if (tab) {
      this._ensureWin(tab).then((win) => {
        if (this.disposed) return;
        if (typeof win === 'number' && this.tabs.includes(tab)) this._openChannel(win);
        this.showActiveTab();
      });
    }
    this.showActiveTab();
  }

  // ---- stream ------------------------------------------------------------------------------

  _effects(list) {
    for (const e of list) {
      switch (e.type) {
        case 'write':
          this.term?.write(e.data);
          break;
        case 'reset':
          this.term?.reset();
          break;
        case 'grid':
          if (this.term && (this.term.cols !== e.cols || this.term.rows !== e.rows)) this.term.resize(e.cols, e.rows);
          break;
        case 'owner':
          this.cover?.setOwner({ viewer: e.viewer, name: e.name });
          break;
        case 'rescale':
          this._applyScale();
          break;
        case 'fit':
          this._fitNow(!!e.force);
          break;
        default:
          break;
      }
    }
  }

  _openChannel(win) {
    if (!this.channel) return;
    if (typeof win === 'number') this.attached = win;
    this.channel.open(win);
  }

  _claimOwnership() {
    this.channel?.claim();
  }

  _write(text) {
    if (!this.term || !this.channel) return;
    this.term.scrollToBottom();
    if (this.ctx.isLocal && text.includes('\x1b[Z')) {
      const tab = this.activeTab;
      const tid = isTermTab(tab) && typeof tab?.win === 'number' ? tab.win : this.attached;
      api.modePoke(this.ctx.localPath ?? '', tid).catch(() => {});
    }
    this.channel.sendInput(encoder.encode(text));
  }

  _reattach(win) {
    if (typeof win !== 'number' || !this.ctx.isLocal || !this.isTerminal || !this.channel) return;
    if (this.attached === win) return;
    this.attached = win;
    this.channel.switchTo(win);
  }

  // The terminal ended for good (the stream's exit or the native view's): wait for the pool to
  // show a terminal again, never creating one here.
  _onTerminalEnded() {
    if (!this.term) return;
    this.term.write(noticeText('ended', t));
    this.attached = null;
    this._recoverAttempt = 0;
    this._later(() => this._recover(), EXIT_RECOVERY_MS);
  }

  async _recover() {
    if (this.disposed || !this.mounted || this.attached !== null) return;
    const tab = (isTermTab(this.activeTab) && this.activeTab) || this.tabs.find((x) => isTermTab(x));
    if (!tab) return;
    let list = [];
    try {
      const r = await api.listWindows(this.ctx.localPath ?? '');
      list = Array.isArray(r) ? r : [];
    } catch (_) {
      list = [];
    }
    if (this.disposed || !this.mounted || this.attached !== null || !this.tabs.includes(tab)) return;
    if (!list.length) {
      this._recoverAttempt += 1;
      this._later(() => this._recover(), recoveryDelayMs(this._recoverAttempt));
      return;
    }
    if (!list.some((w) => w.index === tab.win)) {
      tab.win = list[0].index;
      if (list[0].name) tab.title = list[0].name;
      this.buildHead();
      this.showActiveTab();
      this.ctx.persist?.();
    }
    this.attached = tab.win;
    this.channel.open(tab.win);
    this.term.write(noticeText('reconnected', t));
  }

  // ---- input -------------------------------------------------------------------------------

  _resetMirror() {
    this._mirror = '';
    if (this.textarea) this.textarea.value = '';
  }

  _installInput() {
    const ta = this.textarea;
    const mine = (e) => e.target === ta;
    this._middle = createMiddlePaste();
    this._listen(this.termEl, 'mousedown', (e) => this._middle.press(e), true);
    this._listen(document, 'keydown', (e) => {
      if (!mine(e)) return;
      this._middle.key();
      this._keyDown(e);
    }, true);
    this._listen(document, 'input', (e) => {
      if (!mine(e)) return;
      e.stopImmediatePropagation();
      this._inputDiff();
    }, true);
    this._composing = false;
    for (const type of ['compositionstart', 'compositionupdate']) {
      this._listen(document, type, (e) => {
        if (!mine(e)) return;
        e.stopImmediatePropagation();
        this._composing = true;
      }, true);
    }
    this._listen(document, 'compositionend', (e) => {
      if (!mine(e)) return;
      e.stopImmediatePropagation();
      setTimeout(() => {
        this._resetMirror();
        this._composing = false;
      }, 0);
    }, true);
    this._listen(document, 'paste', (e) => {
      if (!mine(e)) return;
      e.preventDefault();
      e.stopImmediatePropagation();
      if (this._middle.take()) this._pastePrimary();
      else this._paste(e.clipboardData ? e.clipboardData.getData('text/plain') : '');
    }, true);
    this._listen(ta, 'blur', () => this._resetMirror());
    this.term.onData((data) => this._write(data));
    this._listen(this.termEl, 'wheel', (e) => this._wheel(e), { capture: true, passive: false });
  }

  _keyDown(e) {
    if (e.isComposing || e.keyCode === 229) return;
    // With the Windows keys, a combination bound to a command belongs to the application.
    if (boundToCommand(e)) return;
    const stop = () => {
      e.preventDefault();
      e.stopImmediatePropagation();
    };
    if (e.metaKey && /^[zy]$/i.test(e.key)) { stop(); return; }
    if (terminalCopyCombo(e) && this.term.hasSelection()) {
      stop();
      this._copySelection();
      return;
    }
    const k = keyName(e);
    if (e.shiftKey && !e.ctrlKey && !e.altKey && !e.metaKey && (k === 'PageUp' || k === 'PageDown')) {
      stop();
      this.term.scrollPages(k === 'PageUp' ? -1 : 1);
      return;
    }
    const bytes = keyBytes(e, { appCursor: !!this.term.modes?.applicationCursorKeysMode });
    if (bytes !== null) {
      stop();
      this._write(bytes);
      if (!controlLetter(e)) this._resetMirror();
      return;
    }
    // A key that types one character outside any composition, with nothing of the text area
    // still unsent, goes out at once (the text area's round of editing and input events would
    // only delay it); everything else types into the text area.
    const ch = typedChar(e);
    if (ch !== null && !this._composing && this.textarea.value === this._mirror) {
      stop();
      this._write(ch);
    }
  }

  // The engine copies only a selection of the page: the terminal's selection goes through the text
  // area for the moment of the copy (the widget's own copy handler fills the clipboard).
  _copySelection() {
    const ta = this.textarea;
    ta.value = this.term.getSelection();
    ta.select();
    try { document.execCommand('copy'); } catch (_) { /* nothing copied */ }
    this._resetMirror();
  }

  // Sends what the text area gained since the mirror: backspaces for the changed tail, then the new
  // tail, so a composition shows live and arrives as its composed characters only.
  _inputDiff() {
    const value = Array.from(this.textarea.value);
    const mirror = Array.from(this._mirror);
    let i = 0;
    while (i < value.length && i < mirror.length && value[i] === mirror[i]) i++;
    const out = '\x7f'.repeat(mirror.length - i) + value.slice(i).join('');
    this._mirror = this.textarea.value;
    if (out) this._write(out);
  }

  _bracketed() {
    return !!this.term?.modes?.bracketedPasteMode;
  }

  async _paste(text) {
    let paths = [];
    try {
      const r = await api.clipboardPaths();
      paths = Array.isArray(r) ? r.filter((p) => typeof p === 'string' && p) : [];
    } catch (_) {
      paths = [];
    }
    if (!paths.length) {
      try {
        const img = await api.clipboardImagePng();
        if (typeof img === 'string' && img) paths = [img];
      } catch (_) { /* nothing */ }
    }
    if (this.disposed) return;
    if (paths.length) {
      this._write(pasteText(pathsText(paths), this._bracketed()));
    } else if (text) {
      this._write(pasteText(text, this._bracketed()));
    }
    this._resetMirror();
  }

  // The middle button's paste: the primary selection's text, or nothing.
  async _pastePrimary() {
    let text = null;
    try {
      text = await api.clipboardPrimaryText();
    } catch (_) {
      text = null;
    }
    if (this.disposed || typeof text !== 'string' || !text) return;
    this._write(pasteText(text, this._bracketed()));
    this._resetMirror();
  }

  // Text inserted by the program (file drops, an editor's drag): sent like a paste.
  insertText(text) {
    if (!this.isTerminal || !this.term) return;
    this._write(pasteText(String(text ?? ''), this._bracketed()));
    this._resetMirror();
  }

  _wheel(e) {
    const term = this.term;
    if (!term || term.modes.mouseTrackingMode !== 'none') return;
    const dy = e.deltaMode === 1 ? e.deltaY * WHEEL_LINE_PX : e.deltaY;
    if (!dy) return;
    const lines = Math.max(1, Math.min(WHEEL_MAX_LINES, Math.ceil(Math.abs(dy) / WHEEL_LINE_PX)));
    e.preventDefault();
    e.stopPropagation();
    if (term.buffer.active.type === 'alternate') {
      const app = term.modes.applicationCursorKeysMode;
      const key = dy < 0 ? (app ? '\x1bOA' : '\x1b[A') : (app ? '\x1bOB' : '\x1b[B');
      this._write(key.repeat(lines));
      return;
    }
    term.scrollLines(dy < 0 ? -lines : lines);
  }

  // ---- notifications and links -------------------------------------------------------------

  _notifyWin() {
    if (typeof this.attached === 'number') return this.attached;
    const tab = this.activeTab;
    if (isTermTab(tab) && typeof tab?.win === 'number') return tab.win;
    const first = this.tabs.find((x) => isTermTab(x) && typeof x.win === 'number');
    return first ? first.win : null;
  }

  _notify(title, body) {
    this.ctx.onNotify?.(this.id, this._notifyWin(), title, body);
  }

  _installNotifications() {
    const p = this.term.parser;
    p.registerOscHandler(9, (data) => { this._notify('', data); return true; });
    p.registerOscHandler(777, (data) => {
      const f = data.split(';');
      if (f[0] !== 'notify') return false;
      this._notify(f[1] || '', f.slice(2).join(';'));
      return true;
    });
    p.registerOscHandler(99, (data) => {
      const i = data.indexOf(';');
      this._notify('', i < 0 ? data : data.slice(i + 1));
      return true;
    });
    this.term.onBell(() => this._notify('', t('알림')));
  }

  _openUrl(uri, event) {
    const u = String(uri ?? '');
    if (/^file:\/\//i.test(u)) {
      let p = u;
      try { p = decodeURIComponent(new URL(u).pathname); } catch (_) { /* as it is */ }
      this._openPathLink(p, null);
      return;
    }
    const forced = !!(event && (event.metaKey || event.ctrlKey));
    const browsable = /^https?:\/\//i.test(u);
    if (forced || !browsable || !this.ctx.onOpenUrl || this.ctx.onOpenUrl(u) === false) {
      api.openExternal(u).catch(() => {});
    }
  }

  async _openPathLink(p) {
    const local = this.ctx.hostDeviceId == null || this.ctx.hostDeviceId === state.currentDeviceId;
    let home = '';
    if (local) {
      try { home = String(await api.fsAbs('')); } catch (_) { home = ''; }
    }
    const candidates = termPathCandidates(p, home, this.ctx.localPath ?? '');
    if (!candidates.length) {
      if (local) api.openPath(p).catch(() => {});
      return;
    }
    for (const c of candidates) {
      if (await this._exists(c, local)) { this.ctx.onOpenIde?.(c); return; }
    }
    this.ctx.onOpenIde?.(candidates[0]);
  }

  async _exists(rel, local) {
    const cut = rel.lastIndexOf('/');
    const parent = cut < 0 ? '' : rel.slice(0, cut);
    try {
      const r = local ? await api.fsTree(parent, 1) : await api.remoteFsList(parent, this.ctx.hostDeviceId);
      const items = Array.isArray(r) ? r : (r && Array.isArray(r.items) ? r.items : []);
      return items.some((n) => n && n.path === rel);
    } catch (_) {
      return false;
    }
  }

  // ---- fitting and scaling -----------------------------------------------------------------

  _isViewer() {
    const st = this.channel?.state;
    return !!(st && st.grid && !st.isOwner && !st.ownerFree);
  }

  _correctFit() {
    const term = this.term;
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
        const pr = this.el.getBoundingClientRect();
        const line = `fit pane=${this.id} ${term.cols}x${term.rows} cell=${w.toFixed(3)} need=${(term.cols * w).toFixed(1)} ` +
          `screenW=${rect.width.toFixed(1)} over=${Math.max(0, overX).toFixed(1)},${Math.max(0, overY).toFixed(1)} ` +
          `paneR=${Math.round(pr.right)} winW=${window.innerWidth} → ${cols}x${rows}`;
        if (line !== this._lastFitLog) {
          this._lastFitLog = line;
          api.debugLog(line);
        }
      }
      if (cols === term.cols && rows === term.rows) return;
      term.resize(cols, rows);
    }
  }

  _displayed() {
    return !!this.termEl && this.termEl.offsetParent !== null && this.termEl.clientWidth > 0;
  }

  _fitLocalOnly() {
    if (!this.term || !this._displayed()) return;
    try { this.fitAddon.fit(); } catch (_) { return; }
    this._correctFit();
  }

  _fitNow(force) {
    const term = this.term;
    if (!term || this.disposed) return;
    const st = this.channel?.state;
    if (this._isViewer()) {
      if (term.cols !== st.grid.cols || term.rows !== st.grid.rows) term.resize(st.grid.cols, st.grid.rows);
      this._applyScale();
      return;
    }
    try { this.fitAddon.fit(); } catch (_) { /* not measurable */ }
    this._correctFit();
    this._applyScale();
    this.channel?.fitted(term.cols, term.rows, !!force);
  }

  refit() {
    this._fitNow(false);
  }

  _applyScale() {
    const term = this.term;
    if (!term) return;
    this.termEl.classList.add('scaled');
    const viewer = this._isViewer();
    let want = baseFontPx;
    if (viewer) {
      const { w } = cellSize(term);
      const size = term.options.fontSize;
      if (w > 0 && size > 0) {
        const perFontPx = w / size;
        const avail = Math.max(1, this.termEl.clientWidth - 10);
        const grid = this.channel.state.grid;
        want = Math.max(4, Math.min(baseFontPx, Math.floor((avail / grid.cols / perFontPx) * 2) / 2));
      }
    }
    if (Math.abs(want - term.options.fontSize) < 0.25) return;
    term.options.fontSize = want;
    if (viewer) {
      const grid = this.channel.state.grid;
      term.resize(grid.cols, grid.rows);
    }
  }

  _displayScaleChanged() {
    if (!this.term) return;
    if (this._isViewer()) { this._applyScale(); return; }
    this.term.options.fontSize = baseFontPx;
    this._fitNow(false);
  }

  _appearanceChanged() {
    if (!this.term) return;
    this.term.options.theme = termTheme();
    this.term.options.fontFamily = monoFontStack();
    this.term.options.minimumContrastRatio = termMinContrast();
    this._applyBodyBackground();
    this._fitNow(false);
    for (const b of this.bodies.values()) b.appearance?.();
  }

  // ---- search ------------------------------------------------------------------------------

  openSearch() {
    const tab = this.activeTab;
    if (!this.isTerminal) { this.bodies.get(this.id)?.openSearch?.(); return; }
    if (tab && !isTermTab(tab)) {
      if (tab.kind === 'preview') return;
      this.bodies.get(tab.tid)?.openSearch?.();
      return;
    }
    if (!this.term || !this.search) return;
    if (!this.searchBar) this._buildSearchBar();
    this.searchBar.hidden = false;
    this.searchInput.focus();
    this.searchInput.select();
  }

  _buildSearchBar() {
    const bar = el('div', 'term-search');
    const input = el('input', 'term-search-input');
    input.type = 'text';
    input.placeholder = t('터미널 검색');
    const count = el('span', 'term-search-count', '0/0');
    const btn = (cls, text, fn) => {
      const b = el('button', cls, t(text));
      b.type = 'button';
      b.addEventListener('click', fn);
      return b;
    };
    const opts = { caseSensitive: false, decorations: SEARCH_DECORATIONS };
    const find = (dir, incremental = false) => {
      const q = input.value;
      if (!q) {
        this.search.clearDecorations();
        count.textContent = '0/0';
        return;
      }
      if (dir < 0) this.search.findPrevious(q, opts);
      else this.search.findNext(q, { ...opts, incremental });
    };
    bar.append(input, count,
      btn('term-search-prev', '이전 (⇧Enter)', () => find(-1)),
      btn('term-search-next', '다음 (Enter)', () => find(1)),
      btn('term-search-close', '닫기 (Esc)', () => this._closeSearch()));
    input.addEventListener('input', () => find(1, true));
    input.addEventListener('keydown', (e) => {
      if (e.key === 'Enter') { e.preventDefault(); find(e.shiftKey ? -1 : 1); } else if (e.key === 'Escape') { e.preventDefault(); this._closeSearch(); }
    });
    this._searchSub = this.search.onDidChangeResults(({ resultIndex, resultCount }) => {
      count.textContent = resultCount > 0 && resultIndex >= 0 ? `${resultIndex + 1}/${resultCount}` : resultCount > 0 ? `0/${resultCount}` : '0/0';
    });
    this.searchBar = bar;
    this.searchInput = input;
    this.searchCount = count;
    this.body.append(bar);
  }

  _closeSearch() {
    if (!this.searchBar) return;
    this.searchBar.hidden = true;
    this.search.clearDecorations();
    this.searchCount.textContent = '0/0';
    this.term.focus();
  }

  // ---- tabs --------------------------------------------------------------------------------

  _clampActive() {
    const n = this.tabs.length;
    this.node.active = Math.min(Math.max(0, Number(this.node.active) || 0), Math.max(0, n - 1));
  }

  _persist() {
    this.ctx.persist?.();
  }

  _changed() {
    this.ctx.onSurfacesChanged?.();
  }

  // Gives a terminal tab a terminal id: an unplaced pool terminal, else a new one. Answers the id,
  // or null when the tab was withdrawn.
  async _ensureWin(tab) {
    if (!this.ctx.isLocal || !isTermTab(tab) || typeof tab.win === 'number') return tab.win;
    if (tab.win !== 'new' && tab.win !== undefined && tab.win !== null) return tab.win;
    const cwd = this.ctx.localPath ?? '';
    try {
      let got = null;
      if (!tab.fresh) {
        try { got = (await this.ctx.claimPoolWin?.()) || null; } catch (_) { got = null; }
      }
      if (!got) got = await api.newWindow(cwd, this.id);
      if (!got || typeof got.index !== 'number') throw new Error('no terminal id');
      tab.win = got.index;
      if (got.name) tab.title = got.name;
      delete tab.fresh;
      this._changed();
    } catch (err) {
      api.debugLog(`ensureWin: ${LOG.obtainFailed} pane=${this.id} — ${LOG.withdrawn} (${err && err.message ? err.message : err})`);
      const i = this.tabs.indexOf(tab);
      if (i >= 0) this.tabs.splice(i, 1);
      this._clampActive();
      this.buildHead();
      delete tab.fresh;
      this._persist();
      return null;
    }
    if (tab.launchAgent) {
      const agent = tab.launchAgent;
      const args = Array.isArray(tab.launchArgs) ? tab.launchArgs.filter((a) => typeof a === 'string' && a) : [];
      delete tab.launchAgent;
      delete tab.launchArgs;
      if (typeof tab.win === 'number') {
        const req = { cwd, index: tab.win, id: agent };
        if (args.length) Object.assign(req, { args, fresh: true });
        api.agentsLocal('agents.launch', req).catch((err) => {
          api.debugLog(`agents.launch ${LOG.failed} pane=${this.id} agent=${agent} — ${err && err.message ? err.message : err}`);
        });
      }
    }
    return tab.win;
  }

  async addTab(launchAgent, launchArgs) {
    if (!this.ctx.isLocal || !this.isTerminal) return;
    const tab = { win: 'new', title: '', fresh: true };
    if (launchAgent) {
      tab.launchAgent = launchAgent;
      if (Array.isArray(launchArgs) && launchArgs.length) tab.launchArgs = launchArgs;
    }
    this.tabs.push(tab);
    this.node.active = this.tabs.length - 1;
    this.buildHead();
    this.showActiveTab();
    const win = await this._ensureWin(tab);
    if (!this.tabs.includes(tab)) return;
    this.buildHead();
    if (typeof win === 'number') {
      if (this.attached === null && !this.channel?.socket) this._openChannel(win);
      else this._reattach(win);
      if (this.activeTab === tab) this.showActiveTab();  // the cover follows the terminal now known
    }
    this._persist();
    this._changed();
    this.focus();
  }

  async switchTab(i) {
    if (i === this.node.active) { this.focus(); return; }
    const tab = this.tabs[i];
    if (!tab) return;
    this.node.active = i;
    this.buildHead();
    if (this.isTerminal && isTermTab(tab)) {
      const win = await this._ensureWin(tab);
      if (this.activeTab === tab && typeof win === 'number') this._reattach(win);
    }
    this.showActiveTab();
    this._persist();
    this.focus();
  }

  activateWin(win) {
    const i = this.tabs.findIndex((tab) => isTermTab(tab) && tab.win === win);
    if (i < 0) return false;
    this.switchTab(i);
    return true;
  }

  closeTab(i) {
    const tab = this.tabs[i];
    if (!tab) return;
    if (isTermTab(tab)) {
      if (this.ctx.isLocal && typeof tab.win === 'number') {
        api.killWindow(this.ctx.localPath ?? '', tab.win).catch(() => {});
      }
      if (this.attached === tab.win) this.attached = null;
    } else {
      this.disposeMixedTab(tab, false);
    }
    this.tabs.splice(i, 1);
    if (!this.tabs.length) {
      (this.ctx.closePane || this.ctx.onClosePane)?.(this.id);
      return;
    }
    if (i < this.node.active || this.node.active >= this.tabs.length) this.node.active -= 1;
    this._clampActive();
    this.buildHead();
    const now = this.activeTab;
    if (isTermTab(now) && typeof now.win === 'number') this._reattach(now.win);
    this.showActiveTab();
    this._changed();
    this._persist();
  }

  disposeMixedTab(tab, keepWebview) {
    if (!tab || !tab.tid) return;
    const b = this.bodies.get(tab.tid);
    if (!b) return;
    this.bodies.delete(tab.tid);
    try { b.dispose?.(!!keepWebview); } catch (_) { /* the others still go */ }
    b.el?.remove();
    if (tab.kind === 'preview' && !keepWebview) api.previewClose(`pv-${tab.tid}`).catch(() => {});
  }

  ensureAttached() {
    if (!this.mounted || !this.isTerminal || this.disposed) return;
    this.showActiveTab();
    if (!this.ctx.isLocal) return;
    if (this.attached !== null) {
      const s = this.channel?.socket;
      if ((s && s.readyState === 1) || this.channel?.reconnectPending()) return;
      this.attached = null;
    }
    const tab = (isTermTab(this.activeTab) && this.activeTab) || this.tabs.find((x) => isTermTab(x));
    if (tab && typeof tab.win === 'number') this._openChannel(tab.win);
  }

  _mixedBody(tab) {
    if (!tab.tid) tab.tid = newTid();
    let b = this.bodies.get(tab.tid);
    if (b) return b;
    const f = bodyFactories.get(tab.kind);
    if (!f) return null;
    try {
      b = f(this, tab);
    } catch (err) {
      api.debugLog(`surface: ${tab.kind} tab body failed pane=${this.id} ${err}`);
      b = null;
    }
    if (!b) return null;
    this.bodies.set(tab.tid, b);
    if (b.el) this.mixedEl.append(b.el);
    return b;
  }

  showActiveTab() {
    if (!this.isTerminal) return;
    const tab = this.activeTab;
    const term = !!tab && isTermTab(tab);
    if (tab && !term) this._mixedBody(tab);
    this.empty.hidden = this.tabs.length > 0;
    this.termEl.hidden = !term;
    this.mixedEl.hidden = !tab || term;
    this.cover.setContext({ key: term && typeof tab.win === 'number' ? tab.win : null, visible: term });
    for (const [tid, b] of this.bodies) {
      const shown = !term && tab && tab.tid === tid;
      if (b.el) b.el.hidden = !shown;
      try { if (shown) b.show?.(); else b.hide?.(); } catch (_) { /* a body's own failure */ }
    }
    if (term) requestAnimationFrame(() => this._fitNow(false));
  }

  openFileHere(rel) {
    if (this.node.kind === 'ide') {
      const b = this.bodies.get(this.id);
      if (b?.openFile) { b.openFile(rel); return true; }
      return false;
    }
    if (!this.isTerminal) return false;
    const i = this.tabs.findIndex((tab) => tab && tab.kind === 'ide');
    if (i < 0) return false;
    const tab = this.tabs[i];
    tab.openPath = rel;
    this.switchTab(i);
    this._mixedBody(tab)?.openFile?.(rel);
    return true;
  }

  activeConv() {
    const tab = this.isTerminal ? this.activeTab : this.node;
    if (!tab || tab.kind !== 'chat') return null;
    const b = this.bodies.get(this.isTerminal ? tab.tid : this.id);
    return b && b.visible !== false ? b : null;
  }

  focus() {
    const conv = this.activeConv();
    if (conv?.focus) { conv.focus(); return; }
    this.term?.focus();
  }

  dispose() {
    if (this.disposed) return;
    this.disposed = true;
    panes.delete(this.id);
    this.channel?.dispose();
    for (const id of this._timers) clearTimeout(id);
    this._timers.clear();
    for (const [key, b] of this.bodies) {
      try { b.dispose?.(false); } catch (_) { /* each body separately */ }
      if (key === this.id && this.node.kind === 'preview') api.previewClose(this.id).catch(() => {});
    }
    this.bodies.clear();
    for (const off of this._cleanups) off();
    this._cleanups = [];
    this._searchSub?.dispose();
    this._resizeObserver?.disconnect();
    this._links?.dispose();
    this.cover?.dispose();
    try { this.term?.dispose(); } catch (_) { /* already gone */ }
    this.term = null;
    this.el.remove();
  }
}
