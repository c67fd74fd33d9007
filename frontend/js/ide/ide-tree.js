// The file tree panel of a workspace: rows drawn only where the list is scrolled to (a home of
// tens of thousands of files costs what the screen shows), git marks, multi-selection, keyboard,
// context menu, create / rename / copy / cut / paste / duplicate / delete / drag, and the project
// search. Names and paths from the disk go in as text only.
import { t } from '../i18n/index.js';
import { el, shownName } from '../core/dom.js';
import { holdKeyboard } from '../core/modal-keys.js';
import { errorText } from '../core/errors.js';
import { userErrorText } from '../core/error-text.js';
import { reportFailure } from '../core/report.js';
import { createDisposer } from '../core/disposer.js';
import { jobMark } from '../core/stall-monitor.js';
import { basename, dirname, joinPath, shellQuote, isUnder } from './path-utils.js';
import { buildTreeStatus, statusOf, statusSig, clickSelect, topLevel } from './tree-status.js';
import { uniqueName, canMoveInto, movedPath, treeMenuKeys } from './tree-ops.js';
import { IS_APPLE } from '../palette/shortcuts.js';
import { fileIcon, fileIconClass, folderIconClass } from './fileicons.js';
import { clipboard, retargetAll, closeAllUnder, holdPaths } from './ide-state.js';
import { OVERLAY } from '../core/overlay-kinds.js';

export const ROW_H = 22;
const OVERSCAN = 4;
const SEARCH_WAIT_MS = 220;
const SEARCH_MAX = 500;
const ARM_MS = 4000;
const DRAG_PX = 5;
const CLICK_SWALLOW_MS = 80;
const MENU_RIGHT_PX = 180;
const MENU_BOTTOM_PX = 8;

const MARK_TEXT = { M: '수정됨', A: '추가됨', D: '삭제됨', R: '이름 변경됨', C: '복사됨', U: '추적 안 함', '!': '충돌' };
const reasonOf = (e) => userErrorText(e, { where: 'file tree' });
const isMod = (e) => e.metaKey || e.ctrlKey;

// Copies text to the system clipboard (the async clipboard when the page may use it, else a
// selection copy).
export async function copyText(text) {
  try {
    await navigator.clipboard.writeText(text);
    return;
  } catch (_) { /* the selection road below */ }
  const ta = el('textarea');
  ta.value = text;
  ta.style.position = 'fixed';
  ta.style.opacity = '0';
  document.body.append(ta);
  ta.select();
  try { document.execCommand('copy'); } finally { ta.remove(); }
}

// `opts`: fs, root (home-relative folder), onOpenFile(path, {split, line}), gitFiles(root) → answer,
// toast(text), local (the local file access: trash, reveal, absolute paths), clock.
export class TreeView {
  constructor(host, opts) {
    this.opts = opts;
    this.fs = opts.fs;
    this.root = String(opts.root ?? '').replace(/\/+$/, '');
    this.clock = opts.clock || globalThis;
    this.d = createDisposer();
    this.rootNode = { name: basename(this.root) || 'workspace', path: this.root, dir: true, children: null };
    this.expanded = new Set([this.root]);
    this.selected = new Set();
    this.anchor = null;
    this.cursor = null;
    this.status = null;
    this.sig = null;
    this.editing = null;   // {kind: 'create'|'rename', path (folder or item), dir, input}
    this.search = { query: '', scope: null, seq: 0, hits: null, busy: false, timer: null };
    this.rows = [];
    this.rowEls = new Map();  // row key -> element
    this.armed = null;        // {key, at} of a permanent delete waiting for its second request
    this.refreshing = false;
    this.loadError = null;

    this.el = el('div', 'ide-tree');
    const head = el('div', 'ide-tree-head');
    this.titleEl = el('div', 'ide-tree-title', this.rootNode.name);
    const btn = (cls, text, glyph, fn) => {
      const b = el('button', 'ide-tree-btn ' + cls, glyph);
      b.type = 'button';
      b.title = text;
      b.setAttribute('aria-label', text);
      b.addEventListener('click', fn);
      return b;
    };
    head.append(this.titleEl,
      btn('new-file', t('새 파일'), '+', () => this.startCreate(this._targetFolder(), false)),
      btn('new-folder', t('새 폴더'), '⊞', () => this.startCreate(this._targetFolder(), true)),
      btn('refresh', t('새로고침'), '↻', () => this.reload(true)),
      btn('collapse', t('모두 접기'), '⊟', () => this.collapseAll()));
    this.searchInput = el('input', 'ide-tree-search');
    this.searchInput.type = 'search';
    this.searchInput.addEventListener('input', () => this._onSearchInput());
    this.searchInput.addEventListener('keydown', (e) => { if (e.key === 'Escape') { e.preventDefault(); this.clearSearch(); } });
    this.scroller = el('div', 'ide-tree-scroll');
    this.scroller.tabIndex = 0;
    this.list = el('div', 'ide-tree-rows');
    this.results = el('div', 'ide-tree-results');
    this.results.hidden = true;
    this.scroller.append(this.list);
    this.el.append(head, this.searchInput, this.scroller, this.results);
    this._placeholder();
    host.append(this.el);

    this.d.listen(this.scroller, 'scroll', () => this._queueDraw());
    this.d.listen(this.list, 'click', (e) => this._onClick(e));
    this.d.listen(this.list, 'contextmenu', (e) => this._onContext(e));
    this.d.listen(this.list, 'mousedown', (e) => this._onMouseDown(e));
    this.d.listen(this.scroller, 'contextmenu', (e) => { if (e.target === this.scroller || e.target === this.list) this._onContext(e, this.root); });
    this.d.listen(this.scroller, 'keydown', (e) => this._onKey(e));
    if (typeof ResizeObserver === 'function') this.d.observe(new ResizeObserver(() => this._queueDraw())).observe(this.scroller);
  }

