// Page elements of the conversation rows: user messages and bubbles, assistant text (also while it
// streams), thinking lines, tool calls with results and diffs, folded tool groups, dividers, turn
// summaries, notices, media placeholders and the image viewer. Text of a conversation goes in as
// text or through the markdown renderer, which escapes before it parses; no conversation text is
// ever inserted as markup. Every row element carries its row's key (`data-key`).
import { t } from '../i18n/index.js';
import { el, inSlices, markupFiller, SLICE_CHARS } from '../core/dom.js';
import { holdKeyboard } from '../core/modal-keys.js';
import { icons } from '../theme/icons.js';
import { renderMarkdown } from '../conv/chat-md.js';
import {
  CHAT, toolLabel, resultMark, resultClass, resultMeta, clampLines, patchLines, toolRunLabel,
} from '../conv/chat-model.js';
import { convErrorText, noticeText } from '../conv/conv-errors.js';
import { turnSummaryText } from '../conv/conv-rows.js';
import { splitStreamBlocks, patchStreamTail } from './stream.js';
import { fileMissingText } from './byte-cache.js';
import { OVERLAY } from '../core/overlay-kinds.js';

const DIFF_MAX = 48;
const MEDIA_MARGIN_PX = 300;

const MIME = {
  png: 'image/png', jpg: 'image/jpeg', jpeg: 'image/jpeg', gif: 'image/gif', webp: 'image/webp', bmp: 'image/bmp',
  svg: 'image/svg+xml', heic: 'image/heic', tif: 'image/tiff', tiff: 'image/tiff', mp4: 'video/mp4', m4v: 'video/mp4',
  mov: 'video/quicktime', webm: 'video/webm',
};
const IMAGE_OPEN = new Set(['png', 'jpg', 'jpeg', 'gif', 'webp', 'bmp', 'svg', 'heic', 'tiff']);

function extOf(path) {
  const last = String(path ?? '').replace(/[?#].*$/, '').replace(/[\\/]+$/, '').split(/[\\/]/).pop() || '';
  const dot = last.lastIndexOf('.');
  return dot >= 0 ? last.slice(dot + 1).toLowerCase() : '';
}

export function mimeOf(path) {
  const e = extOf(path);
  return Object.hasOwn(MIME, e) ? MIME[e] : 'application/octet-stream';
}

export function isImagePath(path) {
  return IMAGE_OPEN.has(extOf(path));
}

const str = (v) => (typeof v === 'string' ? v : '');

function rowEl(cls, key) {
  const e = el('div', `cr ${cls}`);
  e.dataset.key = key;
  return e;
}

function copyBtn() {
  const b = el('button', 'cr-copy ic-btn');
  b.type = 'button';
  b.dataset.act = 'copy';
  b.title = t('복사');
  b.innerHTML = icons.copy({ size: 13 });
  return b;
}

function actBtn(act, label) {
  const b = el('button', `cr-act cr-act-${act}`, label);
  b.type = 'button';
  b.dataset.act = act;
  return b;
}

// ---- user rows -------------------------------------------------------------------------------

// A quoted absolute path with an extension: '/a/b.png', 'C:\x\y.txt'.
const QUOTED_PATH = /'((?:\/|[A-Za-z]:[\\/])[^'\n]{1,300}\.[A-Za-z0-9]{1,8})'/g;

function fileNameOf(path) {
  return String(path).split(/[\\/]/).filter(Boolean).pop() || String(path);
}

function pathChip(path, cls = 'cr-path') {
  const c = el('span', cls);
  c.dataset.path = path;
  c.setAttribute('role', 'button');
  c.title = path;
  c.append(el('span', 'cr-chip-ext', extOf(path).slice(0, 4).toUpperCase()), el('span', 'cr-chip-name', fileNameOf(path)));
  return c;
}

