// A chat tab: one conversation with a coding agent. It opens the thread, keeps it in step with the
// daemon (pushes, catch-ups, history pages, a fallback poll), sends the user's messages as
// optimistic bubbles, shows the agent's requests as cards, and draws the model's rows with the
// composer and the controls under them. The conversation state changes only through the model's
// functions; everything outside the tab is reached through the context the pane hands over (all
// members are functions read afresh, because a pane can change its host while it lives).
import { api } from '../core/api.js';
import { t } from '../i18n/index.js';
import { el } from '../core/dom.js';
import { createDisposer } from '../core/disposer.js';
import { reportFailure } from '../core/report.js';
import { icons, agentMarkHtml } from '../theme/icons.js';
import {
  CONV, buildRows, addPending, markPending, removePending, newClientId, isBusy, workingInfo, fmtDuration,
  parseConvError, convErrorText, applyThreadHint, threadTitle, threadDot, needsAdopt, fmtAgo,
  tabPatchFor, terminalLaunch, homeRelOf, opensInBrowserPane,
} from '../conv/conv-model.js';
import { createConvSync } from '../conv/conv-sync.js';
import { convCall } from '../conv/conv-api.js';
import { registerConvView, convChannelState, getCardRenderer } from '../conv/conv-live.js';
import { CHAT, agentDisplayName } from '../conv/chat-model.js';
import { ConvComposer } from './composer.js';
import { ConvControls } from './controls.js';
import { openMenu, closeMenus, menuOpen } from './menu.js';
import {
  attachPlan, attachUploadName, attachmentsForWire, splitAttachLines, attachInfo, DRAFT_ATTS_MAX,
} from './attach.js';
import {
  buildUserRow, buildAssistantRow, paintStream, stopPaint, buildThinkingLive, paintThinkingLive, buildThinkingRow, buildToolRow,
  buildOrphanRow, buildGroupRow, buildDividerRow, buildTurnRow, buildNoticeRow, hydrateMedia, mediaWatcher, loadMedia,
  showLightbox, closeLightbox, isImagePath, mimeOf,
} from './rows.js';
import { createByteCache, fileMissingText } from './byte-cache.js';
import { ConvSearch } from './conv-search.js';

const TICK_MS = 1000;
const OPEN_RETRY_MS = CHAT.OPEN_FAIL_RETRY_MS;
const CHANNEL_GRACE_MS = 2000;
const SHORT_MS = 4000;
const LONG_MS = 5000;
const COPIED_MS = 1200;
const SEARCH_RERUN_MS = 150;
// Rows are placed in blocks of this many: a row that grows (streaming text) then lays out its own
// block and the list of blocks, never every row of a long thread.
const CHUNK_ROWS = 40;

// Shared by every view: the file bytes shown in conversations and this computer's home folder.
const bytes = createByteCache();
let homeFolder = null;

async function localHome() {
  if (homeFolder === null) {
    homeFolder = api.fsAbs('').then((p) => (typeof p === 'string' ? p : ''), () => { homeFolder = null; return ''; });
  }
  return homeFolder;
}

// The text for a failed hand-over from a terminal.
export function adoptErrorText(code) {
  if (code === 'THREAD_BUSY_IN_TERMINAL') return t('에이전트가 아직 작업 중이에요');
  if (code === 'THREAD_NOT_FOUND') return t('이 터미널에서 이어갈 대화를 찾지 못했어요');
  return convErrorText(code);
}

const str = (v) => (typeof v === 'string' ? v : '');

// Threads this application deleted itself: the daemon's "deleted" frame for them is our own
// delete coming back, not news from another device, so the views that show them empty quietly.
const removedHere = new Set();
const REMOVED_KEPT = 64;

function noteRemovedHere(key) {
  removedHere.add(key);
  if (removedHere.size > REMOVED_KEPT) removedHere.delete(removedHere.values().next().value);
}

export class ConvView {
  constructor(ctx) {
    this.ctx = ctx;
    this._d = createDisposer();
    this.drawn = new Map();       // key -> {el, sig, type}
    this.opened = new Set();      // groups and tool rows the user opened
    this.thinkOpen = new Set();   // thinking rows shown whole
    this.folded = new Set();      // request ids folded away
    this.visible = false;
    this.follow = true;
    this.lastTop = 0;
    this.caps = null;
    this._capsLoading = false;
    this._openFailedAt = -Infinity;
    this._creating = null;
    this._interrupting = false;
    this._handing = false;
    this._adopting = false;
    this._drawPending = false;
    this._attention = false;
    this._disposed = false;
    this._sync = this._newSync(str(this.tab()?.threadId) || null);
    this._unregister = registerConvView(this);
  }

  // ---- context -------------------------------------------------------------------------------

  c(name, ...args) {
    const fn = this.ctx?.[name];
    if (typeof fn !== 'function') return undefined;
    try { return fn(...args); } catch (e) { reportFailure(`conv view ctx ${name}`, e); return undefined; }
  }

  tab() { return this.c('tab') || {}; }
  get conv() { return this._sync.conv; }
  get threadId() { return this.conv.threadId; }
  get offline() { return !!this.c('hostOffline') || this._sync.offline; }

  async call(method, params) {
    try {
      const ans = await convCall(method, params, this.c('hostDeviceId') ?? null);
      this._sync.offline = false;
      return ans;
    } catch (err) {
      this._sync.offline = err?.code === 'DAEMON_OFFLINE';
      throw err;
    }
  }

  _newSync(threadId) {
    const sync = createConvSync({
      threadId,
      cwd: str(this.c('cwd')),
      hostDeviceId: this.c('hostDeviceId') ?? null,
      call: (method, params) => this.call(method, params),
      onChange: (reason) => this._changed(sync, reason),
      onControl: (control) => this._control(sync, control),
    });
    return sync;
  }

  _changed(sync, reason) {
    if (sync !== this._sync || this._disposed) return;
    // A draft that only grew repaints its own row (the caller names it), never the whole list.
    if (reason === 'delta') return;
    if (reason === 'reset') this._dropRows();
    if (reason === 'open' || reason === 'since' || reason === 'reset' || reason === 'hint') this._labelTab();
    this.draw();
  }

  // ---- building ------------------------------------------------------------------------------

