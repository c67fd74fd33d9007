// This computer's end-to-end encryption as the page sees it. The master key lives only in the
// local daemon; everything that needs it goes through the daemon's `e2ee.*` methods. The page
// keeps the state the settings screen and the realtime channel read, derives the public display
// values (safety code, fingerprint, request number), decides when a sealed request may fall back
// to the plain relay, and opens sealed notification texts through the daemon.
//
// With a missing or old daemon everything stays unencrypted and every other feature keeps
// working: no failure of this module escapes to its callers, except where a request must not go
// out in plain (policy "required") or the host ran a sealed request and it failed.
import { api } from '../core/api.js';
import { state, emit } from '../core/store.js';
import { t } from '../i18n/index.js';
import { errorText, isNoAnswer, unknownOutcomeError } from '../core/errors.js';
import { hostE2eeEpoch } from './host-lock.js';
import { setE2eePolicy } from './e2ee-policy.js';
import { fromB64u } from '../../vendor/e2ee/e2ee-core.js';
import { CAPS, fingerprint6, isSealedBody, safetyCode, verifyCode4 } from '../../vendor/e2ee/e2ee-proto.js';
import { classifyRpcFail, isDaemonUnsupported, rpcFailCode } from '../../vendor/e2ee/e2ee-fallback.js';
import { needsBootstrap, selfStateLabel } from '../../vendor/e2ee/e2ee-label.js';

const TICK_MS = 10_000;
const SLOW_TICKS = 6;                       // every minute unless waiting for approval
const NEGATIVE_CACHE_MS = 10 * 60_000;
const EPOCH_GATE_MS = 20_000;
const EPOCH_REFRESH_GAP_MS = 20_000;
const AUTO_BOOT_GAP_MS = 10_000;
const RPC_TIMEOUT_MS = 15_000;
const LINK_TTL_MS = 180_000;
const LINK_FOLLOW_UPS_MS = [500, 1500];

export const e2ee = {
  available: false,
  state: 'off',
  keyState: null,
  checking: false,
  nextCheckInMs: null,
  phase: null,
  accountEpoch: null,
  epoch: null,
  policy: 'preferred',
  scope: 'rpc',
  ikX: null,
  userRef: '',
  safetyCode: null,
  fingerprint: null,
  verifyCode: null,
  recoverySet: false,
  autoBootError: null,
  linkRevision: 0,
  reason: '',
  pending: [],
  devices: [],
};

const now = () => Date.now();
const isText = (v) => typeof v === 'string';
const waiting = (v) => v === 'pending' || v === 'enrolled';
const isWaiting = () => waiting(e2ee.keyState) || waiting(e2ee.state);

// ---- readiness and gates -------------------------------------------------------------------

export function e2eeReady() {
  return e2ee.available === true && e2ee.state === 'trusted' && e2ee.policy !== 'off';
}

// The one-line label of this computer's key state, in the language of the page.
export function e2eeStateLabel() {
  const { text, tone } = selfStateLabel(e2ee, e2eeReady());
  return { text: t(text), tone };
}

export function e2eeNeedsBootstrap() {
  return needsBootstrap(e2ee);
}

export function policyRequired() {
  return e2ee.policy === 'required';
}

// The roads that can carry plain traffic (the LAN direct path, a remote terminal's fallback) read
// the policy through the policy module, without importing this one.
setE2eePolicy(() => policyRequired());

// The capabilities the realtime channel announces in its hello.
export function e2eeCaps() {
  if (!e2eeReady()) return [];
  const caps = [CAPS.keys];
  if (e2ee.scope !== 'off') caps.push(CAPS.rpc);
  if (e2ee.scope === 'stream') caps.push(CAPS.stream);
  return caps;
}