  _placeholder() {
    this.searchInput.placeholder = this.search.scope
      ? t('{name} 안에서 검색', { name: basename(this.search.scope) }) : t('프로젝트 전체 검색 (파일 내용)');
  }

  // ---- loading -----------------------------------------------------------------------------

  async mount() {
    await this.reload(false);
  }

  // Loads the tree afresh (depth 4), then the children of expanded folders it did not reach.
  async reload(drop) {
    jobMark('tree');
    if (drop) this.rootNode.children = null;
    try {
      const nodes = await this.fs.fsTree(this.root, 4);
      this.rootNode.children = Array.isArray(nodes) ? nodes : [];
      this.loadError = null;
    } catch (e) {
      this.loadError = reasonOf(e);
      this.rootNode.children = [];
    }
    await this._loadExpanded();
    this.draw();
    this.refreshGit();
  }

  async _loadExpanded() {
    for (const p of Array.from(this.expanded)) {
      const n = this.nodeAt(p);
      if (n && n.dir && !Array.isArray(n.children)) await this._loadChildren(n);
    }
  }

  async _loadChildren(node) {
    try {
      const r = await this.fs.fsTree(node.path, 2);
      node.children = Array.isArray(r) ? r : [];
    } catch (_) {
      node.children = [];
    }
  }

  // A quiet refresh (focus back, an agent's turn ended): redrawn only when the tree changed.
  async refreshQuiet() {
    if (this.refreshing || this.editing) return;
    this.refreshing = true;
    jobMark('tree');
    try {
      const nodes = await this.fs.fsTree(this.root, 4);
      const prev = JSON.stringify(this._loadedOnly(this.rootNode.children));
      if (JSON.stringify(nodes) !== prev) {
        this.rootNode.children = Array.isArray(nodes) ? nodes : [];
        await this._loadExpanded();
        this.draw();
      }
    } catch (_) { /* the tree stays as it is */ } finally {
      this.refreshing = false;
    }
    this.refreshGit();
  }

  // The tree as depth 4 answers it (children loaded later left out), for comparison.
  _loadedOnly(nodes, depth = 1) {
    if (!Array.isArray(nodes)) return nodes;
    return nodes.map((n) => {
      const { children, ...rest } = n;
      return depth < 4 && Array.isArray(children) ? { ...rest, children: this._loadedOnly(children, depth + 1) } : rest;
    });
  }

  async refreshGit() {
    if (!this.opts.gitFiles) return;
    jobMark('treeGit');
    let answer;
    try { answer = await this.opts.gitFiles(this.root); } catch (_) { answer = null; }
    if (this.d.disposed) return;
    const sig = statusSig(answer);
    if (sig === this.sig) return;
    this.sig = sig;
    this.status = answer ? buildTreeStatus(answer) : null;
    if (this.editing || this.search.hits) return;
    this._redrawRows();
  }

  nodeAt(path) {
    if (path === this.root) return this.rootNode;
    if (!isUnder(path, this.root)) return null;
    let list = this.rootNode.children;
    const rest = this.root ? path.slice(this.root.length + 1) : path;
    let at = this.root;
    for (const seg of rest.split('/')) {
      at = at ? at + '/' + seg : seg;
      const n = Array.isArray(list) ? list.find((x) => x.path === at) : null;
      if (!n) return null;
      if (at === path) return n;
      list = n.children;
    }
    return null;
  }

  // ---- rows ----------------------------------------------------------------------------------

  _flatten() {
    const rows = [];
    const walk = (node, depth) => {
      rows.push({ key: node.path, node, depth });
      if (!node.dir || !this.expanded.has(node.path)) return;
      if (this.editing?.kind === 'create' && this.editing.folder === node.path) {
        rows.push({ key: '\u0000create', edit: true, depth: depth + 1, dir: this.editing.dir });
      }
      for (const c of Array.isArray(node.children) ? node.children : []) walk(c, depth + 1);
    };
    walk(this.rootNode, 0);
    return rows;
  }

