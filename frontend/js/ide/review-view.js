// The review screen of one changed file and the review bar: hunks approved or rejected, comments
// on changed lines, then the result sent to the daemon that holds the review session (or the
// comment text typed to a task's agent). Diff lines, paths, titles and comments go in as text.
import { t } from '../i18n/index.js';
import { el } from '../core/dom.js';
import { api } from '../core/api.js';
import { userErrorText } from '../core/error-text.js';
import { basename } from './path-utils.js';
import {
  parseHunks, isCommentable, anchorOf, decisionKey, undecidedCount, buildSubmission, serializeReviewComments,
} from './diff-parse.js';

export function createReview(payload, wsMeta) {
  const p = payload || {};
  return {
    reviewId: String(p.reviewId ?? ''),
    source: p.source === 'task' ? 'task' : 'agent',
    title: p.title ? String(p.title) : t('코드 리뷰'),
    ws: p.ws ?? null,
    wsMeta: wsMeta ?? null,
    files: (Array.isArray(p.files) ? p.files : []).map((f) => {
      const hunks = parseHunks(f?.diffText ?? '');
      return { path: String(f?.path ?? ''), diffText: String(f?.diffText ?? ''), truncated: !!f?.truncated, hunks, hunkCount: hunks.length };
    }),
    index: 0,
    decisions: {},
    comments: [],
    note: '',
    sending: false,
    done: false,
    error: null,
    open: null,  // the comment box shown: {path, hunk, side, line}
  };
}

// The daemon call of the review family: this computer through the native relay, another one
// through the backend with the workspace's host.
async function reviewCall(state, local, method, args) {
  if (local) return api.reviewLocal(method, args);
  const body = { ...args, hostDeviceId: state.wsMeta?.hostDeviceId ?? null };
  if (method === 'review.submit') return api.reviewSubmit(body);
  if (method === 'review.cancel') return api.reviewCancel(body);
  if (method === 'review.get') return api.reviewGet(body);
  throw new Error(t('알 수 없는 리뷰 명령: {method}', { method }));
}

async function send(state, local, method, args, redraw) {
  if (state.sending) return false;
  state.sending = true;
  state.error = null;
  redraw?.();
  try {
    await reviewCall(state, local, method, args);
    state.done = true;
    return true;
  } catch (e) {
    state.error = userErrorText(e, { where: 'review ' + method });
    return false;
  } finally {
    state.sending = false;
    redraw?.();
  }
}

export function submitReview(state, local, redraw) {
  const sub = buildSubmission(state.files, state.decisions, state.comments, state.note);
  return send(state, local, 'review.submit', { id: state.reviewId, ...sub }, redraw);
}

export function cancelReview(state, local, reason = 'user', redraw) {
  return send(state, local, 'review.cancel', { id: state.reviewId, reason }, redraw);
}

export function setDecision(state, path, hunk, decision) {
  const key = decisionKey(path, hunk);
  if (state.decisions[key] === decision) delete state.decisions[key];
  else state.decisions[key] = decision;
}

export function approveFile(state, i) {
  const f = state.files[i];
  if (f) for (let h = 0; h < f.hunkCount; h++) state.decisions[decisionKey(f.path, h)] = 'approve';
}

export function approveAll(state) {
  state.files.forEach((_, i) => approveFile(state, i));
}

const SIGN = { add: '+', del: '−', ctx: ' ', meta: ' ' };

function button(cls, text, fn) {
  const b = el('button', cls, text);
  b.type = 'button';
  b.addEventListener('click', fn);
  return b;
}

export function renderReviewFile(host, state, onChange) {
  const f = state.files[state.index];
  const redraw = () => { renderReviewFile(host, state, onChange); onChange?.(); };
  host.replaceChildren();
  const box = el('div', 'rv-file');
  if (state.source !== 'task') box.append(el('div', 'rv-ask', t('터미널의 AI 가 이 변경을 봐 달라고 요청했어요')));
  if (!f) { host.append(box); return; }
  box.append(el('div', 'rv-path', f.path));
  // A file left out of a large diff is fetched alone when shown (the owner of the review does it).
  if (f.omitted) box.append(el('div', 'rv-none', t('확인 중…')));
  else if (!f.hunks.length) box.append(el('div', 'rv-none', t('이 파일에 표시할 변경이 없어요')));
  for (const h of f.hunks) {
    const hb = el('div', 'rv-hunk');
    hb.dataset.hunk = String(h.index);
    const head = el('div', 'rv-hunk-head');
    const where = h.header.replace(/^@@ /, '').replace(/ @@.*$/, '');
    const d = state.decisions[decisionKey(f.path, h.index)];
    head.append(el('span', 'rv-where', where), el('span', 'rv-adds', `+${h.adds}`), el('span', 'rv-dels', `−${h.dels}`),
      button('rv-approve' + (d === 'approve' ? ' on' : ''), t('승인'), () => { setDecision(state, f.path, h.index, 'approve'); redraw(); }),
      button('rv-reject' + (d === 'reject' ? ' on' : ''), t('거절'), () => { setDecision(state, f.path, h.index, 'reject'); redraw(); }));
    hb.append(head);
    for (const line of h.lines) {
      const row = el('div', 'rv-line rv-' + line.type);
      const no = line.type === 'del' ? line.oldNo : line.newNo;
      row.append(el('span', 'rv-no', no == null ? '' : String(no)), el('span', 'rv-sign', SIGN[line.type]), el('span', 'rv-text', line.text));
      hb.append(row);
      if (!isCommentable(line)) continue;
      const a = anchorOf(line);
      const same = (c) => c.path === f.path && c.hunk === h.index && c.side === a.side && c.line === a.line;
      row.append(button('rv-comment-btn', t('코멘트'), () => {
        state.open = state.open && same(state.open) ? null : { path: f.path, hunk: h.index, side: a.side, line: a.line };
        redraw();
      }));
      for (const c of state.comments.filter(same)) {
        const cr = el('div', 'rv-comment');
        cr.append(el('span', 'rv-comment-text', c.text), button('rv-comment-del', t('코멘트 지우기'), () => {
          state.comments.splice(state.comments.indexOf(c), 1);
          redraw();
        }));
        hb.append(cr);
      }
      if (state.open && same(state.open)) hb.append(commentBox(state, redraw));
    }
    box.append(hb);
  }
  if (f.truncated) box.append(el('div', 'rv-truncated', t('변경이 너무 커서 앞부분만 보여요')));
  host.append(box);
  host.querySelector('.rv-box textarea')?.focus();
}

