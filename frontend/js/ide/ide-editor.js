// The file view: the open documents of a file pane or file tab (one shown at a time), the code
// editor, previews of non-text files, find in file, autosave and the reconciliation with the disk.
// Diff and review documents are virtual: never saved, reloaded or listed.
import { t } from '../i18n/index.js';
import { el } from '../core/dom.js';
import { userErrorText } from '../core/error-text.js';
import { reportFailure } from '../core/report.js';
import { createDisposer } from '../core/disposer.js';
import { basename, isAbs } from './path-utils.js';
import { previewKind, needsBytes, canFallBackToText, extOf, dataUri, parseTable } from './preview-kind.js';
import { retarget } from './tree-ops.js';
import { joinLive, leaveLive, noteDirty, isHeld, keepUnsaved, takeUnsaved } from './ide-state.js';
import { ideHooks } from './ide-hooks.js';
import { formatCombo } from '../palette/commands.js';
import { IS_APPLE } from '../palette/shortcuts.js';
import { boundToCommand } from '../core/keys.js';

export const AUTOSAVE_MS = 800;
export const RELOAD_MS = 1200;
export const RELOAD_REMOTE_MS = 4000;
const FIND_MAX = 5000;
const TABLE_ROWS = 500;
const JSON_OPEN_DEPTH = 3;

const MODES = {
  js: 'javascript', mjs: 'javascript', cjs: 'javascript', ts: 'text/typescript', jsx: 'jsx', tsx: 'jsx',
  json: 'application/json', py: 'python', css: 'css', scss: 'css', less: 'css', html: 'htmlmixed', htm: 'htmlmixed',
  vue: 'htmlmixed', svelte: 'htmlmixed', xml: 'xml', svg: 'xml', md: 'markdown', markdown: 'markdown', sh: 'shell',
  bash: 'shell', zsh: 'shell', c: 'text/x-csrc', h: 'text/x-csrc', cpp: 'text/x-c++src', cc: 'text/x-c++src',
  hpp: 'text/x-c++src', java: 'text/x-java',
};

export const modeOf = (path) => MODES[extOf(path)] ?? 'text/plain';