  visiblePaths() { return this.rows.filter((r) => !r.edit).map((r) => r.key); }

  draw() {
    if (this.d.disposed) return;
    this.rows = this._flatten();
    this.list.style.height = `${this.rows.length * ROW_H}px`;
    this.titleEl.textContent = this.rootNode.name;
    this.el.classList.toggle('ide-tree-failed', !!this.loadError);
    let err = this.el.querySelector('.ide-tree-error');
    if (this.loadError) {
      if (!err) { err = el('div', 'ide-tree-error'); this.scroller.before(err); }
      err.textContent = this.loadError;
    } else err?.remove();
    this._redrawRows();
  }

  // Every row is filled again (what a row shows may have changed: selection, marks, folders
  // opened), each in its own element where it has one; the one holding an open name field stays
  // as it is (taking it out of the page would end the edit).
  _redrawRows() {
    this._drawWindow(true);
  }

  _queueDraw() {
    if (this.drawQueued) return;
    this.drawQueued = true;
    this.d.frame(() => { this.drawQueued = false; this._drawWindow(); });
  }

  // Draws the rows of the scrolled-to part of the list; rows that left it are filled again with
  // the rows that came in (no element made or dropped while scrolling).
  _drawWindow(all = false) {
    const h = this.scroller.clientHeight || 600;
    const first = Math.max(0, Math.floor(this.scroller.scrollTop / ROW_H) - OVERSCAN);
    const last = Math.min(this.rows.length, Math.ceil((this.scroller.scrollTop + h) / ROW_H) + OVERSCAN);
    const want = new Set();
    for (let i = first; i < last; i++) want.add(this.rows[i].key);
    const spare = [];
    for (const [key, e] of Array.from(this.rowEls)) {
      if (want.has(key) || (this.editing && e.contains(this.editing.input))) continue;
      this.rowEls.delete(key);
      if (e.classList.contains('ide-row-edit')) e.remove(); else spare.push(e);
    }
    for (let i = first; i < last; i++) {
      const r = this.rows[i];
      let e = this.rowEls.get(r.key);
      if (e && all && !r.edit && !(this.editing && e.contains(this.editing.input))) this._rowEl(r, e);
      else if (!e) {
        const reuse = !r.edit && !(this.editing?.kind === 'rename' && this.editing.path === r.key) ? spare.pop() : null;
        e = this._rowEl(r, reuse);
        this.rowEls.set(r.key, e);
        if (!reuse) this.list.append(e);
      }
      // Placed by a translation: moving a row then needs no layout.
      if (e.shownAt !== i) { e.shownAt = i; e.style.transform = `translateY(${i * ROW_H}px)`; }
    }
    for (const e of spare) e.remove();
  }

  // A row is one element and its name (the caret and the icon are drawn by its classes), so a
  // screen of rows costs little while the list scrolls. `reuse`: a row element to fill again; only
  // what differs from what it showed is written (an unchanged class, indent or name costs no style
  // or layout work; the element remembers its indent, path and place, which are cheaper to compare
  // there than to read back from its style), and the name's text node is changed in place.
  _rowEl(r, reuse = null) {
    if (r.edit) {
      const row = el('div', 'ide-row ide-row-edit');
      row.style.paddingLeft = `${6 + 12 * r.depth}px`;
      const icon = el('span', 'ide-name ide-name-field ' + (r.dir ? folderIconClass(false) : fileIconClass('')));
      row.append(icon);
      icon.append(this.editing.input);
      return row;
    }
    const n = r.node;
    const open = n.dir && this.expanded.has(n.path);
    const rel = n.path === this.root ? '' : (this.root ? n.path.slice(this.root.length + 1) : n.path);
    const mark = statusOf(this.status, rel);
    let cls = 'ide-row';
    if (n.dir) cls += ' ide-row-dir';
    if (open) cls += ' open';
    if (mark?.ignored) cls += ' ide-row-ignored';
    if (this.selected.has(n.path)) cls += ' selected';
    if (this.cursor === n.path) cls += ' cursor';
    const row = reuse || el('div');
    if (row.className !== cls) row.className = cls;
    if (row.shownDepth !== r.depth) { row.shownDepth = r.depth; row.style.paddingLeft = `${6 + 12 * r.depth}px`; }
    if (row.shownPath !== n.path) { row.shownPath = n.path; row.dataset.path = n.path; }
    let name = reuse ? row.firstChild : null;
    if (!name) { name = el('span'); row.append(name); }
    const renaming = this.editing?.kind === 'rename' && this.editing.path === n.path;
    const ncls = 'ide-name ' + (renaming ? 'ide-name-field ' : '') + (n.dir ? folderIconClass(open, n.name) : fileIconClass(n.name));
    if (name.className !== ncls) name.className = ncls;
    if (renaming) name.replaceChildren(this.editing.input);
    else {
      const text = shownName(n.path === this.root ? this.rootNode.name : n.name);
      const tn = name.firstChild;
      if (tn && tn.nodeType === 3 && !tn.nextSibling) { if (tn.data !== text) tn.data = text; } else name.textContent = text;
    }
    while (name.nextSibling) name.nextSibling.remove();
    if (mark?.letter) {
      const m = el('span', 'ide-mark ide-mark-' + (mark.letter === '!' ? 'x' : mark.letter), mark.letter);
      m.title = t(MARK_TEXT[mark.letter] ?? '수정됨');
      row.append(m);
    }
    return row;
  }