  mount() {
    if (this.el) return this.el;
    const d = this._d;
    this.el = el('div', 'cv');
    this.connEl = el('div', 'cv-conn');
    this.connEl.hidden = true;
    this.bannerEl = el('div', 'cv-banner');
    this.bannerEl.hidden = true;
    this.listEl = el('div', 'cv-list');
    this.listEl.tabIndex = -1;
    this.rowsEl = el('div', 'cv-rows');
    this.historyEl = el('div', 'cv-history', t('불러오는 중…'));
    this.historyEl.hidden = true;
    this.emptyEl = el('div', 'cv-empty');
    this.emptyEl.hidden = true;
    this.workEl = el('div', 'cv-working');
    this.workEl.hidden = true;
    this.rowsEl.append(el('div', 'cv-chunk'));
    this.rowsEl.firstChild.append(this.historyEl);
    this.listEl.append(this.rowsEl, this.emptyEl, this.workEl);
    this.jumpEl = el('button', 'cv-jump ic-btn');
    this.jumpEl.type = 'button';
    this.jumpEl.title = t('맨 아래로');
    this.jumpEl.innerHTML = icons.arrowDown({ size: 15 });
    this.jumpEl.hidden = true;
    this.jumpEl.addEventListener('click', () => { this.follow = true; this._toBottom(); this._updateJump(); });
    this.dockEl = el('div', 'cv-dock');
    this.cardsEl = el('div', 'cv-cards');
    this.dockMore = el('div', 'cv-dock-more');
    this.dockMore.hidden = true;
    this.dockMore.addEventListener('click', () => { this.folded.clear(); this.draw(); });
    this.dockEl.append(this.cardsEl, this.dockMore);
    this.composerHost = el('div', 'cv-composer');
    this.moreBtn = el('button', 'cv-more ic-btn');
    this.moreBtn.type = 'button';
    this.moreBtn.innerHTML = icons.dots({ size: 16 });
    this.moreBtn.addEventListener('click', () => this._moreMenu());
    this.el.append(this.connEl, this.bannerEl, this.listEl, this.jumpEl, this.dockEl, this.composerHost, this.moreBtn);

    this.controls = new ConvControls({
      caps: () => this.caps,
      thread: () => (this.threadId ? this.conv.thread : null),
      threadId: () => this.threadId,
      call: (method, params) => this.call(method, params),
      applyHint: (h) => { applyThreadHint(this.conv, h); this.draw(); },
      resync: () => this.resync(),
      banner: (text, ms) => this.banner(text, ms),
      errorCode: (e) => parseConvError(e).code,
      errorText: (code) => convErrorText(code),
      host: () => this.el,
      focusBack: () => this.composer?.focus(),
      changed: ({ agent } = {}) => { if (agent) this.composer?.resetCommands(); this.draw(); },
    });
    this.composer = new ConvComposer({
      onSend: (text, atts) => this.send(text, atts),
      onStop: () => this.interrupt(),
      busy: () => isBusy(this.conv),
      placeholder: () => {
        const name = agentDisplayName(this.controls.agentId());
        return name ? t('{name}에게 요청', { name }) : t('메시지 보내기');
      },
      getDraft: () => str(this.tab().draft),
      setDraft: (s) => this.c('patchTab', { draft: s || undefined }, true),
      getAtts: () => (Array.isArray(this.tab().draftAtts) ? this.tab().draftAtts : []),
      setAtts: (list) => this.c('patchTab', { draftAtts: list.length ? list.slice(0, DRAFT_ATTS_MAX) : undefined }, true),
      commands: () => this.call('conv.commands', this.threadId ? { threadId: this.threadId } : { cwd: str(this.c('cwd')) })
        .then((a) => (Array.isArray(a?.items) ? a.items : [])),
      ctlLeft: this.controls.left,
      ctlRight: this.controls.right,
      stage: (chip) => this.stage(chip),
      thumb: (chip) => this._thumb(chip),
      preview: (chip) => this._previewChip(chip),
      notice: (text, ms) => this.banner(text, ms || LONG_MS),
    });
    this.composer.mount(this.composerHost);

    this.search = new ConvSearch(this);
    this.el.prepend(this.search.el);

    this.watcher = mediaWatcher(this.listEl, (ph) => this._loadMedia(ph));
    if (this.watcher) d.observe(this.watcher);
    this.listEl.addEventListener('scroll', () => this._onScroll(), { passive: true });
    this.listEl.addEventListener('click', (e) => this._onClick(e));
    this.listEl.addEventListener('keydown', (e) => {
      if (e.key !== 'Escape' || e.isComposing) return;
      if (menuOpen()) return;
      if (isBusy(this.conv)) { e.preventDefault(); this.interrupt(); }
    });
    if (typeof ResizeObserver === 'function') {
      const ro = new ResizeObserver(() => { if (this.follow) this._toBottom(); });
      ro.observe(this.rowsEl);
      d.observe(ro);
    }
    d.listen(window, 'focus', () => { if (this.visible) this.resync(); });
    d.listen(document, 'visibilitychange', () => { if (this.visible && !document.hidden) this.resync(); });
    this.draw();
    return this.el;
  }

  // ---- visibility and the tick ---------------------------------------------------------------

  setVisible(on) {
    if (!this.el) this.mount();
    const v = !!on;
    if (v === this.visible) return;
    this.visible = v;
    if (!v) {
      clearInterval(this._tick);
      this._tick = null;
      this._closePopovers();
      this.draw();
      return;
    }
    this._tick = setInterval(() => this.tick(), TICK_MS);
    this._d.add(() => clearInterval(this._tick));
    if (this.threadId && !this._sync.opened) this.open();
    else this.resync();
    this._loadCaps();
    this.draw();
    this._d.frame(() => {
      if (this.follow) this._toBottom();
      this.composer?.sync();
    });
  }

  tick() {
    if (this._disposed) return;
    this._drawWorking();
    this._drawConn();
    if (document.hidden || !this.threadId) return;
    if (document.hasFocus?.()) this.c('markRead', this.threadId);
    if (!this._sync.opened) {
      if (!this._sync.opening && Date.now() - this._openFailedAt >= OPEN_RETRY_MS) this.open();
      return;
    }
    this._sync.tick(this.visible);
  }

  _loadCaps() {
    if (this.caps || this._capsLoading) return;
    this._capsLoading = true;
    this.call('conv.caps', {}).then((caps) => {
      this.caps = caps && typeof caps === 'object' ? caps : {};
      this.draw();
    }, () => { this.caps = {}; }).finally(() => { this._capsLoading = false; });
  }

  // ---- opening and catching up ---------------------------------------------------------------