function commentBox(state, redraw) {
  const at = state.open;
  const box = el('div', 'rv-box');
  const ta = el('textarea');
  ta.rows = 2;
  ta.placeholder = t('이 줄에 대해 하고 싶은 말');
  const add = () => {
    const text = ta.value.trim();
    if (text) state.comments.push({ path: at.path, hunk: at.hunk, side: at.side, line: at.line, text });
    state.open = null;
    redraw();
  };
  const close = () => { state.open = null; redraw(); };
  ta.addEventListener('keydown', (e) => {
    if (e.key === 'Enter' && (e.metaKey || e.ctrlKey)) { e.preventDefault(); add(); }
    if (e.key === 'Escape') { e.preventDefault(); close(); }
  });
  box.append(ta, button('btn rv-add', t('달기'), add), button('btn rv-cancel-box', t('취소'), close));
  return box;
}

// `cb`: onNav(delta), onApproveFile, onApproveAll, onSubmit, onCancel; task reviews: commentText,
// onSendComments.
export function renderReviewBar(bar, state, cb) {
  bar.replaceChildren();
  const n = state.files.length;
  const f = state.files[state.index];
  const prev = button('rv-prev', t('이전 파일'), () => cb.onNav?.(-1));
  prev.disabled = state.index <= 0;
  const next = button('rv-next', t('다음 파일'), () => cb.onNav?.(1));
  next.disabled = state.index >= n - 1;
  bar.append(prev, el('span', 'rv-at', `${f ? basename(f.path) : ''} ${state.index + 1}/${n}`), next,
    button('rv-approve-file', t('이 파일 전부 승인'), () => cb.onApproveFile?.()),
    button('rv-approve-all', t('전부 승인'), () => cb.onApproveAll?.()));
  if (state.source === 'task') {
    const text = cb.commentText ? cb.commentText() : serializeReviewComments(state, { title: state.title });
    bar.append(el('span', 'rv-status', state.error ? state.error : t('코멘트 {n}개', { n: state.comments.length })));
    const s = button('btn primary rv-send-comments', t('코멘트 에이전트에게 보내기'), () => cb.onSendComments?.());
    s.disabled = !text || state.sending;
    bar.append(s);
    return;
  }
  let status;
  if (state.error) status = t('보내지 못했어요 — {error}', { error: state.error });
  else {
    const left = undecidedCount(state.files, state.decisions);
    const decided = left ? t('{n}곳 남음', { n: left }) : t('전부 정했어요');
    const comments = state.comments.length ? t('코멘트 {n}개', { n: state.comments.length }) : t('코멘트 없음');
    status = `${decided} · ${comments}`;
  }
  bar.append(el('span', 'rv-status', status));
  const cancel = button('btn rv-cancel', t('리뷰 취소'), () => cb.onCancel?.());
  const submit = button('btn primary rv-submit', state.sending ? t('보내는 중…') : t('보내기'), () => cb.onSubmit?.());
  cancel.disabled = submit.disabled = state.sending;
  bar.append(cancel, submit);
}

// The review screen and its bar in one box, for a review shown outside the IDE (a task run's
// diff): navigation and approvals stay inside. `cb.onShow(index)` hears every file shown,
// `cb.onChange()` every change, and `cb.onSendComments(text)` gets the comment text to send.
// Answers {redraw}.
export function mountReviewPanel(host, state, cb = {}) {
  const screen = el('div', 'rv-screen');
  const bar = el('div', 'rv-bar');
  host.replaceChildren(screen, bar);
  const commentText = () => serializeReviewComments(state, { title: state.title });
  const drawBar = () => {
    renderReviewBar(bar, state, {
      onNav: (delta) => show(state.index + delta),
      onApproveFile: () => { approveFile(state, state.index); show(state.index); },
      onApproveAll: () => { approveAll(state); show(state.index); },
      commentText,
      onSendComments: () => cb.onSendComments?.(commentText()),
    });
  };
  const changed = () => { drawBar(); cb.onChange?.(); };
  function show(i) {
    state.index = Math.max(0, Math.min(state.files.length - 1, i));
    cb.onShow?.(state.index);
    renderReviewFile(screen, state, changed);
    changed();
  }
  show(state.index);
  return { redraw: () => show(state.index) };
}