  _rowOf(target) {
    const row = target instanceof Element ? target.closest('.ide-row[data-path]') : null;
    return row ? row.dataset.path : null;
  }

  // ---- selection and opening -----------------------------------------------------------------

  select(path, mods = {}) {
    const r = clickSelect(this.selected, this.anchor, this.visiblePaths(), path, mods);
    this.selected = r.selected;
    this.anchor = r.anchor;
    this.cursor = path;
    this._redrawRows();
    this._scrollTo(path);
  }

  _scrollTo(path) {
    const i = this.rows.findIndex((r) => r.key === path);
    if (i < 0) return;
    const top = i * ROW_H;
    const h = this.scroller.clientHeight;
    if (top < this.scroller.scrollTop) this.scroller.scrollTop = top;
    else if (h && top + ROW_H > this.scroller.scrollTop + h) this.scroller.scrollTop = top + ROW_H - h;
  }

  async toggle(path, open) {
    const n = this.nodeAt(path);
    if (!n || !n.dir) return;
    const want = open ?? !this.expanded.has(path);
    if (want) {
      this.expanded.add(path);
      if (!Array.isArray(n.children)) await this._loadChildren(n);
    } else if (path !== this.root) this.expanded.delete(path);
    this.draw();
  }

  collapseAll() {
    this.expanded = new Set([this.root]);
    this.draw();
  }

  openFile(path, extra = {}) {
    this.opts.onOpenFile?.(path, extra);
  }

  _onClick(e) {
    if (Date.now() < (this.swallowUntil ?? 0)) return;
    const path = this._rowOf(e.target);
    if (!path || (this.editing && e.target === this.editing.input)) return;
    if (isMod(e) || e.shiftKey) {
      this.select(path, { meta: isMod(e), shift: e.shiftKey });
      this.scroller.focus();
      return;
    }
    this.select(path);
    this.scroller.focus();
    const n = this.nodeAt(path);
    if (n?.dir) this.toggle(path);
    else if (n) this.openFile(path);
  }

  // The targets of an action on `path`: the top-level part of the selection when the row is in
  // it, else the row alone (never the root).
  targetsOf(path) {
    const list = this.selected.has(path) && this.selected.size > 1 ? topLevel(this.selected, this.root) : [path];
    return list.filter((p) => p !== this.root);
  }

  _targetFolder() {
    const p = this.cursor ?? this.root;
    const n = this.nodeAt(p);
    return n?.dir ? p : (dirname(p) || this.root);
  }

  // ---- keyboard ------------------------------------------------------------------------------

  _onKey(e) {
    if (this.editing && e.target === this.editing.input) return;
    const path = this.cursor;
    const k = e.key;
    const mod = isMod(e);
    const stop = () => { e.preventDefault(); e.stopPropagation(); };
    if (mod && (k === 'a' || k === 'A') && !e.shiftKey) {
      stop();
      this.selected = new Set(this.visiblePaths());
      this._redrawRows();
      return;
    }
    if (k === 'ArrowDown' || k === 'ArrowUp') {
      stop();
      const vis = this.visiblePaths();
      const i = vis.indexOf(path);
      const next = vis[Math.max(0, Math.min(vis.length - 1, i < 0 ? 0 : i + (k === 'ArrowDown' ? 1 : -1)))];
      if (!next) return;
      if (e.shiftKey) {
        const r = clickSelect(this.selected, this.anchor ?? path, vis, next, { shift: true });
        this.selected = r.selected;
        this.anchor = r.anchor;
        this.cursor = next;
        this._redrawRows();
        this._scrollTo(next);
      } else this.select(next);
      return;
    }
    if (!path) return;
    const n = this.nodeAt(path);
    const root = path === this.root;
    if (k === 'Escape' && this.selected.size > 1) { stop(); this.select(path); return; }
    if (k === 'ArrowRight' && n?.dir) { stop(); this.toggle(path, true); return; }
    if (k === 'ArrowLeft' && n?.dir) { stop(); this.toggle(path, false); return; }
    if (mod && k === 'Enter' && n && !n.dir) { stop(); this.openFile(path); return; }
    if (mod && (k === 'v' || k === 'V')) { stop(); this.paste(n?.dir ? path : dirname(path) || this.root); return; }
    if (mod && e.altKey && (k === 'c' || k === 'C' || e.code === 'KeyC')) { stop(); this.copyPaths(this.targetsOf(path).length ? this.targetsOf(path) : [path], !e.shiftKey); return; }
    if (root) return;
    if (mod && (k === 'c' || k === 'C')) { stop(); this.clip('copy', this.targetsOf(path)); return; }
    if (mod && (k === 'x' || k === 'X')) { stop(); this.clip('cut', this.targetsOf(path)); return; }
    if (mod && (k === 'd' || k === 'D')) { stop(); this.duplicate(path); return; }
    if ((mod && k === 'Backspace') || k === 'Delete') { stop(); this.remove(this.targetsOf(path)); return; }
    if (k === 'F2' || (k === 'Enter' && !mod)) { stop(); this.startRename(path); }
  }

