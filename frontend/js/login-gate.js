// The login gate: the full-screen overlay that leads an unpaired computer through a welcome
// screen, a browser sign-in that pairs it (device code through the daemon's pairing session) and
// the one-time setup; it also shows the update installed at boot. The gate never sees a password
// or a token: it polls until the daemon reports that the session was claimed.
import { api } from './api.js';
import { state, emit, loadMe } from './store.js';
import { loadWorkspaces } from './workspaces.js';
import { t } from './i18n/index.js';
import { iconBtn } from './icons.js';
import { el } from './dom.js';

const POLL_MS = 2500;
const DEFAULT_EXPIRY_MS = 600000;

// Permission slides of the setup, by platform. This platform asks for none of them up front
// (notifications and folders need no grant here), so the setup ends as soon as it starts.
const PERM_SLIDES = [];

const gate = {
  step: 'welcome',
  session: null,        // {code, secret, expiresAt, timer, busy}
  opening: false,       // the sign-in is asking for its session and opening the browser
  status: '',
  statusErr: false,
  pendingSetup: false,
  setupUpdate: null,    // {version, progress}
  forceInstallOnboarding: false,
  permQueue: [],
  permIdx: 0,
};

let overlay = null;
let onboarding = () => {};

// The agent onboarding the gate hands over to once the computer is set up.
export function setOnboarding(fn) {
  onboarding = typeof fn === 'function' ? fn : () => {};
}

function runOnboarding(force) {
  try {
    Promise.resolve(onboarding(force)).catch(() => {});
  } catch (_) { /* its failure is its own */ }
}

// ---- local storage -------------------------------------------------------------------------

function ls() {
  try { return globalThis.localStorage ?? null; } catch (_) { return null; }
}
function lsGet(key) {
  try { return ls()?.getItem(key) ?? null; } catch (_) { return null; }
}
function lsSet(key, value) {
  try { ls()?.setItem(key, value); } catch (_) { /* the setup shows again */ }
}
function lsRemove(key) {
  try { ls()?.removeItem(key); } catch (_) { /* ignored */ }
}

const userId = () => (state.me && state.me.id !== undefined && state.me.id !== null ? String(state.me.id) : null);

function setupDone() {
  const id = userId();
  return id !== null && lsGet('hvn.setupDone.' + id) === '1';
}
function saveProgress(idx) {
  const id = userId();
  if (id !== null) lsSet('hvn.setupProgress.' + id, String(idx));
}
function savedProgress() {
  const id = userId();
  const raw = id !== null ? lsGet('hvn.setupProgress.' + id) : null;
  const n = raw !== null && /^\d+$/.test(raw) ? Number(raw) : 0;
  return Math.min(n, Math.max(0, gate.permQueue.length - 1));
}

export function markPermGranted(id) {
  lsSet('hvn.perm.' + id, '1');
}

export function permGranted(id) {
  return lsGet('hvn.perm.' + id) === '1';
}

const RESET_PREFIXES = ['hvn.setupDone.', 'hvn.setupProgress.', 'hvn.perm.', 'hvn.agentsOnboarded.'];

export function resetOnboardingForInstall() {
  const store = ls();
  if (store) {
    try {
      const keys = [];
      for (let i = 0; i < store.length; i++) keys.push(store.key(i));
      for (const k of keys) if (typeof k === 'string' && RESET_PREFIXES.some((p) => k.startsWith(p))) store.removeItem(k);
    } catch (_) { /* ignored */ }
  }
  gate.forceInstallOnboarding = true;
}

// ---- visibility ------------------------------------------------------------------------------

const loginNeeded = () => !state.paired || (state.authChecked && !state.me);

export function updateLoginGate() {
  if (!overlay) return;
  const need = loginNeeded();
  if (need && gate.step === 'setup') {
    gate.step = 'welcome';
    renderGate();
  }
  const show = state.view !== 'settings' &&
    (!!gate.setupUpdate || need || (gate.pendingSetup && gate.step === 'setup'));
  overlay.classList.toggle('hidden', !show);
  if (!show && gate.session) stopLogin();
}

export function mountLoginGate(el) {
  overlay = el;
  overlay.classList.add('hidden');
  renderGate();
}

// ---- sign-in -----------------------------------------------------------------------------

function stopLogin() {
  if (gate.session) clearInterval(gate.session.timer);
  gate.session = null;
  gate.opening = false;
  renderGate();
}

function setStatus(text, err) {
  gate.status = text;
  gate.statusErr = !!err;
  renderGate();
}

function expiryOf(text) {
  const ms = typeof text === 'string' && text !== '' ? Date.parse(text) : NaN;
  return Number.isFinite(ms) ? ms : Date.now() + DEFAULT_EXPIRY_MS;
}

export async function startGateLogin() {
  stopLogin();
  gate.status = '';
  gate.statusErr = false;
  gate.opening = true;
  renderGate();
  const started = {};
  gate.attempt = started;
  try {
    const s = await api.pairSession(null);
    const url = await api.desktopLoginUrl(s.code);
    if (gate.attempt !== started) return;
    api.openExternal(url).catch(() => {});
    const session = { code: s.code, secret: s.sessionSecret, expiresAt: expiryOf(s.expiresAt), busy: false };
    session.timer = setInterval(() => { pollOnce(session); }, POLL_MS);
    gate.session = session;
    gate.opening = false;
    renderGate();
  } catch (_) {
    if (gate.attempt !== started) return;
    gate.opening = false;
    setStatus(t('연결 실패 — 다시 시도하세요'), true);
  }
}