  async open() {
    const sync = this._sync;
    if (!sync.conv.threadId || sync.opening) return;
    this.banner(t('대화를 불러오는 중…'), 0, 'progress');
    this.draw();
    try {
      await sync.open();
      if (sync !== this._sync) return;
      this._clearBanner('progress');
      this.follow = true;
      this._labelTab();
      this.draw();
    } catch (err) {
      if (sync !== this._sync) return;
      this._openFailedAt = Date.now();
      this._clearBanner('progress');
      if (err.code === 'THREAD_NOT_FOUND') this.banner(t('대화를 찾을 수 없어요.'), 0, 'warn');
      else if (err.code !== 'DAEMON_OFFLINE') this.banner(convErrorText(err.code), 0, 'warn');
      this.draw();
    }
  }

  resync() {
    if (!this.threadId) return;
    if (!this._sync.opened) { if (this.visible) this.open(); return; }
    this._sync.catchUp();
  }

  async _history() {
    const s = this.conv;
    const sync = this._sync;
    if (!sync.opened || s.floorSeq <= 1 || s.noMoreBefore || this._loadingBefore) return;
    this._loadingBefore = true;
    this.historyEl.hidden = false;
    const before = this.listEl.scrollHeight;
    try {
      await sync.loadBefore();
      if (sync !== this._sync) return;
      this._drawNow();
      this.listEl.scrollTop += this.listEl.scrollHeight - before;
    } catch (_) {
      // The next scroll tries again.
    } finally {
      this._loadingBefore = false;
      if (sync === this._sync) this.historyEl.hidden = true;
    }
  }

  // ---- pushes --------------------------------------------------------------------------------

  onConvEvent(frame) {
    if (this._disposed || !frame) return;
    const host = this.c('hostDeviceId');
    const from = frame.hostDeviceId;
    if (from !== undefined && from !== null && host !== null && host !== undefined && String(from) !== String(host)) return;
    if (this._threadList && frame.thread && typeof frame.thread === 'object') this._listHint(frame.thread);
    const r = this._sync.onFrame(frame);
    if (r && r.delta) this._drawLive(r.delta);
  }

  onConvChannel(up) {
    if (this._disposed) return;
    this._drawConn();
    if (up && this.visible) this.resync();
    if (!up) this._d.timeout(() => this._drawConn(), CHANNEL_GRACE_MS + 50);
  }

  _control(sync, control) {
    if (sync !== this._sync) return;
    if (control.kind === 'deleted') {
      const own = removedHere.has(this._removedKey(sync.conv.threadId));
      this._reset(null);
      this.c('patchTab', { threadId: undefined, title: undefined });
      if (!own) this.banner(t('이 대화는 삭제됐어요.'), 0, 'info');
    } else if (control.kind === 'cleared' && control.next) {
      this.openThread(String(control.next), '');
    } else if (control.kind === 'gone') {
      if (this.visible) this.open();
    }
  }

  // ---- sending -------------------------------------------------------------------------------

  send(text, atts) {
    const clientId = newClientId();
    const attachments = (Array.isArray(atts) ? atts : []).map((a) => ({ ...a }));
    addPending(this.conv, { clientId, text, attachments, at: Date.now() });
    this.follow = true;
    this._drawNow();
    this._toBottom();
    this._dispatch(this._sync, clientId);
  }

  async _dispatch(sync, clientId) {
    const s = sync.conv;
    const b = s.pending.get(clientId);
    if (!b) return;
    if (this.c('hostOffline')) {
      markPending(s, clientId, 'error', 'DAEMON_OFFLINE');
      this.draw();
      return;
    }
    const timer = setTimeout(() => {
      markPending(s, clientId, 'error', 'TIMEOUT');
      if (sync === this._sync) this.draw();
    }, CONV.SEND_FAIL_MS);
    this._d.add(() => clearTimeout(timer));
    const wire = attachmentsForWire(b.attachments);
    try {
      if (!s.threadId && this._creating) await this._creating.catch(() => {});
      if (sync !== this._sync) return;
      let ans;
      if (!s.threadId) {
        const params = { cwd: str(this.c('cwd')), text: b.text, clientId, ...this.controls.createParams() };
        if (wire.length) params.attachments = wire;
        this._creating = this.call('conv.create', params);
        try {
          ans = await this._creating;
        } finally {
          this._creating = null;
        }
        const th = ans?.thread;
        if (th && th.id != null && sync === this._sync && !s.threadId) this._adoptCreated(th);
      } else {
        const params = { threadId: s.threadId, clientId, text: b.text };
        if (wire.length) params.attachments = wire;
        ans = await this.call('conv.send', params);
      }
      if (ans && ans.ok === false) {
        if (ans.code === 'TERMINAL_ONLY_COMMAND') {
          markPending(s, clientId, 'sent');
          this.resync();
        } else {
          markPending(s, clientId, 'error', str(ans.code));
        }
      } else {
        markPending(s, clientId, ans?.status === 'queued' ? 'queued' : 'sent');
      }
    } catch (err) {
      markPending(s, clientId, 'error', err.code === 'DAEMON_OFFLINE' ? 'DAEMON_OFFLINE' : str(err.code));
      if (err.code === 'THREAD_BUSY_IN_TERMINAL') {
        s.thread.owner = 'terminal';
        this.resync();
      }
    } finally {
      clearTimeout(timer);
    }
    if (sync === this._sync) this.draw();
  }

  // A thread made by the first message: opened at once (it has no past), its events come by push.
  _adoptCreated(th) {
    const sync = this._sync;
    const s = sync.conv;
    s.threadId = String(th.id);
    applyThreadHint(s, th);
    sync.opened = true;
    s.noMoreBefore = true;
    sync.lastPullAt = Date.now();
    this._labelTab();
    this.composer?.resetCommands();
    sync.catchUp();
  }

  retry(key) {
    const s = this.conv;
    if (key.startsWith('p:')) {
      const id = key.slice(2);
      const b = s.pending.get(id);
      if (!b || b.status !== 'failed') return;
      markPending(s, id, 'retry');
      this.draw();
      this._dispatch(this._sync, id);
      return;
    }
    const m = s.msgs.get(key);
    if (!m) return;
    s.hidden.add(key);
    const split = splitAttachLines(m.text, m.attachments, m.kind === 'slash');
    const clientId = str(m.clientId) || newClientId();
    const attachments = split.files.map((f) => ({ path: f.path, name: f.name, ext: f.ext, image: f.image, mediaType: f.mediaType }));
    removePending(s, clientId);
    addPending(s, { clientId, text: split.text, attachments, at: Date.now() });
    this.follow = true;
    this.draw();
    this._dispatch(this._sync, clientId);
  }