  // ---- context menu ----------------------------------------------------------------------------

  _onContext(e, fixed) {
    e.preventDefault();
    e.stopPropagation();
    const path = fixed ?? this._rowOf(e.target);
    if (!path) return;
    if (!this.selected.has(path)) this.select(path);
    this.openMenu(path, e.clientX, e.clientY);
  }

  menuItems(path) {
    const n = this.nodeAt(path);
    const targets = this.targetsOf(path);
    const single = targets.length <= 1;
    const root = path === this.root;
    const folder = n?.dir ? path : (dirname(path) || this.root);
    const items = [];
    // Items with a key of their own show its combination, written for this platform.
    const add = (id, label, run, extra = {}) => items.push({ id, label, run, keys: treeMenuKeys(id, IS_APPLE), ...extra });
    if (n && !n.dir && this.opts.onOpenFile && single) {
      add('open', t('열기'), () => this.openFile(path));
      add('openSide', t('옆으로 열기'), () => this.openFile(path, { split: true }));
      items.push(null);
    }
    add('newFile', t('새 파일'), () => this.startCreate(folder, false));
    add('newFolder', t('새 폴더'), () => this.startCreate(folder, true));
    if (!this.fs.remote) add('reveal', t('파일 관리자에서 보기'), () => this.reveal(folder));
    if (n?.dir && single) {
      add('scope', t('폴더에서 찾기'), () => this.scopeSearch(path));
      if (!root && this.expanded.has(path)) add('collapseBelow', t('하위 폴더 모두 접기'), () => this.collapseBelow(path));
    }
    items.push(null);
    if (!root) {
      add('cut', t('잘라내기'), () => this.clip('cut', targets));
      add('copy', t('복사'), () => this.clip('copy', targets));
    }
    if (clipboard.op && clipboard.fs === this.fs) add('paste', t('붙여넣기'), () => this.paste(folder));
    if (!root && single) add('duplicate', t('복제'), () => this.duplicate(path));
    items.push(null);
    const pathTargets = targets.length ? targets : [path];
    add('copyPath', t('경로 복사'), () => this.copyPaths(pathTargets, true));
    add('copyRel', t('상대 경로 복사'), () => this.copyPaths(pathTargets, false));
    if (!root) {
      items.push(null);
      if (single) add('rename', t('이름 변경'), () => this.startRename(path));
      add('delete', targets.length > 1 ? t('{n}개 삭제', { n: targets.length }) : t('삭제'), () => this.remove(targets),
        { danger: true });
    }
    // No separator first, last or twice in a row.
    return items.filter((x, i, a) => x || (i > 0 && i < a.length - 1 && a[i - 1]));
  }

  openMenu(path, x, y) {
    this.closeMenu();
    const md = createDisposer();
    const menu = md.element(el('div', `${OVERLAY.menu} ide-menu`));
    for (const it of this.menuItems(path)) {
      if (!it) { menu.append(el('div', 'ctx-sep')); continue; }
      const b = el('button', 'ctx-item' + (it.danger ? ' danger' : ''));
      b.type = 'button';
      b.dataset.act = it.id;
      b.append(el('span', 'ctx-label', it.label));
      if (it.keys) b.append(el('span', 'ctx-keys', it.keys));
      b.addEventListener('click', () => { this.closeMenu(); it.run(); });
      menu.append(b);
    }
    document.body.append(menu);
    const w = window.innerWidth;
    const h = window.innerHeight;
    menu.style.left = `${Math.min(x, w - MENU_RIGHT_PX)}px`;
    menu.style.top = `${Math.max(0, Math.min(y, h - menu.offsetHeight - MENU_BOTTOM_PX))}px`;
    md.listen(document, 'mousedown', (e) => { if (!menu.contains(e.target)) this.closeMenu(); }, true);
    md.add(holdKeyboard(menu, { close: () => this.closeMenu(), initial: () => menu.querySelector('button') }));
    this.menu = md;
    this.d.add(() => md.dispose());
  }

  closeMenu() {
    this.menu?.dispose();
    this.menu = null;
  }

  collapseBelow(path) {
    for (const p of Array.from(this.expanded)) if (p.startsWith(path + '/')) this.expanded.delete(p);
    this.draw();
  }

