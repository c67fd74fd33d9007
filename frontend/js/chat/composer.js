// The chat tab's input box: text, attachment chips (files chosen, dropped or pasted), dictated
// speech, the agent's slash commands and a draft kept with the tab. A finished message goes to the
// view's `onSend(text, attachments)`, which sends it. Everything the composer adds to the document
// goes with its disposer; the view hands it everything else through its options.
import { api, canDictate } from '../core/api.js';
import { t, getLang } from '../i18n/index.js';
import { el } from '../core/dom.js';
import { holdKeyboard } from '../core/modal-keys.js';
import { createDisposer } from '../core/disposer.js';
import { reportFailure } from '../core/report.js';
import { icons } from '../theme/icons.js';
import { ATTACH_MAX, DRAFT_MAX, attachInfo, speechLocale } from './attach.js';
import { composerHasText, slashQuery, filterCommands, commandBadges } from '../conv/chat-model.js';
import { OVERLAY } from '../core/overlay-kinds.js';
import { formatCombo } from '../palette/commands.js';
import { IS_APPLE } from '../palette/shortcuts.js';
import { boundToCommand } from '../core/keys.js';

export const DRAFT_SAVE_MS = 500;
export const NOTICE_MS = 5000;
export const STT_STOP_WAIT_MS = 3500;

// Characters the system's Korean input method and the web view let in with arrow and function keys.
// eslint-disable-next-line no-control-regex
const STRAY = /[\u0000-\u0008\u000b\u000c\u000e-\u001f\u007f-\u009f\ue000-\uf8ff]/g;
const HAS_STRAY = new RegExp(STRAY.source);
const BLOCKS = new Set(['DIV', 'P', 'LI', 'PRE', 'BLOCKQUOTE', 'H1', 'H2', 'H3', 'H4', 'H5', 'H6']);

// The input's text: text nodes as they are, a line break element as "\n", a new line before a
// block element, no-break spaces as spaces.
export function serializeInput(root) {
  let out = '';
  const walk = (node) => {
    for (const n of node.childNodes) {
      if (n.nodeType === 3) out += n.nodeValue;
      else if (n.nodeName === 'BR') out += '\n';
      else if (n.nodeType === 1) {
        if (BLOCKS.has(n.nodeName) && out && !out.endsWith('\n')) out += '\n';
        walk(n);
      }
    }
  };
  walk(root);
  return out.replace(/\u00a0/g, ' ');
}

// Puts the caret at a collapsed range: the end of `node`'s content, or just after `node`.
function caretTo(range) {
  const sel = getSelection();
  sel.removeAllRanges();
  sel.addRange(range);
}

function caretAfter(node) {
  const r = document.createRange();
  r.setStartAfter(node);
  r.collapse(true);
  caretTo(r);
}

// A pop-up of the composer: shown or hidden, and marked as a conversation pop-up only while shown
// (the preview panes' shield looks for open ones).
function showPop(node, open) {
  node.hidden = !open;
  node.classList.toggle(OVERLAY.convPop, open);
}

// The "+" menu holds the keyboard while it is shown.
function showPlus(c, open) {
  showPop(c.plusMenu, open);
  if (open && !c._plusRelease) {
    c._plusRelease = holdKeyboard(c.plusMenu, { close: () => showPlus(c, false) });
  } else if (!open && c._plusRelease) {
    const release = c._plusRelease;
    c._plusRelease = null;
    release();
  }
}

const composing = (e, state) => !!(e.isComposing || e.keyCode === 229 || state.composing);

export class ConvComposer {
  constructor(opts = {}) {
    this.o = opts;
    this._d = createDisposer();
    this.atts = [];
    this._nextId = 1;
    this._state = { composing: false };
    this._savedDraft = null;
    this._sendMode = '';
    this._commands = null;       // the promise of the loaded commands
    this._commandList = null;    // the commands once loaded
    this._palette = null;        // {rows, index}
    this._stt = null;            // the listening state
    this._disposed = false;
  }

  call(name, ...args) {
    const fn = this.o[name];
    if (typeof fn !== 'function') return undefined;
    try {
      return fn(...args);
    } catch (e) {
      reportFailure(`composer ${name}`, e);
      return undefined;
    }
  }

