// Search in a conversation: the loaded rows are searched case-insensitively, matches hidden in
// folded groups, tool outputs and thinking lines are opened first, and the hits are highlighted
// through the named highlight registry without touching the text (so streaming and row reuse go
// on undisturbed). Without the registry, counting and moving still work.
import { t } from '../i18n/index.js';
import { createFindBar } from '../core/find-bar.js';

const EDGE_PX = 40;
const SKIP = '.cr-foot, .cr-act, button, .cr-caret, .cv-working, .cr-copy';

const str = (v) => (typeof v === 'string' ? v : '');

function has(text, q) {
  return str(text).toLowerCase().includes(q);
}

function toolText(r) {
  const m = r.msg || {};
  const tool = m.tool || {};
  const res = r.result?.result || {};
  return [tool.title, tool.name, tool.argsPreview, tool.path, res.preview].map(str).join('\n');
}

// Keys to open so that every match becomes visible: groups, tool rows and thinking rows.
export function searchExpand(rows, query) {
  const q = str(query).toLowerCase();
  const open = { groups: [], tools: [], thinking: [] };
  if (!q.trim()) return open;
  for (const r of rows) {
    if (r.type === 'group') {
      if (r.rows.some((x) => (x.type === 'thinking' ? has(x.msg?.text, q) : has(toolText(x), q)))) open.groups.push(r.key);
    } else if (r.type === 'tool' && has(r.result?.result?.preview, q)) {
      open.tools.push(r.key);
    } else if (r.type === 'thinking' && has(r.msg?.text, q)) {
      open.thinking.push(r.key);
    }
  }
  return open;
}

export class ConvSearch {
  constructor(view) {
    this.view = view;
    this.open = false;
    this.hits = [];
    this.cur = -1;
    this.moved = false;
    this.bar = createFindBar({
      placeholder: t('대화에서 찾기'),
      onInput: () => { this.moved = false; this.rerun(); },
      onMove: (dir) => this.move(dir),
      onClose: () => {
        this.open = false;
        this.hits = [];
        this.cur = -1;
        this._paint();
        this.view.composer?.focus();
      },
      extra: [{
        cls: 'cv-find-older', icon: 'history', title: t('이전 내역 더 불러오기'),
        onClick: async () => {
          await this.view._history();
          this.rerun();
        },
      }],
    });
    [this.older] = this.bar.extra;
    this.el = this.bar.el;
    this.input = this.bar.input;
    this.count = this.bar.count;
  }

  show() {
    this.open = true;
    this.bar.open();
    this.rerun();
  }

  hide() {
    this.bar.close();
  }

  get query() {
    return this.input.value;
  }

  rerun() {
    if (!this.open) return;
    const v = this.view;
    const q = this.query.toLowerCase();
    const conv = v.conv;
    this.older.hidden = !(v._sync.opened && conv.floorSeq > 1 && !conv.noMoreBefore);
    // Opening a group lists its tools, whose outputs may then need opening too: two rounds at most.
    for (let round = 0; round < 2 && q.trim(); round += 1) {
      const open = searchExpand(v.rows || [], q);
      let changed = false;
      for (const k of open.groups.concat(open.tools)) if (!v.opened.has(k)) { v.opened.add(k); changed = true; }
      for (const k of open.thinking) if (!v.thinkOpen.has(k)) { v.thinkOpen.add(k); changed = true; }
      if (!changed) break;
      v._drawNow();
    }
    const prev = this.hits[this.cur];
    this.hits = q.trim() ? this._collect(q) : [];
    if (prev) {
      const same = this.hits.findIndex((h) => h.key === prev.key && h.n === prev.n);
      this.cur = same >= 0 ? same : Math.min(this.cur, this.hits.length - 1);
    } else {
      this.cur = -1;
    }
    this._paint();
  }

  // Every occurrence in the visible text of the rows: {key, n, range}.
  _collect(q) {
    const out = [];
    const rowsEl = this.view.rowsEl;
    for (const row of rowsEl.querySelectorAll(':scope > .cv-chunk > .cr[data-key]')) {
      if (!row.getClientRects().length) continue;
      let n = 0;
      const walker = document.createTreeWalker(row, NodeFilter.SHOW_TEXT, {
        acceptNode: (node) => {
          const p = node.parentElement;
          if (!p || p.closest(SKIP) || !p.getClientRects().length) return NodeFilter.FILTER_REJECT;
          return NodeFilter.FILTER_ACCEPT;
        },
      });
      for (let node = walker.nextNode(); node; node = walker.nextNode()) {
        const text = node.nodeValue.toLowerCase();
        for (let i = text.indexOf(q); i >= 0; i = text.indexOf(q, i + q.length)) {
          const range = document.createRange();
          range.setStart(node, i);
          range.setEnd(node, i + q.length);
          out.push({ key: row.dataset.key, n: n++, range });
        }
      }
    }
    return out;
  }

  move(dir) {
    if (!this.hits.length) return;
    if (!this.moved || this.cur < 0) this.cur = this.hits.length - 1;
    else this.cur = (this.cur + dir + this.hits.length) % this.hits.length;
    this.moved = true;
    this._paint();
    const h = this.hits[this.cur];
    const list = this.view.listEl;
    const r = h.range.getBoundingClientRect();
    const box = list.getBoundingClientRect();
    if (r.top < box.top + EDGE_PX || r.bottom > box.bottom - EDGE_PX) {
      this.view.follow = false;
      list.scrollTop += r.top - box.top - list.clientHeight / 2;
      this.view.lastTop = list.scrollTop;
    }
  }

  get current() {
    return this.hits[this.cur] || null;
  }

  _paint() {
    this.count.textContent = this.hits.length ? `${this.cur >= 0 ? this.cur + 1 : 0}/${this.hits.length}` : '0/0';
    const reg = globalThis.CSS?.highlights;
    if (!reg || typeof globalThis.Highlight !== 'function') return;
    if (!this.open || !this.hits.length) {
      reg.delete('conv-find');
      reg.delete('conv-find-cur');
      return;
    }
    reg.set('conv-find', new Highlight(...this.hits.map((h) => h.range)));
    const c = this.current;
    if (c) reg.set('conv-find-cur', new Highlight(c.range));
    else reg.delete('conv-find-cur');
  }

  dispose() {
    if (this.open) {
      this.open = false;
      this.hits = [];
      this._paint();
    }
  }
}
