// One call to a computer's daemon for the task family: this computer through its relay command,
// another computer sealed first and through the backend's plain relay only when the sealed
// failure says the envelope cannot be used at all. The automation and orchestration families
// build the same transport with their own relay command and plain path.
//
// Also here: the parser of coded failures, the per-computer capability cache, the agent list of
// another computer and operation ids. Importing this module touches nothing native; the bridge and
// the store are loaded when the shared instance is first used, and the sealing module is handed in
// by whoever owns it (`setE2eeSource`).
import { errorText, parseHttpError } from '../core/errors.js';
import { t } from '../i18n/index.js';
import { rpcFailCode } from '../../vendor/e2ee/e2ee-fallback.js';
import { declareHooks } from '../core/hooks.js';

const READ_MS = 15000;

export const TASK_TIMEOUTS = Object.freeze({
  'task.list': READ_MS, 'task.get': READ_MS, 'task.create': READ_MS, 'task.run.trust': READ_MS,
  'task.run.reopen': READ_MS, 'task.discard': READ_MS, 'task.delete': READ_MS, 'task.run.fix': READ_MS,
  'task.run.followup.dismiss': READ_MS, 'git.branches': READ_MS, 'git.status': READ_MS, 'git.files': READ_MS,
  'git.commit': READ_MS, 'git.push': READ_MS, 'git.pr.create': READ_MS, 'git.pr.merge': READ_MS,
  'git.merge.local': READ_MS, 'git.gh.status': READ_MS,
  'task.run.prompt': 20000,
  'task.diff': 30000, 'git.pr.status': 30000,
});

// Reads are tried once more after a time-out; everything else changes state and never is.
export const TASK_READS = new Set([
  'task.list', 'task.get', 'task.diff', 'git.status', 'git.files', 'git.pr.status', 'git.branches', 'git.gh.status',
]);

// Sealed failures that prove the envelope never reached the host: the only ones that may go in plain.
export const SEALED_FALLBACK_CODES = new Set([
  'E2EE_UNSUPPORTED', 'E2EE_DISABLED', 'E2EE_SCOPE', 'E2EE_NO_KEY', 'E2EE_NO_ENVELOPE', 'E2EE_BAD_METHOD',
  'E2EE_UNKNOWN_CMD',
]);

// Answers that are nothing without their list: a success that lacks it says nothing of what the
// host holds, and taken as an empty list it would wipe the host's tasks from every view. Such an
// answer is a failure (the caller keeps what it had and shows the error).
export const ANSWER_LISTS = Object.freeze({ 'task.list': 'items' });

const SEALED_OFF_MS = 10 * 60 * 1000;
const PLAIN_PATH = '/api/daemon/task';
// Shown to the user (in the language of the page) when a call may not go out in plain.
const requiredText = () => t("종단간 암호화가 '항상' 으로 설정돼 있어 평문으로 보낼 수 없어요");
// A native HTTP call that never got an answer, and the forms of a time-out inside such a text.
const REQUEST_FAILED_RE = /^요청 실패:/;
const RELAY_TIMEOUT_RE = /RPC 타임아웃|timed? ?out/i;

export class TaskError extends Error {
  constructor({ code = '', message = '', path, sealedCode, status } = {}) {
    super(message || code || 'task rpc failed');
    this.name = 'TaskError';
    this.code = code || '';
    this.path = path;
    if (sealedCode !== undefined) this.sealedCode = sealedCode;
    if (status !== undefined) this.status = status;
  }
}

// {status, code, message} of a failure of any road: the plain relay's "HTTP …" text, the daemon
// socket's "CODE: message", a native request time-out, or anything else as a message alone.
export function parseCodedError(err) {
  const text = errorText(err);
  const http = parseHttpError(text);
  if (http) return { status: http.status, code: http.code ?? '', message: http.message ?? text };
  const code = rpcFailCode(text);
  if (code) return { status: 0, code, message: text.slice(code.length + 1).trim() };
  if (REQUEST_FAILED_RE.test(text) && RELAY_TIMEOUT_RE.test(text)) return { status: 0, code: 'TIMEOUT', message: text };
  return { status: 0, code: '', message: text };
}

