// Whether now is a quiet moment to restart for an update: nobody working through an agent, no
// request waiting for an answer, no other screen watching this computer and nobody at its
// keyboard. Pure: every input is given.

export const AGENT_FRESH_MS = 15 * 60 * 1000;

// Whether some agent works, judged only from states received in the last 15 minutes (a missing
// receive time counts as long ago). An agent waiting for input may mean that nobody is there.
export function anyAgentWorking(agentStates, at = Date.now()) {
  if (!agentStates || typeof agentStates.values !== 'function') return false;
  for (const s of agentStates.values()) {
    if (s && s.state === 'working' && at - (Number(s.recvAt) || 0) <= AGENT_FRESH_MS) return true;
  }
  return false;
}

// The number of other screens connected for this account, null when the list is unknown. The
// kind "pc" is this computer itself.
export function remoteViewers(clients) {
  if (!Array.isArray(clients)) return null;
  return clients.filter((c) => c && c.kind !== 'pc').length;
}

// The first reason that forbids a restart now, in this order, else "idle".
export function judgeQuiet({ agentWorking, approvals, viewers, focused } = {}) {
  if (agentWorking) return { quiet: false, reason: 'agent' };
  if ((approvals | 0) > 0) return { quiet: false, reason: 'approval' };
  if (viewers === null || viewers === undefined) return { quiet: false, reason: 'unknown' };
  if (viewers > 0) return { quiet: false, reason: 'remote' };
  if (focused) return { quiet: false, reason: 'focus' };
  return { quiet: true, reason: 'idle' };
}