// Why a request may not go out in plain under policy "required"; null when nothing holds it.
export function e2eeGate() {
  if (!policyRequired() || e2eeReady()) return null;
  if (isWaiting()) return t('승인 대기 중 — 기존 기기에서 이 PC 를 승인해 주세요.');
  if (!e2ee.available || e2ee.state === 'unsupported') {
    return t('이 PC 데몬이 아직 종단간 암호화를 지원하지 않아요(업데이트 필요).');
  }
  if (e2ee.keyState === 'none' && !e2ee.checking) {
    return e2ee.phase === 'bootstrap'
      ? t("이 계정에 아직 암호화 열쇠가 없어요 — 설정 → 종단간 암호화 에서 '이 계정에 암호화 처음 켜기' 를 눌러 주세요.")
      : t('이 PC 에 아직 열쇠가 없어요(열쇠 확인을 기다리는 중이에요).');
  }
  return t('종단간 암호화를 준비하는 중이에요.');
}

function gateError() {
  return new Error(e2eeGate()
    ?? t("종단간 암호화가 '항상' 으로 설정돼 있어 평문으로 보낼 수 없어요(암호화가 준비되면 자동으로 됩니다)."));
}

// ---- daemon calls ------------------------------------------------------------------------

// One daemon method: {r, code, error}; r is null on failure. Several sealed calls run at once,
// so every caller reads its own code; there is no shared record of the latest failure.
async function daemon(method, params) {
  try {
    const r = await api.e2eeLocal(method, params ?? {});
    return { r: r ?? null, code: '', error: '' };
  } catch (e) {
    const error = errorText(e);
    const code = rpcFailCode(error);
    // A slow answer says nothing of what the daemon supports.
    if (isNoAnswer(error)) return { r: null, code, error, noAnswer: true };
    if (e2ee.available && isDaemonUnsupported(code)) {
      e2ee.available = false;
      e2ee.state = 'unsupported';
      emit();
    }
    return { r: null, code, error };
  }
}

const failText = (r, fallback) => {
  const text = r && (isText(r.error) && r.error ? r.error : isText(r.e) && r.e ? r.e : '');
  return text || t(fallback);
};

// ---- the account-epoch latch ---------------------------------------------------------------

// The account's epoch never goes down, so a stale poll cannot undo a newer epoch from a push.
// It belongs to one account reference: another account starts it afresh.
const latch = { epoch: 0, ref: '' };

function latchRef(ref) {
  if (!ref || ref === latch.ref) return;
  latch.ref = ref;
  latch.epoch = 0;
  e2ee.accountEpoch = null;
}

function feedAccountEpoch(v) {
  if (typeof v !== 'number' || !Number.isFinite(v) || v <= 0 || v <= latch.epoch) return false;
  latch.epoch = v;
  e2ee.accountEpoch = v;
  return true;
}

// ---- sealed-request gates ------------------------------------------------------------------

let negativeUntil = 0;                      // every sealed request: the envelope cannot be used
const epochGates = new Map();               // host key → time; a fresh key state will heal them
let lastEpochRefresh = -Infinity;

const hostKey = (host) => (host === null || host === undefined ? 'self' : String(host));

function clearSealGates() {
  negativeUntil = 0;
  epochGates.clear();
}

// ---- display values ------------------------------------------------------------------------

function knownRef() {
  return isText(e2ee.userRef) && e2ee.userRef !== '' ? e2ee.userRef : null;
}

function serverCode(row) {
  for (const k of ['serverVerifyCode', 'verifyCodeFromServer', 'verifyCode']) if (isText(row[k])) return row[k];
  return null;
}

function pendingRow(raw) {
  const row = { ...raw, serverVerifyCode: serverCode(raw) };
  delete row.verifyCodeFromServer;
  return row;
}