  discard(key) {
    if (key.startsWith('p:')) removePending(this.conv, key.slice(2));
    else this.conv.hidden.add(key);
    this.draw();
  }

  async interrupt() {
    if (this._interrupting || !this.threadId) return;
    this._interrupting = true;
    const sync = this._sync;
    try {
      const ans = await this.call('conv.interrupt', { threadId: this.threadId });
      if (sync !== this._sync) return;
      if (ans && ans.ok === false) this.banner(convErrorText(str(ans.code) || 'CONTROL_FAILED'), SHORT_MS);
      this.resync();
    } catch (err) {
      if (sync === this._sync && err.code !== 'DAEMON_OFFLINE') this.banner(t('중단하지 못했어요 · 잠시 후 다시 시도해 주세요'), SHORT_MS);
    } finally {
      this._interrupting = false;
    }
  }

  // ---- staging attachments -------------------------------------------------------------------

  async stage(chip) {
    const vmRoot = this.c('vmRoot');
    const isLocal = !!this.c('isLocal');
    const home = isLocal && !vmRoot ? await localHome() : '';
    const plan = attachPlan(chip.src, { vmRoot, isLocal, home });
    if (plan === 'keep') return chip.src;
    const b64 = await api.filePreviewB64(chip.src);
    if (typeof b64 !== 'string' || !b64) throw new Error('empty file');
    const name = attachUploadName(chip.name);
    if (plan === 'copy') return api.fsWriteB64(name, b64);
    const fs = this.c('fs');
    if (!fs || typeof fs.fsWriteBytes !== 'function') throw new Error('no file provider');
    const rel = plan === 'vm' ? `.hvn-attachments/${name.split('/').pop()}` : name;
    const r = await fs.fsWriteBytes(rel, b64);
    const abs = str(r?.absPath);
    if (!abs) throw new Error('no absolute path');
    return abs;
  }

  async _thumb(chip) {
    if (!chip.image) return null;
    const b = await api.filePreviewB64(chip.src);
    return typeof b === 'string' && b ? b : null;
  }

  _previewChip(chip) {
    if (chip.b64) {
      showLightbox(`data:${chip.mediaType || 'image/png'};base64,${chip.b64}`, this._lightboxOpts(chip.src, chip.name));
      return;
    }
    this.openPath(chip.src);
  }

  addPaths(paths) {
    const list = (Array.isArray(paths) ? paths : []).filter((p) => typeof p === 'string' && p);
    if (!list.length) return;
    this.composer?.addFiles(list.map((path) => ({ path, origin: 'local' })));
    this.composer?.focus();
  }

  addAttachments(paths) { this.addPaths(paths); }

  attachWithText(text, paths) {
    this.composer?.addFiles((Array.isArray(paths) ? paths : []).map((path) => ({ path, origin: 'local' })));
    if (text) this.composer?.insertText(text);
    this.composer?.focus();
  }

  insertText(text) {
    this.composer?.insertText(text);
  }

  focus() {
    this.composer?.focus();
  }

  needsAttention() {
    return this.conv.reqs && [...this.conv.reqs.values()].some((r) => r.status === 'pending');
  }

  // ---- banner --------------------------------------------------------------------------------

  banner(text, ms = 0, kind = 'info') {
    if (!this.bannerEl) return;
    clearTimeout(this._bannerTimer);
    this.bannerEl.textContent = text;
    this.bannerEl.dataset.kind = kind;
    this.bannerEl.hidden = !text;
    if (ms > 0) this._bannerTimer = setTimeout(() => { this.bannerEl.hidden = true; }, ms);
  }

  _clearBanner(kind) {
    if (this.bannerEl && this.bannerEl.dataset.kind === kind) this.bannerEl.hidden = true;
  }

  // ---- drawing -------------------------------------------------------------------------------

  draw() {
    this._full = true;
    this._schedule();
  }

  // Only the streaming row of `key` changed: the next frame paints that row alone.
  _drawLive(key) {
    (this._liveKeys ??= new Set()).add(key);
    this._schedule();
  }

  _schedule() {
    if (this._drawPending || this._disposed || !this.el) return;
    this._drawPending = true;
    requestAnimationFrame(() => {
      this._drawPending = false;
      if (this._disposed) return;
      const keys = this._liveKeys;
      this._liveKeys = null;
      if (this._full || !keys || !this._paintLive(keys)) this._drawNow();
    });
  }

  // An open search runs again 150 ms after the last draw.
  _rerunSearch() {
    if (!this.search?.open) return;
    clearTimeout(this._searchTimer);
    this._searchTimer = setTimeout(() => { if (!this._disposed) this.search.rerun(); }, SEARCH_RERUN_MS);
  }

  // Paints grown drafts in their elements; false when one has no element yet (a full draw then).
  _paintLive(keys) {
    for (const key of keys) {
      const d = this.drawn.get(key);
      const live = this.conv.live.get(key);
      if (!d || !live || d.type !== 'live') return false;
      if (live.kind === 'thinking') paintThinkingLive(d.el, live.text);
      else if (d.el._stream) paintStream(d.el, live.text, this._livePaint);
      else return false;
      d.sig = `${live.kind}|${live.text.length}`;
    }
    if (this.follow) this._toBottom();
    this._rerunSearch();
    return true;
  }

  _dropRows() {
    for (const d of this.drawn.values()) this._dropRow(d);
    this.drawn.clear();
  }

  _dropRow(d) {
    stopPaint(d.el);
    d.el.remove();
  }

  // A long answer is drawn in slices: an open search runs again once its last slice is in.
  get _livePaint() {
    return { painted: () => this._rerunSearch() };
  }

  _finalPaint(r) {
    return { ...this._livePaint, final: true, truncated: !!r.msg.truncated, hydrate: (e) => this._hydrate(e) };
  }

  _rowSig(r) {
    if (r.type === 'thinking') return `${r.sig}|${this.thinkOpen.has(r.key) ? 1 : 0}`;
    if (r.type === 'tool') return `${r.sig}|${this.opened.has(r.key) ? 1 : 0}`;
    if (r.type === 'user') return `${r.sig}|${r.msg.text?.length ?? 0}`;
    if (r.type === 'assistant') return `${r.sig}|${r.msg.truncated ? 1 : 0}|${str(r.msg.text).length}`;
    return r.sig;
  }