  async reveal(folder) {
    try {
      const abs = String(await this.fs.fsAbs(folder));
      await this.opts.openPath?.(abs);
    } catch (e) {
      this.toast(reasonOf(e));
    }
  }

  toast(text) { this.opts.toast?.(text); }

  // ---- name fields -----------------------------------------------------------------------------

  _field(value, commit) {
    const input = el('input', 'ide-name-input');
    input.value = value;
    let done = false;
    const finish = (ok) => {
      if (done) return;
      done = true;
      this.editing = null;
      if (ok) commit(input.value.trim());
      else this.draw();
      this.scroller.focus();
    };
    input.addEventListener('keydown', (e) => {
      e.stopPropagation();
      if (e.key === 'Enter') { e.preventDefault(); finish(true); }
      if (e.key === 'Escape') { e.preventDefault(); finish(false); }
    });
    input.addEventListener('blur', () => finish(true));
    return input;
  }

  async startCreate(folder, dir) {
    if (this.editing) return;
    const n = this.nodeAt(folder);
    if (n && !this.expanded.has(folder)) { this.expanded.add(folder); if (!Array.isArray(n.children)) await this._loadChildren(n); }
    const input = this._field('', (name) => this._create(folder, dir, name));
    input.placeholder = dir ? t('폴더 이름') : t('파일 이름');
    this.editing = { kind: 'create', folder, dir, input };
    this.draw();
    this._scrollTo(folder);
    input.focus();
  }

  async _create(folder, dir, name) {
    if (!name) { this.draw(); return; }
    const path = joinPath(folder, name);
    try {
      if (dir) await this.fs.fsMkdir(path);
      else await this.fs.fsCreateFile(path);
    } catch (e) {
      this.toast(reasonOf(e));
      this.draw();
      return;
    }
    const n = this.nodeAt(folder);
    if (n) n.children = null;
    await this.reload(false);
    this.select(path);
    if (!dir) this.openFile(path);
  }

  startRename(path) {
    if (this.editing || path === this.root) return;
    const name = basename(path);
    const input = this._field(name, (next) => this._rename(path, name, next));
    this.editing = { kind: 'rename', path, input };
    this._redrawRows();
    input.focus();
    const dot = name.lastIndexOf('.');
    input.setSelectionRange(0, dot > 0 ? dot : name.length);
  }

  async _rename(path, name, next) {
    if (!next || next === name) { this.draw(); return; }
    const parent = dirname(path);
    const dest = joinPath(parent, next);
    const ok = await this.move(path, dest);
    if (ok) {
      this.selected = new Set([dest]);
      this.cursor = dest;
    }
    const pn = this.nodeAt(parent || this.root);
    if (pn) pn.children = null;
    await this.reload(false);
  }

  // Moves one item; every open document at or under it follows, and no write lands on the old
  // path while the move runs.
  async move(from, to) {
    const release = await holdPaths(this.fs, [from]);
    try {
      await this.fs.fsRename(from, to);
      retargetAll(this.fs, from, to);
      for (const p of Array.from(this.expanded)) {
        if (p === from || p.startsWith(from + '/')) { this.expanded.delete(p); this.expanded.add(to + p.slice(from.length)); }
      }
      return true;
    } catch (e) {
      this.toast(reasonOf(e));
      this.draw();
      return false;
    } finally {
      release();
    }
  }

  // ---- clipboard -------------------------------------------------------------------------------

  clip(op, targets) {
    if (!targets.length) return;
    clipboard.op = op;
    clipboard.fs = this.fs;
    clipboard.items = targets.map((p) => ({ path: p, dir: !!this.nodeAt(p)?.dir }));
    this.toast(op === 'cut' ? t('잘라냈어요') : t('복사했어요'));
  }

  async _knownNames(folder) {
    const n = this.nodeAt(folder);
    if (n && !Array.isArray(n.children)) await this._loadChildren(n);
    if (n) return new Set((n.children || []).map((c) => c.name));
    try { return new Set((await this.fs.fsTree(folder, 1) || []).map((c) => c.name)); } catch (_) { return new Set(); }
  }

  async paste(folder) {
    if (!clipboard.op || clipboard.fs !== this.fs) return;
    const known = await this._knownNames(folder);
    const op = clipboard.op;
    for (const it of clipboard.items.slice()) {
      try {
        if (op === 'cut') {
          if (!canMoveInto(it.path, folder)) continue;
          await this.move(it.path, movedPath(it.path, folder));
        } else {
          const name = uniqueName(basename(it.path), known);
          known.add(name);
          await this.copyItem(it.path, it.dir, joinPath(folder, name));
        }
      } catch (e) {
        this.toast(reasonOf(e));
      }
    }
    if (op === 'cut') { clipboard.op = null; clipboard.items = []; clipboard.fs = null; }
    this.expanded.add(folder);
    const fn = this.nodeAt(folder);
    if (fn) fn.children = null;
    await this.reload(false);
  }

