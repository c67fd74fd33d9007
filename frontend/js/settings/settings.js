// The settings window: a modal over the main window (the store's view "settings") with a
// navigation column and its search on the left and one section on the right. It holds the
// sections of this computer and of the application and hosts those other modules build (agents,
// shortcuts, the keep-awake card) through declared hooks. Settings are local: they open before
// signing in too, and the login gate steps aside until they close.
import { api } from '../core/api.js';
import { state, emit, configureStore } from '../core/store.js';
import { registerPlace } from '../core/places.js';
import { declareHooks } from '../core/hooks.js';
import { createDisposer } from '../core/disposer.js';
import { reportFailure } from '../core/report.js';
import { userErrorText } from '../core/error-text.js';
import { el } from '../core/dom.js';
import { holdKeyboard } from '../core/modal-keys.js';
import { t } from '../i18n/index.js';
import { IS_APPLE } from '../core/keys.js';
import { icons, iconBtn } from '../theme/icons.js';
import { permGranted, markPermGranted } from '../boot/login-gate.js';
import { renderExternalKeys } from './external-keys.js';
import { renderAppearance } from './appearance-section.js';
import { renderNotificationsSection } from './notifications-section.js';
import { renderAccount, renderMobile, accountClosed } from './account-section.js';
import { getNotificationSound } from '../notifications/notification-prefs.js';
import { navRows, NAV } from './settings-nav.js';
import { card, settingRow, button } from './parts.js';
import { OVERLAY } from '../core/overlay-kinds.js';

export { NAV };

const DEFAULT_SECTION = 'appearance';
// Sections that do not follow the store are built once each time they are shown: built again on
// every render they would drop a click between its press and its release, the keyboard, what is
// typed into their fields and what they opened (an agent's installation panel, a key shown once).
const BUILT_ONCE = new Set(['lab', 'system', 'shortcuts', 'appearance', 'notifications', 'supporter', 'agents', 'external']);
// The folders whose access is asked for: off Apple platforms only the desktop's user folders
// (the XDG ones on Linux) mean anything.
const FOLDERS = [
  ['downloads', '다운로드 폴더'], ['desktop', '데스크탑 폴더'], ['documents', '문서 폴더'],
  ...(IS_APPLE ? [['icloud', 'iCloud Drive'], ['media', '음악 보관함']] : []),
];

// Sections other modules draw. Each answers a clean-up function (or nothing); a missing one leaves
// its section empty.
const hooks = declareHooks('settings', {
  renderShortcutsInto: { shape: '(container) → clean-up (releases key capture)' },
  renderAgentList: { shape: '(container) → clean-up' },
  closeAgentPanels: { shape: '() (the agent installation panels)' },
  renderPowerCard: { shape: '(container, hostDeviceId) → dispose' },
});

export function configureSettings(h) {
  hooks.configure(h);
}

// Lab features: {id, label, desc, get, set, onChange}; none in this version.
export const LAB_FEATURES = [];

const ui = {
  root: null,
  nav: null,
  search: null,
  title: null,
  body: null,
  section: DEFAULT_SECTION,
  query: '',
  shown: false,
  built: null,            // the key of the section in the body
  navSig: null,           // what the navigation rows were drawn for
  sectionDisposer: null,  // what the section in the body added
  shortcutsCleanup: null,
  autostart: null,        // the start-at-login checkbox
  modal: null,
  releaseKeys: null,      // gives the keyboard back to what had it before the window opened
};

// ---- opening and closing ---------------------------------------------------------------------

export function openSettingsSection(key) {
  state.settingsSection = NAV.some((r) => r.key === key) ? key : DEFAULT_SECTION;
  ui.built = null;
  state.view = 'settings';
  emit();
}

// The section is built afresh, which refreshes the device list and the encryption state.
export function openAccountSection() {
  openSettingsSection('connection');
}

// The pairing deep link's code is not used: pairing runs through the browser sign-in.
export function deepLinkPair() {
  openAccountSection();
}

function closeSettings() {
  if (state.view !== 'settings') return;
  state.view = 'workspace';
  emit();
}

// ---- the frame -------------------------------------------------------------------------------