  _build(r) {
    switch (r.type) {
      case 'user': {
        const m = r.msg;
        const split = splitAttachLines(m.text, m.attachments, m.kind === 'slash');
        return buildUserRow({
          key: r.key, text: split.text, status: r.status, code: '', slash: m.kind === 'slash', clientId: m.clientId,
          files: split.files,
        });
      }
      case 'pending': {
        const b = r.bubble;
        const files = (b.attachments || []).map((a) => ({ ...attachInfo(a.path, a.name, a.mediaType), path: a.path, thumb: a.thumb }));
        return buildUserRow({ key: r.key, text: b.text, status: b.status, code: b.code, clientId: b.clientId, files });
      }
      case 'assistant': {
        const row = buildAssistantRow(r.key);
        paintStream(row, str(r.msg.text), this._finalPaint(r));
        return row;
      }
      case 'live': {
        if (r.kind === 'thinking') {
          const row = buildThinkingLive(r.key);
          paintThinkingLive(row, r.text);
          return row;
        }
        const row = buildAssistantRow(r.key);
        paintStream(row, r.text, this._livePaint);
        return row;
      }
      case 'thinking': return buildThinkingRow(r.msg, this.thinkOpen.has(r.key));
      case 'tool': return buildToolRow(r, this.opened.has(r.key));
      case 'orphan': return buildOrphanRow(r) || el('div', 'cr cr-none');
      case 'group': return buildGroupRow(r);
      case 'turn': return buildTurnRow(r);
      case 'notice': return buildNoticeRow(r);
      default: return buildDividerRow(r);
    }
  }

  _drawNow() {
    if (!this.el) return;
    this._full = false;
    const rows = buildRows(this.conv, this.opened);
    this.rows = rows;
    const keep = new Set(rows.map((r) => r.key));
    for (const [k, d] of this.drawn) if (!keep.has(k)) { this._dropRow(d); this.drawn.delete(k); }
    let prev = this.historyEl;
    for (const r of rows) {
      const sig = this._rowSig(r);
      let d = this.drawn.get(r.key);
      const streaming = (r.type === 'live' && r.kind !== 'thinking') || r.type === 'assistant';
      if (d && d.type === r.type && d.sig === sig) {
        // unchanged
      } else if (d && streaming && d.el._stream) {
        // A draft or an assistant message goes on in its element, also when it is finished.
        if (r.type === 'live') paintStream(d.el, r.text, this._livePaint);
        else paintStream(d.el, str(r.msg.text), this._finalPaint(r));
        d.type = r.type;
        d.sig = sig;
      } else if (d && r.type === 'live' && r.kind === 'thinking' && d.type === 'live' && d.el.classList.contains('cr-thinking-live')) {
        paintThinkingLive(d.el, r.text);
        d.sig = sig;
      } else {
        const node = this._build(r);
        if (d) { stopPaint(d.el); d.el.replaceWith(node); }
        d = { el: node, sig, type: r.type };
        this.drawn.set(r.key, d);
        if (r.type !== 'assistant' && r.type !== 'live') this._hydrate(node);
      }
      this._place(prev, d.el);
      prev = d.el;
    }
    for (const c of [...this.rowsEl.children].slice(1)) if (!c.firstChild) c.remove();
    this._drawEmpty(rows);
    this._drawWorking();
    this._drawDock();
    this.controls?.update();
    this._drawConn();
    this.composer?.sync();
    if (this.follow) this._toBottom();
    this._updateJump();
    this._rerunSearch();
    const att = !!this.needsAttention();
    if (att !== this._attention) {
      this._attention = att;
      this.c('refreshHead');
    }
  }

  // Puts `node` right after `prev`; after the last row of a full block it opens the next block.
  _place(prev, node) {
    // A row already in place (every unchanged row of a redraw) costs one read.
    if (prev.nextSibling === node) return;
    const chunk = prev.parentNode;
    if (prev !== chunk.lastChild || chunk.childElementCount < CHUNK_ROWS) {
      prev.after(node);
      return;
    }
    let next = chunk.nextElementSibling;
    if (!next) {
      next = el('div', 'cv-chunk');
      chunk.after(next);
    }
    if (next.firstChild !== node) next.prepend(node);
  }

  _drawEmpty(rows) {
    const waiting = !!this.threadId && !this._sync.opened;
    const show = !rows.length && !this._sync.opening && !waiting;
    if (show === !this.emptyEl.hidden) return;
    this.emptyEl.hidden = !show;
    if (!show) return;
    const agent = this.conv.thread?.agent || 'claude';
    const logo = el('div', 'cv-empty-logo');
    logo.innerHTML = agentMarkHtml(agent, { size: 40 }) || icons.chat({ size: 40 });
    this.emptyEl.replaceChildren(logo, el('div', 'cv-empty-text', t('무엇이든 요청하세요')));
  }

  _drawWorking() {
    if (!this.workEl) return;
    const s = this.conv;
    const busy = isBusy(s) && s.thread.state !== 'waiting' && !this.needsAttention();
    this.workEl.hidden = !busy;
    if (!busy) return;
    const w = workingInfo(s);
    const since = w.startedAt ? Date.now() - w.startedAt : 0;
    const text = w.tool || t('작업 중…');
    const time = since >= 1000 ? fmtDuration(since) : '';
    // The clock changes every second: it alone is written then, the pulsing dot stays as it is.
    if (this.workEl.dataset.k !== text) {
      this.workEl.dataset.k = text;
      this.workEl.replaceChildren(el('span', 'cv-dot'), el('span', 'cv-work-text', text), el('span', 'cv-work-time', time));
      return;
    }
    const clock = this.workEl.lastChild;
    if (clock.textContent !== time) clock.textContent = time;
  }

  _drawConn() {
    if (!this.connEl) return;
    const ch = convChannelState();
    let kind = '';
    if (this.offline) kind = 'offline';
    else if (!ch.up && ch.downAt !== null && Date.now() - ch.downAt > CHANNEL_GRACE_MS) kind = 'reconnect';
    else if (needsAdopt(this.conv.thread)) kind = 'terminal';
    if (kind === this.connEl.dataset.kind) return;
    this.connEl.dataset.kind = kind;
    this.connEl.hidden = !kind;
    if (kind === 'offline') this.connEl.replaceChildren(el('span', '', t('PC가 꺼져 있거나 연결이 끊겼어요. 켜지면 이어서 받아 와요.')));
    else if (kind === 'reconnect') this.connEl.replaceChildren(el('span', '', t('다시 연결하는 중…')));
    else if (kind === 'terminal') {
      const b = el('button', 'cv-conn-btn', t('채팅으로 가져오기'));
      b.type = 'button';
      b.addEventListener('click', () => this.adopt());
      this.connEl.replaceChildren(el('span', '', t('터미널에서 사용 중')), b);
    } else this.connEl.replaceChildren();
  }