  mount(parent) {
    const d = this._d;
    this.el = el('div', 'cc');
    this.input = el('div', 'cc-input');
    this.input.contentEditable = 'true';
    this.input.setAttribute('role', 'textbox');
    this.input.setAttribute('aria-multiline', 'true');
    this.input.spellcheck = false;
    this.chips = el('div', 'cc-chips');
    this.chips.hidden = true;
    this.palette = el('div', 'cc-palette');
    this.palette.hidden = true;
    this.plusMenu = el('div', 'cc-menu cc-plus-menu');
    this.plusMenu.hidden = true;
    const add = el('button', 'cc-menu-row');
    add.type = 'button';
    add.append(el('span', 'cc-menu-label', t('파일 또는 사진 추가')), el('span', 'cc-menu-key', formatCombo('Mod+U', IS_APPLE)));
    add.addEventListener('mousedown', (e) => e.preventDefault());
    add.addEventListener('click', () => { this.closePopovers(); this.pickFiles(); });
    this.plusMenu.append(add);

    const row = el('div', 'cc-row');
    this.plusBtn = this._btn('cc-plus', icons.plus({ size: 16 }), t('파일 또는 사진 추가'));
    this.plusBtn.addEventListener('click', () => {
      const open = this.plusMenu.hidden;
      this.closePopovers();
      showPlus(this, open);
    });
    this.left = el('div', 'cc-ctl cc-ctl-left');
    this.right = el('div', 'cc-ctl cc-ctl-right');
    if (this.o.ctlLeft) this.left.append(this.o.ctlLeft);
    if (this.o.ctlRight) this.right.append(this.o.ctlRight);
    this.micBtn = this._btn('cc-mic', icons.mic({ size: 16 }), t('음성으로 입력'));
    // The microphone never takes the focus: the words go to the caret.
    this.micBtn.addEventListener('mousedown', (e) => e.preventDefault());
    this.micBtn.addEventListener('click', () => this.toggleDictation());
    // Shown only where something can dictate: this desktop has no system dictation of its own.
    this.micBtn.hidden = !canDictate();
    this.sendBtn = el('button', 'cc-send');
    this.sendBtn.type = 'button';
    this.sendBtn.addEventListener('mousedown', (e) => e.preventDefault());
    this.sendBtn.addEventListener('click', () => {
      if (this._sendMode === 'stop') this.call('onStop');
      else this.send();
    });
    row.append(this.plusBtn, this.left, el('div', 'cc-gap'), this.right, this.micBtn, this.sendBtn);
    this.el.append(this.palette, this.plusMenu, this.input, this.chips, row);

    const inp = this.input;
    inp.addEventListener('keydown', (e) => this._onKey(e));
    inp.addEventListener('beforeinput', (e) => this._onBeforeInput(e));
    inp.addEventListener('input', () => this._onInput());
    inp.addEventListener('compositionstart', () => { this._state.composing = true; });
    inp.addEventListener('compositionend', () => { this._state.composing = false; });
    inp.addEventListener('paste', (e) => this._onPaste(e));
    inp.addEventListener('drop', (e) => e.preventDefault());
    inp.addEventListener('blur', () => this.saveDraft());
    d.listen(document, 'mousedown', (e) => {
      if (this.el.contains(e.target) && (this.palette.contains(e.target) || this.plusMenu.contains(e.target) || e.target.closest?.('.cc-plus'))) return;
      if (!this.palette.hidden && e.target === inp) return;
      showPlus(this, false);
    }, true);

    const draft = this.call('getDraft');
    if (typeof draft === 'string' && draft) inp.textContent = draft;
    this._savedDraft = typeof draft === 'string' ? draft : '';
    const saved = this.call('getAtts');
    if (Array.isArray(saved)) {
      for (const a of saved.slice(0, ATTACH_MAX)) if (a && a.path) this._restoreChip(a);
    }
    this._drawChips();
    this.sync();
    parent?.append(this.el);
    return this.el;
  }

  _btn(cls, svg, title) {
    const b = el('button', `ic-btn ${cls}`);
    b.type = 'button';
    b.innerHTML = svg;
    b.title = title;
    return b;
  }

  // ---- text --------------------------------------------------------------------------------

  text() {
    return this.input ? serializeInput(this.input) : '';
  }

  setText(text) {
    this.input.textContent = typeof text === 'string' ? text : '';
    this._afterChange();
  }

