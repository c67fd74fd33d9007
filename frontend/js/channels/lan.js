// The direct path to another of the user's computers on the same private network. The local
// daemon owns the direct connection, its handshake, its fallback to the relay and the promotion
// of a path; the page only fetches short-lived grants from the backend, hands the coordinates to
// the daemon's port forwarder, nudges the daemon with probes and sends single file requests
// directly while the daemon reports the path as direct. Nothing here is shown to the user: every
// failure leaves the relay in place.
//
// A grant's secret is a credential for the direct handshake. It is held only in memory, handed
// only to the local daemon, and never written to a log line.
import { api, onEvent } from '../core/api.js';
import { t } from '../i18n/index.js';
import { errorText, isNoAnswer, unknownOutcomeError } from '../core/errors.js';
import { isHost } from './host-lock.js';
import { e2eeRequired } from './e2ee-policy.js';

const GRANT_REUSE_MS = 8 * 60_000;          // the server's grant lives 10 minutes
const FIRST_COOLDOWN_MS = 60_000;
const MAX_COOLDOWN_MS = 15 * 60_000;
const UNSUPPORTED_REST_MS = 30 * 60_000;
const STATUS_CACHE_MS = 10_000;
const CMD_MISSING_REST_MS = 30 * 60_000;
const PROMOTE_GAP_MS = 60_000;
const VERIFY_GAP_MS = 5 * 60_000;
const RPC_SUPPRESS_MS = 30 * 60_000;
const REASON_MAX = 80;

// Log lines of the UI log; their texts stay in Korean whatever the page's language.
const LOG_UNSUPPORTED = '[lan] 직결 미지원 — 릴레이 유지 ({reason})';
const LOG_FAILED = '[lan] 직결 준비 실패 — 릴레이 ({reason}), 재시도 {seconds}s 후';
const LOG_NO_RPC = '[lan] 직결 RPC 미사용 — 릴레이 (lan.rpc 없음)';
const LOG_NO_ANSWER = '[lan] 직결 RPC 응답 없음 — 결과 모름 ({method}, {reason})';

const fill = (text, vars) => text.replace(/\{(\w+)\}/g, (_, k) => String(vars[k]));

// Failure texts come from the backend and the daemon; a secret they echo is cut out of the text.
function scrub(text) {
  let out = String(text);
  for (const s of hosts.values()) {
    const secret = s.grant && typeof s.grant.secret === 'string' ? s.grant.secret : '';
    if (secret) out = out.split(secret).join('…');
  }
  return out;
}

function log(line) {
  api.debugLog(scrub(line));
}

const now = () => Date.now();

const hosts = new Map();
const listeners = new Set();

function hostState(host) {
  let s = hosts.get(host);
  if (!s) {
    s = {
      grant: null, at: 0, cooldownUntil: 0, cooldownMs: FIRST_COOLDOWN_MS, unsupported: false,
      direct: false, statusAt: 0, cmdMissingUntil: 0, probeAt: 0, probing: false, rpcSuppressUntil: 0,
      grantRequest: null, statusReading: false,
    };
    hosts.set(host, s);
  }
  return s;
}

function setDirect(host, s, direct) {
  if (s.direct === direct) return;
  s.direct = direct;
  for (const fn of Array.from(listeners)) {
    try { fn(host, direct); } catch (_) { /* one listener's fault stays its own */ }
  }
}

// Both log before the grant is dropped, so that its secret is still known to the log's filter.
function markUnsupported(host, s, reason) {
  if (!s.unsupported) log(fill(LOG_UNSUPPORTED, { reason }));
  s.unsupported = true;
  s.grant = null;
  s.cooldownUntil = now() + UNSUPPORTED_REST_MS;
  setDirect(host, s, false);
}

function plainFailure(host, s, reason) {
  // Scrubbed before the cut: a secret straddling the 80th character would be half logged.
  log(fill(LOG_FAILED, { reason: scrub(reason).slice(0, REASON_MAX), seconds: Math.round(s.cooldownMs / 1000) }));
  s.grant = null;
  s.cooldownUntil = now() + s.cooldownMs;
  s.cooldownMs = Math.min(MAX_COOLDOWN_MS, s.cooldownMs * 2);
  setDirect(host, s, false);
}

function resetCooldown(s) {
  s.cooldownMs = FIRST_COOLDOWN_MS;
  s.cooldownUntil = 0;
}

