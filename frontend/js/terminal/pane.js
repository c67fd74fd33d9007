// A pane of a workspace's layout: a header with tabs and a body. A terminal pane's body is the
// terminal widget, fed by the terminal stream of its attached terminal; its tabs are the pool
// terminals it shows plus mixed tabs (editors, previews, screens, chats) whose bodies other views
// register here. The module also keeps the registry of live panes and routes the native
// pseudo-terminal events to them by pane id.
//
// A pane renders from its leaf: the header's tabs and the shown body follow `this.node`, and the
// pane is told through `update(next, prev)` whenever its leaf object changed. Leaves are never
// changed in place; the pane's own tab operations go through the leaf operations of its context
// (the store's, in a layout) and show their result through the same `update`. Everything the pane
// adds outside its element (document listeners, timers, frames, the observer, the tab menu) is
// held by its one disposer. The widget, the tab strip, the search bar and the opening of links
// live in modules of their own.
import { api } from '../core/api.js';
import { t } from '../i18n/index.js';
import { el } from '../core/dom.js';
import { parseHttpError } from '../core/errors.js';
import { userErrorText } from '../core/error-text.js';
import { reportFailure } from '../core/report.js';
import { createDisposer } from '../core/disposer.js';
import { state } from '../core/store.js';
import {
  isTermTab, newTid, leafWithTab, leafWithoutTab, leafWithActive, leafWithTabPatch, leafWithFields,
} from '../layout/tiling.js';
import { createTerminalChannel } from './terminal-channel.js';
import { noticeText, recoveryDelayMs, BEHIND_MAX_BYTES } from './terminal-stream-v3.js';
import { createOutputQueue } from './output-queue.js';
import { pasteText, pathsText } from './terminal-input.js';
import { createOwnerCover } from './owner-cover.js';
import { attachTermLinks } from './term-links.js';
import { termTabLabel, stripAgentGlyph, surfaceLabel, surfaceIcon } from '../layout/pane-labels.js';
import { controlLetter, boundToCommand, terminalCopyCombo } from '../core/keys.js';
import { keyBytes, keyName, typedChar } from './key-bytes.js';
import { createMiddlePaste } from './middle-paste.js';
import { termTheme, termMinContrast, monoFontStack, onAppearanceChange } from '../theme/theme.js';
import { createSealedSocket } from '../channels/sealed-socket.js';
import { e2eeRequired } from '../channels/e2ee-policy.js';
import {
  createTermWidget, loadRenderer, paceRendering, correctFit, setViewerFont, remeasure, disposeTerm, installNotifySequences,
} from './term-widget.js';
import { openTermUrl, openTermPath } from './term-open.js';
import { drawTabStrip, openTabMenu } from './tab-strip.js';
import { confirmUnsavedClose } from '../ide/unsaved-close.js';
import { createSearchBar } from './term-search.js';

export { isTermTab, newTid, termTabLabel, stripAgentGlyph, surfaceLabel, surfaceIcon };

const BASE_FONT_PX = 13;
const WHEEL_LINE_PX = 36;
const WHEEL_MAX_LINES = 6;
const EXIT_RECOVERY_MS = 1_500;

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