function recomputeDisplay() {
  const ref = knownRef();
  e2ee.safetyCode = null;
  e2ee.fingerprint = null;
  e2ee.verifyCode = null;
  if (e2ee.ikX && ref !== null) {
    try {
      e2ee.safetyCode = safetyCode(e2ee.ikX, ref);
      e2ee.fingerprint = fingerprint6(e2ee.ikX, ref);
      if (isWaiting()) e2ee.verifyCode = verifyCode4(e2ee.ikX, ref);
    } catch (_) {
      e2ee.safetyCode = e2ee.fingerprint = e2ee.verifyCode = null;
    }
  }
  for (const row of e2ee.pending) {
    const server = row.serverVerifyCode ?? null;
    if (ref === null) {
      Object.assign(row, { verifyCode: server, verified: false, safetyCode: null, fingerprint: null });
      continue;
    }
    try {
      const local = verifyCode4(row.ikX, ref);
      const differs = server !== null && server !== local;
      Object.assign(row, {
        verifyCode: differs ? server : local, verified: !differs,
        safetyCode: safetyCode(row.ikX, ref), fingerprint: fingerprint6(row.ikX, ref),
      });
    } catch (_) {
      Object.assign(row, { verifyCode: '----', verified: false, safetyCode: '', fingerprint: '' });
    }
  }
  for (const d of e2ee.devices) {
    if (ref === null) { d.fingerprint = null; continue; }
    try { d.fingerprint = fingerprint6(d.ikX, ref); } catch (_) { d.fingerprint = ''; }
  }
}

// ---- state refresh -----------------------------------------------------------------------

export async function refreshE2ee() {
  const { r } = await daemon('e2ee.state');
  if (!r || typeof r !== 'object') {
    recomputeDisplay();
    emit();
    return;
  }
  e2ee.available = r.available !== false;
  e2ee.state = isText(r.state) && r.state ? r.state : 'off';
  e2ee.keyState = isText(r.keyState) ? r.keyState : null;
  e2ee.checking = r.checking === true;
  e2ee.nextCheckInMs = r.nextCheckInMs ?? null;
  e2ee.phase = r.phase ?? null;

  e2ee.userRef = isText(r.userRef) ? r.userRef : '';
  latchRef(e2ee.userRef);
  feedAccountEpoch(r.accountEpoch);

  const before = typeof e2ee.epoch === 'number' ? e2ee.epoch : 0;
  e2ee.epoch = typeof r.epoch === 'number' && Number.isFinite(r.epoch) ? r.epoch : null;
  if ((e2ee.epoch ?? 0) > before) clearSealGates();

  if (isText(r.policy) && r.policy) e2ee.policy = r.policy;
  if (isText(r.scope) && r.scope) e2ee.scope = r.scope;
  e2ee.ikX = isText(r.ikX) && r.ikX ? r.ikX : null;
  e2ee.recoverySet = r.recoverySet === true;
  e2ee.reason = isText(r.reason) ? r.reason : '';

  const [p, k] = await Promise.all([daemon('e2ee.pending'), daemon('e2ee.keyring')]);
  e2ee.pending = Array.isArray(p.r?.pending) ? p.r.pending.filter((x) => x && typeof x === 'object').map(pendingRow) : [];
  e2ee.devices = Array.isArray(k.r?.devices) ? k.r.devices.filter((x) => x && typeof x === 'object').map((d) => ({ ...d })) : [];

  recomputeDisplay();
  emit();
  normalisePolicy();
  maybeAutoBootstrap();
}

// The policy cannot be changed in the interface: a policy left over from elsewhere goes back to
// "preferred" once per run; a failure waits for the next start.
let policyNormalised = false;

function normalisePolicy() {
  if (policyNormalised || !e2ee.available || !e2ee.policy || e2ee.policy === 'preferred') return;
  policyNormalised = true;
  setPolicy('preferred');
}

// The account's first key, made here only when no other device could hand it over.
let autoBusy = false;
let autoAt = -Infinity;

async function maybeAutoBootstrap() {
  if (!state.paired || !e2ee.available) return;
  const keyState = e2ee.keyState ?? e2ee.state;
  const missing = !e2eeReady() && (keyState === 'none' || waiting(keyState));
  const otherTrusted = e2ee.devices.some((d) => d.isThisDevice === false && d.state === 'trusted');
  if (otherTrusted || (!needsBootstrap(e2ee) && !missing)) {
    if (e2ee.autoBootError !== null) {
      e2ee.autoBootError = null;
      emit();
    }
    return;
  }
  if (autoBusy || now() - autoAt < AUTO_BOOT_GAP_MS) return;
  autoBusy = true;
  autoAt = now();
  try {
    const res = await bootstrapAccount();
    e2ee.autoBootError = res.ok ? null : (res.error || 'bootstrap_failed');
  } finally {
    autoBusy = false;
  }
  emit();
}