// The front end's stable client key (the store's device key); empty when it cannot be read.
function clientKey() {
  try {
    return globalThis.localStorage?.getItem('hvn.deviceKey') || '';
  } catch (_) {
    return '';
  }
}

// ---- grants --------------------------------------------------------------------------------

async function requestGrant(host, s, scopes) {
  let answer;
  try {
    answer = await api.backApi('POST', '/api/daemon/lan/grant', { hostDeviceId: host, clientKey: clientKey(), kind: 'pc', scopes });
  } catch (e) {
    const text = errorText(e);
    if (/LAN_UNSUPPORTED|404|501/.test(text)) markUnsupported(host, s, text);
    else plainFailure(host, s, text);
    return null;
  }
  const g = answer && typeof answer === 'object' && answer.data && typeof answer.data === 'object' ? answer.data : answer;
  if (!g || !Array.isArray(g.endpoints) || g.endpoints.length === 0) {
    markUnsupported(host, s, 'no-endpoint');
    return null;
  }
  s.unsupported = false;
  s.cooldownMs = FIRST_COOLDOWN_MS;
  s.grant = g;
  s.at = now();
  return g;
}

// A grant for the host: a recent one is reused, none during a cool-down, and one request in
// flight per host is shared.
export function grantFor(host, scopes = ['tcp']) {
  if (!isHost(host)) return Promise.resolve(null);
  const s = hostState(host);
  if (s.grant && now() - s.at < GRANT_REUSE_MS) return Promise.resolve(s.grant);
  if (now() < s.cooldownUntil) return Promise.resolve(null);
  if (!s.grantRequest) {
    s.grantRequest = requestGrant(host, s, scopes).finally(() => { s.grantRequest = null; });
  }
  return s.grantRequest;
}

// The direct coordinates for the daemon's forwarder, or null.
export async function upstreamFor(hostDeviceId, port) {
  const g = await grantFor(hostDeviceId, ['tcp']);
  if (!g || !Array.isArray(g.scopes) || !g.scopes.includes('tcp')) return null;
  const ep = g.endpoints[0];
  if (!ep || typeof ep !== 'object') return null;
  return {
    mode: 'lan', host: ep.host, lanPort: ep.port, grantId: g.grantId, secret: g.secret, clientKey: clientKey(),
    kind: 'pc', hostDeviceId, remotePort: port,
  };
}

// ---- the direct flag -----------------------------------------------------------------------

export async function refreshStatus(hostDeviceId) {
  if (!isHost(hostDeviceId)) return;
  const host = hostDeviceId;
  const s = hostState(host);
  const t0 = now();
  if ((s.unsupported && t0 < s.cooldownUntil) || t0 < s.cmdMissingUntil) return;
  if (s.statusReading || t0 - s.statusAt < STATUS_CACHE_MS) return;
  s.statusReading = true;
  s.statusAt = t0;
  let r;
  try {
    r = await api.lanStatus(host);
  } catch (_) {
    // A daemon without the commands: grants stay, the preview forwarding may still use them.
    s.cmdMissingUntil = now() + CMD_MISSING_REST_MS;
    setDirect(host, s, false);
    return;
  } finally {
    s.statusReading = false;
  }
  const mode = r && typeof r === 'object' ? r.mode : null;
  // Only the daemon's own report sets the flag: a connection may have fallen back to the relay
  // whatever a grant or a probe said.
  setDirect(host, s, mode === 'lan');
  if (mode === 'lan') {
    s.unsupported = false;
    resetCooldown(s);
    maybePromote(host, { verify: true });
  } else if (mode === 'unsupported') {
    markUnsupported(host, s, 'daemon');
  } else if (mode !== 'cooldown') {
    maybePromote(host, { verify: false });
  }
}

