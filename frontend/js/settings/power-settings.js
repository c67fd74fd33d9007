// The keep-awake card of a computer: whether it may sleep while agents work, and whether it keeps
// working with the lid closed (which needs a one-time set-up with the administrator password on
// that computer; the password prompt is the system's own, this application never sees it). The
// sidebar's per-computer settings sheet shows the card for any of the account's computers.
import { el } from '../core/dom.js';
import { createDisposer } from '../core/disposer.js';
import { reportFailure } from '../core/report.js';
import { state } from '../core/store.js';
import { t } from '../i18n/index.js';
import { autoRpc, hostHasPower } from '../tasks/automations-api.js';
import { powerStatusKeys } from '../tasks/automations-model.js';
import { isLocalHostId } from '../tasks/tasks-api.js';
import { pcDevices } from '../tasks/tasks-view.js';
import { askConfirm, button, openOverlay, showToast } from '../tasks/task-ui.js';
import { at } from '../text/auto.js';
import { errText, tt } from '../text/tasks.js';
import { settingRow, button as rowButton } from './parts.js';

export const POWER_REFRESH_MS = 30000;
export const SETUP_POLL_MS = 2000;
export const SETUP_MAX_MS = 185000;

// ---- rules ----

// What the card shows: "needsUpdate", "unsupported", "error", "checking" or "controls".
// `error` is the last failure's code ('' for an uncoded one), null when the last call went well.
// The capability list the server keeps may lag behind the computer's application: a daemon that
// answers the status has the keep-awake layer whatever the list says, so the list only words a
// failed read.
export function powerCardMode({ hasPower = null, status = null, error = null } = {}) {
  if (error === 'POWER_UNSUPPORTED' || (status && status.supported === false)) return 'unsupported';
  if (!status && error !== null) return hasPower === false ? 'needsUpdate' : 'error';
  if (!status) return 'checking';
  return 'controls';
}

export const isSetUp = (status) => !!status && status.setup === 'done';

// Where a set-up stands by a status read while polling: "done" (set up, or removed when
// `removing`), "failed", or "wait".
export function setupOutcome(status, removing) {
  const s = (status && status.setup) || 'none';
  if (s === 'failed') return 'failed';
  return s === (removing ? 'none' : 'done') ? 'done' : 'wait';
}

// The text of a keep-awake failure code.
export function powerErrorText(code) {
  return code === 'POWER_UNSUPPORTED' ? tt('powerUnsupported') : errText(code);
}

// The status lines as {text, err}: the automation texts, error codes as their error texts.
export function powerStatusItems(status) {
  return powerStatusKeys(status).map((l) => (l.code !== undefined
    ? { text: powerErrorText(l.code), err: true }
    : { text: at(l.key, l.vars), err: false }));
}

export const powerStatusLines = (status) => powerStatusItems(status).map((l) => l.text);

// ---- cards ----

const cards = new Set();
const sameHost = (a, b) => a !== null && a !== undefined && b !== null && b !== undefined && Number(a) === Number(b);
const codeOf = (e) => String((e && e.code) || '');

function toggle(on, disabled, action, onChange) {
  const box = el('input', 'pw-toggle');
  box.type = 'checkbox';
  box.checked = !!on;
  box.disabled = disabled;
  box.dataset.action = action;
  box.addEventListener('change', () => onChange(box.checked));
  return box;
}

function draw(card) {
  if (card.disposed) return;
  const root = card.root;
  const mode = powerCardMode({ hasPower: card.hasPower, status: card.status, error: card.error });
  root.dataset.mode = mode;
  if (mode !== 'controls') {
    const text = {
      needsUpdate: () => tt('pcNeedsUpdate'),
      unsupported: () => tt('powerUnsupported'),
      error: () => powerErrorText(card.error),
      checking: () => tt('checking'),
    }[mode]();
    root.replaceChildren(el('div', mode === 'error' ? 'pw-note err' : 'pw-note', text));
    return;
  }
  const s = card.status;
  const locked = card.busy || card.settingUp || s.setup === 'pending';
  const setUp = isSetUp(s);
  const keep = toggle(s.keepAwake, locked, 'keep-awake', (on) => setKey(card, 'keepAwake', on));
  const lidBtn = rowButton('pw-setup', setUp ? t('해제') : t('설정하기'), () => {
    if (setUp) runSetup(card, true, () => setKey(card, 'lidClosed', false));
    else runSetup(card, false, null);
  });
  lidBtn.dataset.action = setUp ? 'lid-remove' : 'lid-setup';
  lidBtn.disabled = locked;
  const lid = toggle(s.lidClosed, locked, 'lid-closed', (on) => {
    if (on && !isSetUp(card.status)) runSetup(card, false, () => setKey(card, 'lidClosed', true));
    else setKey(card, 'lidClosed', on);
  });
  const lines = el('div', 'pw-lines');
  for (const l of powerStatusItems(s)) lines.append(el('div', l.err ? 'pw-line err' : 'pw-line', l.text));
  root.replaceChildren(
    settingRow(t('작업 중에는 잠자기 방지'), t('에이전트가 작업하는 동안 PC 가 잠들지 않아요'), keep),
    settingRow(t('덮개를 닫아도 계속 작업'), setUp ? t('설정됨') : t('관리자 암호로 1회 설정이 필요해요'), lidBtn, lid),
    lines,
    el('div', 'pw-caveat', t('덮개를 닫은 채 계속 실행하면 발열이 늘고 배터리가 빨리 닳아요. 전원 어댑터를 연결하고 통풍이 되는 곳에 두세요')),
  );
}