export function isLocalHostId(state, host) {
  const own = state && state.daemon ? state.daemon.deviceId : null;
  if (own === null || own === undefined || host === null || host === undefined) return false;
  return Number(own) === Number(host);
}

const orEmpty = (params) => params ?? {};

// `deps`: local(cmd, args), backApi({method, path, body, timeoutSecs}), e2ee() → {ready, policy},
// isLocalHost(host), now(). The automation and orchestration families pass their own `path`, no
// `reads` and their own `timeouts`.
export function createTaskApi(deps) {
  const { local, backApi, isLocalHost } = deps;
  const e2ee = deps.e2ee || (() => null);
  const now = deps.now || (() => Date.now());
  const path = deps.path || PLAIN_PATH;
  const reads = deps.reads || TASK_READS;
  const timeouts = deps.timeouts || TASK_TIMEOUTS;
  const sealedOffUntil = new Map();

  async function viaLocal(method, params) {
    try {
      return await local(method, orEmpty(params));
    } catch (e) {
      const p = parseCodedError(e);
      throw new TaskError({ code: p.code, message: p.message, path: 'local' });
    }
  }

  // The result, or undefined when the envelope cannot be used and the plain road may be taken.
  async function viaSealed(method, params, host, timeoutMs, cacheKey) {
    let answer;
    try {
      answer = await local('e2ee.rpc', { method, params: orEmpty(params), hostDeviceId: host ?? null, timeoutMs });
    } catch (e) {
      const p = parseCodedError(e);
      if (SEALED_FALLBACK_CODES.has(p.code)) {
        sealedOffUntil.set(cacheKey, now() + SEALED_OFF_MS);
        return undefined;
      }
      // The request may have run on the host: it is never sent again in plain.
      const timedOut = p.code === 'E2EE_RELAY_FAILED' && RELAY_TIMEOUT_RE.test(p.message);
      throw new TaskError({
        code: timedOut || !p.code ? 'TIMEOUT' : p.code, message: p.message, path: 'sealed', sealedCode: p.code,
      });
    }
    if (answer && answer.ok === false) {
      throw new TaskError({ code: answer.code || '', message: answer.e || answer.error || '', path: 'sealed' });
    }
    const r = answer && answer.r !== undefined ? answer.r : answer;
    return r ?? {};
  }

  async function viaPlain(method, params, host, timeoutMs) {
    const body = { method, params: orEmpty(params) };
    if (host !== null && host !== undefined) body.hostDeviceId = host;
    let answer;
    try {
      answer = await backApi({ method: 'POST', path, body, timeoutSecs: Math.ceil(timeoutMs / 1000) + 5 });
    } catch (e) {
      const p = parseCodedError(e);
      let code = p.code;
      if (!code && (p.status === 404 || p.status === 405)) code = 'SERVER_NEEDS_UPDATE';
      else if (!code && p.status === 409) code = 'DAEMON_OFFLINE';
      throw new TaskError({ code, message: p.message, path: 'plain', status: p.status });
    }
    if (answer && answer.success === false) {
      throw new TaskError({ code: (answer.detail && answer.detail.code) || '', message: answer.message || '', path: 'plain' });
    }
    return answer && answer.data !== undefined ? answer.data : answer;
  }

  function checked(method, r, road) {
    const key = ANSWER_LISTS[method];
    if (key && !(r && typeof r === 'object' && Array.isArray(r[key]))) {
      throw new TaskError({ code: 'BAD_ANSWER', message: `${method}: answer without ${key}`, path: road });
    }
    return r;
  }

  async function once(method, params, host, timeoutMs) {
    if (isLocalHost(host)) return checked(method, await viaLocal(method, params), 'local');
    const { ready = false, policy = 'off' } = e2ee() || {};
    const cacheKey = host === null || host === undefined ? 'self' : String(Number(host));
    const sealedOff = (sealedOffUntil.get(cacheKey) || 0) > now();
    if (ready && !sealedOff) {
      const r = await viaSealed(method, params, host, timeoutMs, cacheKey);
      if (r !== undefined) return checked(method, r, 'sealed');
    }
    if (policy === 'required') throw new TaskError({ code: 'E2EE_REQUIRED', message: requiredText(), path: 'sealed' });
    return checked(method, await viaPlain(method, params, host, timeoutMs), 'plain');
  }

  async function taskRpc(method, params, host, timeoutMs) {
    const ms = timeoutMs || timeouts[method] || READ_MS;
    try {
      return await once(method, params, host, ms);
    } catch (e) {
      const retry = e instanceof TaskError && (e.code === 'TIMEOUT' || e.code === '') && reads.has(method);
      if (!retry) throw e;
      return once(method, params, host, ms);
    }
  }

  return { taskRpc };
}