// ---- the periodic check --------------------------------------------------------------------

let started = false;

export function startE2ee() {
  if (started) return;
  started = true;
  refreshE2ee();
  let ticks = 0;
  setInterval(() => {
    ticks += 1;
    if (!state.paired) return;
    if (isWaiting() || ticks % SLOW_TICKS === 0) refreshE2ee();
  }, TICK_MS);
}

// ---- user operations -----------------------------------------------------------------------

export async function bootstrapAccount() {
  const { r } = await daemon('e2ee.bootstrap');
  await refreshE2ee();
  if (r && r.ok === true) return { ok: true, epoch: r.epoch ?? null };
  return { ok: false, error: failText(r, '열쇠를 만들지 못했어요(잠시 후 다시 시도해 주세요).') };
}

export async function setPolicy(policy) {
  e2ee.policy = policy;
  emit();
  await daemon('e2ee.policy', { policy });
  await refreshE2ee();
}

export async function revokeTrust(deviceKeyId) {
  const { r } = await daemon('e2ee.revoke', { deviceKeyId });
  await refreshE2ee();
  if (r && r.ok === true) return { ok: true };
  return { ok: false, error: failText(r, '신뢰 해제에 실패했어요.') };
}

// The one-time link code this page issued last. Another device's claim gets the account key only
// while it is valid: unexpired, not yet used (its revision is still the current one) and of the
// current account.
let linkCode = null;                        // {code, until, ref, revision}

export async function linkStart() {
  const { r } = await daemon('e2ee.link.start');
  if (!r || r.ok !== true || !isText(r.code) || !r.code) {
    linkCode = null;
    return { ok: false, error: failText(r, '연동 코드를 만들지 못했어요') };
  }
  const ttlMs = typeof r.ttlMs === 'number' && r.ttlMs > 0 ? r.ttlMs : LINK_TTL_MS;
  linkCode = { code: r.code, until: now() + ttlMs, ref: e2ee.userRef, revision: e2ee.linkRevision };
  return { ok: true, code: r.code, ttlMs };
}

export async function linkClaim(code) {
  const { r } = await daemon('e2ee.link.claim', { code });
  if (r && r.ok === true) {
    await refreshE2ee();
    return { ok: true };
  }
  return { ok: false, error: failText(r, '연동에 실패했어요') };
}

function heldLinkCodeValid() {
  if (!linkCode) return false;
  if (now() >= linkCode.until || linkCode.revision !== e2ee.linkRevision) return false;
  const ref = knownRef();
  return !(ref !== null && linkCode.ref && linkCode.ref !== ref);
}

function isDeviceKey(ikX) {
  if (!isText(ikX)) return false;
  try {
    return fromB64u(ikX).length === 32;
  } catch (_) {
    return false;
  }
}

// ---- pushed device-approval events ---------------------------------------------------------

function refreshSoon() {
  refreshE2ee();
}

async function onLinkClaim(ev) {
  if (!heldLinkCodeValid() || !isDeviceKey(ev.ikX)) {
    refreshSoon();
    return;
  }
  // The code is spent: a second claim of the same code finds another revision.
  linkCode = null;
  e2ee.linkRevision += 1;
  emit();
  await daemon('e2ee.link.fulfill', { linkId: ev.linkId, ikX: ev.ikX });
  refreshSoon();
  for (const ms of LINK_FOLLOW_UPS_MS) setTimeout(refreshSoon, ms);
}

