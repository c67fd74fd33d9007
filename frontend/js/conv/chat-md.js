// The one renderer of text written by coding agents (chat messages, plans, markdown previews): the
// little markdown agents use, turned into markup with the application's own classes. Every piece
// of text is escaped before any syntax is applied, so markup in the source is never executed or
// passed through; links never navigate by themselves (they carry their target for the host's
// click handler) and only http, https and mailto targets become links. Pure: answers text.
import { t } from '../i18n/index.js';
import { mediaRefOf } from './chat-model.js';

const ESC = { '&': '&amp;', '<': '&lt;', '>': '&gt;', '"': '&quot;', "'": '&#39;' };
const UNESC = { '&amp;': '&', '&lt;': '<', '&gt;': '>', '&quot;': '"', '&#39;': "'" };

export function escapeHtml(text) {
  if (text === null || text === undefined) return '';
  return String(text).replace(/[&<>"']/g, (c) => ESC[c]);
}

const unescapeHtml = (s) => s.replace(/&(?:amp|lt|gt|quot|#39);/g, (m) => UNESC[m]);

// Private markers around the index of a piece kept aside; removed from the source first, so a text
// cannot forge one.
const M0 = '\uE000';
const M1 = '\uE001';
const TOKEN_RE = /\uE000(\d+)\uE001/g;

const GLYPH = { video: '▶', image: '▣', file: '▤' };

function chip(ref, label) {
  return `<span class="md-file" role="button" tabindex="0" data-target="${escapeHtml(ref.target)}" data-kind="${ref.kind}" ` +
    `data-name="${escapeHtml(ref.name)}"><span class="md-file-glyph" aria-hidden="true">${GLYPH[ref.kind]}</span>` +
    `<span class="md-file-label">${label}</span></span>`;
}

function media(ref, label) {
  return `<span class="md-media" data-target="${escapeHtml(ref.target)}" data-kind="${ref.kind}" data-via="${ref.via}" ` +
    `data-label="${label}" data-name="${escapeHtml(ref.name)}"></span>`;
}

const link = (target, label) => `<a class="md-link" data-href="${escapeHtml(target)}">${label}</a>`;

// Each "[label](target)" of `s` (with `open` "![" for images), left to right, replaced by what
// `fn(whole, label, target)` answers. The label runs to the first "]" (no line break), the target
// (at least one character) to the first ")" (no blank). Every "[" of a line would search the same
// stretch again, so both searches only move forward and serve every "[" behind them: one pass
// over the line, whatever it holds.
function replaceRefs(s, open, fn) {
  const labelEnd = forwardSearch(s, /[\]\n]/g);
  const targetEnd = forwardSearch(s, /[)\s]/g);
  let out = '';
  let done = 0;
  let at = s.indexOf(open);
  while (at !== -1) {
    const from = at + open.length;
    const close = labelEnd(from);
    if (s[close] === ']' && s[close + 1] === '(') {
      const stop = targetEnd(close + 2);
      if (stop > close + 2 && s[stop] === ')') {
        out += s.slice(done, at) + fn(s.slice(at, stop + 1), s.slice(from, close), s.slice(close + 2, stop));
        done = stop + 1;
        at = s.indexOf(open, done);
        continue;
      }
    }
    at = s.indexOf(open, at + 1);
  }
  return out + s.slice(done);
}

// The first index at or after `i` where the global `re` matches in `s`, else the length of `s`;
// the callers never go back, so an answer still ahead of `i` stands.
function forwardSearch(s, re) {
  let found = -1;
  return (i) => {
    if (i <= found) return found;
    re.lastIndex = i;
    const m = re.exec(s);
    found = m ? m.index : s.length;
    return found;
  };
}

// Markup of one line.
export function renderInline(line) {
  const kept = [];     // markup of the pieces kept aside
  const written = [];  // the (escaped) source each of them stands for
  const nested = [];   // whether the markup holds other pieces (a link's label with a code span)
  const keep = (markup, source, inner = '') => {
    written.push(source);
    nested.push(inner.includes(M0));
    return M0 + (kept.push(markup) - 1) + M1;
  };
  // In text, a kept piece comes back as its markup; in an attribute (a target, a label carried
  // along) as what was written, so that no markup ever lands inside an attribute.
  const asMarkup = (s) => s.replace(TOKEN_RE, (_, n) => (nested[n] ? asMarkup(kept[n]) : kept[n]) ?? '');
  const asWritten = (s) => s.replace(TOKEN_RE, (_, n) => asWritten(written[Number(n)] ?? ''));
  let s = escapeHtml(String(line ?? '').replace(/[\uE000\uE001]/g, ''));
  // Code spans first: nothing inside them is interpreted.
  s = s.replace(/`([^`\n]+)`/g, (whole, code) => keep(`<code class="md-code">${code}</code>`, whole));
  // Images: a placeholder the host fills when it comes into view.
  s = replaceRefs(s, '![', (whole, label, target) => {
    const ref = mediaRefOf(unescapeHtml(asWritten(target)));
    return ref ? keep(media(ref, asWritten(label)), whole) : whole;
  });
  // Links: http, https and mailto become links; a path becomes a file chip; anything else (an
  // address beginning "//" or "data:") stays as written.
  s = replaceRefs(s, '[', (whole, label, target) => {
    const raw = unescapeHtml(asWritten(target));
    const low = raw.toLowerCase();
    if (/^(?:https?:\/\/|mailto:)/.test(low)) return keep(link(raw, label), whole, label);
    if (low.startsWith('http:') || low.startsWith('https:')) return whole;
    const ref = mediaRefOf(raw);
    if (ref && ref.via === 'path') return keep(chip(ref, label), whole, label);
    return whole;
  });
  // Bare addresses at the start of the line or after a blank or "(".
  s = s.replace(/(^|[\s(])(https?:\/\/(?:(?!&lt;|&gt;|&quot;|&#39;)[^\s)\uE000])+)/gi,
    (_, lead, url) => lead + keep(link(unescapeHtml(url), url), url));
  s = s.replace(/\*\*([^*\n]+)\*\*/g, '<strong>$1</strong>')
    .replace(/__([^_\n]+)__/g, '<strong>$1</strong>')
    .replace(/(^|[^*\w])\*([^*\n]+)\*(?![*\w])/g, '$1<em>$2</em>')
    .replace(/~~([^~\n]+)~~/g, '<del>$1</del>');
  // Kept pieces may hold others (a link's label with a code span).
  return asMarkup(s);
}

const FENCE_RE = /^\s*(```|~~~)([A-Za-z0-9_+#.-]*)\s*$/;
const HR_RE = /^\s*(?:-{3,}|\*{3,}|_{3,})\s*$/;
const ROW_RE = /^\s*\|.*\|\s*$/;
// The text after a heading's, quote's or item's marker runs to the end of the line, whatever it
// holds ("s": a stray line separator must not send the match back over the blanks).
const HEAD_RE = /^(#{1,6})[ \t]+(.*)$/s;
const QUOTE_RE = /^\s*>\s?(.*)$/s;
const ITEM_RE = /^([ \t]*)([-*+]|\d{1,3}[.)])[ \t]+(.*)$/s;

function cells(line) {
  let s = line.trim();
  if (s.startsWith('|')) s = s.slice(1);
  if (s.endsWith('|')) s = s.slice(0, -1);
  return s.split('|').map((c) => c.trim());
}

// A table's separator line: an optional "|" at either end and at least two cells of dashes, each
// with an optional ":" on either side, separated by "|". Cell by cell, so that runs of blanks
// cannot be split between patterns in every possible way.
function isSeparator(line) {
  const parts = cells(line);
  return parts.length >= 2 && parts.every((c) => /^:?-+:?$/.test(c));
}

function alignOf(cell) {
  const c = cell.trim();
  if (/^:-+:$/.test(c)) return 'center';
  if (/^-+:$/.test(c)) return 'right';
  return '';
}

function tableMarkup(head, sep, body) {
  const aligns = cells(sep).map(alignOf);
  const cell = (tag, text, i) => {
    const a = aligns[i] ? ` class="md-${aligns[i]}"` : '';
    return `<${tag}${a}>${renderInline(text)}</${tag}>`;
  };
  let out = '<table class="md-table"><thead><tr>' + cells(head).map((c, i) => cell('th', c, i)).join('') + '</tr></thead>';
  if (body.length) out += '<tbody>' + body.map((r) => '<tr>' + cells(r).map((c, i) => cell('td', c, i)).join('') + '</tr>').join('') + '</tbody>';
  return out + '</table>';
}

function codeMarkup(lang, lines) {
  const copy = escapeHtml(t('코드 복사'));
  const name = escapeHtml((lang || 'text').slice(0, 20));
  return `<div class="md-codeblock"><div class="md-codebar"><span class="md-lang">${name}</span>` +
    `<button type="button" class="md-copy">${copy}</button></div>` +
    `<pre class="md-pre"><code>${escapeHtml(lines.join('\n'))}</code></pre></div>`;
}

const indentOf = (ws) => ws.replace(/\t/g, '  ').length;

// Markup of a whole text.
export function renderMarkdown(text) {
  const lines = String(text ?? '').replace(/\r\n?/g, '\n').split('\n');
  const out = [];
  let para = null;   // lines of the open paragraph
  let quote = null;  // lines of the open quote
  const lists = [];  // {tag, indent}

  const closePara = () => {
    if (para) out.push('<p class="md-p">' + para.map(renderInline).join('<br>') + '</p>');
    para = null;
  };
  const closeQuote = () => {
    if (quote) out.push('<blockquote class="md-quote">' + quote.map(renderInline).join('<br>') + '</blockquote>');
    quote = null;
  };
  const closeList = () => {
    const l = lists.pop();
    out.push(`</li></${l.tag}>`);
  };
  const closeLists = () => { while (lists.length) closeList(); };
  const closeAll = () => { closePara(); closeQuote(); closeLists(); };

  for (let i = 0; i < lines.length; i += 1) {
    const line = lines[i];
    const fence = FENCE_RE.exec(line);
    if (fence) {
      closeAll();
      const body = [];
      let j = i + 1;
      for (; j < lines.length; j += 1) {
        const end = FENCE_RE.exec(lines[j]);
        if (end && end[1] === fence[1] && end[2] === '') break;
        body.push(lines[j]);
      }
      out.push(codeMarkup(fence[2], body));
      i = j;
      continue;
    }
    if (line.trim() === '') { closeAll(); continue; }
    if (HR_RE.test(line)) { closeAll(); out.push('<hr class="md-hr">'); continue; }
    if (ROW_RE.test(line) && i + 1 < lines.length && isSeparator(lines[i + 1])) {
      closeAll();
      const body = [];
      let j = i + 2;
      for (; j < lines.length && ROW_RE.test(lines[j]) && !isSeparator(lines[j]); j += 1) body.push(lines[j]);
      out.push(tableMarkup(line, lines[i + 1], body));
      i = j - 1;
      continue;
    }
    const head = HEAD_RE.exec(line);
    if (head) {
      closeAll();
      const level = Math.min(3, head[1].length);
      out.push(`<h${level} class="md-h${level}">${renderInline(head[2])}</h${level}>`);
      continue;
    }
    const q = QUOTE_RE.exec(line);
    if (q) {
      closePara();
      closeLists();
      (quote ??= []).push(q[1]);
      continue;
    }
    closeQuote();
    const item = ITEM_RE.exec(line);
    if (item) {
      closePara();
      const indent = indentOf(item[1]);
      const tag = /^\d/.test(item[2]) ? 'ol' : 'ul';
      const inner = lists[lists.length - 1];
      if (!inner || indent > inner.indent) {
        lists.push({ tag, indent });
        out.push(`<${tag} class="md-list">`);
      } else {
        while (lists.length && lists[lists.length - 1].indent > indent) closeList();
        const cur = lists[lists.length - 1];
        if (!cur) {
          lists.push({ tag, indent });
          out.push(`<${tag} class="md-list">`);
        } else if (cur.tag !== tag) {
          closeList();
          lists.push({ tag, indent });
          out.push(`<${tag} class="md-list">`);
        } else {
          out.push('</li>');
        }
      }
      out.push('<li>' + renderInline(item[3]));
      continue;
    }
    closeLists();
    (para ??= []).push(line);
  }
  closeAll();
  return out.join('');
}