  async copyItem(src, dir, dest) {
    if (!dir) {
      const r = await this.fs.fsReadBytes(src);
      const write = this.fs.fsWriteBytes || this.fs.fsWriteB64;
      await write.call(this.fs, dest, String(r?.base64 ?? ''));
      return;
    }
    await this.fs.fsMkdir(dest);
    for (const c of (await this.fs.fsTree(src, 1)) || []) await this.copyItem(c.path, !!c.dir, joinPath(dest, c.name));
  }

  async duplicate(path) {
    const folder = dirname(path) || this.root;
    try {
      const name = uniqueName(basename(path), await this._knownNames(folder));
      await this.copyItem(path, !!this.nodeAt(path)?.dir, joinPath(folder, name));
    } catch (e) {
      this.toast(reasonOf(e));
    }
    const fn = this.nodeAt(folder);
    if (fn) fn.children = null;
    await this.reload(false);
  }

  async copyPaths(paths, absolute) {
    const list = [];
    for (const p of paths) {
      if (absolute && !this.fs.remote) {
        try { list.push(String(await this.fs.fsAbs(p))); } catch (_) { list.push(p); }
      } else if (absolute) list.push(p);
      else list.push(p === this.root ? '.' : (this.root ? p.slice(this.root.length + 1) : p));
    }
    try { await copyText(list.join('\n')); } catch (e) { reportFailure('ide: copy path', e); }
    this.toast(t('복사했어요'));
  }

  // ---- delete ----------------------------------------------------------------------------------

  async remove(targets) {
    if (!targets.length) return;
    const key = targets.slice().sort().join('\n');
    const now = Date.now();
    const armed = this.armed && this.armed.key === key ? this.armed : null;
    let permanent = false;
    if (this.fs.remote) {
      if (!armed || now - armed.at > ARM_MS) {
        this.armed = { key, at: now };
        this.toast(targets.length > 1 ? t('{n}개를 영구 삭제해요. 한 번 더 누르면 지워요', { n: targets.length })
          : t('영구 삭제해요. 한 번 더 누르면 지워요'));
        return;
      }
      permanent = true;
    } else if (armed?.trash) permanent = true;
    this.armed = null;
    const release = await holdPaths(this.fs, targets);
    const done = [];
    let trashed = 0;
    try {
      for (const p of targets) {
        try {
          if (permanent || !this.fs.fsTrash) await this.fs.fsDelete(p);
          else { await this.fs.fsTrash(p); trashed++; }
          done.push(p);
        } catch (e) {
          const text = errorText(e);
          if (!permanent && text.includes('TRASH_UNSUPPORTED')) {
            this.armed = { key, at: now, trash: true };
            this.toast(t('휴지통으로 옮길 수 없는 위치예요. 한 번 더 누르면 영구 삭제해요'));
            break;
          }
          this.toast(reasonOf(e));
        }
      }
      if (done.length) closeAllUnder(this.fs, done);
    } finally {
      release();
    }
    this.selected = new Set();
    for (const p of done) {
      const pn = this.nodeAt(dirname(p) || this.root);
      if (pn) pn.children = null;
    }
    await this.reload(false);
    if (trashed) this.toast(trashed > 1 ? t('{n}개를 휴지통으로 옮겼어요', { n: trashed }) : t('휴지통으로 옮겼어요'));
  }

  // ---- drag ------------------------------------------------------------------------------------

  _onMouseDown(e) {
    if (e.button !== 0 || this.editing) return;
    const path = this._rowOf(e.target);
    if (!path || path === this.root) return;
    const x0 = e.clientX;
    const y0 = e.clientY;
    const dd = createDisposer();
    this.d.add(() => dd.dispose());
    let ghost = null;
    let targets = null;
    dd.listen(document, 'mousemove', (ev) => {
      if (!ghost) {
        if (Math.hypot(ev.clientX - x0, ev.clientY - y0) < DRAG_PX) return;
        targets = this.targetsOf(path);
        if (!targets.length) { dd.dispose(); return; }
        ghost = dd.element(el('div', 'ide-drag-ghost', basename(targets[0]) + (targets.length > 1 ? ` +${targets.length - 1}` : '')));
        document.body.append(ghost);
      }
      ghost.style.left = `${ev.clientX + 12}px`;
      ghost.style.top = `${ev.clientY + 8}px`;
      for (const r of this.list.querySelectorAll('.drop-into')) r.classList.remove('drop-into');
      const f = this._dropFolder(ev, targets);
      if (f !== null) this.rowEls.get(f)?.classList.add('drop-into');
    }, true);
    dd.listen(document, 'mouseup', (ev) => {
      dd.dispose();
      for (const r of this.list.querySelectorAll('.drop-into')) r.classList.remove('drop-into');
      if (!ghost) return;
      this.swallowUntil = Date.now() + CLICK_SWALLOW_MS;
      this._drop(ev, targets);
    }, true);
  }

