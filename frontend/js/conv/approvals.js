// The approval inbox's requests as cards: which requests belong to a terminal, the tab dot's
// count, the request of a notification, and the renderer the conversation views use. The cards
// themselves are `approval-cards.js`.
import { state, respondApproval, dismissApproval } from '../core/store.js';
import { api } from '../core/api.js';
import { ApprovalCards } from './approval-cards.js';
import { setCardRenderer, refreshCardSlots } from './conv-live.js';
import {
  forPaneOf, answerable, approvalForNotifOf, isChoiceApproval, buildAnswers, fallbackAnswers, fallbackErrorText,
} from './approval-rules.js';

export { isChoiceApproval, buildAnswers };

// Fallback question cards the user closed (in memory only).
const closedFallback = new Set();
const renderers = new WeakMap();  // host element -> ApprovalCards

export function forPane(cwd, win) {
  return forPaneOf(state.approvals, cwd, win);
}

export function paneApprovalCount(cwd, win, now = Date.now()) {
  return forPane(cwd, win).filter((r) => answerable(r, now)).length;
}

export function approvalForNotif(n) {
  return approvalForNotifOf(state.approvals, n);
}

// Sends a card's answer: the row's own `_respond`, a fallback card's `chatAnswer`, or the store's
// `respondApproval`.
async function respondRow(row, body) {
  if (typeof row._respond === 'function') return row._respond(body);
  if (row._fallback) {
    const f = row._fallback;
    const qs = row.prompt.questions;
    const req = { cwd: f.cwd, tid: f.win, expect: f.expect, answers: fallbackAnswers(qs, body.answers || []) };
    if (f.hostDeviceId !== undefined && f.hostDeviceId !== null) req.hostDeviceId = f.hostDeviceId;
    try {
      await api.chatAnswer(req);
    } catch (e) {
      return { ok: false, message: fallbackErrorText(e) };
    }
    closedFallback.add(row.id);
    f.onAnswered?.();
    return { ok: true };
  }
  return respondApproval(row.id, body);
}

function dismissRow(row) {
  if (typeof row._dismiss === 'function') row._dismiss();
  else if (row._fallback) closedFallback.add(row.id);
  else dismissApproval(row.id);
}

// Draws rows into a host element (used by conversation tabs); answers the card set.
export function renderApprovalCards(host, rows) {
  let cards = renderers.get(host);
  if (!cards || cards.d.disposed) {
    cards = new ApprovalCards(host, { respond: respondRow, dismiss: dismissRow });
    renderers.set(host, cards);
  }
  cards.update(rows);
  return cards;
}

// The rows of a chat slot: the requests of its terminal when visible, or one fallback card for a
// question the terminal shows unanswered.
//   slot: {cwd, win, visible, question: {toolId, seq, questions} | null, hostDeviceId, onAnswered}
export function slotRows(slot, now = Date.now()) {
  let rows = slot.visible ? forPane(slot.cwd, slot.win) : [];
  const q = slot.question;
  if (rows.length && q && rows.every((r) => !answerable(r, now))) rows = [];
  if (slot.visible && !rows.length && q && Array.isArray(q.questions) && q.questions.length) {
    const id = 'tui:' + (q.toolId || q.seq);
    if (!closedFallback.has(id)) {
      const first = q.questions[0] || {};
      rows = [{
        id, kind: 'choice', prompt: { kind: 'choice', questions: q.questions },
        _fallback: {
          cwd: slot.cwd, win: slot.win, hostDeviceId: slot.hostDeviceId,
          expect: first.question || first.header || '', onAnswered: slot.onAnswered,
        },
      }];
    }
  }
  return rows;
}

let mounted = false;

// Once: registers the card renderer with the conversation views.
export function mountApprovals() {
  if (mounted) return;
  mounted = true;
  setCardRenderer((host, rows) => renderApprovalCards(host, rows));
}

// Called on every render, last (the cards place themselves in the rendered chat slots): the
// conversation views refresh their card slots.
export function updateApprovals() {
  refreshCardSlots();
}