// Whether a terminal tab of a pane of the workspace folder `localPath` waits for the terminal being
// made or adopted for it.
function tabAwaitingWin(localPath) {
  return terminalPanes().some((p) => (p.ctx.localPath ?? '') === localPath && p.tabs.some((x) => isTermTab(x) && x.win === 'new'));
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

// ---- bodies handed over between panes -----------------------------------------------------
// A mixed tab or surface pane moved to another pane keeps its live body: the source lets go of it
// (`handOverBodies`, before the layout changes), the pane that shows the record next takes it up
// when it builds that body, and `settleHandOver` (after the render) places what is left with its
// pane, or disposes it when its destination never came, so nothing outlives the move. A body takes
// its new pane and record through `moveTo(pane, record)`; one without it is rebuilt instead.

const parked = new Map();  // "<pane id>\n<body key>" -> {body, kind}
const parkKey = (paneId, key) => `${paneId}\n${key}`;

function dropBody(kind, body) {
  try { body.dispose?.(false); } catch (err) { reportFailure(`surface: ${kind} body dispose`, err); }
  body.el?.remove();
}

// `moves`: [{from: {paneId, key}, to: {paneId, key}}], keys as the panes keep their bodies (a
// pane's own id for its standalone surface, a tab's surface id for a mixed tab).
export function handOverBodies(moves) {
  for (const m of Array.isArray(moves) ? moves : []) {
    const p = panes.get(m?.from?.paneId);
    const b = p?.bodies.get(m.from.key);
    if (!b || typeof b.moveTo !== 'function' || !m.to) continue;
    p.bodies.delete(m.from.key);
    b.el?.remove();
    const k = parkKey(m.to.paneId, m.to.key);
    const stale = parked.get(k);
    if (stale) dropBody(stale.kind, stale.body);
    parked.set(k, { body: b, kind: p.isTerminal ? p.tabs.find((x) => x && x.tid === m.from.key)?.kind : p.node.kind });
  }
}

function takeParked(pane, key, rec) {
  const k = parkKey(pane.id, key);
  const got = parked.get(k);
  if (!got) return null;
  parked.delete(k);
  if (got.kind !== rec.kind) { dropBody(got.kind, got.body); return null; }
  try {
    got.body.moveTo(pane, rec);
  } catch (err) {
    reportFailure(`surface: ${rec.kind} body hand-over pane=${pane.id}`, err);
    dropBody(got.kind, got.body);
    return null;
  }
  return got.body;
}

// Bodies whose new pane has their record take their place there (a tab not shown stays hidden);
// the others are disposed.
export function settleHandOver() {
  for (const [k, { body, kind }] of Array.from(parked)) {
    const [paneId, key] = k.split('\n');
    const p = panes.get(paneId);
    const rec = !p || p.disposed ? null : p.isTerminal ? p.tabs.find((x) => x && x.tid === key) : key === p.id ? p.node : null;
    if (!rec) { parked.delete(k); dropBody(kind, body); continue; }
    if (p.isTerminal) { p._mixedBody(rec); p.showActiveTab(); } else if (!p.bodies.has(p.id)) p._buildSurfaceBody();
    if (parked.get(k)?.body === body) { parked.delete(k); dropBody(kind, body); }
  }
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

// A pane outside a layout (no leaf operations in its context) keeps its leaf itself, by the same
// tree rules.
const LOCAL_LEAF_OPS = Object.freeze({
  addTab: leafWithTab, closeTab: leafWithoutTab, switchTab: leafWithActive, patchTab: leafWithTabPatch,
  patchLeaf: leafWithFields,
});

const termWin = (tab) => (tab && isTermTab(tab) && typeof tab.win === 'number' ? tab.win : null);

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
    this._d = createDisposer();
    this._fitMemo = { lastLog: '' };
    this._recoverAttempt = 0;
    // The terminal whose end this pane shows (its tab stays until the pane has a terminal again),
    // and whether the pane found it gone and offers a new one in its place.
    this.endedWin = null;
    this._offerNew = false;
    this._openFail = null;  // why another PC's terminal did not open, while it has not
    this._afterSnapshot = '';  // a notice written once the next snapshot has repainted
    this._viewerScale = '';  // what the viewer font was last found for, and that font
    this._viewerFont = 0;
    this._adopting = false;
    this._obtaining = new Map();  // tab record -> the promise of its terminal id
    // Terminals this pane was just given by the pool (made or adopted for a tab), shown once without
    // a look at the pool; and the look under way before the stream shows any other.
    this._obtained = new Set();
    this._looking = null;

    this.el = el('div', 'pane');
    this.el.dataset.paneId = this.id;
    this.el.addEventListener('mousedown', () => this._pressed(), true);
    this.head = el('div', 'pane-head');
    this.strip = el('div', 'pane-tabs');
    this.strip.addEventListener('wheel', (e) => {
      if (Math.abs(e.deltaY) > Math.abs(e.deltaX)) { this.strip.scrollLeft += e.deltaY; e.preventDefault(); }
    }, { passive: false });
    this.head.append(this.strip);
    if (node.kind === 'terminal') {
      // Shown while the attached terminal's stream crosses the relay without end-to-end sealing.
      this.unsealedMark = el('span', 'pane-unsealed', t('암호화 안 됨'));
      this.unsealedMark.title = t('이 터미널은 종단간 암호화 없이 연결돼 있어요');
      this.unsealedMark.hidden = true;
      this.head.append(this.unsealedMark);
    }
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
    return Array.isArray(this.node.tabs) ? this.node.tabs : [];
  }

  get activeTab() {
    return this.tabs[this.node.active] || null;
  }

  // The pane's leaf changed (a new object from the layout): the header, the shown tab and the
  // attached terminal follow it; bodies of tabs that are gone are disposed.
  update(next, prev = this.node) {
    if (!next || next === this.node || this.disposed) return;
    this.node = next;
    if (this.isTerminal) {
      const tids = new Set(this.tabs.map((tab) => tab && tab.tid).filter(Boolean));
      for (const old of Array.isArray(prev?.tabs) ? prev.tabs : []) {
        if (old && old.tid && !tids.has(old.tid) && this.bodies.has(old.tid)) this.disposeMixedTab(old, false);
      }
    }
    this.buildHead();
    if (!this.isTerminal) return;
    // The terminal shown left with its tab (dragged to another pane): that pane takes it over.
    if (this.attached !== null && !this.tabs.some((tab) => isTermTab(tab) && tab.win === this.attached)) {
      this.attached = null;
      this.channel?.close();
      this.term?.reset();
    }
    this.showActiveTab();
    const before = prev && Array.isArray(prev.tabs) ? prev.tabs[prev.active] : null;
    this._followActive(before);
  }

  // Runs one of the leaf operations on this pane's leaf; answers the new leaf (null when the pane
  // left the layout). The pane shows the result at once.
  _leafOp(name, ...args) {
    const ops = this.ctx.leafOps;
    const prev = this.node;
    const next = ops && typeof ops[name] === 'function' ? ops[name](this.id, ...args) : LOCAL_LEAF_OPS[name](prev, ...args);
    if (next && next !== this.node) this.update(next, this.node);
    return next ?? null;
  }

  // Where a tab record is now: the same object, else the terminal tab with the same id, else the
  // tab with the same surface id; −1 when gone.
  _indexOf(tab) {
    const tabs = this.tabs;
    let i = tabs.indexOf(tab);
    if (i >= 0 || !tab) return i;
    if (typeof tab.win === 'number') i = tabs.findIndex((x) => isTermTab(x) && x.win === tab.win);
    if (i < 0 && tab.tid) i = tabs.findIndex((x) => x && x.tid === tab.tid);
    return i;
  }

  _later(fn, ms) {
    return this._d.timeout(() => { if (!this.disposed) fn(); }, ms);
  }

  _listen(target, type, fn, opts) {
    this._d.listen(target, type, fn, opts);
  }

  _pressed() {
    this.ctx.onFocus?.(this.id);
    const tab = this.activeTab;
    if (this.isTerminal && termWin(tab) !== null) this.ctx.onTabActivated?.(tab.win);
  }

  // ---- header ------------------------------------------------------------------------------

  buildHead() {
    const strip = this.strip;
    drawTabStrip(strip, this.node, {
      session: (tab) => this._tabSession(tab),
      waiting: (tab) => this._waiting(tab),
      unsaved: (rec) => this._unsaved(rec),
      onSelect: (i, rec) => {
        this.switchTab(i);
        if (termWin(rec) !== null) this.ctx.onTabActivated?.(rec.win);
      },
      onClose: (i, rec) => {
        if (i < 0) { this.ctx.onClosePane?.(this.id); return; }
        this._closeAsked(rec);
      },
      onPress: (i, e) => {
        this.ctx.onFocus?.(this.id);
        this.ctx.onTabDragStart?.(this.id, i, e);
      },
      onMenu: (e, rec) => this._tabMenu(e, rec),
    });
    this._d.frame(() => strip.querySelector('.pane-tab.active')?.scrollIntoView({ block: 'nearest', inline: 'nearest' }));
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

  // Whether the body of a file tab (or of this file pane) holds edits not yet written.
  _unsaved(rec) {
    const b = this.bodies.get(rec === this.node ? this.id : rec.tid);
    try {
      return !!b?.unsaved?.();
    } catch (_) {
      return false;
    }
  }

  // Whether the surfaces of tab `rec` (or of the whole pane, without it) may close: an editor
  // whose text could not be written asks first.
  async mayClose(rec) {
    const keys = rec ? [rec === this.node ? this.id : rec.tid] : Array.from(this.bodies.keys());
    try {
      return await confirmUnsavedClose(keys.map((k) => this.bodies.get(k)));
    } catch (err) {
      reportFailure(`surface: close check pane=${this.id}`, err);
      return false;
    }
  }

  async _closeAsked(rec) {
    if (rec.kind === 'emulator' && typeof this.ctx.confirmEmulatorClose === 'function') {
      let ok = false;
      try { ok = await this.ctx.confirmEmulatorClose(rec); } catch (_) { ok = false; }
      if (!ok || this.disposed) return;
    }
    if (!(await this.mayClose(rec)) || this.disposed) return;
    const i = this._indexOf(rec);
    if (i >= 0) this.closeTab(i);
  }

  // "Continue in chat" for a terminal whose agent is present.
  _tabMenu(e, rec) {
    if (typeof rec.win !== 'number' || !rec.agent || !this.ctx.convGate?.()) return;
    e.preventDefault();
    openTabMenu(e, this._d, () => this._adopt(rec));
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
      this.ctx.toast?.(this.ctx.adoptErrorText ? this.ctx.adoptErrorText(code) : userErrorText(err, { where: 'continue in chat' }));
    } finally {
      this._adopting = false;
    }
  }

  // ---- bodies ------------------------------------------------------------------------------

  _buildSurfaceBody() {
    const moved = takeParked(this, this.id, this.node);
    if (moved) {
      this.bodies.set(this.id, moved);
      if (moved.el) this.body.append(moved.el);
      try { moved.show?.(); } catch (err) { reportFailure(`surface: body show pane=${this.id}`, err); }
      return;
    }
    const f = bodyFactories.get(this.node.kind);
    if (!f) return;
    try {
      const b = f(this, this.node);
      if (b) {
        this.bodies.set(this.id, b);
        if (b.el) this.body.append(b.el);
      }
    } catch (err) {
      reportFailure(`surface: ${this.node.kind} body pane=${this.id}`, err);
    }
  }

  _buildTerminalBody() {
    this.body.classList.add('pane-term-body');
    this.termEl = el('div', 'pane-term');
    this.empty = el('div', 'pane-empty');
    this.emptyText = el('div', 'pane-empty-text');
    // A pane with no terminal left offers one (it never makes one by itself).
    this.emptyOpen = el('button', 'pane-empty-open', t('새 터미널'));
    this.emptyOpen.type = 'button';
    this.emptyOpen.addEventListener('click', () => this.addTab());
    this.empty.append(this.emptyText, this.emptyOpen);
    this.endedEl = el('div', 'pane-ended');
    const endedOpen = el('button', 'pane-ended-open', t('새 터미널'));
    endedOpen.type = 'button';
    endedOpen.addEventListener('click', () => this._replaceEnded());
    this.endedEl.append(el('span', 'pane-ended-text', t('이 터미널은 종료됐어요')), endedOpen);
    this.endedEl.hidden = true;
    // Another PC's terminal that did not open says why and offers to try again now.
    this.failEl = el('div', 'pane-ended pane-open-failed');
    this.failText = el('span', 'pane-ended-text');
    const retry = el('button', 'pane-ended-open pane-retry', t('다시 시도'));
    retry.type = 'button';
    retry.addEventListener('click', () => this._retryOpen());
    this.failEl.append(this.failText, retry);
    this.failEl.hidden = true;
    this._emptyOffline = null;
    this.mixedEl = el('div', 'pane-mixed');
    this.cover = createOwnerCover({
      onClaim: () => { this._claimOwnership(); this.term?.focus(); },
      onPeek: () => this.term?.focus(),
      guardEl: this.termEl,
    });
    this.body.append(this.termEl, this.cover.el, this.endedEl, this.failEl, this.mixedEl, this.empty);
    this.syncEmptyText();
    this._applyBodyBackground();
  }

  // The placeholder text follows the computer's offline state; it is rewritten only on a change.
  syncEmptyText() {
    if (!this.empty) return;
    const offline = !!this.ctx.hostOffline;
    if (offline === this._emptyOffline) return;
    this._emptyOffline = offline;
    this.emptyText.textContent = offline ? t('이 PC가 꺼져 있어요 · 켜면 여기에 터미널이 나타나요') : t('열린 터미널이 없습니다');
  }

  _applyBodyBackground() {
    const bg = termTheme().background;
    if (bg) this.body.style.background = bg;
  }

  mount() {
    if (this.mounted || this.disposed) return;
    this.mounted = true;
    if (!this.isTerminal) return;
    hookAppearance();
    const w = createTermWidget({
      fontSize: baseFontPx,
      fontFamily: monoFontStack(),
      theme: termTheme(),
      minimumContrastRatio: termMinContrast(),
      onLink: (uri, e) => this._openUrl(uri, e),
    });
    const term = w.term;
    this.term = term;
    this.fitAddon = w.fit;
    this.search = w.search;
    this._d.add(() => {
      disposeTerm(term);
      this.term = null;
    });
    term.open(this.termEl);
    this.textarea = term.textarea;
    this.renderer = loadRenderer(term, (name) => { this.renderer = name; });
    const pacer = paceRendering(term);
    this._pacer = pacer;
    this._d.add(() => pacer.dispose());
    const out = createOutputQueue((bytes, parsed) => this.term?.write(bytes, parsed), BEHIND_MAX_BYTES);
    this._out = out;
    this._d.add(() => out.dispose());
    term.attachCustomKeyEventHandler(() => false);
    this._installInput();
    this._installNotifications();
    try {
      this._links = attachTermLinks(term, { url: (u, e) => this._openUrl(u, e), path: (p, ln) => this._openPathLink(p, ln) });
      const links = this._links;
      this._d.add(() => links?.dispose());
    } catch (_) {
      this._links = null;  // a terminal without links
    }
    this.channel = createTerminalChannel({
      target: () => ({
        isLocal: !!this.ctx.isLocal,
        cwd: this.ctx.localPath ?? '',
        paneId: this.id,
        hostDeviceId: this.ctx.hostDeviceId ?? null,
        hostOffline: !!this.ctx.hostOffline,
        deviceId: state.currentDeviceId,
        cols: this.term?.cols,
        rows: this.term?.rows,
        required: e2eeRequired(),
      }),
      localEndpoint: () => api.terminalLocalEndpoint(),
      viewerOffer: (req) => api.e2eeLocal('e2ee.viewerOffer', req),
      cloudStart: (req) => api.cloudTerminalStart(req.cwd, req.hostDeviceId, req.paneId, { client: req.client, e2ee: req.e2ee }),
      viewerAccept: (req) => api.e2eeLocal('e2ee.viewerAccept', req),
      createSocket: (url, keys) => (keys ? createSealedSocket(url, keys) : new WebSocket(url)),
      effects: (list) => this._effects(list),
      // The pacer and the channel learn what waits to be parsed and when it has been: output that
      // arrived at once can take the page a second or more to parse, and that is when it draws
      // most; the channel stops writing a stream the page cannot keep up with.
      write: (data, parsed) => {
        if (!this.term) return;
        if (!parsed) {
          this._out.flush();
          this.term.write(data);
          return;
        }
        const n = data.length;
        this._pacer?.queued(n);
        this._out.push(data, () => {
          this._pacer?.note(n);
          parsed();
        });
      },
      mounted: () => this.mounted && !this.disposed,
      unsealed: (on) => { if (this.unsealedMark) this.unsealedMark.hidden = !on; },
      openFailed: (why) => {
        this._openFail = why;
        this._showOpenFail();
      },
      fitLocal: () => this._fitLocalOnly(),
      refit: () => this._fitNow(false),
      onExit: () => this._onTerminalEnded(),
      t,
    });
    // The channel goes first on dispose: no reconnection and no further opens.
    const channel = this.channel;
    this._d.add(() => channel.dispose());
    this._fitNow(false);
    document.fonts?.ready?.then(() => {
      if (this.disposed || !this.term) return;
      remeasure(this.term);
      this._fitNow(false);
      this.term.refresh(0, this.term.rows - 1);
    });
    this._d.observe(new ResizeObserver(() => {
      this._fitNow(false);
      for (const b of this.bodies.values()) b.refresh?.();
    })).observe(this.el);
    const tab = this._termTab();
    if (tab) {
      this._ensureWin(tab).then((win) => {
        if (this.disposed) return;
        if (typeof win === 'number' && this._indexOf(tab) >= 0 && this.attached === null) this._show(win, false);
        // Another computer's terminals are never made here and its relay names none: a tab still
        // without an id joins the terminal that computer's daemon chooses.
        else if (!this.ctx.isLocal && this._indexOf(tab) >= 0 && this.attached === null && !this.channel.socket) this._openChannel(null);
        this.showActiveTab();
      });
    }
    this.showActiveTab();
  }

  // ---- stream ------------------------------------------------------------------------------

  _effects(list) {
    this._out?.flush();  // the stream's output before them goes first
    let repainted = false;
    for (const e of list) {
      switch (e.type) {
        case 'write':
          if (repainted && this.term) this._paintSnapshot(e.data);
          else this.term?.write(e.data);
          break;
        case 'reset':
          this.term?.reset();
          repainted = true;
          break;
        case 'grid': {
          const apply = () => {
            if (this.term && (this.term.cols !== e.cols || this.term.rows !== e.rows)) this.term.resize(e.cols, e.rows);
          };
          // A grid that follows a snapshot not read yet applies after it, in the stream's order.
          if (this._painting) this.term.write('', apply);
          else apply();
          break;
        }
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
    // A notice waiting for the snapshot goes under it (the snapshot's reset would erase it).
    if (repainted && this._afterSnapshot) {
      this.term?.write(this._afterSnapshot);
      this._afterSnapshot = '';
    }
  }

  // The widget reads written text later: a fit (or a smaller grid) in between would cut the
  // snapshot's grid first and push its top lines into the scrollback. Fits wait until the snapshot
  // was read, then run once.
  _paintSnapshot(data) {
    this._painting = (this._painting || 0) + 1;
    this.term.write(data, () => {
      if (--this._painting > 0) return;
      const held = this._heldFit;
      this._heldFit = null;
      if (held) this._fitNow(held.force);
    });
  }

  _openChannel(win) {
    if (!this.channel) return;
    this._looking = null;
    this._endedGone();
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
    this._looking = null;
    this._endedGone();
    this.attached = win;
    this.channel.switchTo(win);
  }

  // The terminal tab the stream shows: the active tab when it is one, else the first.
  _termTab() {
    return (isTermTab(this.activeTab) && this.activeTab) || this.tabs.find((x) => isTermTab(x)) || null;
  }

  // Points the stream at terminal `win` (`switching`: from the one it shows now). The daemon joins
  // a viewer that asks for a terminal it no longer has to another one, or to one it makes for it,
  // so panes whose own terminals are gone would share one. Unless the pool has just given it to
  // this pane, a terminal of this computer is looked up first (a restored layout names terminals
  // of a server that may have ended while the app was closed): one the pool does not list is shown
  // as ended, with the offer of a new one. A look that fails leaves the daemon to decide.
  _show(win, switching) {
    const open = () => (switching ? this._reattach(win) : this._openChannel(win));
    if (!this.ctx.isLocal || this._obtained.delete(win)) { open(); return; }
    const look = { win };
    this._looking = look;
    api.listWindows(this.ctx.localPath ?? '').then((r) => (Array.isArray(r) ? r : null), () => null).then((list) => {
      if (this._looking !== look) return;
      this._looking = null;
      if (this.disposed || !this.mounted || termWin(this._termTab()) !== win || this.attached === win) return;
      if (!list || list.some((w) => w.index === win)) { open(); return; }
      if (this.attached !== null) {
        // The terminal shown until now is not this tab's.
        this.attached = null;
        this.channel?.close();
        this.term?.reset();
      }
      this._terminalEnded(win);
      this._offerEnded();
    });
  }

  // The terminal ended for good (the stream's exit or the native view's): wait for the pool to
  // show a terminal again, never creating one here.
  _onTerminalEnded() {
    this._terminalEnded(this.attached);
  }

  _terminalEnded(win) {
    if (!this.term) return;
    this._out?.flush();
    this.term.write(noticeText('ended', t));
    this.endedWin = win;
    this.attached = null;
    this._recoverAttempt = 0;
    this._later(() => this._recover(), EXIT_RECOVERY_MS);
  }

  async _recover() {
    if (this.disposed || !this.mounted || this.attached !== null) return;
    const tab = this._termTab();
    // A tab that is being given a new terminal opens it itself.
    if (!tab || tab.win === 'new') return;
    let list = [];
    try {
      const r = await api.listWindows(this.ctx.localPath ?? '');
      list = Array.isArray(r) ? r : [];
    } catch (_) {
      list = [];
    }
    if (this.disposed || !this.mounted || this.attached !== null || this._indexOf(tab) < 0) return;
    // Its terminal is gone: the pane says so and offers a new one.
    if (!list.some((w) => w.index === tab.win)) this._offerEnded();
    if (!list.length) {
      this._recoverAttempt += 1;
      this._later(() => this._recover(), recoveryDelayMs(this._recoverAttempt));
      return;
    }
    let win = tab.win;
    if (!list.some((w) => w.index === win)) {
      // Only a terminal no tab shows (the adoption rule, with its reservation): another pane's
      // terminal would be typed into from two panes. A terminal being made for a tab is listed
      // before the tab holds its id, so none is taken while a tab waits for one. None free: the
      // pane keeps waiting.
      let got = null;
      if (!tabAwaitingWin(this.ctx.localPath ?? '')) {
        try { got = (await this.ctx.claimPoolWin?.()) || null; } catch (_) { got = null; }
      }
      if (this.disposed || !this.mounted || this.attached !== null || this._indexOf(tab) < 0) return;
      if (!got || typeof got.index !== 'number') {
        this._recoverAttempt += 1;
        this._later(() => this._recover(), recoveryDelayMs(this._recoverAttempt));
        return;
      }
      win = got.index;
      // Attached first, so the update of the leaf does not open the channel a second time.
      this.attached = win;
      const patch = { win };
      if (got.name) patch.title = got.name;
      this._leafOp('patchTab', this._indexOf(tab), patch);
      this.ctx.persist?.();
    }
    this._endedGone();
    this.attached = win;
    this._afterSnapshot = noticeText('reconnected', t);
    this.channel.open(win);
  }

  _retryOpen() {
    if (!this.channel || this.disposed) return;
    // Hidden while the new try runs: a failure shows it again.
    this._openFail = null;
    this._showOpenFail();
    this.channel.retry();
    this.focus();
  }

  // The reason shows over the terminal while it is the shown tab.
  _showOpenFail() {
    if (!this.failEl) return;
    this.failEl.hidden = !(this._openFail && isTermTab(this.activeTab));
    if (this._openFail) this.failText.textContent = this._openFail;
  }

  _offerEnded() {
    if (this._offerNew || !this.ctx.isLocal) return;
    this._offerNew = true;
    this.showActiveTab();
  }

  // The pane shows a terminal again (or is about to): no more ended terminal held or offered.
  _endedGone() {
    this.endedWin = null;
    if (!this._offerNew) return;
    this._offerNew = false;
    if (this.endedEl) this.endedEl.hidden = true;
  }

  // The offer taken: the ended terminal's tab gets a new terminal of its own, never one another
  // pane shows.
  _replaceEnded() {
    const i = this.tabs.findIndex((x) => isTermTab(x) && x.win === this.endedWin);
    if (i < 0 || !this.ctx.isLocal) return;
    this._endedGone();
    if (i !== this.node.active) this._leafOp('switchTab', i);
    this._leafOp('patchTab', i, { win: 'new', title: '', fresh: true, miss: undefined });
    this._persist();
    this.focus();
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
      this._d.timeout(() => {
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
    installNotifySequences(this.term, (title, body) => this._notify(title, body), t('알림'));
  }

  _openUrl(uri, event) {
    openTermUrl(uri, event, this.ctx);
  }

  _openPathLink(p) {
    return openTermPath(p, this.ctx);
  }

  // ---- fitting and scaling -----------------------------------------------------------------

  _isViewer() {
    const st = this.channel?.state;
    return !!(st && st.grid && !st.isOwner && !st.ownerFree);
  }

  _correctFit() {
    correctFit(this.term, this.el, this.id, this._fitMemo);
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
    if (this._painting) { this._heldFit = { force: force || !!this._heldFit?.force }; return; }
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
    if (!this._isViewer()) {
      this._viewerScale = '';
      if (Math.abs(baseFontPx - term.options.fontSize) >= 0.25) term.options.fontSize = baseFontPx;
      return;
    }
    const grid = this.channel.state.grid;
    const width = this.termEl.clientWidth;
    // The same width, grid and base size keep the font found last (re-estimating would undo the
    // steps that the rounding needed and redraw twice).
    const key = `${width}:${grid.cols}:${baseFontPx}:${term.options.fontFamily}`;
    if (key === this._viewerScale && term.options.fontSize === this._viewerFont) return;
    if (setViewerFont(term, width, grid, baseFontPx)) term.resize(grid.cols, grid.rows);
    this._viewerScale = key;
    this._viewerFont = term.options.fontSize;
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
    if (!this.searchBar) {
      // The last match stays selected by the add-on; a closed search leaves nothing to copy.
      this.searchBar = createSearchBar(this.search, () => {
        this.term?.clearSelection();
        this.term?.focus();
      });
      this._d.add(() => this.searchBar.dispose());
      this.body.append(this.searchBar.el);
    }
    this.searchBar.open();
  }

  // ---- tabs --------------------------------------------------------------------------------

  _persist() {
    this.ctx.persist?.();
  }

  _changed() {
    this.ctx.onSurfacesChanged?.();
  }

  // The active tab changed (or its terminal became known): the stream follows it, and a tab still
  // waiting for its terminal obtains one.
  _followActive(before) {
    if (!this.mounted || this.disposed || !this.isTerminal) return;
    const tab = this.activeTab;
    if (!tab || !isTermTab(tab)) return;
    const win = termWin(tab);
    if (win === null) {
      if (tab.win === 'new' || tab.win === undefined || tab.win === null) this._ensureWin(tab);
      return;
    }
    if (win === this.attached || win === termWin(before)) return;
    this._show(win, !(this.attached === null && !this.channel?.socket));
  }

  // Gives a terminal tab a terminal id: an unplaced pool terminal, else a new one. Answers the id,
  // or null when the tab was withdrawn. One request per tab, however often it is asked.
  _ensureWin(tab) {
    if (!this.ctx.isLocal || !isTermTab(tab) || typeof tab.win === 'number') return Promise.resolve(tab.win);
    if (tab.win !== 'new' && tab.win !== undefined && tab.win !== null) return Promise.resolve(tab.win);
    let p = this._obtaining.get(tab);
    if (!p) {
      p = this._obtainWin(tab).finally(() => this._obtaining.delete(tab));
      this._obtaining.set(tab, p);
    }
    return p;
  }

  async _obtainWin(tab) {
    const cwd = this.ctx.localPath ?? '';
    let got = null;
    try {
      if (!tab.fresh) {
        try { got = (await this.ctx.claimPoolWin?.()) || null; } catch (_) { got = null; }
      }
      if (!got) got = await api.newWindow(cwd, this.id);
      if (!got || typeof got.index !== 'number') throw new Error('no terminal id');
    } catch (err) {
      api.debugLog(`ensureWin: ${LOG.obtainFailed} pane=${this.id} — ${LOG.withdrawn} (${err && err.message ? err.message : err})`);
      const i = this._indexOf(tab);
      if (i >= 0 && !this.disposed) this._leafOp('closeTab', i);
      this._persist();
      return null;
    }
    const i = this._indexOf(tab);
    if (i < 0 || this.disposed) return null;
    const patch = { win: got.index, fresh: undefined, launchAgent: undefined, launchArgs: undefined };
    if (got.name) patch.title = got.name;
    this._obtained.add(got.index);
    this._leafOp('patchTab', i, patch);
    this._changed();
    if (tab.launchAgent) {
      const agent = tab.launchAgent;
      const args = Array.isArray(tab.launchArgs) ? tab.launchArgs.filter((a) => typeof a === 'string' && a) : [];
      const req = { cwd, index: got.index, id: agent };
      if (args.length) Object.assign(req, { args, fresh: true });
      api.agentsLocal('agents.launch', req).catch((err) => {
        api.debugLog(`agents.launch ${LOG.failed} pane=${this.id} agent=${agent} — ${err && err.message ? err.message : err}`);
      });
    }
    return got.index;
  }

  async addTab(launchAgent, launchArgs) {
    if (!this.isTerminal) return;
    if (!this.ctx.isLocal) { this._addRemoteTab(); return; }
    const tab = { win: 'new', title: '', fresh: true };
    if (launchAgent) {
      tab.launchAgent = launchAgent;
      if (Array.isArray(launchArgs) && launchArgs.length) tab.launchArgs = launchArgs;
    }
    if (!this._leafOp('addTab', tab)) return;
    const win = await this._ensureWin(tab);
    if (this.disposed || typeof win !== 'number') return;
    this._persist();
    this._changed();
    this.focus();
  }

  // Another PC's pane streams the one terminal that PC's daemon gives it (its relay names none): a
  // pane without one takes it; a pane that shows one has no room for a second, the layout having
  // found it too small to split.
  _addRemoteTab() {
    if (this.tabs.some((x) => isTermTab(x))) {
      this.ctx.toast?.(t('이 창은 너무 작아서 나눌 수 없어요'));
      return;
    }
    if (!this._leafOp('addTab', { win: 'new', title: '', fresh: true })) return;
    if (this.mounted && this.channel && !this.channel.socket) this._openChannel(null);
    this._persist();
    this._changed();
    this.focus();
  }

  async switchTab(i) {
    if (i === this.node.active) { this.focus(); return; }
    if (!this.tabs[i]) return;
    this._leafOp('switchTab', i);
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
    if (this.tabs.length === 1) {
      (this.ctx.closePane || this.ctx.onClosePane)?.(this.id);
      return;
    }
    this._leafOp('closeTab', i);
    this._changed();
    this._persist();
  }

  disposeMixedTab(tab, keepWebview) {
    if (!tab || !tab.tid) return;
    const b = this.bodies.get(tab.tid);
    if (!b) return;
    this.bodies.delete(tab.tid);
    try { b.dispose?.(!!keepWebview); } catch (err) { reportFailure(`surface: ${tab.kind} body dispose pane=${this.id}`, err); }
    b.el?.remove();
    if (tab.kind === 'preview' && !keepWebview) api.previewClose(`pv-${tab.tid}`).catch(() => {});
  }

  ensureAttached() {
    if (!this.mounted || !this.isTerminal || this.disposed) return;
    this.showActiveTab();
    if (!this.ctx.isLocal) return;
    // A pane whose terminal ended waits for its recovery or for the user: opened now, the stream
    // would join whatever terminal the daemon picks in place of the one that is gone.
    if (this.endedWin !== null && this.attached === null) return;
    if (this._looking) return;
    if (this.attached !== null) {
      const s = this.channel?.socket;
      if ((s && s.readyState === 1) || this.channel?.reconnectPending()) return;
      this.attached = null;
    }
    const tab = this._termTab();
    if (tab && typeof tab.win === 'number') this._show(tab.win, false);
  }

  _mixedBody(tab) {
    let b = this.bodies.get(tab.tid) || takeParked(this, tab.tid, tab);
    if (b && this.bodies.get(tab.tid) === b) return b;
    const f = bodyFactories.get(tab.kind);
    if (!b && !f) return null;
    try {
      b = b || f(this, tab);
    } catch (err) {
      reportFailure(`surface: ${tab.kind} tab body pane=${this.id}`, err);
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
    // A mixed tab gets its surface id first; the update that brings shows it.
    if (tab && !term && !tab.tid) { this._leafOp('patchTab', this.node.active, { tid: newTid() }); return; }
    if (tab && !term) this._mixedBody(tab);
    this.empty.hidden = this.tabs.length > 0;
    this.emptyOpen.hidden = !!this.ctx.hostOffline;
    this.termEl.hidden = !term;
    this.endedEl.hidden = !(this._offerNew && term && tab.win === this.endedWin);
    this._showOpenFail();
    this.mixedEl.hidden = !tab || term;
    this.cover.setContext({ key: term && typeof tab.win === 'number' ? tab.win : null, visible: term });
    for (const [tid, b] of this.bodies) {
      const shown = !term && tab && tab.tid === tid;
      if (b.el) b.el.hidden = !shown;
      try { if (shown) b.show?.(); else b.hide?.(); } catch (err) { reportFailure(`surface: body show pane=${this.id}`, err); }
    }
    if (term) this._d.frame(() => this._fitNow(false));
  }

  // A surface body's own record changed (a screen chose its device): the standalone leaf, else its
  // tab, takes the patch.
  patchSurface(rec, patch) {
    if (this.disposed || !patch) return;
    if (!this.isTerminal) { this._leafOp('patchLeaf', patch); return; }
    const i = this._indexOf(rec);
    if (i >= 0) this._leafOp('patchTab', i, patch);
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
    this._leafOp('patchTab', i, { openPath: rel });
    this.switchTab(i);
    const tab = this.tabs[i];
    if (tab && tab.tid) this._mixedBody(tab)?.openFile?.(rel);
    return true;
  }

  activeConv() {
    const tab = this.isTerminal ? this.activeTab : this.node;
    if (!tab || tab.kind !== 'chat') return null;
    const b = this.bodies.get(this.isTerminal ? tab.tid : this.id);
    return b && b.visible !== false ? b : null;
  }

  // The keyboard goes into what the pane shows: the terminal, else the shown tab's or the pane's
  // own body (a chat's composer, an editor, a preview's address, a screen).
  focus() {
    const tab = this.isTerminal ? this.activeTab : this.node;
    if (this.isTerminal && (!tab || isTermTab(tab))) { this.term?.focus(); return; }
    const b = tab ? this.bodies.get(this.isTerminal ? tab.tid : this.id) : null;
    if (b && b.visible !== false) b.focus?.();
  }

  // Stops the stream first (no reconnection), then every body separately (one failure does not
  // leave another running), then everything the disposer holds, then the element.
  dispose() {
    if (this.disposed) return;
    this.disposed = true;
    panes.delete(this.id);
    this.channel?.dispose();
    for (const [key, b] of this.bodies) {
      try { b.dispose?.(false); } catch (err) { reportFailure(`surface: body dispose pane=${this.id}`, err); }
      if (key === this.id && this.node.kind === 'preview') api.previewClose(this.id).catch(() => {});
    }
    this.bodies.clear();
    this.cover?.dispose();
    this._d.dispose();
    this.el.remove();
  }
}