// The user's text as nodes: line breaks kept, quoted absolute paths as chips.
export function userTextNodes(text) {
  const src = str(text);
  const out = [];
  let at = 0;
  for (const m of src.matchAll(QUOTED_PATH)) {
    if (m.index > at) out.push(document.createTextNode(src.slice(at, m.index)));
    out.push(pathChip(m[1]));
    at = m.index + m[0].length;
  }
  if (at < src.length) out.push(document.createTextNode(src.slice(at)));
  return out;
}

// An attachment chip: the thumbnail, a waiting placeholder for an image not loaded yet, or the
// extension; then the name; the tooltip is the path.
export function attachChipEl(file, thumb) {
  const c = el('span', 'cr-att');
  c.dataset.path = file.path;
  c.title = file.path;
  c.setAttribute('role', 'button');
  if (thumb) {
    const img = el('img', 'cr-att-thumb');
    img.alt = '';
    img.src = thumb;
    c.append(img);
  } else if (file.image) {
    const w = el('span', 'cr-att-thumb cr-att-wait');
    w.dataset.load = file.path;
    c.append(w);
  } else {
    c.append(el('span', 'cr-chip-ext', str(file.ext).slice(0, 4).toUpperCase()));
  }
  c.append(el('span', 'cr-chip-name', str(file.name) || fileNameOf(file.path)));
  return c;
}

// {key, text, status, code, slash, clientId, files: [{path, name, ext, image, thumb?}]}
export function buildUserRow(r) {
  const row = rowEl('cr-user', r.key);
  if (r.clientId) row.dataset.client = r.clientId;
  row.dataset.status = r.status;
  const bubble = el('div', 'cr-bubble');
  const text = str(r.text);
  if (text) {
    const body = el('div', 'cr-user-text');
    if (r.slash) body.textContent = text;
    else body.append(...userTextNodes(text));
    bubble.append(body);
  }
  const files = Array.isArray(r.files) ? r.files : [];
  if (files.length) {
    const strip = el('div', 'cr-atts');
    for (const f of files) strip.append(attachChipEl(f, f.thumb));
    bubble.append(strip);
    if (!text) bubble.classList.add('cr-bubble-files');
  }
  row.append(bubble);
  const foot = el('div', 'cr-foot');
  if (r.status === 'failed') {
    const msg = el('span', 'cr-fail');
    msg.append(el('span', '', t('전송 실패')));
    if (r.code) msg.append(el('span', 'cr-fail-why', convErrorText(r.code)));
    foot.append(msg, actBtn('retry', t('다시 시도')), actBtn('discard', t('삭제')));
  } else if (r.status === 'queued') {
    foot.append(el('span', 'cr-note', t('대기 중')), copyBtn());
  } else if (r.status === 'sending') {
    foot.append(el('span', 'cr-note', t('보내는 중…')));
  } else {
    foot.append(copyBtn());
    foot.classList.add('cr-hover');
  }
  row.append(foot);
  row._copyText = text;
  return row;
}

// ---- assistant rows and streaming ------------------------------------------------------------

export function buildAssistantRow(key) {
  const row = rowEl('cr-assistant', key);
  const body = el('div', 'cr-md');
  row.append(body);
  row._stream = {
    blocks: [], tail: null, tailSrc: null, tailFence: null, caret: null, note: null, foot: null, body, final: false,
    split: null, splitOf: null, stop: null, fill: null,
  };
  return row;
}

// A block's element. With `st`, a block too large for one slice is made empty and filled by the
// row's next slices (st.fill).
function mdBlock(src, st = null) {
  const b = el('div', 'cr-block');
  const html = renderMarkdown(src);
  if (st && html.length > SLICE_CHARS) st.fill = { el: b, step: markupFiller(b, html) };
  else b.innerHTML = html;
  return b;
}

