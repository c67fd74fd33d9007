// Unified diffs of one file turned into hunks, and the rules of a review: decisions per hunk,
// comment anchors, verdicts, the submission and the comment text for a task's agent. Pure.

import { lineText, terminalText } from '../terminal/terminal-input.js';

export const REVIEW_COMMENTS_MAX_BYTES = 30000;
// The fixed words of the comment text (the agent reads them; never translated).
const CUT_MARK = '… (잘림)';
const TITLE_LINE = '리뷰 코멘트 ({title})';
const NOTE_LINE = '전체 메모: {note}';

const HUNK = /^@@ -(\d+)(?:,(\d+))? \+(\d+)(?:,(\d+))? @@/;

export function parseHunks(text) {
  const lines = String(text ?? '').split('\n');
  if (lines.length && lines[lines.length - 1] === '') lines.pop();
  const hunks = [];
  let h = null;
  let oldNo = 0;
  let newNo = 0;
  for (const line of lines) {
    const m = HUNK.exec(line);
    if (m) {
      const oldStart = Number.parseInt(m[1], 10) || 0;
      const newStart = Number.parseInt(m[3], 10) || 0;
      h = { index: hunks.length, header: line, oldStart, newStart, lines: [], adds: 0, dels: 0 };
      hunks.push(h);
      oldNo = oldStart;
      newNo = newStart;
      continue;
    }
    if (!h) continue;
    if (line.startsWith('\\')) {
      h.lines.push({ type: 'meta', text: line.slice(1).trim(), oldNo: null, newNo: null });
    } else if (line.startsWith('+')) {
      h.lines.push({ type: 'add', text: line.slice(1), oldNo: null, newNo: newNo++ });
      h.adds++;
    } else if (line.startsWith('-')) {
      h.lines.push({ type: 'del', text: line.slice(1), oldNo: oldNo++, newNo: null });
      h.dels++;
    } else {
      h.lines.push({ type: 'ctx', text: line.startsWith(' ') ? line.slice(1) : line, oldNo: oldNo++, newNo: newNo++ });
    }
  }
  return hunks;
}

export function summarize(hunks) {
  let adds = 0;
  let dels = 0;
  for (const h of hunks) { adds += h.adds; dels += h.dels; }
  return { hunks: hunks.length, adds, dels };
}

export const isCommentable = (line) => !!line && (line.type === 'add' || line.type === 'del');

export function anchorOf(line) {
  if (!isCommentable(line)) return null;
  return line.type === 'add' ? { side: 'new', line: line.newNo } : { side: 'old', line: line.oldNo };
}

export const decisionKey = (path, index) => `${path}#${index}`;

export function fileVerdict(path, hunkCount, decisions) {
  if (!hunkCount) return 'approved';
  let approved = 0;
  for (let i = 0; i < hunkCount; i++) {
    const d = decisions[decisionKey(path, i)];
    if (d === 'reject') return 'rejected';
    if (d === 'approve') approved++;
  }
  return approved === hunkCount ? 'approved' : 'partial';
}

export function undecidedCount(files, decisions) {
  let n = 0;
  for (const f of files) {
    for (let i = 0; i < f.hunkCount; i++) {
      const d = decisions[decisionKey(f.path, i)];
      if (d !== 'approve' && d !== 'reject') n++;
    }
  }
  return n;
}

export const allDecided = (files, decisions) => undecidedCount(files, decisions) === 0;

// What `review.submit` receives beside the id. `files`: [{path, hunkCount}].
export function buildSubmission(files, decisions, comments, note) {
  const out = {
    files: files.map((f) => {
      const hunks = [];
      for (let i = 0; i < f.hunkCount; i++) {
        const d = decisions[decisionKey(f.path, i)];
        hunks.push({ index: i, decision: d === 'approve' || d === 'reject' ? d : 'skipped' });
      }
      return {
        path: f.path, verdict: fileVerdict(f.path, f.hunkCount, decisions), hunks,
        comments: comments.filter((c) => c.path === f.path)
          .map((c) => ({ hunk: c.hunk, side: c.side, line: c.line, text: c.text })),
      };
    }),
  };
  const n = String(note ?? '').trim();
  if (n) out.note = n;
  return out;
}