// The transport of another daemon family (automations, orchestration): this computer through its
// relay command (`deps.local`), another computer through the task transport with the family's own
// plain relay `path` and `timeouts`, never retried. `gate(parsed, host)` may answer a computer id
// through whose remote road a call this computer's daemon refused is sent again (null: fail).
export function createFamilyRpc(deps, { path, timeouts, gate = () => null }) {
  const remote = createTaskApi({
    local: deps.local, backApi: deps.backApi, e2ee: deps.e2ee, isLocalHost: () => false, now: deps.now,
    path, reads: new Set(), timeouts,
  });
  return async function familyRpc(method, params, host, timeoutMs) {
    const ms = timeoutMs || timeouts[method] || READ_MS;
    if (!(host === null || host === undefined || deps.isLocalHost(host))) return remote.taskRpc(method, params, host, ms);
    try {
      return await deps.local(method, orEmpty(params));
    } catch (e) {
      const p = parseCodedError(e);
      const again = gate(p, host);
      if (again !== null && again !== undefined) return remote.taskRpc(method, params, Number(again), ms);
      throw new TaskError({ code: p.code, message: p.message, path: 'local' });
    }
  };
}

// ---- the application's instance ----

// The sealing module's checks and sealed call, handed in by whoever owns it. Until they are (or
// when a check fails) nothing is sealed and the policy counts as "required": a missing sealing
// module refuses the plain road instead of opening it.
const sealing = declareHooks('tasks-api', {
  e2eeReady: { required: true, shape: '() → whether sealed calls can be made now' },
  policyRequired: { required: true, shape: '() → whether the policy is "required"' },
  sealedRpc: { required: true, shape: '(method, params, host, timeoutMs) → promise of the sealed answer' },
});

// Answers nothing; throws on an unknown member or a missing one. null unwires the source.
export function setE2eeSource(source) {
  if (source === null || source === undefined) {
    sealing.configure({ e2eeReady: null, policyRequired: null, sealedRpc: null });
    return;
  }
  sealing.configure(source);
  sealing.check();
}

// The sealed road's state as the transports read it: {ready, policy}.
export function sealingNow() {
  return e2eeNow();
}

function e2eeNow() {
  if (!sealing.has('e2eeReady') || !sealing.has('policyRequired')) return { ready: false, policy: 'required' };
  const required = sealing.call('policyRequired');
  return { ready: sealing.call('e2eeReady') === true, policy: required === false ? 'preferred' : 'required' };
}

let natives = null;
function loadNatives() {
  natives ||= Promise.all([import('../core/api.js'), import('../core/store.js')]).then(([a, s]) => ({ api: a.api, state: s.state }));
  return natives;
}

const backApiAsync = (api) => ({ method, path, body, timeoutSecs }) => api.backApiAsync(method, path, body, timeoutSecs);

let shared = null;
function sharedApi() {
  shared ||= loadNatives().then(({ api, state }) => createTaskApi({
    local: api.taskLocal,
    backApi: backApiAsync(api),
    e2ee: e2eeNow,
    isLocalHost: (h) => h === null || h === undefined || isLocalHostId(state, h),
  }));
  return shared;
}

export async function taskRpc(method, params, host, timeoutMs) {
  return (await sharedApi()).taskRpc(method, params, host, timeoutMs);
}

// ---- operation ids ----

// A random version-4 UUID; a retry after an uncertain failure reuses the one it was given.
export function newOpId() {
  const c = globalThis.crypto;
  if (c && typeof c.randomUUID === 'function') return c.randomUUID();
  return 'xxxxxxxx-xxxx-4xxx-yxxx-xxxxxxxxxxxx'.replace(/[xy]/g, (ch) => {
    const r = Math.floor(Math.random() * 16);
    return (ch === 'x' ? r : 8 + (r & 3)).toString(16);
  });
}