  _drawDock() {
    const rows = this._sync.cardRows(str(this.c('deviceName')), new Set());
    const shown = rows.filter((r) => !this.folded.has(r.id));
    const folded = rows.length - shown.length;
    const first = this.visible ? shown.slice(0, 1) : [];
    for (const r of first) {
      const respond = r._respond;
      // The answer closes the request locally and catches up (the sync does both); one that
      // another device gave first closes it the same way, and the view says so.
      r._respond = async (body) => {
        const res = await respond(body);
        if (res && res.ok === false) return { ok: false, message: convErrorText(res.code) };
        if (res && res.elsewhere) this.banner(convErrorText('REQ_NOT_PENDING'), SHORT_MS);
        return res;
      };
      r._dismiss = () => { this.folded.add(r.id); this.draw(); };
    }
    const render = getCardRenderer();
    const key = first.map((r) => r.id).join(',');
    if (render && (key !== this._cardKey || first.length)) {
      try {
        this._cards = render(this.cardsEl, first);
      } catch (e) {
        reportFailure('conv view: cards', e);
      }
    }
    this._cardKey = key;
    const question = first[0] && first[0].kind === 'choice' && first[0].prompt?.questions;
    this.composerHost.hidden = !!question;
    // Both parts are sentences of their own, joined by " · ".
    const parts = [];
    if (shown.length > 1) parts.push(t('{n}개 더 기다리는 중', { n: shown.length - 1 }));
    if (folded > 0) parts.push(t('답을 기다리는 요청 {n}개', { n: folded }), t('기다리는 요청 보기'));
    const line = parts.join(' · ');
    this.dockMore.hidden = !line;
    if (this._dockLine !== line) {
      this._dockLine = line;
      this.dockMore.replaceChildren(...parts.map((p) => el('span', 'cv-dock-part', p)));
    }
    this.dockMore.classList.toggle('clickable', folded > 0);
  }

  // ---- media ---------------------------------------------------------------------------------

  _hydrate(root) {
    hydrateMedia(root, this.watcher, (ph) => this._loadMedia(ph));
  }

  _isOwnFile(path) {
    return !!this.c('isLocal') && !this.c('vmRoot') && (path.startsWith('/') || path.startsWith('~'));
  }

  // The bytes of a file shown in the conversation: read here for a file of this computer, else
  // served by the daemon (which allows only paths that appear in the thread).
  fileBytes(path) {
    const threadId = this.threadId;
    if (!threadId) return Promise.resolve({ missing: true, reason: 'not_found' });
    const key = `${this.c('hostDeviceId') ?? ''}|${threadId}|${path}`;
    return bytes.get(key, async () => {
      if (this._isOwnFile(path)) {
        try {
          const b64 = await api.filePreviewB64(path);
          if (typeof b64 === 'string' && b64) return { base64: b64, mediaType: mimeOf(path), name: path.split('/').pop() };
        } catch (_) { /* the daemon may still serve it */ }
      }
      return this.call('conv.file', { threadId, path });
    });
  }

  _loadMedia(ph) {
    loadMedia(ph, (p) => this.fileBytes(p), (src, name, path) => showLightbox(src, this._lightboxOpts(path, name)));
  }

  _lightboxOpts(path, name) {
    return { name, path, canOpen: !!path && this._isOwnFile(path), openOriginal: (p) => api.openPath(p).catch(() => {}) };
  }

  // ---- clicks --------------------------------------------------------------------------------

  _onClick(e) {
    const target = e.target;
    const rowEl = target.closest?.('.cr[data-key]');
    const key = rowEl?.dataset.key || '';
    const act = target.closest?.('[data-act]');
    const a = act?.dataset.act || '';
    if (a === 'copy') { this._copy(rowEl, key, act); return; }
    if (a === 'retry') { this.retry(key); return; }
    if (a === 'discard') { this.discard(key); return; }
    if (a === 'full') { this._full(key, act); return; }
    if (a === 'group') { this.opened.add(key); this.draw(); return; }
    if (a === 'more-diff') { for (const l of rowEl.querySelectorAll('.cr-dl[hidden]')) l.hidden = false; act.remove(); return; }
    if (a === 'more-out') {
      const pre = act.previousElementSibling;
      if (pre && pre._full) pre.textContent = pre._full;
      act.remove();
      return;
    }
    if (a === 'open-tool') { this.openPathInFiles(act.dataset.path); return; }
    const codeCopy = target.closest?.('.md-copy');
    if (codeCopy) {
      const code = codeCopy.closest('.md-codeblock')?.querySelector('pre code')?.textContent ?? '';
      this._writeClip(code, codeCopy);
      return;
    }
    const link = target.closest?.('.md-link');
    if (link) { e.preventDefault(); this.openLink(link.dataset.href || '', e); return; }
    const file = target.closest?.('.md-file, .cr-path, .cr-att');
    if (file) { this.openPath(file.dataset.target || file.dataset.path || ''); return; }
    const media = target.closest?.('.md-media-open');
    if (media) { this.openPathInFiles(media.dataset.open || ''); return; }
    if (a === 'tool') {
      const d = this.drawn.get(key);
      if (!d || !d.el.classList.contains('cr-foldable')) return;
      if (this.opened.has(key)) this.opened.delete(key); else this.opened.add(key);
      this.draw();
      return;
    }
    if (a === 'thinking') {
      if (getSelection()?.toString()) return;
      if (this.thinkOpen.has(key)) this.thinkOpen.delete(key); else this.thinkOpen.add(key);
      this.draw();
    }
  }

  async _copy(rowEl, key, btn) {
    let text = rowEl?._copyText ?? '';
    const m = this.conv.msgs.get(key);
    if (m && m.truncated) {
      try {
        const r = await this.call('conv.detail', { threadId: this.threadId, key });
        if (typeof r?.text === 'string') text = r.text;
      } catch (_) { /* copy what is shown */ }
    }
    this._writeClip(text, btn);
  }

  _writeClip(text, btn) {
    const done = () => {
      btn.classList.add('copied');
      setTimeout(() => btn.classList.remove('copied'), COPIED_MS);
    };
    const clip = navigator.clipboard;
    if (clip && typeof clip.writeText === 'function') clip.writeText(text).then(done, () => {});
  }