function mountSettings(container) {
  ui.root = container;
  container.classList.add('settings-place');
  const backdrop = el('div', OVERLAY.settings);
  backdrop.addEventListener('click', closeSettings);
  const modal = el('div', 'st-modal');
  modal.setAttribute('role', 'dialog');
  const side = el('nav', 'st-nav');
  ui.search = el('input', 'st-search');
  ui.search.type = 'search';
  ui.search.placeholder = t('검색');
  ui.search.addEventListener('input', () => {
    ui.query = ui.search.value;
    drawNav();
  });
  ui.nav = el('div', 'st-nav-list');
  side.append(ui.search, ui.nav);
  const main = el('div', 'st-main');
  const head = el('div', 'st-head');
  ui.title = el('h2', 'st-title');
  const close = iconBtn('x', { cls: 'st-close', title: t('닫기'), onClick: closeSettings });
  head.append(ui.title, close);
  ui.body = el('div', 'st-body');
  main.append(head, ui.body);
  modal.append(side, main);
  container.replaceChildren(backdrop, modal);
  ui.modal = modal;
}

function updateSettings(s) {
  const open = s.view === 'settings';
  if (!open) {
    if (ui.shown) hide();
    return;
  }
  if (!ui.shown && ui.modal) ui.releaseKeys = holdKeyboard(ui.modal, { close: closeSettings });
  ui.shown = true;
  const key = NAV.some((r) => r.key === s.settingsSection) ? s.settingsSection : DEFAULT_SECTION;
  if (key !== ui.section) ui.built = null;
  ui.section = key;
  drawNav();
  drawSection(false);
}

// Closed, the window forgets its search: reopened, it shows every section again.
function hide() {
  ui.shown = false;
  ui.query = '';
  if (ui.search) ui.search.value = '';
  releaseShortcuts();
  hooks.call('closeAgentPanels');
  accountClosed();
  disposeSection();
  ui.built = null;
  const release = ui.releaseKeys;
  ui.releaseKeys = null;
  release?.();
}

function releaseShortcuts() {
  const fn = ui.shortcutsCleanup;
  ui.shortcutsCleanup = null;
  if (typeof fn === 'function') {
    try { fn(); } catch (e) { reportFailure('settings shortcuts clean-up', e); }
  }
}

function disposeSection() {
  ui.sectionDisposer?.dispose();
  ui.sectionDisposer = null;
}

// The rows are redrawn only when the query changed: a row replaced between the press and the
// release of a click would swallow that click, and a replaced row loses the keyboard. Another
// section only moves the mark.
function drawNav() {
  if (!ui.nav) return;
  const sig = ui.query + '\n' + ui.section;
  if (ui.navSig === sig) return;
  const sameRows = ui.navSig !== null && ui.navSig.slice(0, ui.navSig.lastIndexOf('\n')) === ui.query;
  ui.navSig = sig;
  if (sameRows) {
    for (const b of ui.nav.querySelectorAll('.st-nav-row')) b.classList.toggle('active', b.dataset.key === ui.section);
    return;
  }
  const rows = navRows(ui.query, t);
  const out = [];
  let group = null;
  for (const r of rows) {
    if (r.group !== group) {
      group = r.group;
      out.push(el('div', 'st-group', t(group)));
    }
    const b = el('button', 'st-nav-row' + (r.key === ui.section ? ' active' : ''));
    b.type = 'button';
    b.dataset.key = r.key;
    b.insertAdjacentHTML('afterbegin', icons[r.icon]({ size: 15 }));
    b.append(el('span', '', t(r.label)));
    b.addEventListener('click', () => {
      if (r.key === ui.section) return;
      state.settingsSection = r.key;
      ui.built = null;
      emit();
    });
    out.push(b);
  }
  ui.nav.replaceChildren(...out);
}

function drawSection(force) {
  const key = ui.section;
  const row = NAV.find((r) => r.key === key);
  ui.title.textContent = t(row.label);
  const same = ui.built === key;
  if (same && !force) {
    if (BUILT_ONCE.has(key)) return;
    if (key === 'about' && ui.body.querySelector('.st-update-btn')) return;
    if (key === 'connection' || key === 'mobile') {
      (key === 'connection' ? renderAccount : renderMobile)(ui.body, ui.sectionDisposer, false);
      return;
    }
  }
  releaseShortcuts();
  disposeSection();
  ui.sectionDisposer = createDisposer();
  ui.built = key;
  ui.body.replaceChildren();
  ui.body.dataset.section = key;
  try {
    SECTIONS[key](ui.body, ui.sectionDisposer);
  } catch (e) {
    reportFailure('settings section ' + key, e);
  }
}

