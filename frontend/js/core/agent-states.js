// The store's agent states, pushed as `agent_state` frames while agents work in the terminals:
// one record per workspace folder and tmux window, read by the terminal tabs and the agent views.
// `createAgentStates` is called once by the store with its core.
import { reportFailure } from './report.js';

const AGENT_STATE_TTL_MS = 15 * 60 * 1000;
// At most this many records: a backend that floods frames for ever new windows cannot grow the
// page without limit. The record updated longest ago goes first.
export const AGENT_STATES_MAX = 1000;

const agentKey = (cwd, win) => cwd + '|' + win;
const hostOf = (v) => (typeof v === 'number' ? v : null);

//   core: {emit, now}
export function createAgentStates(core) {
  const { emit, now } = core;
  const agentStates = new Map();
  const turnEndListeners = new Set();

  function setAgentState(ev) {
    if (!ev || typeof ev.cwd !== 'string' || ev.win === undefined || ev.win === null) return;
    const key = agentKey(ev.cwd, ev.win);
    const prev = agentStates.get(key);
    if (ev.state === 'gone' || ev.state === 'ended') {
      if (agentStates.delete(key)) emit();
      return;
    }
    const host = hostOf(ev.hostDeviceId);
    if (prev && prev.hostDeviceId === host) {
      const notNewerVersion = !(Number(ev.version) > Number(prev.version));
      const notLater = Number.isFinite(ev.at) && Number.isFinite(prev.at) && !(ev.at > prev.at);
      if (notNewerVersion && notLater) return;
    }
    const record = {
      agent: ev.agent || 'claude',
      state: ev.state || 'idle',
      sessionId: ev.sessionId ?? null,
      cwd: ev.cwd,
      win: Number(ev.win),
      since: typeof ev.since === 'number' ? ev.since : null,
      at: Number.isFinite(ev.at) ? ev.at : now(),
      version: ev.version ?? null,
      hostDeviceId: host,
      recvAt: now(),
    };
    // Kept in the order of their last update, so that the first key is the stalest.
    agentStates.delete(key);
    agentStates.set(key, record);
    while (agentStates.size > AGENT_STATES_MAX) agentStates.delete(agentStates.keys().next().value);
    if (prev && prev.state === 'working' && record.state !== 'working') {
      for (const fn of Array.from(turnEndListeners)) {
        try { fn(record); } catch (e) { reportFailure('store: turn-end listener failed', e); }
      }
    }
    if (!prev || prev.agent !== record.agent || prev.state !== record.state ||
        prev.sessionId !== record.sessionId || prev.hostDeviceId !== record.hostDeviceId) {
      emit();
    }
  }

  // Called while rendering: never emits.
  function agentStateOf(cwd, win) {
    const key = agentKey(cwd, win);
    const r = agentStates.get(key);
    if (!r) return null;
    if (now() - r.recvAt > AGENT_STATE_TTL_MS) {
      agentStates.delete(key);
      return null;
    }
    return r;
  }

  function listAgentSnaps() {
    const out = [];
    for (const r of agentStates.values()) {
      if (now() - r.recvAt > AGENT_STATE_TTL_MS) continue;
      out.push({ host: r.hostDeviceId ?? 0, cwd: r.cwd, win: r.win, agent: r.agent, state: r.state, at: r.at, since: r.since });
    }
    return out;
  }

  function forgetAgentStatesForHost(hostDeviceId, cwd) {
    let gone = false;
    for (const [key, r] of Array.from(agentStates)) {
      const ofHost = r.hostDeviceId !== null && r.hostDeviceId === hostDeviceId;
      const hostless = r.hostDeviceId === null && typeof cwd === 'string' && cwd !== '' && key.startsWith(cwd + '|');
      if (ofHost || hostless) {
        agentStates.delete(key);
        gone = true;
      }
    }
    if (gone) emit();
  }

  function resetAgentStates() {
    if (!agentStates.size) return;
    agentStates.clear();
    emit();
  }

  function onAgentTurnEnd(fn) {
    turnEndListeners.add(fn);
    return () => turnEndListeners.delete(fn);
  }

  return {
    agentStates, setAgentState, agentStateOf, listAgentSnaps, forgetAgentStatesForHost, resetAgentStates, onAgentTurnEnd,
  };
}