  async _full(key, btn) {
    btn.disabled = true;
    const label = btn.textContent;
    btn.textContent = t('불러오는 중…');
    try {
      const r = await this.call('conv.detail', { threadId: this.threadId, key });
      const m = this.conv.msgs.get(key);
      if (m && typeof r?.text === 'string') {
        m.text = r.text;
        m.truncated = false;
        this.draw();
      }
    } catch (err) {
      btn.disabled = false;
      btn.textContent = label;
      this.banner(convErrorText(err.code), SHORT_MS);
    }
  }

  // ---- links and paths -----------------------------------------------------------------------

  openLink(url, e) {
    // The system may refuse a link (not one it opens, or no opener): say so where it was clicked.
    const outside = () => api.openExternal(url).catch(() => this.banner(t('링크를 열 수 없어요.'), SHORT_MS));
    const mod = e && (e.metaKey || e.ctrlKey);
    if (mod || !opensInBrowserPane(url) || !this.ctx.openUrl) {
      outside();
      return;
    }
    let ok = false;
    try { ok = this.c('openUrl', url) !== false; } catch (_) { ok = false; }
    if (!ok) outside();
  }

  // A path clicked in the conversation: an image in the viewer, everything else in the file view.
  async openPath(path) {
    const p = str(path);
    if (!p) return;
    if (isImagePath(p)) {
      try {
        const a = await this.fileBytes(p);
        if (a && !a.missing && a.base64) {
          showLightbox(`data:${a.mediaType || mimeOf(p)};base64,${a.base64}`, this._lightboxOpts(p, a.name || p.split('/').pop()));
          return;
        }
        if (!this.c('isLocal')) { this.banner(fileMissingText(a), SHORT_MS); return; }
      } catch (_) {
        if (!this.c('isLocal')) { this.banner(t('불러오지 못했어요'), SHORT_MS); return; }
      }
    }
    this.openPathInFiles(p);
  }

  async openPathInFiles(path) {
    const p = str(path);
    if (!p) return;
    const local = !!this.c('isLocal');
    const vm = this.c('vmRoot');
    const home = local && !vm ? await localHome() : '';
    const rel = vm ? p : homeRelOf(p, local ? home : null, str(this.c('cwd')));
    if (rel && this.c('openFile', rel) !== false) return;
    if (local) {
      try {
        await api.openPath(p);
        return;
      } catch (_) { /* falls through to the notice */ }
    }
    this.banner(t('파일을 열 수 없어요.'), SHORT_MS);
  }

  // ---- scrolling -----------------------------------------------------------------------------

  _toBottom() {
    const l = this.listEl;
    if (!l) return;
    l.scrollTop = l.scrollHeight;
    this.lastTop = l.scrollTop;
  }

  _atBottom() {
    const l = this.listEl;
    return l.scrollHeight - l.scrollTop - l.clientHeight <= CONV.AT_BOTTOM_PX;
  }

  _onScroll() {
    const l = this.listEl;
    const top = l.scrollTop;
    if (top < this.lastTop - 1) this.follow = false;
    if (this._atBottom()) this.follow = true;
    this.lastTop = top;
    if (top < CONV.HISTORY_EDGE_PX) this._history();
    this._updateJump();
  }

  _updateJump() {
    if (!this.jumpEl) return;
    const show = !this.follow && !this._atBottom();
    if (this.jumpEl.hidden === !show) return;
    this.jumpEl.hidden = !show;
  }

  // ---- tab and threads -----------------------------------------------------------------------

  _labelTab() {
    if (!this.threadId) return;
    const patch = tabPatchFor(this.tab(), { ...this.conv.thread, id: this.threadId });
    if (patch) this.c('patchTab', patch);
  }

  _reset(threadId) {
    this._sync.dispose();
    this._sync = this._newSync(threadId);
    this._dropRows();
    this.opened.clear();
    this.thinkOpen.clear();
    this.folded.clear();
    this._openFailedAt = -Infinity;
    this._creating = null;
    this.controls?.reset();
    this.composer?.resetCommands();
    this.follow = true;
    this.banner('');
    this.draw();
    this._rerunSearch();
  }

  openThread(threadId, title) {
    const id = str(threadId);
    if (!id) return;
    if (id === this.threadId) {
      if (!this._sync.opened && this.visible) this.open();
      return;
    }
    this._reset(id);
    this.c('patchTab', { threadId: id, title: str(title) || undefined });
    if (this.visible) this.open();
  }

  newThread() {
    if (!this.threadId && !this.conv.pending.size) { this.composer?.focus(); return; }
    this._reset(null);
    this.c('patchTab', { threadId: undefined, title: undefined });
    this.composer?.focus();
  }

  async adopt() {
    if (this._adopting) return;
    this._adopting = true;
    const sync = this._sync;
    try {
      const cwd = str(this.conv.thread.cwd) || str(this.c('cwd'));
      const ans = await this.call('conv.adopt', { cwd, tid: this.conv.thread.ownerTid });
      const th = ans?.thread || ans?.data?.thread;
      if (sync !== this._sync) return;
      if (th) applyThreadHint(this.conv, th);
      sync.opened = false;
      await this.open();
    } catch (err) {
      if (sync === this._sync) this.banner(adoptErrorText(err.code), LONG_MS);
    } finally {
      this._adopting = false;
    }
  }

  canHandToTerminal() {
    return !!this.threadId && !!this.c('isLocal') && !this.c('vmRoot');
  }

  async toTerminal() {
    if (this._handing || !this.threadId) return;
    if (isBusy(this.conv)) { this.banner(t('작업이 끝난 뒤에 할 수 있어요.'), SHORT_MS); return; }
    this._handing = true;
    const sync = this._sync;
    try {
      const ans = await this.call('conv.toTerminal', { threadId: this.threadId });
      if (sync !== this._sync) return;
      const launch = terminalLaunch(ans, this.conv.thread);
      this.c('openTerminal', launch.agent, launch.args, launch.cwd);
      this.resync();
    } catch (err) {
      if (sync === this._sync) this.banner(err.code === 'THREAD_BUSY' ? t('작업이 끝난 뒤에 할 수 있어요.') : convErrorText(err.code), SHORT_MS);
    } finally {
      this._handing = false;
    }
  }

  _moreMenu() {
    const rows = [{ id: 'new', label: t('새 대화') }, { id: 'list', label: t('대화 목록') }];
    if (this.canHandToTerminal()) rows.push({ id: 'term', label: t('터미널에서 이어가기') });
    openMenu({
      anchor: this.moreBtn, host: this.el, down: true, numbered: false, rows,
      focusBack: () => this.composer?.focus(),
      onPick: (row) => {
        if (row.id === 'new') this.newThread();
        else if (row.id === 'list') this.openThreadList();
        else if (row.id === 'term') this.toTerminal();
      },
    });
  }