// ---- sections --------------------------------------------------------------------------------

function hosted(name, body, fallbackText) {
  if (!hooks.has(name)) return;
  try {
    const r = hooks.get(name)(body);
    if (r && typeof r.then === 'function') {
      r.then((cleanup) => { if (typeof cleanup === 'function') ui.sectionDisposer?.add(cleanup); },
        (e) => body.append(el('div', 'st-error', fallbackText || userErrorText(e, { where: 'settings ' + name }))));
      return;
    }
    if (typeof r === 'function') return r;
  } catch (e) {
    body.append(el('div', 'st-error', fallbackText || userErrorText(e, { where: 'settings ' + name })));
  }
  return undefined;
}

function renderAgents(body, d) {
  const cleanup = hosted('renderAgentList', body);
  if (cleanup) d.add(cleanup);
}

function renderShortcuts(body) {
  const cleanup = hosted('renderShortcutsInto', body, t('단축키 목록을 불러오지 못했어요.'));
  ui.shortcutsCleanup = cleanup ?? null;
}

function renderExternal(body) {
  renderExternalKeys(body);
}

function folderRow(id, label) {
  if (permGranted(id)) return settingRow(t(label), '', el('span', 'st-badge ok', t('허용됨')));
  let denied = false;
  const btn = button('', t('허용'));
  btn.addEventListener('click', async () => {
    if (denied) {
      api.openFilesPrivacy().catch(() => {});
      return;
    }
    const before = btn.textContent;
    btn.disabled = true;
    btn.textContent = t('확인 중…');
    try {
      if ((await api.probeFolder(id)) === true) {
        markPermGranted(id);
        btn.replaceWith(el('span', 'st-badge ok', t('허용됨')));
        return;
      }
      denied = true;
      btn.textContent = t('설정 열기');
    } catch (_) {
      btn.textContent = before;
    }
    btn.disabled = false;
  });
  return settingRow(t(label), '', btn);
}

function renderSystem(body) {
  const box = el('input', 'st-autostart');
  box.type = 'checkbox';
  box.disabled = true;
  ui.autostart = box;
  api.autostartEnabled().then((on) => { box.checked = on === true; }, () => {}).finally(() => { box.disabled = false; });
  box.addEventListener('change', async () => {
    const want = box.checked;
    box.disabled = true;
    try {
      await (want ? api.autostartEnable() : api.autostartDisable());
    } catch (_) {
      box.checked = !want;
    }
    box.disabled = false;
  });
  body.append(card(t('시작|startup'), settingRow(t('로그인 시 자동 실행'), t('컴퓨터에 로그인하면 Halvane를 자동으로 시작해요.'), box)));
  const folders = card(t('폴더 접근 권한'), ...FOLDERS.map(([id, label]) => folderRow(id, label)));
  folders.append(el('div', 'st-hint', t('워크스페이스 파일을 열고 수정하는 데 필요해요.')));
  body.append(folders);
  if (hooks.has('renderPowerCard')) {
    const power = el('div', 'st-power');
    body.append(card(t('PC 깨어 있기'), power));
    const dispose = hooks.call('renderPowerCard', power, state.daemon?.deviceId ?? null);
    if (typeof dispose === 'function') ui.sectionDisposer.add(dispose);
  }
  body.append(el('div', 'st-hint', t('종단 간 암호화와 신뢰 기기는 ‘계정’에서 관리할 수 있어요.')));
}

function renderLab(body) {
  if (!LAB_FEATURES.length) {
    body.append(card(t('실험적 기능을 준비 중이에요'),
      el('p', 'st-hint', t('새로운 기능을 가장 먼저 써 보고 다양한 실험에 도전할 수 있는 곳이에요. 지금은 준비된 실험이 없어요.'))));
    return;
  }
  const c = card('');
  for (const f of LAB_FEATURES) {
    const box = el('input');
    box.type = 'checkbox';
    box.checked = !!f.get();
    box.addEventListener('change', () => { f.set(box.checked); f.onChange?.(box.checked); });
    const label = el('span', '', t(f.label) + ' ');
    label.append(el('span', 'st-beta', t('베타')));
    c.append(settingRow('', t(f.desc), box));
    c.lastChild.querySelector('.st-row-label').replaceChildren(label);
  }
  body.append(c, el('div', 'st-hint', t('실험실 기능은 아직 다듬는 중이라 예고 없이 바뀌거나 사라질 수 있어요.')));
}