// Draws the blocks of `blocks` that are not drawn as they are, in order, until about SLICE_CHARS
// of source went in; answers whether blocks are left for another slice. Every new block goes
// before the element after which nothing of the text goes (the tail, else the caret, else the
// note), which the row keeps: nothing here searches the growing row. A block being filled takes
// the slices until it is full.
function paintBlocks(st, blocks, final, hydrate) {
  if (st.fill) {
    const f = st.fill;
    if (f.step(SLICE_CHARS)) return true;
    st.fill = null;
    const held = st.blocks.find((b) => b.el === f.el);
    if (held && final) { hydrate?.(held.el); held.hydrated = true; }
    return true;
  }
  let budget = SLICE_CHARS;
  for (let i = 0; i < blocks.length; i++) {
    const src = blocks[i];
    const held = st.blocks[i];
    if (held && held.src === src) {
      if (final && !held.hydrated) { hydrate?.(held.el); held.hydrated = true; }
      continue;
    }
    if (budget <= 0) return true;
    budget -= src.length;
    let node;
    if (!held && st.tail && st.tailSrc === src && !st.tailFence) {
      node = st.tail;
      node.classList.remove('cr-tail');
      st.tail = null;
      st.tailSrc = null;
    } else {
      node = mdBlock(src, st);
      if (held) held.el.replaceWith(node);
      else st.body.insertBefore(node, st.tail || st.caret || st.note);
    }
    st.blocks[i] = { src, el: node, hydrated: false };
    if (st.fill) return true;
    if (final) { hydrate?.(node); st.blocks[i].hydrated = true; }
  }
  for (const b of st.blocks.splice(blocks.length)) b.el.remove();
  return false;
}

// Drops the slices of an assistant row not drawn yet (the row is going away).
export function stopPaint(row) {
  const st = row?._stream;
  if (!st?.stop) return;
  st.stop();
  st.stop = null;
}

// Paints `text` into an assistant row. Finished blocks keep their elements; only the tail (the
// block still growing) is drawn again, and inside an open code fence only its code text. A text
// longer than a frame can draw goes in slices, one a frame, in order; a later paint takes over
// from the slices of an earlier one, and the text to copy is the whole text at once.
// opts: final, truncated, hydrate(element) (prepares media of a finished block), painted() (after
// the last slice).
export function paintStream(row, text, opts = {}) {
  const st = row._stream;
  stopPaint(row);
  if (st.splitOf !== text) {
    st.split = splitStreamBlocks(text);
    st.splitOf = text;
  }
  const split = st.split;
  const blocks = split.blocks.slice();
  const final = !!opts.final;
  if (final && split.tail !== '') blocks.push(split.tail);
  let sliced = false;
  let finished = false;
  const stop = inSlices(() => {
    const left = paintBlocks(st, blocks, final, opts.hydrate);
    sliced ||= left;
    return left;
  }, () => {
    finished = true;
    st.stop = null;
    if (sliced) opts.painted?.();
  });
  if (!finished) st.stop = stop;
  if (final) {
    st.tail?.remove();
    st.caret?.remove();
    st.tail = null;
    st.tailSrc = null;
    st.tailFence = null;
    st.caret = null;
    st.final = true;
    st.note?.remove();
    st.note = null;
    if (opts.truncated) {
      st.note = el('div', 'cr-trunc');
      st.note.append(el('span', '', t('내용이 길어 일부만 표시됩니다')), actBtn('full', t('전체 보기')));
      st.body.append(st.note);
    }
    if (!st.foot) {
      st.foot = el('div', 'cr-foot cr-hover');
      st.foot.append(copyBtn());
      row.append(st.foot);
    }
    row._copyText = str(text);
    return;
  }
  st.final = false;
  const tailSrc = patchStreamTail(split.tail, split);
  if (!st.caret) {
    st.caret = el('span', 'cr-caret');
    st.body.insertBefore(st.caret, st.note);
  }
  if (tailSrc === '') {
    st.tail?.remove();
    st.tail = null;
    st.tailSrc = null;
    st.tailFence = null;
  } else if (tailSrc !== st.tailSrc) {
    const f = split.fence;
    const same = f && st.tail && st.tailFence && st.tailFence.marker === f.marker && st.tailFence.lang === f.lang;
    const code = same ? st.tail.querySelector('pre code') : null;
    if (code) {
      code.textContent = tailSrc.split('\n').slice(1).join('\n');
    } else {
      const node = mdBlock(f ? `${tailSrc}\n${f.marker}` : tailSrc);
      node.classList.add('cr-tail');
      if (st.tail) st.tail.replaceWith(node);
      else st.body.insertBefore(node, st.caret);
      st.tail = node;
    }
    st.tailSrc = tailSrc;
    st.tailFence = f ? { ...f } : null;
  }
  row._copyText = str(text);
}