  clear() {
    this.input.textContent = '';
    this._afterChange();
  }

  focus() {
    this.input?.focus();
  }

  _caretInside() {
    const sel = globalThis.getSelection?.();
    return !!(sel && sel.rangeCount && this.input.contains(sel.getRangeAt(0).startContainer));
  }

  _caretToEnd() {
    const r = document.createRange();
    r.selectNodeContents(this.input);
    r.collapse(false);
    caretTo(r);
  }

  // Inserts at the caret with the editing command, so the undo history holds it.
  insertText(text) {
    const s = String(text ?? '').replace(STRAY, '');
    if (!s) return;
    if (document.activeElement !== this.input) this.input.focus();
    if (!this._caretInside()) this._caretToEnd();
    if (!document.execCommand('insertText', false, s)) {
      const sel = getSelection();
      const r = sel.getRangeAt(0);
      r.deleteContents();
      const n = document.createTextNode(s);
      r.insertNode(n);
      caretAfter(n);
    }
    this._afterChange();
  }

  _onBeforeInput(e) {
    if (typeof e.data === 'string' && HAS_STRAY.test(e.data)) e.preventDefault();
  }

  // Removes stray characters, keeping the caret where it was.
  _scrub() {
    const sel = getSelection();
    const anchor = sel && sel.rangeCount ? sel.getRangeAt(0) : null;
    const walker = document.createTreeWalker(this.input, NodeFilter.SHOW_TEXT);
    for (let n = walker.nextNode(); n; n = walker.nextNode()) {
      const v = n.nodeValue;
      if (!HAS_STRAY.test(v)) continue;
      let at = -1;
      if (anchor && anchor.startContainer === n) at = v.slice(0, anchor.startOffset).replace(STRAY, '').length;
      n.nodeValue = v.replace(STRAY, '');
      if (at >= 0) {
        const r = document.createRange();
        r.setStart(n, at);
        r.collapse(true);
        caretTo(r);
      }
    }
  }

  _onInput() {
    this._scrub();
    const only = this.input.childNodes;
    if (only.length === 1 && only[0].nodeName === 'BR') this.input.replaceChildren();
    if (only.length === 1 && BLOCKS.has(only[0].nodeName) && serializeInput(this.input) === '') this.input.replaceChildren();
    this._afterChange();
  }

  _afterChange() {
    this._evalPalette();
    this.sync();
    this._scheduleDraft();
  }

  // ---- keys --------------------------------------------------------------------------------

  _onKey(e) {
    const comp = composing(e, this._state);
    const mod = e.metaKey || e.ctrlKey;
    if (!comp && mod && !e.shiftKey && !e.altKey && (e.key === 'u' || e.key === 'U')) {
      e.preventDefault();
      this.pickFiles();
      return;
    }
    if (this._palette && !comp) {
      const p = this._palette;
      if (e.key === 'ArrowDown' || e.key === 'ArrowUp') {
        e.preventDefault();
        if (p.rows.length) {
          p.index = (p.index + (e.key === 'ArrowDown' ? 1 : -1) + p.rows.length) % p.rows.length;
          this._drawPalette();
        }
        return;
      }
      if ((e.key === 'Enter' || e.key === 'Tab') && p.rows.length) {
        e.preventDefault();
        this._pick(p.rows[p.index]);
        return;
      }
      if (e.key === 'Escape') {
        e.preventDefault();
        e.stopPropagation();
        this._closePalette();
        return;
      }
    }
    if (e.key === 'Enter') {
      if (comp) return;
      if (e.shiftKey || e.altKey) {
        e.preventDefault();
        document.execCommand('insertLineBreak');
        this._afterChange();
        return;
      }
      e.preventDefault();
      this.send();
      return;
    }
    if (e.key === 'Backspace' && !comp && this.text() === '' && this.atts.length) {
      e.preventDefault();
      this.removeAttachment(this.atts[this.atts.length - 1].id);
      return;
    }
    if (e.key === 'Escape' && !comp) {
      if (this.hasPopover()) { e.preventDefault(); e.stopPropagation(); this.closePopovers(); return; }
      if (this._stt) { e.preventDefault(); e.stopPropagation(); this.stopDictation(); return; }
      if (this.call('busy')) { e.preventDefault(); e.stopPropagation(); this.call('onStop'); }
      return;
    }
    // An arrow bound to a command (the pane keys) is the command's, not a caret move.
    if (!comp && !e.ctrlKey && e.key.startsWith('Arrow') && !boundToCommand(e)) this._arrow(e);
  }