const HINT_CHAR = /[\w.@$#-]/;
// Prose (markdown, plain text) gets no word list while typing: its words are sentences, not names.
const PROSE_MODES = new Set(['markdown', 'text/plain']);
const autoHints = (path) => !PROSE_MODES.has(modeOf(path));
// The list's keys that move its selection: once one was pressed, Enter takes the selected word.
const HINT_MOVES = ['Up', 'Down', 'PageUp', 'PageDown', 'Home', 'End'];

// Enter inserts a new line with indentation and closes the undo group (undo goes line by line).
function newline(c) {
  c.execCommand('newlineAndIndent');
  c.getDoc().changeGeneration(true);
}

// Keys of a word list that opened by itself while typing: Enter takes a word only after the user
// moved into the list; otherwise it closes the list and is a new line.
function untouchedEnter() {
  let moved = false;
  const keys = {
    Enter: (c, handle) => {
      if (moved) { handle.pick(); return; }
      handle.close();
      newline(c);
    },
  };
  for (const k of HINT_MOVES) {
    keys[k] = (c, handle) => {
      moved = true;
      if (k === 'Up' || k === 'Down') handle.moveFocus(k === 'Up' ? -1 : 1);
      else if (k === 'PageUp' || k === 'PageDown') handle.moveFocus((k === 'PageUp' ? -1 : 1) * (handle.menuSize() - 1), true);
      else handle.setFocus(k === 'Home' ? 0 : handle.length - 1);
    };
  }
  return keys;
}

export function sizeText(n) {
  const b = Number(n) || 0;
  if (b >= 1024 * 1024) return `${(b / (1024 * 1024)).toFixed(1)}MB`;
  if (b >= 1024) return `${Math.floor(b / 1024)}KB`;
  return `${b}B`;
}

const reasonOf = (e) => userErrorText(e, { where: 'file' });

// `opts`: fs (the file access), single (a file pane), clock ({setTimeout, clearTimeout}), toast,
// onOpenFailed(path, error), onActiveChange(path), theme (the editor theme's name).
export class FileView {
  constructor(host, opts = {}) {
    this.host = host;
    this.fs = opts.fs;
    this.opts = opts;
    this.clock = opts.clock || globalThis;
    this.docs = [];
    this.active = -1;
    this.cm = null;
    this.timers = new Map();  // path -> autosave timer
    this.writing = new Map();  // path -> promise of the write in flight
    this.reloading = false;
    this.find = null;
    this.d = createDisposer();
    this.root = el('div', 'ide-file');
    this.editorEl = el('div', 'ide-editor');
    this.previewEl = el('div', 'ide-preview');
    this.previewEl.hidden = true;
    this.emptyEl = el('div', 'ide-empty', t('왼쪽에서 파일을 선택하세요'));
    this.root.append(this.editorEl, this.previewEl, this.emptyEl);
    host.append(this.root);
    joinLive(this);
    this._scheduleReload();
    this._showActive();
  }

  // ---- the shared-state contract (ide-state) ----------------------------------------------

  hasDirty() { return this.docs.some((d) => d.dirty && !d.virtual); }

  dirtyPaths() { return this.docs.filter((d) => d.dirty && !d.virtual).map((d) => d.path); }

  // Documents at or under `from` take the new path; their unsaved edits are saved there.
  retargetDocs(from, to) {
    let changed = false;
    for (const d of this.docs) {
      if (d.virtual) continue;
      const np = retarget(d.path, from, to);
      if (np === null) continue;
      this._cancelTimer(d.path);
      d.path = np;
      d.label = null;
      changed = true;
    }
    if (!changed) return;
    if (this.cm && this.docs[this.active]) this.cm.setOption('mode', modeOf(this.docs[this.active].path));
    this.opts.onActiveChange?.(this.activePath());
    this.opts.onDocsChange?.();
  }

  // Documents at or under any of `paths` close without being written (their files are gone).
  dropDocsUnder(paths) {
    const gone = (p) => paths.some((x) => retarget(p, x, x) !== null);
    const keep = [];
    const shown = this.docs[this.active];
    for (const d of this.docs) {
      if (!d.virtual && gone(d.path)) {
        this._cancelTimer(d.path);
        d.dirty = false;
      } else keep.push(d);
    }
    if (keep.length === this.docs.length) return;
    const at = this.active;
    this.docs = keep;
    const still = keep.indexOf(shown);
    this.active = still >= 0 ? still : Math.min(at, keep.length - 1);
    noteDirty();
    this._showActive();
    this.opts.onDocsChange?.();
  }

  // Writes every unsaved document at or under `paths` and waits for writes in flight there.
  async flushUnder(paths) {
    const hit = (p) => paths.some((x) => retarget(p, x, x) !== null);
    const waits = [];
    for (const d of this.docs) {
      if (d.virtual || !hit(d.path)) continue;
      if (d.dirty) waits.push(this._write(d, true));
      else if (this.writing.has(d.path)) waits.push(this.writing.get(d.path));
    }
    await Promise.allSettled(waits);
  }

  // Saves put off while the tree held their paths go ahead.
  resumeSaves() {
    for (const d of this.docs) if (d.dirty && !d.virtual && !this.timers.has(d.path)) this._scheduleSave(d.path);
  }

  // ---- documents --------------------------------------------------------------------------

  docByPath(path) { return this.docs.find((d) => !d.virtual && d.path === path) || null; }

  activePath() {
    const d = this.docs[this.active];
    return d && !d.virtual ? d.path : null;
  }

  async openFile(path, line) {
    const have = this.docByPath(path);
    if (have) {
      this._show(this.docs.indexOf(have));
      if (line) this._goLine(line);
      return true;
    }
    const kind = previewKind(path);
    const doc = { path, doc: null, dirty: false, label: null, virtual: false, preview: null, asText: false };
    try {
      if (needsBytes(kind)) {
        doc.preview = { kind, ...(await this._readBytes(path)) };
      } else if (kind === 'unsupported') {
        // Only its size is shown; "open as text" reads the text when asked.
        doc.preview = { kind, size: (await this._readBytes(path)).size };
      } else {
        // The unsaved text a closed view of this file left comes back as it was, still unsaved.
        const unsaved = takeUnsaved(this.fs, path);
        const text = unsaved ?? await this.fs.fsRead(path);
        doc.doc = this._newDoc(String(text ?? ''), path);
        if (kind !== 'text') doc.preview = { kind, text: String(text ?? '') };
        doc.dirty = unsaved !== null;
      }
    } catch (e) {
      if (needsBytes(kind) || kind === 'unsupported') {
        doc.preview = { kind: 'unsupported', error: reasonOf(e) };
      } else {
        this._openFailed(path, e);
        return false;
      }
    }
    // A file opened meanwhile by another call stays the only document of its path.
    const again = this.docByPath(path);
    if (again) { this._show(this.docs.indexOf(again)); return true; }
    this.docs.push(doc);
    this._show(this.docs.length - 1);
    if (line) this._goLine(line);
    if (doc.dirty) {
      noteDirty();
      this._scheduleSave(path);
    }
    this.opts.onDocsChange?.();
    return true;
  }

  async _readBytes(path) {
    try {
      const r = await this.fs.fsReadBytes(path);
      return { base64: String(r?.base64 ?? ''), size: Number(r?.size) || 0 };
    } catch (e) {
      if (this.fs.remote) throw e;
      const abs = isAbs(path) ? path : String(await this.fs.fsAbs(path));
      const r = await this.fs.filePreviewB64(abs);
      if (!r || typeof r.base64 !== 'string') throw e;
      return { base64: r.base64, size: Number(r.size) || 0 };
    }
  }

  _openFailed(path, e) {
    if (this.opts.single && !this.docs.length) {
      this.emptyEl.replaceChildren(
        el('div', 'ide-fail-title', t('파일을 열 수 없어요')),
        el('div', 'ide-fail-path', path),
        el('div', 'ide-fail-reason', reasonOf(e)),
        el('div', 'ide-fail-hint', t('왼쪽 파일 트리에서 찾아 열어 보세요')),
      );
      this.opts.onOpenFailed?.(path, e);
    } else {
      this.opts.toast?.(reasonOf(e));
    }
  }

  // A read-only diff, replaced in place when its key is already open.
  openDiff(path, text) {
    const key = 'diff:' + path;
    let d = this.docs.find((x) => x.virtual && x.path === key);
    if (d) {
      d.quiet = true;
      d.doc.setValue(String(text ?? ''));
      d.quiet = false;
    } else {
      d = { path: key, doc: this._newDoc(String(text ?? ''), null, 'diff'), dirty: false,
        label: t('diff: {name}', { name: basename(path) }), virtual: true, preview: null };
      this.docs.push(d);
    }
    this._show(this.docs.indexOf(d));
    this.opts.onDocsChange?.();
  }

  addVirtual(doc) {
    this.docs.push({ dirty: false, preview: null, doc: null, ...doc, virtual: true });
    this.opts.onDocsChange?.();
  }

  removeVirtual(pred) {
    const shown = this.docs[this.active];
    const at = this.active;
    this.docs = this.docs.filter((d) => !(d.virtual && pred(d)));
    const still = this.docs.indexOf(shown);
    this.active = still >= 0 ? still : Math.min(Math.max(at, 0), this.docs.length - 1);
    this._showActive();
    this.opts.onDocsChange?.();
  }

  showIndex(i) { this._show(i); }

  // Whether the document closed: one whose text could not be written stays open.
  async closeFileByPath(path) {
    const i = this.docs.findIndex((d) => d.path === path);
    if (i < 0) return false;
    return this.closeAt(i);
  }

  async closeAt(i) {
    let d = this.docs[i];
    if (!d) return false;
    if (d.dirty && !d.virtual) {
      await this._write(d, true);
      if (d.dirty) return false;
      i = this.docs.indexOf(d);
      if (i < 0) return true;
    }
    this._cancelTimer(d.path);
    this.docs.splice(i, 1);
    if (this.find) this.closeSearch();
    if (this.active >= this.docs.length) this.active = this.docs.length - 1;
    else if (i < this.active) this.active -= 1;
    this._showActive();
    noteDirty();
    this.opts.onDocsChange?.();
    return true;
  }

  listOpenFiles() {
    const out = [];
    const seen = new Set();
    const act = this.activePath();
    for (const d of this.docs) {
      if (d.virtual || seen.has(d.path)) continue;
      seen.add(d.path);
      out.push({ path: d.path, active: d.path === act });
    }
    return out;
  }

  getActiveState() {
    const d = this.docs[this.active];
    if (!d || d.virtual) return null;
    const line = d.doc ? d.doc.getCursor().line + 1 : 1;
    return { path: d.path, line };
  }

  _newDoc(text, path, mode) {
    const CM = globalThis.CodeMirror;
    const doc = CM.Doc(text, mode || modeOf(path || ''));
    doc.on('change', () => this._onChange(doc));
    return doc;
  }

  _onChange(doc) {
    const d = this.docs.find((x) => x.doc === doc);
    if (!d || d.virtual || d.quiet) return;
    if (!d.dirty) {
      d.dirty = true;
      noteDirty();
      this.opts.onDocsChange?.();
    }
    this._scheduleSave(d.path);
  }

  // ---- showing ------------------------------------------------------------------------------

  _ensureEditor() {
    if (this.cm) return this.cm;
    const CM = globalThis.CodeMirror;
    const mod = (k) => 'Ctrl-' + k;
    const cm = CM(this.editorEl, {
      lineNumbers: true, autoCloseBrackets: true, matchBrackets: true, styleActiveLine: true, indentUnit: 2,
      tabSize: 2, theme: this.opts.theme || 'material-darker',
      extraKeys: {
        [mod('S')]: () => { this.save(); },
        [mod('/')]: (c) => c.toggleComment(),
        'Ctrl-Space': 'autocomplete', 'Alt-/': 'autocomplete',
        [mod('Z')]: 'undo', ['Shift-' + mod('Z')]: 'redo', [mod('Y')]: 'redo',
        [mod('F')]: () => this.openSearch(),
        Enter: newline,
      },
    });
    // A key bound to a command (the pane keys) is the command's, not the editor's.
    cm.on('keydown', (_c, e) => { if (boundToCommand(e)) e.codemirrorIgnore = true; });
    cm.on('inputRead', (c, change) => {
      const ch = (change.text && change.text[0]) || '';
      const d = this.docs[this.active];
      if (!d || d.virtual || !autoHints(d.path)) return;
      if (ch.length === 1 && HINT_CHAR.test(ch) && !c.state.completionActive && c.showHint) {
        c.showHint({ completeSingle: false, extraKeys: untouchedEnter() });
      }
    });
    this.cm = cm;
    return cm;
  }

  _show(i) {
    if (this.find && i !== this.active) this.closeSearch();
    this.active = i;
    this._showActive();
    this.opts.onActiveChange?.(this.activePath());
  }

  _showActive() {
    const d = this.docs[this.active];
    this.emptyEl.hidden = !!d;
    if (!d && !this.emptyEl.querySelector('.ide-fail-title')) this.emptyEl.textContent = t('왼쪽에서 파일을 선택하세요');
    const preview = d && !d.review && d.preview && !d.asText;
    const review = d && d.review !== undefined && d.review !== null;
    const editor = d && !preview && !review && d.doc;
    this.editorEl.hidden = !editor;
    this.previewEl.hidden = !(preview || review);
    this._stopPreview();
    if (review) {
      this.opts.renderReview?.(this.previewEl, d);
    } else if (preview) {
      this._renderPreview(d);
    }
    if (editor) {
      const cm = this._ensureEditor();
      if (cm.getDoc() !== d.doc) cm.swapDoc(d.doc);
      cm.setOption('readOnly', d.virtual);
      cm.refresh();
    }
  }

  refresh() { this.cm?.refresh(); }

  // `theme`: the editor theme's name (the application theme's, see the theme module).
  setTheme(theme) {
    this.opts.theme = theme;
    this.cm?.setOption('theme', theme);
  }

  focus() { if (!this.editorEl.hidden) this.cm?.focus(); }

  _goLine(line) {
    this.clock.setTimeout(() => {
      const cm = this.cm;
      if (!cm || this.editorEl.hidden) return;
      cm.setCursor({ line: Math.max(0, line - 1), ch: 0 });
      cm.scrollIntoView(null, 120);
      cm.focus();
    }, 30);
  }

  // ---- previews ----------------------------------------------------------------------------

  _toggle(d) {
    const b = el('button', 'ide-pv-toggle', d.asText ? '◧' : '</>');
    b.type = 'button';
    b.title = d.asText ? t('미리보기로 보기') : t('원문 보기');
    b.addEventListener('click', () => {
      d.asText = !d.asText;
      if (!d.asText && d.doc && d.preview) d.preview.text = d.doc.getValue();
      this._showActive();
      this._placeToggle(d);
    });
    return b;
  }

  _placeToggle(d) {
    this.root.querySelector(':scope > .ide-pv-toggle')?.remove();
    if (d && d.preview && canFallBackToText(d.preview.kind)) this.root.append(this._toggle(d));
  }

  // Drops the slices of a long markdown preview not drawn yet.
  _stopPreview() {
    this._previewStop?.();
    this._previewStop = null;
  }

  _renderPreview(d) {
    const p = d.preview;
    const box = this.previewEl;
    box.replaceChildren();
    this._placeToggle(d);
    const text = d.doc ? d.doc.getValue() : (p.text ?? '');
    switch (p.kind) {
      case 'markdown': {
        const rendered = ideHooks.has('renderMarkdown') ? ideHooks.call('renderMarkdown', text) : null;
        box.append(rendered instanceof Node ? rendered : el('pre', 'ide-pv-md', text));
        this._previewStop = rendered?._stopPaint ?? null;
        break;
      }
      case 'svg': {
        const img = el('img', 'ide-pv-img');
        img.alt = basename(d.path);
        const bytes = new TextEncoder().encode(text);
        let bin = '';
        for (const b of bytes) bin += String.fromCharCode(b);
        img.src = 'data:image/svg+xml;base64,' + btoa(bin);
        box.append(img);
        break;
      }
      case 'image': case 'pdf': case 'audio': case 'video': {
        const tag = { image: 'img', pdf: 'iframe', audio: 'audio', video: 'video' }[p.kind];
        const m = el(tag, 'ide-pv-' + p.kind);
        if (tag !== 'img' && tag !== 'iframe') m.controls = true;
        m.src = dataUri(d.path, p.base64);
        box.append(m);
        break;
      }
      case 'table': {
        const { rows, truncated } = parseTable(text, extOf(d.path), TABLE_ROWS);
        const table = el('table', 'ide-pv-table');
        for (const r of rows) {
          const tr = el('tr');
          for (const c of r) tr.append(el('td', '', c));
          table.append(tr);
        }
        if (truncated) box.append(el('div', 'ide-pv-note', t('앞부분만 표로 보여요 — 전체는 원문 보기로 확인하세요.')));
        box.append(table);
        break;
      }
      case 'json': {
        let value;
        try { value = JSON.parse(text); } catch (_) {
          box.append(el('div', 'ide-pv-note', t('JSON 형식이 아니에요. 원문 보기로 확인하세요.')));
          break;
        }
        box.append(jsonTree(value, 0));
        break;
      }
      default: {
        const note = el('div', 'ide-pv-unsupported');
        if (p.error) {
          note.append(el('div', '', t('파일을 읽을 수 없습니다.')), el('div', 'ide-pv-reason', p.error));
        } else {
          note.append(el('div', '', t('미리보기를 지원하지 않는 형식이에요')), el('div', 'ide-pv-size', sizeText(p.size)));
        }
        const open = el('button', 'btn', t('텍스트로 열기'));
        open.type = 'button';
        open.addEventListener('click', async () => {
          try {
            if (!d.doc) d.doc = this._newDoc(String(await this.fs.fsRead(d.path) ?? ''), d.path);
            d.asText = true;
            this._showActive();
          } catch (e) {
            this.opts.toast?.(reasonOf(e));
          }
        });
        note.append(open);
        box.append(note);
      }
    }
  }

  // ---- saving ------------------------------------------------------------------------------

  _cancelTimer(path) {
    const id = this.timers.get(path);
    if (id !== undefined) this.clock.clearTimeout(id);
    this.timers.delete(path);
  }

  _scheduleSave(path) {
    this._cancelTimer(path);
    if (this.d.disposed) return;
    this.timers.set(path, this.clock.setTimeout(() => {
      this.timers.delete(path);
      const d = this.docByPath(path);
      if (d && d.dirty) this._write(d, false);
    }, AUTOSAVE_MS));
  }

  async save() {
    const d = this.docs[this.active];
    if (d && !d.virtual && d.doc) await this._write(d, true);
  }

  // Writes every unsaved document now; answers whether all of them reached the disk.
  async saveAll() {
    await Promise.allSettled(this.docs.filter((d) => d.dirty && !d.virtual).map((d) => this._write(d, true)));
    return !this.hasDirty();
  }

  // The user chose to let the unsaved text go: the documents count as written and nothing is
  // written any more.
  discardUnsaved() {
    for (const d of this.docs) {
      if (!d.dirty || d.virtual) continue;
      this._cancelTimer(d.path);
      d.dirty = false;
    }
    noteDirty();
    this.opts.onDocsChange?.();
  }

  // Writes one document. A path the tree holds (being moved or deleted) waits unless `force`;
  // text typed during the write keeps the document dirty and schedules the next autosave.
  async _write(d, force) {
    if (!d.doc || d.virtual) return;
    const path = d.path;
    if (!force && isHeld(this.fs, path)) { this._scheduleSave(path); return; }
    const prev = this.writing.get(path);
    if (prev) await prev.catch(() => {});
    if (!d.dirty || !this.docs.includes(d) || d.path !== path) return;
    const gen = d.doc.changeGeneration();
    const text = d.doc.getValue();
    const run = (async () => {
      try {
        await this.fs.fsWrite(path, text);
        if (d.doc.isClean(gen) && d.path === path) {
          d.dirty = false;
          d.diskText = text;
          noteDirty();
          this.opts.onDocsChange?.();
        } else if (this.docs.includes(d)) this._scheduleSave(d.path);
      } catch (e) {
        this.opts.toast?.(reasonOf(e));
      }
    })();
    this.writing.set(path, run);
    try { await run; } finally { if (this.writing.get(path) === run) this.writing.delete(path); }
  }

  // ---- the disk ------------------------------------------------------------------------------

  _scheduleReload() {
    const ms = this.fs?.remote ? RELOAD_REMOTE_MS : RELOAD_MS;
    const tick = async () => {
      if (this.d.disposed) return;
      await this.reconcile();
      if (!this.d.disposed) this.reloadTimer = this.clock.setTimeout(tick, ms);
    };
    this.reloadTimer = this.clock.setTimeout(tick, ms);
  }

  // Every clean real document is read once per path; a changed text replaces the buffer without
  // marking it dirty, keeping cursor and scroll of the shown one.
  async reconcile() {
    if (this.reloading) return;
    this.reloading = true;
    try {
      const seen = new Set();
      for (const d of this.docs.slice()) {
        if (d.virtual || !d.doc || d.dirty || seen.has(d.path) || this.writing.has(d.path)) continue;
        seen.add(d.path);
        let text;
        try { text = String(await this.fs.fsRead(d.path) ?? ''); } catch (_) { continue; }
        if (d.dirty || !this.docs.includes(d) || text === d.doc.getValue()) continue;
        const shown = this.docs[this.active] === d && this.cm;
        const cursor = d.doc.getCursor();
        const scroll = shown ? this.cm.getScrollInfo() : null;
        d.quiet = true;
        d.doc.setValue(text);
        d.quiet = false;
        d.doc.setCursor(cursor);
        if (scroll) this.cm.scrollTo(scroll.left, scroll.top);
        if (d.preview && !d.asText) { d.preview.text = text; if (this.docs[this.active] === d) this._showActive(); }
      }
    } catch (e) {
      reportFailure('ide: reconcile', e);
    } finally {
      this.reloading = false;
    }
  }

  // ---- find in file --------------------------------------------------------------------------

  openSearch() {
    if (this.editorEl.hidden || !this.cm) return;
    const cm = this.cm;
    if (!this.find) {
      const bar = el('div', 'ide-find');
      const input = el('input', 'ide-find-input');
      input.placeholder = t('파일 내 검색');
      const count = el('span', 'ide-find-count', '0/0');
      const btn = (label, text, fn) => {
        const b = el('button', 'ide-find-btn', label);
        b.type = 'button';
        b.title = text;
        b.addEventListener('click', fn);
        return b;
      };
      bar.append(input, count, btn('↑', t('이전 ({key})', { key: formatCombo('Shift+Enter', IS_APPLE) }), () => this._step(-1)),
        btn('↓', t('다음 (Enter)'), () => this._step(1)), btn('×', t('닫기 (Esc)'), () => this.closeSearch()));
      input.addEventListener('input', () => this._runFind(input.value));
      input.addEventListener('keydown', (e) => {
        if (e.key === 'Enter') { e.preventDefault(); this._step(e.shiftKey ? -1 : 1); }
        if (e.key === 'Escape') { e.preventDefault(); this.closeSearch(); }
      });
      this.root.append(bar);
      this.find = { bar, input, count, marks: [], matches: [], current: -1 };
    }
    const sel = cm.getSelection();
    if (sel && sel.length < 100 && !sel.includes('\n')) this.find.input.value = sel;
    this.find.input.focus();
    this.find.input.select();
    this._runFind(this.find.input.value);
  }

  _clearMarks() {
    for (const m of this.find.marks) m.clear();
    this.find.marks = [];
  }

  _runFind(q) {
    const f = this.find;
    const cm = this.cm;
    this._clearMarks();
    f.matches = [];
    f.current = -1;
    if (q && cm) {
      const cur = cm.getSearchCursor(q, { line: 0, ch: 0 }, { caseFold: true });
      while (f.matches.length < FIND_MAX && cur.findNext()) {
        f.matches.push({ from: cur.from(), to: cur.to() });
        f.marks.push(cm.markText(cur.from(), cur.to(), { className: 'ide-find-hit' }));
      }
      const at = cm.getCursor('from');
      const CM = globalThis.CodeMirror;
      f.current = f.matches.findIndex((m) => CM.cmpPos(m.from, at) >= 0);
      if (f.current < 0 && f.matches.length) f.current = 0;
    }
    this._showCurrent();
  }

  _step(delta) {
    const f = this.find;
    if (!f || !f.matches.length) return;
    f.current = (f.current + delta + f.matches.length) % f.matches.length;
    this._showCurrent();
  }

  _showCurrent() {
    const f = this.find;
    f.count.textContent = f.matches.length ? `${f.current + 1}/${f.matches.length}` : '0/0';
    const m = f.matches[f.current];
    if (m && this.cm) {
      this.cm.setSelection(m.from, m.to);
      this.cm.scrollIntoView({ from: m.from, to: m.to }, 60);
    }
  }

  closeSearch() {
    if (!this.find) return;
    this._clearMarks();
    this.find.bar.remove();
    this.find = null;
    this.cm?.focus();
  }

  // ---- end -------------------------------------------------------------------------------------

  // Writes every unsaved file, stops the timers and leaves the shared set. A file whose write does
  // not reach the disk stays unsaved in the shared set (listed at quit, taken up when opened again).
  dispose() {
    if (this.d.disposed) return;
    for (const d of this.docs) {
      if (!d.dirty || d.virtual) continue;
      keepUnsaved(this.fs, d);
      this._write(d, true);
    }
    for (const p of Array.from(this.timers.keys())) this._cancelTimer(p);
    this.clock.clearTimeout(this.reloadTimer);
    this._stopPreview();
    this.d.dispose();
    if (this.find) this.closeSearch();
    this.root.remove();
    leaveLive(this);
  }
}

// A collapsible tree of a JSON value; levels deeper than three start collapsed.
function jsonTree(value, depth, key) {
  const row = el('div', 'ide-json');
  const name = key === undefined ? '' : `${key}: `;
  if (value === null || typeof value !== 'object') {
    row.append(el('span', 'ide-json-key', name), el('span', 'ide-json-val', JSON.stringify(value)));
    return row;
  }
  const entries = Array.isArray(value) ? value.map((v, i) => [i, v]) : Object.entries(value);
  const head = el('div', 'ide-json-head', `${name}${Array.isArray(value) ? '[' : '{'}${entries.length}${Array.isArray(value) ? ']' : '}'}`);
  const kids = el('div', 'ide-json-kids');
  let built = false;
  const build = () => {
    if (built) return;
    built = true;
    for (const [k, v] of entries) kids.append(jsonTree(v, depth + 1, k));
  };
  const open = depth < JSON_OPEN_DEPTH;
  kids.hidden = !open;
  if (open) build();
  head.addEventListener('click', () => { build(); kids.hidden = !kids.hidden; });
  row.append(head, kids);
  return row;
}