// ---- thinking --------------------------------------------------------------------------------

const squash = (s) => str(s).replace(/\s+/g, ' ').trim();

export function buildThinkingLive(key) {
  const row = rowEl('cr-thinking cr-thinking-live', key);
  row.append(el('span', 'cr-think-label', t('생각 중')), el('span', 'cr-think-text'));
  return row;
}

export function paintThinkingLive(row, text) {
  const s = squash(text);
  const n = CHAT.THINKING_CHARS;
  row.querySelector('.cr-think-text').textContent = s.length > n ? `…${s.slice(-n)}` : s;
}

export function buildThinkingRow(msg, open = false) {
  const row = rowEl('cr-thinking', msg.key);
  const full = str(msg.text);
  const n = CHAT.THINKING_CHARS;
  const text = el('span', 'cr-think-text', open || full.length <= n ? full : `${full.slice(0, n)}…`);
  row.dataset.act = 'thinking';
  row.title = t('눌러서 전체 보기');
  row.append(text);
  row._full = full;
  return row;
}

// ---- tools -----------------------------------------------------------------------------------

function outputBody(result, wrap) {
  const box = el('div', 'cr-result');
  const preview = str(result.preview);
  if (preview) {
    const { text, rest } = clampLines(preview, CHAT.OUTPUT_CLAMP_LINES);
    const pre = el('pre', wrap ? 'cr-out cr-out-wrap' : 'cr-out', text);
    pre._full = preview;
    box.append(pre);
    if (rest > 0) box.append(actBtn('more-out', t('{n}줄 더 보기', { n: rest })));
  }
  const meta = resultMeta(result);
  if (meta) box.append(el('div', 'cr-meta', meta));
  return box;
}

function diffBody(patch) {
  const box = el('div', 'cr-diff');
  const { lines, more } = patchLines(patch, DIFF_MAX);
  const shown = CHAT.PATCH_CLAMP_LINES;
  lines.forEach((l, i) => {
    const line = el('div', `cr-dl cr-dl-${l.sign === '+' ? 'add' : l.sign === '-' ? 'del' : l.sign === 'gap' ? 'gap' : 'ctx'}`);
    line.append(el('span', 'cr-dl-num', l.num === null ? '' : String(l.num)),
      el('span', 'cr-dl-sign', l.sign === 'gap' ? '' : l.sign === ' ' ? ' ' : l.sign), el('span', 'cr-dl-text', l.text));
    if (i >= shown) line.hidden = true;
    box.append(line);
  });
  if (lines.length > shown) box.append(actBtn('more-diff', t('{n}줄 더 보기', { n: lines.length - shown })));
  if (more) box.append(el('div', 'cr-meta', t('…이후 생략')));
  return box;
}

function resultBody(msg, resMsg) {
  const r = resMsg?.result;
  if (!r) return null;
  if (r.patch) return diffBody(r.patch);
  return outputBody(r, msg?.tool?.name === 'local-command');
}