  // The folder a drop at the pointer goes into, or null.
  _dropFolder(ev, targets) {
    const hit = document.elementFromPoint(ev.clientX, ev.clientY);
    if (!hit || !this.el.contains(hit)) return null;
    const path = this._rowOf(hit);
    if (path) {
      const n = this.nodeAt(path);
      if (!n?.dir) return null;
      return targets.every((p) => canMoveInto(p, path)) ? path : null;
    }
    if (this.scroller.contains(hit)) return targets.some((p) => dirname(p) !== this.root) ? this.root : null;
    return null;
  }

  async _drop(ev, targets) {
    const folder = this._dropFolder(ev, targets);
    if (folder !== null) {
      if (ev.altKey) {
        const known = await this._knownNames(folder);
        for (const p of targets) {
          const name = uniqueName(basename(p), known);
          known.add(name);
          try { await this.copyItem(p, !!this.nodeAt(p)?.dir, joinPath(folder, name)); } catch (e) { this.toast(reasonOf(e)); }
        }
      } else {
        const moved = [];
        for (const p of targets) {
          if (!canMoveInto(p, folder)) continue;
          const to = movedPath(p, folder);
          if (await this.move(p, to)) moved.push(to);
        }
        if (moved.length) this.selected = new Set(moved);
      }
      this.expanded.add(folder);
      const fn = this.nodeAt(folder);
      if (fn) fn.children = null;
      await this.reload(false);
      return;
    }
    const files = targets.filter((p) => !this.nodeAt(p)?.dir);
    if (files.length && this.opts.dropOnTerminal) {
      const words = [];
      for (const p of files) {
        let text = this.root ? (p.startsWith(this.root + '/') ? p.slice(this.root.length + 1) : p) : p;
        if (!this.fs.remote) { try { text = String(await this.fs.fsAbs(p)); } catch (_) { /* relative */ } }
        words.push(shellQuote(text));
      }
      this.opts.dropOnTerminal(ev, words.join(' ') + ' ');
    }
  }

  // ---- project search --------------------------------------------------------------------------

  scopeSearch(folder) {
    this.search.scope = folder;
    this._placeholder();
    this.searchInput.focus();
    if (this.search.query) this._runSearch();
  }

  clearSearch() {
    this.searchInput.value = '';
    this.search.query = '';
    this.search.scope = null;
    this.search.seq++;
    this.search.hits = null;
    this.clock.clearTimeout(this.search.timer);
    this._placeholder();
    this._showResults();
  }

  _onSearchInput() {
    this.clock.clearTimeout(this.search.timer);
    this.search.timer = this.clock.setTimeout(() => this._runSearch(), SEARCH_WAIT_MS);
  }

  async _runSearch() {
    const q = this.searchInput.value.trim().toLowerCase();
    this.search.query = q;
    const seq = ++this.search.seq;
    if (!q) { this.search.hits = null; this._showResults(); return; }
    this.search.busy = true;
    this._showResults();
    let hits = [];
    try { hits = await this.fs.fsSearch(this.search.scope ?? this.root, q, SEARCH_MAX); } catch (_) { hits = []; }
    if (seq !== this.search.seq || this.d.disposed) return;
    this.search.busy = false;
    this.search.hits = Array.isArray(hits) ? hits : [];
    this._showResults();
  }

  _showResults() {
    const s = this.search;
    const on = !!s.query;
    this.results.hidden = !on;
    this.scroller.hidden = on;
    this.results.replaceChildren();
    if (!on) { this._redrawRows(); return; }
    if (s.busy) { this.results.append(el('div', 'ide-res-note', t('검색 중…'))); return; }
    if (!s.hits?.length) { this.results.append(el('div', 'ide-res-note', t('일치하는 결과가 없어요'))); return; }
    const groups = new Map();
    for (const h of s.hits) {
      if (!groups.has(h.path)) groups.set(h.path, []);
      groups.get(h.path).push(h);
    }
    for (const [path, hs] of groups) {
      const lines = hs.filter((h) => h.line > 0);
      const file = el('div', 'ide-res-file');
      file.dataset.path = path;
      const dir = dirname(path);
      const relDir = this.root && dir.startsWith(this.root) ? dir.slice(this.root.length).replace(/^\//, '') : dir;
      file.append(fileIcon(basename(path), 16), el('span', 'ide-res-name', shownName(basename(path))), el('span', 'ide-res-dir', shownName(relDir)));
      if (lines.length) file.append(el('span', 'ide-res-count', String(lines.length)));
      file.addEventListener('click', () => this.openFile(path));
      this.results.append(file);
      for (const h of lines) {
        const row = el('div', 'ide-res-line');
        row.append(el('span', 'ide-res-no', String(h.line)), el('span', 'ide-res-text', h.text));
        row.addEventListener('click', () => this.openFile(path, { line: h.line }));
        this.results.append(row);
      }
    }
  }

  dispose() {
    this.clock.clearTimeout(this.search.timer);
    this.closeMenu();
    this.d.dispose();
    this.el.remove();
  }
}
