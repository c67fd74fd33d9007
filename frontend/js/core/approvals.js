// The store's mirror of the approval requests: the daemon holds the truth and the backend indexes
// it; pushes are hints, and the list is reloaded at boot, on every realtime reconnect and on
// window focus. The mirror lives in the store's `state.approvals`; `createApprovals` is called
// once by the store with its core.
import { api } from './api.js';
import { errorText, parseHttpError, httpErrorMessage } from './errors.js';

const GONE_CODES = new Set(['ALREADY_RESOLVED', 'EXPIRED', 'NOT_FOUND']);

//   core: {state, emit, now, deviceKey, hooks, maybeOsNotify}
export function createApprovals(core) {
  const { state, emit, now, deviceKey, hooks, maybeOsNotify } = core;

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
    state.approvals = next;
    emit();
  }

  function agentLabel(agent) {
    if (agent === 'claude') return 'Claude';
    return agent || hooks.t('에이전트');
  }

  function applyApprovalEvent(ev) {
    if (!ev) return;
    const kind = ev.kind === 'new' ? 'pending' : ev.kind === 'canceled' ? 'resolved' : ev.kind;
    if (kind === 'pending') {
      const a = ev.approval;
      if (!a || a.id === undefined || a.id === null) return;
      const have = state.approvals.find((x) => x.id === a.id);
      if (have) Object.assign(have, a);
      else state.approvals.push({ ...a, _busy: false, _err: null });
      if (!a.notifId) {
        const detail = a.relPath || a.summary;
        const body = (a.tool || 'Tool') + (detail ? ' · ' + String(detail).slice(0, 80) : '');
        const alertForMe = ev.alertClientKey === undefined || ev.alertClientKey === null ||
          ev.alertClientKey === deviceKey();
        maybeOsNotify({ title: hooks.t('승인 필요') + ' — ' + agentLabel(a.agent), body, read: false }, alertForMe);
      }
      emit();
    } else if (kind === 'resolved') {
      const id = ev.id ?? ev.approval?.id;
      const before = state.approvals.length;
      state.approvals = state.approvals.filter((a) => a.id !== id);
      if (state.approvals.length !== before) emit();
    }
  }

  // Sends the user's answer. Answers {ok: true} or {ok: false, code}.
  async function respondApproval(id, body) {
    const a = state.approvals.find((x) => x.id === id);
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
      a._err = code === 'HOST_OFFLINE' ? hooks.t('PC 가 연결돼 있지 않습니다')
        : (httpErrorMessage(errorText(e)) || hooks.t('응답 실패'));
      emit();
      return { ok: false, code: code ?? 'FAILED' };
    }
    state.approvals = state.approvals.filter((x) => x.id !== id);
    emit();
    return { ok: true };
  }

  // An expired request was already handed to the terminal by the daemon: nothing is sent.
  function dismissApproval(id) {
    const before = state.approvals.length;
    state.approvals = state.approvals.filter((a) => a.id !== id);
    if (state.approvals.length !== before) emit();
  }

  return { loadApprovals, applyApprovalEvent, respondApproval, dismissApproval };
}