// A submission turned back into the raw review form. The review screen's own state also lists
// its files, but carries its decisions as a map: that is the raw form already.
function rawOf(input) {
  if (!input || !Array.isArray(input.files) || (input.decisions && typeof input.decisions === 'object')) {
    return { comments: input?.comments ?? [], decisions: input?.decisions ?? {}, note: input?.note ?? '' };
  }
  const decisions = {};
  const comments = [];
  for (const f of input.files) {
    for (const h of f.hunks ?? []) {
      if (h.decision === 'approve' || h.decision === 'reject') decisions[decisionKey(f.path, h.index)] = h.decision;
    }
    for (const c of f.comments ?? []) comments.push({ ...c, path: f.path });
  }
  return { comments, decisions, note: input.note ?? '' };
}

const cmp = (a, b) => (a < b ? -1 : a > b ? 1 : 0);
const utf8Len = (s) => new TextEncoder().encode(s).length;

// The comment text typed to a task's agent. The words are fixed Korean: the agent reads them. The
// text is typed into the agent's terminal, so file names, the title, comments and the note carry
// no control character there: names and the title stay on one line, comments on their own.
export function serializeReviewComments(input, opts = {}) {
  const { comments, decisions, note } = rawOf(input);
  const rejected = [];
  for (const [key, d] of Object.entries(decisions)) {
    if (d !== 'reject') continue;
    const cut = key.lastIndexOf('#');
    const path = cut > 0 ? key.slice(0, cut) : '';
    const num = cut > 0 ? key.slice(cut + 1) : '';
    if (path && /^-?\d+$/.test(num)) rejected.push({ path, hunk: Number(num) });
  }
  const noteText = terminalText(note).trim();
  if (!comments.length && !rejected.length && !noteText) return '';
  const isRejected = (path, hunk) => rejected.some((r) => r.path === path && r.hunk === hunk);
  const lines = [TITLE_LINE.replace('{title}', () => lineText(opts.title))];
  const ordered = comments.map((c, i) => ({ c, i }))
    .sort((a, b) => cmp(a.c.path, b.c.path) || (a.c.hunk - b.c.hunk) || (a.i - b.i));
  for (const { c } of ordered) {
    const path = lineText(c.path);
    let line = c.line == null ? `- ${path} hunk ${c.hunk}` : `- ${path}:${c.line}${c.side === 'old' ? '(old)' : ''}`;
    if (isRejected(c.path, c.hunk)) line += ' [reject]';
    line += ' ' + terminalText(c.text).replace(/\n/g, ' ');
    lines.push(line);
  }
  const lonely = rejected.filter((r) => !comments.some((c) => c.path === r.path && c.hunk === r.hunk))
    .sort((a, b) => cmp(a.path, b.path) || (a.hunk - b.hunk));
  for (const r of lonely) lines.push(`- ${lineText(r.path)} hunk ${r.hunk} [reject]`);
  if (noteText) lines.push(NOTE_LINE.replace('{note}', () => noteText));
  const whole = lines.join('\n');
  if (utf8Len(whole) <= REVIEW_COMMENTS_MAX_BYTES) return whole;
  const budget = REVIEW_COMMENTS_MAX_BYTES - utf8Len('\n' + CUT_MARK);
  const kept = [];
  let used = 0;
  for (const line of lines) {
    const cost = utf8Len(line) + (kept.length ? 1 : 0);
    if (used + cost > budget) break;
    kept.push(line);
    used += cost;
  }
  if (!kept.length) {
    let first = '';
    for (const ch of lines[0]) {
      if (utf8Len(first + ch) > budget) break;
      first += ch;
    }
    kept.push(first);
  }
  return kept.join('\n') + '\n' + CUT_MARK;
}