  // Arrow keys move the caret through the selection API instead of the default handling, which
  // is what lets the stray characters in.
  _arrow(e) {
    const sel = getSelection();
    if (!sel || typeof sel.modify !== 'function') return;
    e.preventDefault();
    const alter = e.shiftKey ? 'extend' : 'move';
    const back = e.key === 'ArrowLeft' || e.key === 'ArrowUp';
    const vertical = e.key === 'ArrowUp' || e.key === 'ArrowDown';
    let unit = 'character';
    if (vertical) unit = 'line';
    else if (e.metaKey) unit = 'lineboundary';
    else if (e.altKey) unit = 'word';
    sel.modify(alter, back ? 'backward' : 'forward', unit);
  }

  // ---- send button ------------------------------------------------------------------------

  staging() {
    return this.atts.some((a) => a.state === 'staging');
  }

  // Re-evaluates the send button and the placeholder; the content of the button is replaced only
  // when its mode changes (replacing it between mouse-down and mouse-up drops the click).
  sync() {
    if (!this.input) return;
    const has = composerHasText(this.text()) || this.atts.length > 0;
    const busy = !!this.call('busy');
    let mode;
    if (has) mode = busy ? 'queue' : 'send';
    else mode = busy ? 'stop' : 'idle';
    const b = this.sendBtn;
    if (mode !== this._sendMode) {
      this._sendMode = mode;
      b.dataset.mode = mode;
      b.innerHTML = mode === 'stop' ? icons.stop({ size: 14 }) : icons.arrowUp({ size: 16 });
    }
    const stage = has && this.staging();
    b.disabled = mode === 'idle' || stage;
    if (stage) b.title = t('첨부를 준비하는 중…');
    else if (mode === 'send') b.title = t('보내기 (Enter)');
    else if (mode === 'queue') b.title = t('대기열에 넣기 (Enter)');
    else if (mode === 'stop') b.title = t('중단 (Esc)');
    else b.title = '';
    const ph = this._stt ? t('듣는 중…') : (this.call('placeholder') || t('메시지 보내기'));
    if (this.input.dataset.placeholder !== ph) this.input.dataset.placeholder = ph;
    this.input.classList.toggle('cc-empty', this.input.childNodes.length === 0);
  }

  get sendMode() {
    return this._sendMode;
  }

  send() {
    if (this._stt) this._endDictation(true);
    if (this.staging()) return false;
    const text = this.text();
    if (!composerHasText(text) && !this.atts.length) return false;
    const atts = this.atts.map((a) => {
      const out = { path: a.path, name: a.name, ext: a.ext, image: a.image, mediaType: a.mediaType };
      if (a.b64) out.thumb = `data:${a.mediaType || 'image/png'};base64,${a.b64}`;
      return out;
    });
    this.atts = [];
    this._drawChips();
    this.call('setAtts', []);
    this.input.replaceChildren();
    this._closePalette();
    this.saveDraft();
    this.sync();
    this.call('onSend', composerHasText(text) ? text.replace(/\s+$/, '') : '', atts);
    return true;
  }

  // ---- draft -------------------------------------------------------------------------------

  _scheduleDraft() {
    clearTimeout(this._draftTimer);
    this._draftTimer = setTimeout(() => this.saveDraft(), DRAFT_SAVE_MS);
  }

  saveDraft() {
    clearTimeout(this._draftTimer);
    if (!this.input) return;
    const s = this.text().slice(0, DRAFT_MAX);
    if (s === this._savedDraft) return;
    this._savedDraft = s;
    this.call('setDraft', s);
  }

  // ---- chips -------------------------------------------------------------------------------

  _saveAtts() {
    const ready = this.atts.filter((a) => a.state === 'ready').map((a) => ({
      src: a.src, origin: a.origin, name: a.name, ext: a.ext, image: a.image, mediaType: a.mediaType, path: a.path,
    }));
    this.call('setAtts', ready);
  }

  _restoreChip(a) {
    const info = attachInfo(a.src || a.path, a.name, a.mediaType);
    const chip = { id: `a${this._nextId++}`, src: a.src || a.path, origin: a.origin || 'local', ...info, path: a.path, b64: null, state: 'ready' };
    this.atts.push(chip);
    if (chip.image) this._readThumb(chip);
  }

