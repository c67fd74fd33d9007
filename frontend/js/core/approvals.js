// The store's mirror of the approval requests: the daemon holds the truth and the backend indexes
// it; pushes are hints, and the list is reloaded at boot, on every realtime reconnect and on
// window focus. The mirror lives in the store's `state.approvals`; `createApprovals` is called
// once by the store with its core.
import { api } from './api.js';
import { parseHttpError } from './errors.js';
import { userErrorText } from './error-text.js';
import { t } from '../i18n/index.js';

const GONE_CODES = new Set(['ALREADY_RESOLVED', 'EXPIRED', 'NOT_FOUND']);
// At most this many requests are mirrored; past it the oldest goes, so that a flood of pushes
// cannot grow the page without limit.
export const APPROVALS_MAX = 500;

//   core: {state, emit, now, deviceKey, maybeOsNotify}
export function createApprovals(core) {
  const { state, emit, now, deviceKey, maybeOsNotify } = core;

  // The mirror's records by id, rebuilt when `state.approvals` was replaced and kept up to date by
  // the pushes, so that a push never searches the list.
  let indexed = null;
  let byId = new Map();
  function index() {
    if (indexed !== state.approvals) {
      byId = new Map(state.approvals.map((a) => [a.id, a]));
      indexed = state.approvals;
    }
    return byId;
  }

  function remove(id) {
    if (!index().has(id)) return false;
    state.approvals = state.approvals.filter((a) => a.id !== id);
    return true;
  }

  async function loadApprovals() {
    let r;
    try {
      r = await api.approvalList();
    } catch (_) {
      return;
    }
    const rows = (r && (r.approvals ?? r.data?.approvals)) || [];
    if (!Array.isArray(rows)) return;
    const old = new Map(state.approvals.map((a) => [a.id, a]));
    const next = rows.filter((a) => a && a.id !== undefined && a.id !== null).map((a) => {
      const prev = old.get(a.id);
      return { ...a, _busy: prev ? prev._busy : false, _err: prev ? prev._err : null };
    });
    const listed = new Set(next.map((a) => a.id));
    for (const a of state.approvals) {
      if (!listed.has(a.id) && typeof a.deadlineAt === 'number' && a.deadlineAt < now()) next.push(a);
    }
    state.approvals = next.slice(-APPROVALS_MAX);
    emit();
  }

  function agentLabel(agent) {
    if (agent === 'claude') return 'Claude';
    return agent || t('에이전트');
  }

  function applyApprovalEvent(ev) {
    if (!ev) return;
    const kind = ev.kind === 'new' ? 'pending' : ev.kind === 'canceled' ? 'resolved' : ev.kind;
    if (kind === 'pending') {
      const a = ev.approval;
      if (!a || a.id === undefined || a.id === null) return;
      const ids = index();
      const have = ids.get(a.id);
      if (have) {
        Object.assign(have, a);
      } else {
        const record = { ...a, _busy: false, _err: null };
        state.approvals.push(record);
        ids.set(a.id, record);
        const excess = state.approvals.length - APPROVALS_MAX;
        if (excess > 0) for (const gone of state.approvals.splice(0, excess)) ids.delete(gone.id);
      }
      if (!a.notifId) {
        const detail = a.relPath || a.summary;
        const body = (a.tool || 'Tool') + (detail ? ' · ' + String(detail).slice(0, 80) : '');
        const alertForMe = ev.alertClientKey === undefined || ev.alertClientKey === null ||
          ev.alertClientKey === deviceKey();
        maybeOsNotify({ title: t('승인 필요') + ' — ' + agentLabel(a.agent), body, read: false }, alertForMe);
      }
      emit();
    } else if (kind === 'resolved') {
      if (remove(ev.id ?? ev.approval?.id)) emit();
    }
  }

  // Sends the user's answer. Answers {ok: true} or {ok: false, code}.
  async function respondApproval(id, body) {
    const a = index().get(id);
    if (!a || a._busy) return { ok: false, code: 'BUSY' };
    a._busy = true;
    a._err = null;
    emit();
    const deviceName = state.daemon?.device_name || 'PC';
    try {
      await api.approvalRespond(id, { ...(body || {}), deviceName });
    } catch (e) {
      const code = parseHttpError(e)?.code ?? null;
      if (code && GONE_CODES.has(code)) {
        state.approvals = state.approvals.filter((x) => x.id !== id);
        emit();
        return { ok: false, code };
      }
      a._busy = false;
      a._err = userErrorText(e, {
        codeText: (c) => (c === 'HOST_OFFLINE' ? t('PC 가 연결돼 있지 않습니다') : null), where: 'approval answer',
      });
      emit();
      return { ok: false, code: code ?? 'FAILED' };
    }
    state.approvals = state.approvals.filter((x) => x.id !== id);
    emit();
    return { ok: true };
  }

  // An expired request was already handed to the terminal by the daemon: nothing is sent.
  function dismissApproval(id) {
    if (remove(id)) emit();
  }

  return { loadApprovals, applyApprovalEvent, respondApproval, dismissApproval };
}