// ---- capabilities ----

// The capability cache over `backApi` (same form as the transport's). An unknown computer or
// server answers null, which callers treat as "try".
export function createHostCaps(backApi) {
  const byHost = new Map();
  let serverCaps = null;
  let running = null;
  const listeners = new Set();
  const changed = () => {
    for (const fn of [...listeners]) fn();
  };

  async function refresh() {
    try {
      const answer = await backApi({ method: 'GET', path: '/api/daemon/status', body: null, timeoutSecs: 12 });
      const data = answer && answer.data !== undefined ? answer.data : answer;
      byHost.clear();
      for (const r of Array.isArray(data && data.runners) ? data.runners : []) {
        if (r && r.deviceId !== null && r.deviceId !== undefined) {
          byHost.set(String(Number(r.deviceId)), Array.isArray(r.caps) ? [...r.caps] : []);
        }
      }
      if (Array.isArray(data && data.serverCaps)) serverCaps = [...data.serverCaps];
      changed();
    } catch (_) {
      // The old values stay, so that banners do not flicker.
    }
  }

  // One read at a time; a second caller gets the running one.
  function refreshHostCaps() {
    running ||= refresh().finally(() => { running = null; });
    return running;
  }

  const hostCaps = (host) => byHost.get(String(Number(host))) ?? null;
  const has = (list, cap) => (list === null ? null : list.includes(cap));
  return {
    refreshHostCaps,
    hostCaps,
    hostHasTasks: (host) => has(hostCaps(host), 'task.v1'),
    serverHasCap: (cap) => has(serverCaps, cap),
    serverHasTasks: () => has(serverCaps, 'task.v1'),
    onCapsChanged(fn) {
      listeners.add(fn);
      return () => listeners.delete(fn);
    },
    // A runner_status event of the realtime channel: it carries no caps, so an online runner
    // means another read (its application may have been updated).
    noteRunnerStatus(ev) {
      if (!ev || ev.deviceId === null || ev.deviceId === undefined) return;
      if (ev.online === false) {
        if (byHost.delete(String(Number(ev.deviceId)))) changed();
        return;
      }
      refreshHostCaps();
    },
  };
}

const caps = createHostCaps(async (req) => backApiAsync((await loadNatives()).api)(req));

export const refreshHostCaps = () => caps.refreshHostCaps();
export const hostCaps = (host) => caps.hostCaps(host);
export const hostHasTasks = (host) => caps.hostHasTasks(host);
export const serverHasTasks = () => caps.serverHasTasks();
export const serverHasCap = (cap) => caps.serverHasCap(cap);
export const onCapsChanged = (fn) => caps.onCapsChanged(fn);
export const noteRunnerStatus = (ev) => caps.noteRunnerStatus(ev);

// ---- agents of another computer ----

// `{agents, onboardedAt}`: sealed first; a read may then take the plain relay, except under the
// policy "required".
export async function agentsRemoteWith({ sealedRpc, policy, backApi }, hostId) {
  let sealedFailure = null;
  if (sealedRpc) {
    try {
      const r = await sealedRpc('agents.list', { refresh: false }, hostId, 15000);
      if (r && Array.isArray(r.agents)) return { agents: r.agents, onboardedAt: r.onboardedAt ?? null };
    } catch (e) {
      sealedFailure = e;
    }
  }
  if (policy === 'required') {
    throw sealedFailure || new TaskError({ code: 'E2EE_REQUIRED', message: requiredText(), path: 'sealed' });
  }
  const answer = await backApi({
    method: 'GET', path: `/api/daemon/agents?hostDeviceId=${encodeURIComponent(hostId)}`, body: null, timeoutSecs: 20,
  });
  const data = (answer && answer.data) || {};
  return { agents: Array.isArray(data.agents) ? data.agents : [], onboardedAt: data.onboardedAt ?? null };
}

export async function agentsRemote(hostId) {
  const { api } = await loadNatives();
  return agentsRemoteWith({
    sealedRpc: sealing.get('sealedRpc'), policy: e2eeNow().policy, backApi: backApiAsync(api),
  }, hostId);
}