  notice(text) {
    this.call('notice', text, NOTICE_MS);
  }

  // Adds chips for items ({path, origin}); the 13th is refused.
  addFiles(items) {
    for (const it of Array.isArray(items) ? items : []) {
      const src = typeof it === 'string' ? it : it?.path;
      if (typeof src !== 'string' || !src) continue;
      if (this.atts.length >= ATTACH_MAX) {
        this.notice(t('첨부는 한 번에 {n}개까지예요', { n: ATTACH_MAX }));
        break;
      }
      if (this.atts.some((a) => a.src === src)) continue;
      const chip = {
        id: `a${this._nextId++}`, src, origin: (typeof it === 'object' && it.origin) || 'local',
        ...attachInfo(src, typeof it === 'object' ? it.name : ''), path: '', b64: null, state: 'staging',
      };
      this.atts.push(chip);
      this._stage(chip);
      if (chip.image) this._readThumb(chip);
    }
    this._drawChips();
    this.sync();
  }

  async _stage(chip) {
    try {
      const path = await this.call('stage', chip);
      if (!this.atts.includes(chip)) return;
      if (typeof path !== 'string' || !path) throw new Error('no path');
      chip.path = path;
      chip.state = 'ready';
      this._saveAtts();
    } catch (err) {
      if (!this.atts.includes(chip)) return;
      this.atts = this.atts.filter((a) => a !== chip);
      this.call('attachError', chip, err);
      this.notice(t('첨부하지 못했어요 · {name}', { name: chip.name }));
    }
    if (this._disposed) return;
    this._drawChips();
    this.sync();
  }

  async _readThumb(chip) {
    let b64 = null;
    try {
      b64 = await this.call('thumb', chip);
    } catch (_) {
      b64 = null;
    }
    if (!this.atts.includes(chip) || this._disposed) return;
    if (typeof b64 === 'string' && b64) chip.b64 = b64;
    else chip.image = false;  // a thumbnail that cannot be read makes a label chip
    this._drawChips();
  }

  removeAttachment(id) {
    const n = this.atts.length;
    this.atts = this.atts.filter((a) => a.id !== id);
    if (this.atts.length === n) return;
    this._saveAtts();
    this._drawChips();
    this.sync();
  }

  _drawChips() {
    if (!this.chips) return;
    this.chips.replaceChildren(...this.atts.map((a) => this._chipEl(a)));
    this.chips.hidden = this.atts.length === 0;
  }

  _chipEl(a) {
    const c = el('div', a.state === 'staging' ? 'cc-chip cc-chip-staging' : 'cc-chip');
    c.dataset.id = a.id;
    c.title = a.src;
    if (a.b64) {
      const img = el('img', 'cc-chip-thumb');
      img.alt = '';
      img.src = `data:${a.mediaType || 'image/png'};base64,${a.b64}`;
      c.append(img);
    } else if (a.image) {
      c.append(el('span', 'cc-chip-thumb cc-chip-wait'));
    } else {
      c.append(el('span', 'cc-chip-ext', (a.ext || '').slice(0, 4).toUpperCase()));
    }
    c.append(el('span', 'cc-chip-name', a.name));
    const x = el('button', 'cc-chip-x');
    x.type = 'button';
    x.title = t('빼기');
    x.innerHTML = icons.x({ size: 12 });
    x.addEventListener('mousedown', (e) => e.preventDefault());
    x.addEventListener('click', (e) => { e.stopPropagation(); this.removeAttachment(a.id); });
    c.append(x);
    c.addEventListener('click', () => this.call('preview', a));
    return c;
  }

  async pickFiles() {
    let paths = [];
    try {
      paths = await api.pickFiles();
    } catch (err) {
      reportFailure('composer: file dialog', err);
    }
    if (paths.length && !this._disposed) {
      this.addFiles(paths.map((path) => ({ path, origin: 'local' })));
      this.focus();
    }
  }

  // ---- paste -------------------------------------------------------------------------------