// A tool call with its result (row descriptor of type "tool"), opened or folded.
export function buildToolRow(d, opened = false) {
  const m = d.msg;
  const res = d.result?.result || null;
  const row = rowEl(`cr-tool cr-${resultClass(res)}`, d.key);
  const head = el('div', 'cr-tool-head');
  head.dataset.act = d.question ? '' : 'tool';
  head.append(el('span', 'cr-mark', resultMark(res)), el('span', 'cr-tool-label', toolLabel(m)));
  const path = str(m.tool?.path);
  if (path) {
    const open = actBtn('open-tool', t('열기'));
    open.title = t('IDE 로 열기');
    open.dataset.path = path;
    head.append(open);
  }
  row.append(head);
  const detail = el('div', 'cr-tool-body');
  if (str(m.tool?.argsPreview)) detail.append(el('div', 'cr-args', m.tool.argsPreview));
  if (d.question) {
    const q = m.question || {};
    if (str(q.header)) detail.append(el('div', 'cr-q-head', q.header));
    if (str(q.question)) detail.append(el('div', 'cr-q-text', q.question));
    if (d.result) detail.append(el('div', 'cr-q-answer', str(d.result.result?.preview).trim() || t('응답됨')));
  } else {
    const body = resultBody(m, d.result);
    if (body) detail.append(body);
    if (res?.patch) row.classList.add('cr-has-diff');
  }
  row.append(detail);
  const foldable = !d.question && !!res;
  row.classList.toggle('cr-foldable', foldable);
  row.classList.toggle('cr-folded', foldable && !opened && !res.patch);
  return row;
}

export function buildOrphanRow(d) {
  const m = d.msg;
  const r = m.result;
  const body = r ? (r.patch ? diffBody(r.patch) : outputBody(r, m.tool?.name === 'local-command')) : null;
  if (!body || !body.childNodes.length) return null;
  const row = rowEl(`cr-tool cr-orphan cr-${resultClass(r)}`, d.key);
  const head = el('div', 'cr-tool-head');
  head.append(el('span', 'cr-mark', resultMark(r)), el('span', 'cr-tool-label', m.tool ? toolLabel(m) : t('도구 결과')));
  row.append(head, body);
  return row;
}

export function buildGroupRow(d) {
  const row = rowEl(`cr-group ${d.failed ? 'cr-fail' : 'cr-ok'}`, d.key);
  row.dataset.act = 'group';
  const label = el('span', 'cr-group-label', t('도구 {n}개 실행 · {names}', { n: d.count, names: toolRunLabel(d.names) }));
  if (d.failed) label.append(el('span', 'cr-group-fail', t('실패 {n}', { n: d.failed })));
  row.append(el('span', 'cr-mark', d.failed ? '✕' : '✓'), label, el('span', 'cr-caret-r', '›'));
  return row;
}

export function buildDividerRow(d) {
  const m = d.msg;
  const plain = m.kind === 'compact' || m.kind === 'divider' || m.kind === 'interrupt';
  const text = m.kind === 'interrupt' ? t('사용자가 중단했습니다') : (str(m.text) || str(m.kind) || '?');
  const row = rowEl(plain ? 'cr-divider' : 'cr-divider cr-dim', d.key);
  row.append(el('span', 'cr-divider-text', text));
  return row;
}

export function buildTurnRow(d) {
  const row = rowEl('cr-turn', d.key);
  row.textContent = turnSummaryText(d.summary);
  return row;
}

export function buildNoticeRow(d) {
  const level = d.level === 'error' || d.level === 'warn' ? d.level : 'info';
  const row = rowEl(`cr-notice cr-notice-${level}`, d.key);
  row.textContent = noticeText(d) || convErrorText(d.code);
  return row;
}

// ---- media -----------------------------------------------------------------------------------