function onRequest(ev) {
  if (ev.enrollmentId !== null && ev.enrollmentId !== undefined && isText(ev.ikX) && ev.ikX) {
    const row = pendingRow({
      enrollmentId: ev.enrollmentId,
      label: isText(ev.label) && ev.label ? ev.label : t('새 기기'),
      platform: ev.platform ?? null,
      ikX: ev.ikX,
      verifyCode: isText(ev.verifyCode) ? ev.verifyCode : null,
      requestedAt: ev.requestedAt ?? new Date(now()).toISOString(),
      deviceId: Number.isInteger(ev.deviceId) && ev.deviceId > 0 ? ev.deviceId : null,
    });
    e2ee.pending = e2ee.pending.filter((p) => p.enrollmentId !== ev.enrollmentId).concat([row]);
    recomputeDisplay();
    emit();
  }
  refreshSoon();
}

// A `device_approval_event` frame's event from the realtime channel.
export function applyDeviceApprovalEvent(ev) {
  if (!ev || typeof ev !== 'object') return;
  switch (ev.kind) {
    case 'link_claim':
      onLinkClaim(ev);
      return;
    case 'request':
      onRequest(ev);
      return;
    case 'resolved': {
      const before = e2ee.pending.length;
      e2ee.pending = e2ee.pending.filter((p) => p.enrollmentId !== ev.enrollmentId);
      if (e2ee.pending.length !== before) emit();
      refreshSoon();
      return;
    }
    case 'rotated':
    case 'policy':
    case 'bootstrapped':
      if (feedAccountEpoch(ev.epoch)) emit();
      refreshSoon();
      return;
    case 'link_done':
    case 'nudge':
      refreshSoon();
      return;
    default:
  }
}

// ---- sealed RPC ----------------------------------------------------------------------------

// A daemon method run on another computer, sealed end to end. Answers the host's result, null
// when the envelope did not make the round trip (the caller takes its plain road), or throws:
// under policy "required" instead of null, and whenever the host ran the request and it failed
// (the caller must not run the same change again in plain).
export async function sealedRpc(method, params, hostDeviceId, timeoutMs) {
  const key = hostKey(hostDeviceId);
  if (!e2eeReady() || now() < negativeUntil || now() < (epochGates.get(key) ?? 0)) {
    if (policyRequired()) throw gateError();
    return null;
  }
  const { r, code, noAnswer } = await daemon('e2ee.rpc', {
    method, params: params ?? {}, hostDeviceId: hostDeviceId ?? null, timeoutMs: timeoutMs ?? RPC_TIMEOUT_MS,
  });
  // The host may have run it: the caller decides whether it may be asked again.
  if (noAnswer) throw unknownOutcomeError();
  if (r === null) {
    const kind = classifyRpcFail({
      code, myEpoch: e2ee.epoch, accountEpoch: e2ee.accountEpoch, hostEpoch: hostE2eeEpoch(hostDeviceId),
    });
    if (kind === 'epoch') {
      epochGates.set(key, now() + EPOCH_GATE_MS);
      if (now() - lastEpochRefresh >= EPOCH_REFRESH_GAP_MS) {
        lastEpochRefresh = now();
        refreshE2ee();
      }
    } else {
      negativeUntil = now() + NEGATIVE_CACHE_MS;
    }
    if (policyRequired()) throw gateError();
    return null;
  }
  if (r.ok === false) {
    const text = isText(r.e) && r.e ? r.e : isText(r.error) && r.error ? r.error : t('요청이 실패했어요.');
    throw new Error(text);
  }
  const out = r.r !== undefined ? r.r : r;
  return out ?? {};
}

// ---- sealed notification texts -------------------------------------------------------------

const openedTexts = new Map();              // sealed text → plain text, null while not opened

export function notifBodyText(body) {
  if (!isText(body) || body === '') return '';
  if (!isSealedBody(body)) return body;
  if (openedTexts.has(body)) return openedTexts.get(body) ?? t('🔒 암호화된 내용(이 기기에 열쇠 없음)');
  openedTexts.set(body, null);
  daemon('e2ee.openText', { text: body }).then(({ r }) => {
    if (r && isText(r.text)) openedTexts.set(body, r.text);
    emit();
  });
  return t('🔒 복호화 중…');
}