  // The default paste never runs: file references first (a copied file also puts its name on the
  // pasteboard as text), then an image saved by the core as a PNG file, else the plain text.
  async _onPaste(e) {
    e.preventDefault();
    const plain = e.clipboardData?.getData('text/plain') ?? '';
    let paths = [];
    try { paths = await api.clipboardPaths(); } catch (_) { paths = []; }
    if (this._disposed) return;
    if (Array.isArray(paths) && paths.filter((p) => typeof p === 'string' && p).length) {
      this.addFiles(paths.filter((p) => typeof p === 'string' && p).map((path) => ({ path, origin: 'local' })));
      return;
    }
    let png = null;
    try { png = await api.clipboardImagePng(); } catch (_) { png = null; }
    if (this._disposed) return;
    const pngPath = typeof png === 'string' ? png : png?.path;
    if (typeof pngPath === 'string' && pngPath) {
      this.addFiles([{ path: pngPath, origin: 'local' }]);
      return;
    }
    if (plain) this.insertText(plain);
  }

  // ---- slash palette -----------------------------------------------------------------------

  resetCommands() {
    this._commands = null;
    this._commandList = null;
    if (this._palette) this._evalPalette();
  }

  _loadCommands() {
    if (this._commands) return this._commands;
    this._commands = Promise.resolve()
      .then(() => this.call('commands'))
      .then((items) => (Array.isArray(items) ? items : []).filter((c) => c && typeof c.name === 'string' && c.name)
        .map((c) => ({ ...c, name: c.name.startsWith('/') ? c.name : `/${c.name}` })))
      .catch(() => []);
    const mine = this._commands;
    mine.then((list) => {
      if (this._commands !== mine || this._disposed) return;
      this._commandList = list;
      if (this._palette) this._evalPalette();
    });
    return mine;
  }

  _evalPalette() {
    const q = slashQuery(this.text());
    if (q === null) {
      this._closePalette();
      return;
    }
    this._loadCommands();
    const prev = this._palette;
    const rows = this._commandList ? filterCommands(this._commandList, q) : [];
    this._palette = { query: q, rows, index: prev && prev.query === q ? Math.min(prev.index, Math.max(0, rows.length - 1)) : 0 };
    this._drawPalette();
  }

  _drawPalette() {
    const p = this._palette;
    const box = this.palette;
    showPop(box, !!p);
    if (!p) return;
    box.replaceChildren();
    if (!this._commandList) { box.append(el('div', 'cc-pal-note', t('불러오는 중…'))); return; }
    if (!p.rows.length) { box.append(el('div', 'cc-pal-note', t('맞는 명령이 없습니다'))); return; }
    p.rows.forEach((c, i) => {
      const r = el('div', i === p.index ? 'cc-pal-row on' : 'cc-pal-row');
      r.append(el('span', 'cc-pal-name', c.name));
      if (c.desc) r.append(el('span', 'cc-pal-desc', String(c.desc)));
      for (const b of commandBadges(c)) r.append(el('span', 'cc-pal-badge', b));
      r.addEventListener('mousedown', (e) => { e.preventDefault(); this._pick(c); });
      box.append(r);
    });
    box.children[p.index]?.scrollIntoView?.({ block: 'nearest' });
  }

  _pick(c) {
    this.input.textContent = `${c.name}\u00a0`;
    this._closePalette();
    this.input.focus();
    this._caretToEnd();
    this.sync();
    this._scheduleDraft();
  }

  _closePalette() {
    this._palette = null;
    if (this.palette) showPop(this.palette, false);
  }

  hasPopover() {
    return !!this._palette || (this.plusMenu && !this.plusMenu.hidden);
  }

  closePopovers() {
    this._closePalette();
    if (this.plusMenu) showPlus(this, false);
  }

  // ---- dictation ---------------------------------------------------------------------------

  get dictating() {
    return !!this._stt;
  }

  toggleDictation() {
    if (this._stt) { this.stopDictation(); return; }
    this.startDictation();
  }