const MIB = 1048576;

// The button's text for a progress event: the percentage with a total, else the megabytes
// received so far.
export function progressText(p) {
  const total = Number(p && p.total);
  const chunk = Number(p && p.chunk) || 0;
  if (total > 0) return Math.min(100, Math.round(chunk * 100 / total)) + '%';
  return (chunk / MIB).toFixed(1) + ' MB';
}

function renderAbout(body, d) {
  const version = el('span', 'st-version', 'Halvane PC …');
  api.appVersion().then((v) => { version.textContent = 'Halvane PC ' + String(v ?? ''); }, () => {});
  const status = el('span', 'st-update-status', t('확인 중…'));
  const btn = button('primary st-update-btn', t('업데이트'));
  btn.hidden = true;
  body.append(card('', settingRow(t('버전'), '', version), settingRow(t('업데이트'), '', status, btn)));
  api.updateCheck().then((r) => {
    if (d.disposed) return;
    if (r && r.available === true) {
      status.textContent = '';
      btn.hidden = false;
    } else if (r && r.error) {
      status.textContent = t('확인 불가(개발 실행에선 미지원)');
    } else {
      status.textContent = t('최신 버전입니다');
    }
  }, () => { status.textContent = t('확인 실패'); });
  btn.addEventListener('click', async () => {
    btn.disabled = true;
    btn.textContent = '0%';
    status.textContent = '';
    let unlisten = null;
    try {
      unlisten = await api.onUpdateProgress((p) => { btn.textContent = progressText(p); });
      d.add(() => { try { unlisten?.(); } catch (_) { /* ignored */ } });
    } catch (_) { /* no progress shown */ }
    try {
      await api.updateInstall();
    } catch (e) {
      status.textContent = t('실패: ') + userErrorText(e, { where: 'update install' });
      btn.disabled = false;
      btn.textContent = t('업데이트');
    } finally {
      try { unlisten?.(); } catch (_) { /* ignored */ }
    }
  });
}

function renderSupporter(body, d) {
  if (!state.paired) {
    body.append(card(t('Supporter'), button('primary', t('로그인하러 가기'), () => openSettingsSection('connection'))));
    return;
  }
  const box = el('div', 'st-supporter');
  body.append(card(t('Supporter'), box));
  const load = async () => {
    box.replaceChildren(el('div', 'st-hint', t('불러오는 중…')));
    let sub;
    try {
      sub = await api.subscriptionMe();
    } catch (e) {
      if (d.disposed) return;
      box.replaceChildren(el('div', 'st-error', userErrorText(e, { where: 'supporter' })), button('', t('다시 시도'), load));
      return;
    }
    if (d.disposed) return;
    const active = !!(sub && (sub.active === true || sub.status === 'active' || sub.data?.active === true));
    const open = button('primary', active ? t('구독 관리') : t('Supporter 구독하기'), async () => {
      open.disabled = true;
      try {
        const r = active ? await api.supporterPortal() : await api.supporterCheckout();
        const url = r?.url ?? r?.data?.url;
        if (url) await api.openExternal(String(url));
      } catch (e) {
        box.append(el('div', 'st-error', userErrorText(e, { where: 'supporter' })));
      }
      open.disabled = false;
    });
    box.replaceChildren(el('div', 'st-row-label', active ? t('Supporter로 함께해 주셔서 고마워요.') : t('Halvane를 후원하고 개발을 응원해 주세요.')), open);
  };
  load();
}

const SECTIONS = {
  agents: renderAgents,
  appearance: renderAppearance,
  shortcuts: renderShortcuts,
  notifications: renderNotificationsSection,
  connection: (body, d) => renderAccount(body, d, true),
  mobile: (body, d) => renderMobile(body, d, true),
  supporter: renderSupporter,
  external: renderExternal,
  system: renderSystem,
  lab: renderLab,
  about: renderAbout,
};

// Registers the settings place and hands the store this computer's notification sound.
export function installSettings() {
  configureStore({ notifSound: getNotificationSound });
  registerPlace('settings', { mount: mountSettings, update: updateSettings });
}

export { closeSettings };