// Prepares the media placeholders of a finished block: a caption, then loading when they come
// within 300 px of the visible area (at once without a watcher).
export function hydrateMedia(root, watcher, load) {
  for (const ph of root.querySelectorAll('.md-media:not([data-state])')) {
    ph.dataset.state = 'idle';
    ph.title = ph.dataset.target || '';
    const cap = el('span', 'md-media-cap');
    const label = ph.dataset.label || '';
    cap.append(el('span', 'md-media-label', label));
    if (ph.dataset.name && ph.dataset.name !== label) cap.append(el('span', 'md-media-name', ph.dataset.name));
    ph.append(cap);
    if (watcher) watcher.observe(ph);
    else load?.(ph);
  }
}

export function mediaWatcher(scrollRoot, load) {
  if (typeof IntersectionObserver !== 'function') return null;
  const io = new IntersectionObserver((entries) => {
    for (const e of entries) {
      if (!e.isIntersecting) continue;
      io.unobserve(e.target);
      load(e.target);
    }
  }, { root: scrollRoot, rootMargin: `${MEDIA_MARGIN_PX}px 0px` });
  return io;
}

// Loads one placeholder: an address directly, a path through the byte source.
export async function loadMedia(ph, source, openImage) {
  if (ph.dataset.state !== 'idle') return;
  ph.dataset.state = 'loading';
  const target = ph.dataset.target || '';
  const kind = ph.dataset.kind;
  let url = '';
  try {
    if (ph.dataset.via === 'url') {
      url = target;
    } else {
      const a = await source(target);
      if (!a || a.missing || !a.base64) throw Object.assign(new Error('missing'), { answer: a });
      url = `data:${a.mediaType || mimeOf(target)};base64,${a.base64}`;
    }
  } catch (err) {
    ph.dataset.state = 'failed';
    ph.classList.add('md-media-open');
    ph.dataset.open = target;
    ph.prepend(el('span', 'md-media-why', err?.answer ? fileMissingText(err.answer) : t('불러오지 못했어요')));
    return;
  }
  let media;
  if (kind === 'video') {
    media = el('video', 'md-video');
    media.controls = true;
    media.preload = 'metadata';
    media.src = url;
  } else {
    media = el('img', 'md-img');
    media.loading = 'lazy';
    media.alt = ph.dataset.label || '';
    media.src = url;
    media.addEventListener('click', () => openImage?.(url, ph.dataset.name || '', ph.dataset.via === 'url' ? '' : target));
  }
  ph.dataset.state = 'done';
  ph.prepend(media);
}

// ---- image viewer ----------------------------------------------------------------------------

let lightbox = null;

export function closeLightbox() {
  lightbox?.close();
}

// One viewer at a time. opts: name, path, canOpen (the original may be opened), openOriginal(path).
export function showLightbox(src, opts = {}) {
  closeLightbox();
  const ac = new AbortController();
  const back = el('div', `cr-lightbox ${OVERLAY.lightbox}`);
  const bar = el('div', 'cr-lb-bar');
  const name = el('span', 'cr-lb-name', str(opts.name));
  name.title = str(opts.path) || str(opts.name);
  bar.append(name);
  if (opts.path && opts.canOpen) {
    const orig = el('button', 'cr-lb-orig', t('원본 열기'));
    orig.type = 'button';
    orig.addEventListener('click', () => opts.openOriginal?.(opts.path));
    bar.append(orig);
  }
  const close = el('button', 'cr-lb-close ic-btn');
  close.type = 'button';
  close.title = t('닫기');
  close.innerHTML = icons.x({ size: 16 });
  bar.append(close);
  const img = el('img', 'cr-lb-img');
  img.alt = str(opts.name);
  img.src = src;
  back.append(bar, img);
  let release = null;
  const state = {
    el: back,
    close() {
      if (lightbox !== state) return;
      lightbox = null;
      ac.abort();
      back.remove();
      release?.();
    },
  };
  close.addEventListener('click', () => state.close());
  back.addEventListener('click', (e) => { if (e.target === back) state.close(); });
  document.body.append(back);
  lightbox = state;
  release = holdKeyboard(back, { close: () => state.close(), initial: close });
  return state;
}