  // ---- thread list ---------------------------------------------------------------------------

  openThreadList() {
    let threads = null;
    let failure = '';
    const draw = (menu) => {
      menu.replaceChildren(el('div', 'cv-menu-head', t('대화 목록')));
      if (failure) { menu.append(el('div', 'cv-menu-note', failure)); return; }
      if (!threads) { menu.append(el('div', 'cv-menu-note', t('불러오는 중…'))); return; }
      if (!threads.length) { menu.append(el('div', 'cv-menu-note', t('아직 대화가 없어요'))); return; }
      for (const th of threads) menu.append(this._threadRow(th, state));
    };
    const state = openMenu({
      anchor: this.moreBtn, host: this.el, down: true, numbered: false,
      build: (menu) => { menu.classList.add('cv-threads'); draw(menu); },
      onClose: () => { this._threadList = null; },
      focusBack: () => this.composer?.focus(),
    });
    this._threadList = {
      merge: (hint) => {
        if (!threads) return;
        const i = threads.findIndex((x) => x.id === hint.id);
        if (i >= 0) threads[i] = { ...threads[i], ...hint };
        else threads.unshift(hint);
        threads.sort((a, b) => (Number(b.lastAt) || 0) - (Number(a.lastAt) || 0));
        draw(state.menu);
      },
      drop: (id) => { threads = (threads || []).filter((x) => x.id !== id); draw(state.menu); },
    };
    this.call('conv.list', { cwd: str(this.c('cwd')), limit: 100, includeExternal: true }).then((ans) => {
      threads = Array.isArray(ans?.threads) ? ans.threads.slice() : [];
      if (this._threadList) draw(state.menu);
    }, (err) => {
      failure = err.code === 'DAEMON_OFFLINE' ? t('PC 가 연결돼 있지 않습니다.') : t('목록을 불러오지 못했습니다');
      if (this._threadList) draw(state.menu);
    });
  }

  _listHint(hint) {
    this._threadList?.merge(hint);
  }

  _threadRow(th, menuState) {
    const row = el('div', th.id === this.threadId ? 'cv-thread on' : 'cv-thread');
    const dot = threadDot(th);
    const dotEl = el('span', `cv-tdot ${dot ? `cv-tdot-${dot}` : ''}`);
    if (dot) dotEl.title = dot === 'attention' ? t('조치 필요') : dot === 'working' ? t('작업 중') : t('오류');
    const main = el('div', 'cv-thread-main');
    const top = el('div', 'cv-thread-top');
    top.append(el('span', 'cv-thread-title', threadTitle(th)));
    const terminal = !!th.external || needsAdopt(th);
    if (terminal) top.append(el('span', 'cv-badge', t('터미널')));
    top.append(el('span', 'cv-thread-ago', fmtAgo(th.lastAt, Date.now())));
    main.append(top);
    if (str(th.preview)) main.append(el('div', 'cv-thread-preview', th.preview));
    row.append(dotEl, main);
    if (needsAdopt(th)) {
      const b = el('button', 'cv-thread-act', t('채팅으로 가져오기'));
      b.type = 'button';
      b.addEventListener('click', async (e) => {
        e.stopPropagation();
        try {
          const ans = await this.call('conv.adopt', { cwd: str(th.cwd) || str(this.c('cwd')), tid: th.ownerTid });
          const got = ans?.thread || ans?.data?.thread || th;
          menuState.close();
          this._pickThread(got);
        } catch (err) {
          this.banner(adoptErrorText(err.code), LONG_MS);
        }
      });
      row.append(b);
    }
    if (!th.external) {
      const del = el('button', 'cv-thread-del ic-btn');
      del.type = 'button';
      del.title = t('삭제');
      del.innerHTML = icons.trash({ size: 13 });
      del.addEventListener('click', (e) => { e.stopPropagation(); this._confirmDelete(row, th); });
      row.append(del);
    }
    row.addEventListener('click', () => {
      if (needsAdopt(th)) return;
      menuState.close();
      this._pickThread(th);
    });
    return row;
  }

  // A thread is known by its computer and its id.
  _removedKey(threadId) {
    return `${this.c('hostDeviceId') ?? ''}|${threadId ?? ''}`;
  }

  _pickThread(th) {
    const id = String(th.id);
    if (id !== this.threadId && this.c('focusThread', id) === true) return;
    this.openThread(id, threadTitle(th) === t('새 대화') ? '' : str(th.title).trim());
  }

  _confirmDelete(row, th) {
    const box = el('div', 'cv-confirm');
    const yes = el('button', 'cv-confirm-yes', t('삭제'));
    const no = el('button', 'cv-confirm-no', t('취소'));
    yes.type = 'button';
    no.type = 'button';
    box.append(el('span', '', t('이 대화를 지울까요? 되돌릴 수 없어요.')), yes, no);
    box.addEventListener('click', (e) => e.stopPropagation());
    no.addEventListener('click', () => box.remove());
    yes.addEventListener('click', async () => {
      // Noted before the call: the daemon's "deleted" frame can arrive before its answer.
      const key = this._removedKey(th.id);
      const known = removedHere.has(key);
      noteRemovedHere(key);
      try {
        await this.call('conv.remove', { threadId: th.id });
        this._threadList?.drop(th.id);
        if (String(th.id) === this.threadId) this.newThread();
      } catch (err) {
        if (!known) removedHere.delete(key);
        box.remove();
        this.banner(convErrorText(err.code), SHORT_MS);
      }
    });
    row.after(box);
  }

  // ---- search --------------------------------------------------------------------------------

  openSearch() {
    this.search?.show();
  }

  closeSearch() {
    this.search?.hide();
  }

  _closePopovers() {
    closeMenus();
    this.composer?.closePopovers();
  }

  // ---- closing -------------------------------------------------------------------------------

  dispose() {
    if (this._disposed) return;
    this._disposed = true;
    clearInterval(this._tick);
    clearTimeout(this._bannerTimer);
    clearTimeout(this._searchTimer);
    this._unregister?.();
    this._sync.dispose();
    this.search?.dispose();
    this._closePopovers();
    closeLightbox();
    this._cards?.dispose?.();
    this.composer?.dispose();
    for (const d of this.drawn.values()) stopPaint(d.el);
    this._d.dispose();
    this.el?.remove();
  }
}