  async startDictation() {
    if (this._stt || this._disposed) return;
    this.closePopovers();
    const hadFocus = document.activeElement === this.input && this._caretInside();
    this.input.focus();
    if (!hadFocus) this._caretToEnd();
    const sel = getSelection();
    const point = sel.getRangeAt(0).cloneRange();
    point.collapse(true);
    const st = { id: null, queue: [], point, span: null, ready: false, stopping: false, byUser: false, unlisten: null };
    this._stt = st;
    this.micBtn.classList.add('on');
    this.micBtn.title = t('음성 입력 종료');
    this.sync();
    try {
      const un = await api.onStt((p) => this._sttPayload(st, p));
      st.unlisten = un;
      if (this._stt !== st) { un?.(); return; }
    } catch (err) {
      reportFailure('composer: dictation events', err);
    }
    let id;
    try {
      const r = await api.sttStart(speechLocale(getLang()));
      id = r && typeof r === 'object' ? r.id ?? r.runId : r;
    } catch (_) {
      // No dictation helper: the system dictation of the focused input shows its own indicator.
      if (this._stt !== st) return;
      this._endDictation(false);
      this.input.focus();
      api.startDictation().catch(() => {});
      return;
    }
    if (this._stt !== st) {
      api.sttCancel().catch(() => {});
      return;
    }
    st.id = id;
    for (const p of st.queue.splice(0)) this._sttPayload(st, p);
  }

  _sttPayload(st, p) {
    if (this._stt !== st || !p) return;
    if (st.id === null) { st.queue.push(p); return; }
    if (String(p.id) !== String(st.id)) return;
    switch (p.t) {
      case 'ready':
        st.ready = true;
        this.micBtn.classList.add('listening');
        break;
      case 'level': {
        const v = Math.max(0, Math.min(1, Number(p.v) || 0));
        this.micBtn.style.setProperty('--lvl', String(v));
        break;
      }
      case 'text':
        this._sttText(st, typeof p.text === 'string' ? p.text : '');
        break;
      case 'error': {
        const code = p.code;
        this._endDictation(false);
        if (code === 'mic_denied') this.notice(t('마이크 권한이 필요합니다.'));
        else if (code === 'speech_denied') this.notice(t('음성 인식 권한이 필요합니다.'));
        else this.notice(t('음성 인식을 시작할 수 없습니다.'));
        break;
      }
      case 'end':
      case 'exit': {
        const silent = p.t === 'end' || st.ready || st.byUser;
        this._endDictation(false);
        if (!silent) this.notice(t('음성 인식을 시작할 수 없습니다.'));
        break;
      }
      default:
        break;
    }
  }

  // The whole sentence heard so far replaces the content of one span at the insertion point.
  _sttText(st, text) {
    if (!st.span) {
      if (!text) return;
      st.span = el('span', 'cc-stt');
      const r = st.point;
      const pre = document.createRange();
      pre.selectNodeContents(this.input);
      pre.setEnd(r.startContainer, r.startOffset);
      const before = pre.toString();
      st.lead = before !== '' && !/\s$/.test(before);
      r.insertNode(st.span);
    }
    st.span.textContent = (st.lead ? ' ' : '') + text;
    caretAfter(st.span);
    this.sync();
    this._scheduleDraft();
  }

  stopDictation() {
    const st = this._stt;
    if (!st || st.stopping) return;
    st.stopping = true;
    st.byUser = true;
    this.micBtn.classList.add('stopping');
    api.sttStop().catch(() => {});
    st.timer = setTimeout(() => {
      if (this._stt !== st) return;
      api.sttCancel().catch(() => {});
      this._endDictation(false);
    }, STT_STOP_WAIT_MS);
  }

  // Ends the listening state, keeping the words heard so far as plain text.
  _endDictation(cancel) {
    const st = this._stt;
    if (!st) return;
    this._stt = null;
    clearTimeout(st.timer);
    if (cancel && st.id !== null) api.sttCancel().catch(() => {});
    st.byUser = true;
    if (st.span && st.span.isConnected) {
      const txt = document.createTextNode(st.span.textContent);
      st.span.replaceWith(txt);
      if (document.activeElement === this.input) caretAfter(txt);
      this.input.normalize();
    }
    try { st.unlisten?.(); } catch (_) { /* already gone */ }
    this.micBtn.classList.remove('on', 'listening', 'stopping');
    this.micBtn.style.removeProperty('--lvl');
    this.micBtn.title = t('음성으로 입력');
    this.sync();
    this._scheduleDraft();
  }

  dispose() {
    if (this._disposed) return;
    this.saveDraft();
    if (this._stt) this._endDictation(true);
    this._disposed = true;
    clearTimeout(this._draftTimer);
    if (this.plusMenu) showPlus(this, false);
    this._d.dispose();
    this.el?.remove();
  }
}
