// The agent-PC place: the screen of one agent computer (a virtual machine on this computer that
// agents use as their desktop) with a head line that installs and signs in its coding agent, and
// the workspaces that live inside it, registered here once they appear.
import { api } from '../core/api.js';
import { el, keepDrawn, drawIfChanged } from '../core/dom.js';
import { holdKeyboard } from '../core/modal-keys.js';
import { createDisposer } from '../core/disposer.js';
import { userErrorText } from '../core/error-text.js';
import { registerPlace } from '../core/places.js';
import { state, emit, activateWorkspace, isThisHost, subscribe } from '../core/store.js';
import { loadWorkspaces } from '../workspace/workspaces.js';
import { t, getLang } from '../i18n/index.js';
import { EmulatorView } from './emulator-view.js';
import { screenHooks } from './screen-hooks.js';
import { vmOsOfPath, VM_OSES } from './screen-rules.js';
import { OVERLAY } from '../core/overlay-kinds.js';

export { vmOsOfPath };

export const AGENT_STATUS_MS = 5000;

export function vmLabel(os) {
  return os === 'linux' ? 'Linux (VM)' : 'macOS (VM)';
}

const tail = (p) => {
  const s = String(p ?? '');
  const i = s.indexOf('/.halvane/');
  return i >= 0 ? s.slice(i + '/.halvane/'.length) : s.replace(/^\.halvane\//, '');
};

let root = null;
let head = null;
let stageHost = null;
let view = null;
let viewOs = null;
let agent = null;       // the last agent status
let agentAt = 0;
let loginTried = new Set();
let registered = new Set();
let d = null;
let busy = false;

export function openVm(os) {
  state.vmScope = VM_OSES.includes(os) ? os : 'linux';
  state.view = 'vm';
  emit();
}

export function leaveVmScope() {
  state.vmScope = null;
  if (state.view === 'vm') state.view = 'workspace';
  emit();
}

export function mountVmView(host) {
  root = el('div', 'vm-view');
  head = el('div', 'vm-head');
  stageHost = el('div', 'vm-stage');
  root.append(head, stageHost);
  host.append(root);
  d = createDisposer();
  d.interval(() => { if (shown() && !document.hidden) readAgent(); }, AGENT_STATUS_MS);
}

const shown = () => state.view === 'vm' && !!root;

export function updateVmView() {
  if (!root) return;
  if (!shown()) {
    view?.setVisible(false);
    return;
  }
  const os = VM_OSES.includes(state.vmScope) ? state.vmScope : 'linux';
  if (os !== viewOs || !view) {
    view?.dispose();
    viewOs = os;
    agent = null;
    agentAt = 0;
    view = new EmulatorView(stageHost, { deviceId: 'desktop:' + os });
  } else {
    view.setVisible(true);
  }
  if (Date.now() - agentAt > AGENT_STATUS_MS) readAgent();
  drawHead();
}

async function readAgent() {
  const os = viewOs;
  if (!os) return;
  agentAt = Date.now();
  let s;
  try {
    s = await api.desktopAgent('status', { os });
  } catch (_) {
    return;
  }
  if (os !== viewOs || !s || typeof s !== 'object') return;
  agent = s;
  drawHead();
  const job = s.job || {};
  if (s.cli && !s.loggedIn && !(s.login && s.login.running) && !job.running && !loginTried.has(os)) {
    loginTried.add(os);
    runAction('login');
  }
  registerWorkspaces(os, Array.isArray(s.workspaces) ? s.workspaces : []);
}

async function registerWorkspaces(os, list) {
  const known = new Set(state.workspaces.map((w) => tail(w && w.localPath)));
  let added = false;
  for (const w of list) {
    const dir = w && typeof w.dir === 'string' ? w.dir : '';
    if (!dir || known.has(tail(dir)) || registered.has(dir)) continue;
    registered.add(dir);
    try {
      await api.createWorkspace(dir);
      added = true;
    } catch (_) { /* tried once */ }
  }
  if (added) await loadWorkspaces();
}

async function runAction(kind) {
  if (busy) return;
  busy = true;
  drawHead();
  try {
    const r = await api.desktopAgent(kind === 'setup' ? 'setup' : 'login', { os: viewOs });
    if (kind === 'setup' && r && typeof r === 'object') agent = r;
  } catch (e) {
    screenHooks.call('toast', userErrorText(e, { where: 'agent pc ' + kind }));
  } finally {
    busy = false;
    drawHead();
  }
}

// The set-up job's failure as the user reads it; worded once for each failure the status reports.
let jobError = { raw: null, lang: '', text: '' };
function jobErrorText(raw) {
  if (jobError.raw !== raw || jobError.lang !== getLang()) {
    jobError = { raw, lang: getLang(), text: userErrorText(raw, { where: 'agent pc set-up' }) };
  }
  return jobError.text;
}

// The head line is drawn aside and put in place only when it differs from what is shown: it is
// asked for on every render of the store, and a button replaced between the press and the release
// of a click loses the click (and the keyboard). The button names its action in an attribute, so a
// kept button never runs another one.
function drawHead() {
  if (!head) return;
  drawIfChanged(head, fillHead);
}

function fillHead(box) {
  box.append(el('span', 'vm-head-label', vmLabel(viewOs)));
  const s = agent || {};
  const job = s.job || {};
  let action = null;
  if (agent && (!s.cli || job.error)) action = ['setup', t('에이전트 설치')];
  else if (agent && !s.loggedIn && !(s.login && s.login.running)) action = ['login', t('로그인')];
  if (action) {
    const b = el('button', 'vm-head-action', action[1]);
    b.type = 'button';
    b.dataset.action = action[0];
    b.disabled = busy || !!job.running;
    b.addEventListener('click', () => runAction(action[0]));
    box.append(b);
  }
  if (job.running && job.step) box.append(el('span', 'vm-head-step', String(job.step)));
  if (job.error) box.append(el('span', 'vm-head-error', jobErrorText(job.error)));
}

// The import menu: this computer's workspaces that are not agent-PC workspaces, following the
// workspace list while it is open (a row drawn the same stays the same element; rows carry their
// folder in an attribute).
export function openImportMenu(x, y, os) {
  const md = createDisposer();
  const menu = md.element(el('div', OVERLAY.vmImportMenu));
  menu.style.left = x + 'px';
  menu.style.top = y + 'px';
  const draw = () => {
    const list = state.workspaces.filter((w) => w && w.localPath && isThisHost(w) && !vmOsOfPath(w.localPath));
    const rows = list.map((w) => {
      const b = el('button', 'vm-import-row', String(w.name ?? w.localPath));
      b.type = 'button';
      b.dataset.key = String(w.id);
      b.dataset.path = String(w.localPath);
      return b;
    });
    if (!rows.length) rows.push(el('div', 'vm-import-empty', t('가져올 워크스페이스가 없어요')));
    const had = menu.contains(document.activeElement);
    keepDrawn(menu, rows);
    // The row that had the keyboard is gone: the keyboard stays in the menu.
    if (had && !menu.contains(document.activeElement)) (menu.querySelector('button') ?? menu).focus({ preventScroll: true });
  };
  md.listen(menu, 'click', async (e) => {
    const b = e.target instanceof Element ? e.target.closest('.vm-import-row') : null;
    if (!b) return;
    const name = b.textContent;
    const path = b.dataset.path;
    md.dispose();
    screenHooks.call('toast', t('「{name}」 을 VM 으로 가져오는 중… (커밋된 내용 기준)', { name }));
    try {
      const r = await api.desktopAgent('ws.add', { os, path });
      const dir = r && typeof r.dir === 'string' ? r.dir : null;
      if (!dir) return;
      await api.createWorkspace(dir);
      await loadWorkspaces();
      const made = state.workspaces.find((w) => w && tail(w.localPath) === tail(dir));
      if (made) activateWorkspace(made.id);
    } catch (err) {
      screenHooks.call('toast', userErrorText(err, { where: 'agent pc import' }));
    }
  });
  draw();
  md.add(subscribe(draw));
  document.body.append(menu);
  md.timeout(() => md.listen(document, 'mousedown', (e) => { if (!menu.contains(e.target)) md.dispose(); }, true), 0);
  md.add(holdKeyboard(menu, { close: () => md.dispose(), initial: () => menu.querySelector('button') }));
  return { close: () => md.dispose() };
}

export function installVmView() {
  registerPlace('vm', { mount: mountVmView, update: updateVmView });
}