// A probe: a promotion probe asks the daemon to try the direct path (it promotes after two good
// probes in a row); a verification probe lets it demote a path that died without traffic.
async function maybePromote(host, { verify }) {
  const s = hostState(host);
  const t0 = now();
  if (s.probing || t0 < s.cooldownUntil || t0 - s.probeAt < (verify ? VERIFY_GAP_MS : PROMOTE_GAP_MS)) return;
  s.probing = true;
  s.probeAt = t0;
  let r;
  try {
    r = await api.lanProbe(host);
  } catch (_) {
    s.cmdMissingUntil = now() + CMD_MISSING_REST_MS;
    return;
  } finally {
    s.probing = false;
  }
  if (r && r.ok === true) {
    s.unsupported = false;
    s.statusAt = 0;
    return;
  }
  if (verify) {
    s.statusAt = 0;
    return;
  }
  const code = r && typeof r.code === 'string' ? r.code : '';
  if (code === 'LAN_UNSUPPORTED' || code === 'LAN_SCOPE') markUnsupported(host, s, code);
  else plainFailure(host, s, code || 'probe');
}

export function isLanDirect(hostDeviceId) {
  return isHost(hostDeviceId) && hosts.get(hostDeviceId)?.direct === true;
}

export function onLanChange(fn) {
  listeners.add(fn);
  return () => listeners.delete(fn);
}

// ---- direct requests -----------------------------------------------------------------------

const PLAIN_FAILURE_CODES = new Set(['LAN_UNREACHABLE', 'LAN_AUTH_FAILED']);

// A request whose answer did not come in time: the host may have run it or not. It is not sent
// again on another road as if it had not been sent (`unknownOutcome`; the caller decides), nor is
// it a missing command: the road stays, and the daemon's own report is read again.
function noAnswer(host, s, method, reason) {
  log(fill(LOG_NO_ANSWER, { method, reason: scrub(reason).slice(0, REASON_MAX) }));
  s.statusAt = 0;
  refreshStatus(host);
  return unknownOutcomeError();
}

// One request sent directly. null: it was not sent and the caller takes its next road. A request
// the host acknowledged answers its result, or {} when it has none; a real failure of the host
// throws, and so does a request whose answer did not come (an error with `unknownOutcome`).
export async function lanRpc(hostDeviceId, method, params) {
  if (!isHost(hostDeviceId)) return null;
  // The direct leg is authenticated but not sealed frame by frame: never under the policy
  // "required", nor while the policy is not known.
  if (e2eeRequired()) return null;
  const host = hostDeviceId;
  const s = hostState(host);
  if (!s.direct) {
    refreshStatus(host);
    return null;
  }
  if (now() < s.rpcSuppressUntil) return null;
  let r;
  try {
    r = await api.lanRpc(host, method, params);
  } catch (e) {
    if (isNoAnswer(e)) throw noAnswer(host, s, method, errorText(e));
    // The daemon lacks `lan.rpc`: grants, the direct flag and forwarding stay as they are.
    if (now() >= s.rpcSuppressUntil) log(LOG_NO_RPC);
    s.rpcSuppressUntil = now() + RPC_SUPPRESS_MS;
    return null;
  }
  // The host ran it: done, also without a result (null here would send it again on the next road).
  if (r && r.ok === true) return r.result ?? {};
  const code = r && typeof r.code === 'string' ? r.code : '';
  if (code === 'LAN_SCOPE') {
    // The grant lacks the scope of file requests; forwarding keeps its `tcp` scope.
    s.rpcSuppressUntil = now() + RPC_SUPPRESS_MS;
    return null;
  }
  if (code === 'LAN_UNSUPPORTED') {
    markUnsupported(host, s, code);
    return null;
  }
  if (code === 'LAN_TIMEOUT') throw noAnswer(host, s, method, code);
  if (PLAIN_FAILURE_CODES.has(code)) {
    plainFailure(host, s, code);
    return null;
  }
  throw new Error(r && typeof r.error === 'string' && r.error ? r.error : t('직결 RPC 실패'));
}

// ---- revival -------------------------------------------------------------------------------

// Ends the cool-down of one host, or of every host for null; hosts the server or daemon marked
// unsupported keep their rest.
export function revive(hostDeviceId) {
  for (const [host, s] of hosts) {
    if (hostDeviceId !== null && hostDeviceId !== undefined && host !== hostDeviceId) continue;
    if (s.unsupported) continue;
    s.cooldownUntil = 0;
  }
}

// Every host gets another chance when the main window regains the focus.
let revivalWired = false;

export function startLanRevival() {
  if (revivalWired) return;
  revivalWired = true;
  try {
    Promise.resolve(onEvent('hvn-focus', (focused) => { if (focused === true) revive(null); })).catch(() => {});
  } catch (_) { /* no bridge: nothing to revive on */ }
}