async function refresh(card) {
  if (card.disposed) return;
  card.hasPower = hostHasPower(card.host);
  const seq = ++card.reads;
  try {
    const status = await autoRpc('power.status', {}, card.host);
    if (seq !== card.reads || card.disposed) return;
    card.status = status || {};
    card.error = null;
  } catch (e) {
    if (seq !== card.reads || card.disposed) return;
    card.error = codeOf(e);
  }
  draw(card);
}

async function setKey(card, key, value) {
  if (card.disposed) return;
  card.busy = true;
  draw(card);
  try {
    const r = await autoRpc('power.set', { [key]: value }, card.host);
    // A read that started before the change must not put the old status back.
    card.reads += 1;
    if (r && r.status) card.status = r.status;
  } catch (e) {
    showToast(powerErrorText(codeOf(e)));
  }
  card.busy = false;
  draw(card);
  await refresh(card);
}

const wait = (card, ms) => new Promise((resolve) => {
  card.d.timeout(resolve, ms);
});

// The one-time set-up (or its removal), then polling the status until it is done, failed or
// given up; `after` runs once it is done. A newer set-up supersedes an older one.
async function runSetup(card, removing, after) {
  if (card.remote) {
    const go = await askConfirm(t('암호 입력 창은 그 PC 화면에 떠요. PC 앞에서 진행하세요'));
    if (!go || card.disposed) return;
  }
  const seq = ++card.setups;
  const current = () => seq === card.setups && !card.disposed;
  card.settingUp = true;
  card.reads += 1;
  card.status = { ...(card.status || {}), setup: 'pending' };
  draw(card);
  try {
    await autoRpc('power.setup', removing ? { remove: true } : {}, card.host);
  } catch (e) {
    if (!current()) return;
    card.settingUp = false;
    card.status = { ...card.status, setup: 'failed', setupError: { code: codeOf(e) || 'POWER_SETUP_FAILED' } };
    draw(card);
    return;
  }
  const deadline = Date.now() + SETUP_MAX_MS;
  let outcome = 'wait';
  while (current() && outcome === 'wait' && Date.now() < deadline) {
    await wait(card, SETUP_POLL_MS);
    if (!current()) return;
    let status;
    try {
      status = await autoRpc('power.status', {}, card.host);
    } catch (_) {
      continue;
    }
    if (!current()) return;
    card.reads += 1;
    card.status = status || {};
    card.error = null;
    outcome = setupOutcome(card.status, removing);
  }
  if (!current()) return;
  card.settingUp = false;
  draw(card);
  if (outcome === 'done' && after) await after();
}

function disposeCard(card) {
  if (card.disposed) return;
  card.disposed = true;
  cards.delete(card);
  card.d.dispose();
  card.root.remove();
}

// Draws the keep-awake card of `hostDeviceId` (this computer when not given) into `container`;
// answers its dispose function.
export function renderPowerCard(container, hostDeviceId, remote) {
  const host = hostDeviceId ?? state.daemon?.deviceId ?? null;
  const card = {
    host, remote: remote === true || !isLocalHostId(state, host),
    status: null, error: null, hasPower: null, busy: false, settingUp: false,
    reads: 0, setups: 0, disposed: false, d: createDisposer(), root: el('div', 'pw-card'),
  };
  container.append(card.root);
  cards.add(card);
  card.d.interval(() => {
    if (!container.isConnected) disposeCard(card);
    else if (!document.hidden) refresh(card).catch((e) => reportFailure('power refresh', e));
  }, POWER_REFRESH_MS);
  draw(card);
  refresh(card).catch((e) => reportFailure('power refresh', e));
  return () => disposeCard(card);
}

// A change notice of a computer's keep-awake state (every card when no host is named).
export function onPowerChanged(p) {
  const host = p && p.host;
  for (const card of [...cards]) {
    if (!card.root.isConnected) disposeCard(card);
    else if (host === null || host === undefined || sameHost(card.host, host)) refresh(card).catch((e) => reportFailure('power refresh', e));
  }
}

let sheet = null;

// The sidebar's settings sheet of one computer: its name over the keep-awake card, or that it is
// offline. Answers the close function.
export function openPcSettingsSheet(host) {
  if (sheet) sheet.close();
  const pc = pcDevices().find((d) => sameHost(d.id, host));
  const o = openOverlay({ title: t('PC 설정 · {name}', { name: (pc && pc.name) || tt('computer') }), cls: 'pw-sheet', onClose: () => { if (sheet === o) sheet = null; } });
  sheet = o;
  o.foot.append(button(t('닫기'), () => o.close(), { action: 'close' }));
  if (pc && !pc.online) {
    o.body.append(el('div', 'pw-note', tt('hostOffline')));
  } else {
    const dispose = renderPowerCard(o.body, host);
    o.disposer.add(dispose);
  }
  return o.close;
}