async function pollOnce(s) {
  if (gate.session !== s || s.busy) return;
  if (Date.now() > s.expiresAt) {
    stopLogin();
    setStatus(t('코드가 만료됐어요 — 다시 시도하세요'), true);
    return;
  }
  s.busy = true;
  let r = null;
  try {
    r = await api.pairPoll(null, s.code, s.secret);
  } catch (_) {
    r = null;  // retried until the code expires
  } finally {
    s.busy = false;
  }
  if (gate.session !== s || !r || r.paired !== true) return;
  stopLogin();
  await afterPaired();
}

async function afterPaired() {
  try {
    const st = await api.daemonStatus();
    state.daemon = st;
    state.paired = !!(st && st.paired);
  } catch (_) { /* the next status read catches up */ }
  await loadMe();
  await loadWorkspaces();
  if (setupDone() && !gate.forceInstallOnboarding) {
    gate.step = 'welcome';
    gate.pendingSetup = false;
    renderGate();
    emit();
    runOnboarding(false);
    return;
  }
  gate.pendingSetup = true;
  gate.step = 'setup';
  gate.permQueue = PERM_SLIDES.slice();
  gate.permIdx = 0;
  saveProgress(0);
  api.autostartEnable().catch(() => {});
  renderGate();
  emit();
}

// ---- setup ---------------------------------------------------------------------------------

export function restorePendingSetup() {
  if (!state.paired || !state.authChecked || !state.me) return false;
  if (setupDone() && !gate.forceInstallOnboarding) return false;
  gate.permQueue = PERM_SLIDES.slice();
  gate.permIdx = savedProgress();
  gate.pendingSetup = true;
  gate.step = 'setup';
  renderGate();
  return true;
}

function finishSetup() {
  const id = userId();
  if (id !== null) {
    lsSet('hvn.setupDone.' + id, '1');
    lsRemove('hvn.setupProgress.' + id);
  }
  gate.pendingSetup = false;
  updateLoginGate();
  const force = gate.forceInstallOnboarding;
  gate.forceInstallOnboarding = false;
  emit();
  runOnboarding(force);
}

// ---- boot update screen ----------------------------------------------------------------------

export function showSetupUpdate(version) {
  gate.setupUpdate = { version: String(version ?? ''), progress: null };
  renderGate();
  updateLoginGate();
}

export function updateSetupProgress(p) {
  if (!gate.setupUpdate) return;
  const total = Number(p && p.total);
  const chunk = Number(p && p.chunk);
  gate.setupUpdate.progress = total > 0 && Number.isFinite(chunk) ? Math.min(100, Math.round(chunk * 100 / total)) : null;
  renderGate();
}

export function hideSetupUpdate() {
  gate.setupUpdate = null;
  renderGate();
  updateLoginGate();
}

// ---- drawing -------------------------------------------------------------------------------

function button(cls, text, onClick) {
  const b = el('button', cls, text);
  b.type = 'button';
  if (onClick) b.addEventListener('click', onClick);
  return b;
}

function statusLine() {
  const s = el('div', gate.statusErr ? 'lg-status err' : 'lg-status', gate.status);
  s.setAttribute('role', 'status');
  return s;
}

function updateCard(card) {
  const u = gate.setupUpdate;
  card.dataset.step = 'update';
  card.append(el('h1', 'lg-headline', t('최신 버전을 준비하고 있어요')));
  const progress = u.progress === null ? t('다운로드를 시작하는 중…') : u.progress + '%';
  card.append(el('div', 'lg-update-status', 'Halvane ' + (u.version ? u.version + ' · ' : '') + progress));
}

function welcomeCard(card) {
  card.dataset.step = 'welcome';
  card.append(el('h1', 'lg-headline', t('폰과 태블릿에서, 내 PC 그대로')));
  const actions = el('div', 'lg-actions');
  actions.append(button('btn primary lg', t('시작하기'), () => {
    gate.step = 'login';
    startGateLogin();
  }));
  card.append(actions, statusLine());
}

function loginCard(card) {
  card.dataset.step = 'login';
  card.append(iconBtn('chevronLeft', { cls: 'lg-back', onClick: () => {
    gate.attempt = null;
    gate.step = 'welcome';
    gate.status = '';
    stopLogin();
  } }));
  card.append(el('h1', 'lg-headline', t('폰과 태블릿에서, 내 PC 그대로')));
  const actions = el('div', 'lg-actions');
  let main;
  if (gate.opening) {
    main = button('btn primary lg', t('브라우저 여는 중…'));
    main.disabled = true;
  } else if (gate.session) {
    main = button('btn primary lg', t('로그인 대기 중…'));
    main.prepend(el('span', 'spinner'));
    main.disabled = true;
  } else {
    main = button('btn primary lg', t('다시 시도'), () => startGateLogin());
  }
  main.dataset.role = 'main';
  actions.append(main);
  const again = button('link-btn', t('브라우저 다시 열기'), () => startGateLogin());
  again.dataset.role = 'reopen';
  card.append(actions, again, statusLine());
}

function setupCard(card) {
  card.dataset.step = 'setup';
  if (gate.permIdx >= gate.permQueue.length) {
    queueMicrotask(() => { if (gate.pendingSetup && gate.step === 'setup') finishSetup(); });
  }
}

function renderGate() {
  if (!overlay) return;
  const card = el('div', 'lg-card');
  if (gate.setupUpdate) updateCard(card);
  else if (gate.step === 'login') loginCard(card);
  else if (gate.step === 'setup') setupCard(card);
  else welcomeCard(card);
  overlay.replaceChildren(card);
}
