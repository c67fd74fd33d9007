// The login gate: the full-screen overlay that leads an unpaired computer through a welcome
// screen, a browser sign-in that pairs it (device code through the daemon's pairing session) and
// the one-time setup; it also shows the update installed at boot. The gate never sees a password
// or a token: it polls until the daemon reports that the session was claimed.
import { api } from '../core/api.js';
import { state, emit, subscribe, loadMe } from '../core/store.js';
import { loadWorkspaces } from '../workspace/workspaces.js';
import { t } from '../i18n/index.js';
import { iconBtn } from '../theme/icons.js';
import { el } from '../core/dom.js';
import { userErrorText } from '../core/error-text.js';

const POLL_MS = 2500;
const DEFAULT_EXPIRY_MS = 600000;
const SIGN_OUT_ARM_MS = 3000;

// Permission slides of the setup, by platform. This platform asks for none of them up front
// (notifications and folders need no grant here), so the setup ends as soon as it starts.
const PERM_SLIDES = [];

const gate = {
  step: 'welcome',
  session: null,        // the running sign-in ({stop}, browserSignIn)
  opening: false,       // the sign-in is asking for its session and opening the browser
  waiting: false,       // the sign-in page is open and the claim is polled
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

// The boot offers the agent onboarding to a paired computer that has no setup to finish.
export function offerAgentOnboarding() {
  runOnboarding(false);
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
  // The gate covers the whole window: the window is moved by dragging it.
  overlay.setAttribute('data-hvn-drag-region', '');
  renderGate();
}

// ---- sign-in -----------------------------------------------------------------------------

function expiryOf(text) {
  const ms = typeof text === 'string' && text !== '' ? Date.parse(text) : NaN;
  return Number.isFinite(ms) ? ms : Date.now() + DEFAULT_EXPIRY_MS;
}

// One browser sign-in: the daemon's pairing session, its sign-in page opened in the browser, and
// a poll every 2.5 s, one request at a time, until the daemon reports the claim or the code
// expires. Poll errors are retried until then. `on` is told: waiting() once the page was opened,
// failed(error) when the session could not be made, expired(), paired(). Answers {stop}; after
// stop nothing more is told.
export function browserSignIn(on) {
  let stopped = false;
  let timer = null;
  let busy = false;
  const stop = () => {
    stopped = true;
    if (timer !== null) clearInterval(timer);
    timer = null;
  };
  (async () => {
    let session;
    let url;
    try {
      session = await api.pairSession(null);
      url = await api.desktopLoginUrl(session.code);
    } catch (e) {
      if (!stopped) {
        stop();
        on.failed(e);
      }
      return;
    }
    if (stopped) return;
    api.openExternal(url).catch(() => {});  // the user can open it again
    const expiresAt = expiryOf(session.expiresAt);
    timer = setInterval(async () => {
      if (stopped || busy) return;
      if (Date.now() > expiresAt) {
        stop();
        on.expired();
        return;
      }
      busy = true;
      let r = null;
      try {
        r = await api.pairPoll(null, session.code, session.sessionSecret);
      } catch (_) {
        r = null;
      } finally {
        busy = false;
      }
      if (stopped || !r || r.paired !== true) return;
      stop();
      on.paired();
    }, POLL_MS);
    on.waiting();
  })();
  return { stop };
}

function stopLogin() {
  if (gate.session) gate.session.stop();
  gate.session = null;
  gate.waiting = false;
  gate.opening = false;
  renderGate();
}

function setStatus(text, err) {
  gate.status = text;
  gate.statusErr = !!err;
  renderGate();
}

export function startGateLogin() {
  stopLogin();
  gate.status = '';
  gate.statusErr = false;
  gate.opening = true;
  renderGate();
  const run = browserSignIn({
    waiting() {
      gate.opening = false;
      gate.waiting = true;
      renderGate();
    },
    failed() {
      gate.session = null;
      gate.opening = false;
      setStatus(t('연결 실패 — 다시 시도하세요'), true);
    },
    expired() {
      stopLogin();
      setStatus(t('코드가 만료됐어요 — 다시 시도하세요'), true);
    },
    paired() {
      stopLogin();
      afterPaired();
    },
  });
  gate.session = run;
}

// The daemon status, account and workspaces of a freshly paired computer.
async function loadPairedAccount() {
  try {
    const st = await api.daemonStatus();
    state.daemon = st;
    state.paired = !!(st && st.paired);
  } catch (_) { /* the next status read catches up */ }
  await loadMe();
  await loadWorkspaces();
}

async function afterPaired() {
  await loadPairedAccount();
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

// ---- the settings' account section ----------------------------------------------------------

// Signing in from the settings' account section of an unpaired computer: the gate's sign-in with
// the section's own texts. Answers the element holding the "로그인" button and its status line.
// Closing the settings stops the poll.
export function settingsSignIn() {
  const box = el('div', 'acct-signin');
  const btn = button('btn primary', t('로그인'));
  const status = statusText('acct-status');
  box.append(btn, status.el);
  let run = null;
  let unwatch = null;
  const idle = (text, err) => {
    run?.stop();
    run = null;
    unwatch?.();
    unwatch = null;
    btn.disabled = false;
    btn.textContent = t('로그인');
    status.set(text, err);
  };
  btn.addEventListener('click', () => {
    idle('');
    btn.disabled = true;
    btn.textContent = t('브라우저 여는 중…');
    run = browserSignIn({
      waiting() {
        btn.textContent = t('브라우저에서 로그인 대기 중…');
        status.set(t('브라우저에서 로그인 후 ‘이 PC 연결하기’를 누르세요…'));
      },
      failed(e) { idle(t('로그인 세션 생성 실패: ') + userErrorText(e, { where: 'sign-in session' }), true); },
      expired() { idle(t('코드가 만료됐어요. 다시 시도하세요.'), true); },
      async paired() {
        idle('');
        await loadPairedAccount();
        emit();
      },
    });
    unwatch = subscribe((s) => { if (s.view !== 'settings') idle(''); });
  });
  return box;
}

// The row "이 기기에서 로그아웃" of a paired computer. Web views have no confirm dialog: the first
// click arms the button for 3 s, a second click within them signs out; the gate then takes over.
export function signOutRow() {
  const row = el('div', 'acct-row');
  const btn = button('btn', t('로그아웃'));
  row.append(el('span', 'acct-label', t('이 기기에서 로그아웃')), btn);
  let armed = null;
  const disarm = () => {
    clearTimeout(armed);
    armed = null;
    btn.textContent = t('로그아웃');
    btn.classList.remove('danger');
  };
  btn.addEventListener('click', async () => {
    if (armed === null) {
      btn.textContent = t('다시 클릭');
      btn.classList.add('danger');
      armed = setTimeout(disarm, SIGN_OUT_ARM_MS);
      return;
    }
    disarm();
    btn.disabled = true;
    btn.textContent = t('로그아웃 중…');
    try {
      state.daemon = await api.unpair();
      state.paired = !!(state.daemon && state.daemon.paired);
    } catch (_) { /* the status poll catches up */ }
    state.me = null;
    state.view = 'workspace';
    emit();
  });
  return row;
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

// A status line: {el, set(text, err)}.
function statusText(cls = 'lg-status') {
  const line = el('div', cls);
  line.setAttribute('role', 'status');
  const set = (text, err) => {
    line.textContent = text;
    line.classList.toggle('err', !!err);
  };
  return { el: line, set };
}

function statusLine() {
  const s = statusText();
  s.set(gate.status, gate.statusErr);
  return s.el;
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
  } else if (gate.waiting) {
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
