// The settings sections "계정" (profile, this device, the account's other devices with linking,
// sign-out and account deletion) and "연결" (this device's one-time link code for the mobile
// application). Linking hands the account's encryption key to a device without it: a device that
// has the key shows a short one-time code, the other enters it.
import { api } from '../core/api.js';
import { state, emit, loadMe } from '../core/store.js';
import { loadDevices } from '../workspace/workspaces.js';
import {
  e2ee, e2eeReady, e2eeStateLabel, e2eeNeedsBootstrap, refreshE2ee, linkStart, linkClaim, bootstrapAccount, revokeTrust,
} from '../channels/e2ee.js';
import { settingsSignIn, signOutRow } from '../boot/login-gate.js';
import { el } from '../core/dom.js';
import { errorText } from '../core/errors.js';
import { userErrorText } from '../core/error-text.js';
import { t } from '../i18n/index.js';
import { icons } from '../theme/icons.js';
import { card, button } from './parts.js';
import {
  normalizeLinkCode, heldCode, linkCodeValid, countdownText, dropDelay, mayAutoIssue,
} from './link-code.js';
import { ANDROID_QR, IOS_QR, ANDROID_STORE_URL, IOS_STORE_URL } from './store-qr.js';

const NAME_MAX = 40;
const ARM_MS = 4000;
const REBOOT_ARM_MS = 6000;
const DELETE_MIN_MS = 500;
const COMPUTER_PLATFORMS = new Set(['darwin', 'win32', 'linux']);

const acct = {
  mode: null,             // "paired" or "unpaired": the section was built for it
  devicesLoaded: false,
  held: null,             // this device's code {code, until, ref, revision}
  issuing: false,
  failedAt: null,
  codeError: '',
  dropTimer: null,
  countdown: null,
  showCode: false,        // the account section shows this device's code (after "이 기기와 연동")
  entryFor: null,         // the device row (id) or "mobile" whose code entry is open
  entryMsg: '',
  entryValue: '',         // what is typed in the open entry, kept across redraws
  alias: null,            // {value, error} while this device's name is edited
  keyMsg: '',
  deleting: false,
  mobileSig: null,
  partsSig: null,
  parts: null,            // the account section's refreshable parts
};

const countdownOwners = new WeakSet();

const ref = () => (typeof e2ee.userRef === 'string' && e2ee.userRef ? e2ee.userRef : null);
const codeValid = () => linkCodeValid(acct.held, Date.now(), e2ee.linkRevision, ref());
const settingsAt = (...keys) => state.view === 'settings' && keys.includes(state.settingsSection);

// ---- this device's link code -----------------------------------------------------------------

function dropCode() {
  clearTimeout(acct.dropTimer);
  acct.dropTimer = null;
  acct.held = null;
}

async function issueCode(force) {
  if (!e2eeReady() || acct.issuing || (!force && codeValid())) return;
  acct.issuing = true;
  acct.codeError = '';
  emit();
  let r;
  try {
    r = await linkStart();
  } catch (e) {
    r = { ok: false, error: userErrorText(e, { where: 'link code' }) };
  }
  acct.issuing = false;
  dropCode();
  if (r && r.ok) {
    acct.held = heldCode(r, Date.now(), e2ee.linkRevision, ref());
    acct.dropTimer = setTimeout(() => {
      dropCode();
      emit();
      if (settingsAt('connection', 'mobile') && e2eeReady()) issueCode(false);
    }, dropDelay(acct.held, Date.now()));
  } else {
    acct.failedAt = Date.now();
    acct.codeError = (r && r.error) || t('인증 코드를 만들지 못했어요');
  }
  emit();
}

// A change of account or of link revision drops the shown code at once.
function checkHeld() {
  if (acct.held && !codeValid()) dropCode();
}

function codeBox(d, hint) {
  const box = el('div', 'ac-code');
  checkHeld();
  if (codeValid()) {
    const held = acct.held;
    box.append(el('div', 'ac-code-value', held.code), el('div', 'ac-hint', hint));
    const left = el('div', 'ac-countdown');
    const tick = () => { left.textContent = t('{time} 남음', { time: countdownText(held.until - Date.now()) }); };
    tick();
    // One countdown at a time: a redraw replaces the previous one.
    clearInterval(acct.countdown);
    acct.countdown = setInterval(tick, 1000);
    if (!countdownOwners.has(d)) {
      countdownOwners.add(d);
      d.add(() => clearInterval(acct.countdown));
    }
    box.append(left, button('', t('새 인증 코드 만들기'), () => issueCode(true)));
  } else if (acct.issuing) {
    box.append(el('div', 'ac-hint', t('코드를 만드는 중…')));
  } else {
    if (acct.codeError) box.append(el('div', 'st-error', acct.codeError));
    box.append(button('', t('다시 시도'), () => issueCode(true)));
  }
  return box;
}

// ---- entering another device's code -------------------------------------------------------

function codeEntry(owner) {
  const box = el('div', 'ac-entry');
  const input = el('input', 'ac-entry-input');
  input.placeholder = t('8자 코드');
  input.autocapitalize = 'characters';
  input.value = acct.entryFor === owner ? acct.entryValue : '';
  input.addEventListener('input', () => { acct.entryValue = input.value; });
  const go = button('primary', t('연결'));
  const msg = el('div', 'ac-entry-msg', acct.entryFor === owner ? acct.entryMsg : '');
  const submit = async () => {
    const code = normalizeLinkCode(input.value);
    if (!code) {
      acct.entryMsg = t('코드 8자를 입력해 주세요');
      msg.textContent = acct.entryMsg;
      return;
    }
    go.disabled = true;
    acct.entryMsg = t('연결 중…');
    msg.textContent = acct.entryMsg;
    let r;
    try {
      r = await linkClaim(code);
    } catch (e) {
      r = { ok: false, error: userErrorText(e, { where: 'link claim' }) };
    }
    go.disabled = false;
    if (r && r.ok) {
      acct.entryMsg = '';
      acct.entryValue = '';
      if (owner !== 'mobile') acct.entryFor = null;
      emit();
      return;
    }
    acct.entryMsg = (r && r.error) || t('연동에 실패했어요');
    msg.textContent = acct.entryMsg;
  };
  go.addEventListener('click', submit);
  input.addEventListener('keydown', (e) => { if (e.key === 'Enter') submit(); });
  box.append(input, go, msg);
  return box;
}

// ---- device tables ---------------------------------------------------------------------------

const holdsKey = (id) => e2ee.devices.some((k) => k.state === 'trusted' && k.deviceId === id);
const isCurrent = (dv) => dv.isCurrent === true || (state.currentDeviceId !== null && dv.id === state.currentDeviceId);
const listed = () => (Array.isArray(state.devices) ? state.devices : []).filter((dv) => dv && dv.runnerKind !== 'cloud');

function armed(btn, armText, note, ms, onFire) {
  let timer = null;
  btn.addEventListener('click', () => {
    if (timer === null) {
      btn.classList.add('armed');
      note.textContent = armText;
      note.hidden = false;
      timer = setTimeout(() => {
        timer = null;
        btn.classList.remove('armed');
        note.hidden = true;
      }, ms);
      return;
    }
    clearTimeout(timer);
    timer = null;
    btn.classList.remove('armed');
    note.hidden = true;
    onFire();
  });
}

function deviceIcon(kind) {
  const i = el('span', 'ac-ic');
  i.innerHTML = icons[kind === 'phone' ? 'smartphone' : 'monitor']({ size: 16 });
  return i;
}

function verifiedMark() {
  const v = el('span', 'ac-verified');
  v.innerHTML = icons.verified({ size: 14 });
  v.title = t('인증된 기기');
  return v;
}

function thisDeviceRow(dv) {
  const row = el('div', 'ac-dev this');
  row.append(deviceIcon(dv.role === 'controller' ? 'phone' : 'pc'));
  if (e2eeReady()) row.append(verifiedMark());
  if (acct.alias) {
    const input = el('input', 'ac-alias');
    input.maxLength = NAME_MAX;
    input.placeholder = t('기기 별칭');
    input.value = acct.alias.value;
    input.addEventListener('input', () => { acct.alias.value = input.value; });
    const save = button('primary', t('저장'), async () => {
      const name = input.value.trim();
      if (!name) return;
      try {
        await api.renameOwnDevice(dv.id, name);
        acct.alias = null;
        await loadDevices();
      } catch (e) {
        acct.alias.error = errorText(e) ? userErrorText(e, { where: 'device alias' }) : t('별칭을 저장하지 못했어요.');
        emit();
      }
    });
    const cancel = button('', t('취소'), () => { acct.alias = null; emit(); });
    row.append(input, save, cancel);
    if (acct.alias.error) row.append(el('div', 'st-error', acct.alias.error));
    return row;
  }
  row.append(el('span', 'ac-name', String(dv.name || t('기기'))));
  const edit = el('button', 'ic-btn ac-edit');
  edit.type = 'button';
  edit.innerHTML = icons.edit({ size: 14 });
  edit.title = t('별칭 변경');
  edit.addEventListener('click', () => { acct.alias = { value: String(dv.name || ''), error: '' }; emit(); });
  row.append(edit);
  return row;
}

function otherDeviceRow(dv) {
  const wrap = el('div', 'ac-dev-wrap');
  const row = el('div', 'ac-dev');
  row.dataset.id = String(dv.id);
  const phone = dv.role === 'controller';
  row.append(deviceIcon(phone ? 'phone' : 'pc'));
  const holds = holdsKey(dv.id);
  if (holds) row.append(verifiedMark());
  row.append(el('span', 'ac-name', String(dv.name || t('기기'))));
  const actions = el('span', 'ac-actions');
  const note = el('div', 'ac-note');
  note.hidden = true;
  if (typeof dv.id === 'number') {
    const ready = e2eeReady();
    if (!phone && ready !== holds) {
      actions.append(button('ac-link', t('이 기기와 연동'), () => {
        if (ready) {
          acct.showCode = true;
          issueCode(true);
        } else {
          acct.entryFor = acct.entryFor === dv.id ? null : dv.id;
          acct.entryMsg = '';
          acct.entryValue = '';
          emit();
        }
      }));
    }
    const del = el('button', 'ic-btn ac-del');
    del.type = 'button';
    del.innerHTML = icons.trash({ size: 14 });
    armed(del, t('한 번 더 누르면 이 기기를 삭제합니다 · 되돌릴 수 없음'), note, ARM_MS, async () => {
      del.disabled = true;
      if (holds && e2eeReady()) {
        const key = e2ee.devices.find((k) => k.state === 'trusted' && k.deviceId === dv.id);
        const r = key ? await revokeTrust(key.deviceKeyId).catch(() => ({ ok: false })) : { ok: true };
        if (!r.ok) acct.keyMsg = t('해제하지 못했어요');
      }
      try {
        await api.revokeDevice(dv.id);
        await loadDevices();
      } catch (e) {
        acct.keyMsg = userErrorText(e, { where: 'device deletion' });
        del.disabled = false;
      }
      refreshE2ee();
      emit();
    });
    actions.append(del);
  }
  row.append(actions);
  wrap.append(row, note);
  if (acct.entryFor === dv.id) wrap.append(codeEntry(dv.id));
  return wrap;
}

function orphanRows() {
  const names = new Set(listed().map((dv) => String(dv.name ?? '')));
  const ids = new Set(listed().map((dv) => dv.id));
  return e2ee.devices.filter((k) => k.state === 'trusted' && !ids.has(k.deviceId) && k.isThisDevice !== true &&
    !(e2ee.ikX && k.ikX === e2ee.ikX) && !(e2ee.fingerprint && k.fingerprint === e2ee.fingerprint) &&
    !names.has(String(k.label ?? ''))).map((k) => {
    const wrap = el('div', 'ac-dev-wrap');
    const row = el('div', 'ac-dev orphan');
    row.append(deviceIcon(COMPUTER_PLATFORMS.has(k.platform) ? 'pc' : 'phone'), el('span', 'ac-name', String(k.label ?? '')),
      el('span', 'ac-sub', t('이전에 연동된 기기')));
    const note = el('div', 'ac-note');
    note.hidden = true;
    const revoke = button('', t('연동 해제'));
    armed(revoke, t('다시 눌러 해제 · 되돌릴 수 없음'), note, ARM_MS, async () => {
      const r = await revokeTrust(k.deviceKeyId).catch(() => ({ ok: false }));
      if (!r.ok) acct.keyMsg = t('해제하지 못했어요');
      emit();
    });
    row.append(revoke);
    wrap.append(row, note);
    return wrap;
  });
}

function drawThisDevice(host, d) {
  const out = [];
  const label = e2eeStateLabel();
  const progress = e2eeNeedsBootstrap();
  if (!progress && label && e2ee.reason && e2ee.state !== 'trusted') out.push(el('div', 'ac-reason', e2ee.reason));
  if (acct.keyMsg) out.push(el('div', 'st-error', acct.keyMsg));
  const me = listed().find(isCurrent) ?? { id: state.currentDeviceId, name: state.daemon?.device_name ?? '' };
  out.push(thisDeviceRow(me));
  if (progress) {
    out.push(el('div', 'ac-hint', e2ee.autoBootError ? t('암호화를 켜지 못했어요 · 잠시 후 다시 시도합니다') : t('암호화를 준비하고 있어요…')));
  }
  if (acct.showCode && e2eeReady()) out.push(codeBox(d, t('다른 기기에서 이 코드를 입력하세요')));
  host.replaceChildren(...out);
}

function drawOthers(host) {
  if (!acct.devicesLoaded) {
    host.replaceChildren(el('div', 'ac-hint', t('불러오는 중…')));
    return;
  }
  const rows = [...listed().filter((dv) => !isCurrent(dv)).map(otherDeviceRow), ...orphanRows()];
  host.replaceChildren(...(rows.length ? rows : [el('div', 'ac-hint', t('연결된 기기가 없어요'))]));
}

// ---- profile -------------------------------------------------------------------------------

function drawProfile(host) {
  const me = state.me;
  if (!me) {
    host.replaceChildren(el('div', 'ac-hint', t('로그인하면 프로필이 표시됩니다.')));
    return;
  }
  const avatar = el('div', 'ac-avatar');
  if (me.profileImg) {
    const img = el('img');
    img.src = String(me.profileImg);
    img.alt = '';
    avatar.append(img);
  } else {
    avatar.textContent = String(me.nickname || me.email || 'U').charAt(0).toUpperCase();
  }
  const nick = el('input', 'ac-nick');
  nick.maxLength = NAME_MAX;
  nick.placeholder = t('닉네임');
  nick.value = String(me.nickname ?? '');
  const save = button('', t('저장'));
  const doSave = async () => {
    const v = nick.value.trim();
    if (!v || v === me.nickname) return;
    save.disabled = true;
    save.textContent = t('저장 중…');
    try {
      await api.updateNickname(v);
      await loadMe();
    } catch (_) { /* the button comes back */ }
    save.disabled = false;
    save.textContent = t('저장');
  };
  save.addEventListener('click', doSave);
  nick.addEventListener('keydown', (e) => { if (e.key === 'Enter') doSave(); });
  const fields = el('div', 'ac-profile-fields');
  const line = el('div', 'ac-nick-line');
  line.append(nick, save);
  fields.append(line, el('div', 'ac-email', String(me.email ?? '')));
  host.replaceChildren(avatar, fields);
}

// ---- account deletion ------------------------------------------------------------------------

const nextFrame = () => new Promise((r) => requestAnimationFrame(() => r()));

function deletionCard() {
  const box = el('div', 'ac-delete');
  const word = t('회원탈퇴');
  const toggle = button('danger', t('회원 탈퇴'));
  const confirm = el('div', 'ac-confirm');
  confirm.hidden = true;
  const input = el('input', 'ac-confirm-input');
  input.placeholder = word;
  const go = button('danger ac-delete-go', t('영구 삭제'));
  const msg = el('div', 'st-error');
  confirm.append(el('div', '', t('계속하려면 {word}를 입력하세요.', { word })), input, go, msg);
  toggle.addEventListener('click', () => {
    if (acct.deleting) return;
    confirm.hidden = !confirm.hidden;
    toggle.textContent = confirm.hidden ? t('회원 탈퇴') : t('취소');
    // The confirmation opens at the foot of the section: bring it into view.
    if (!confirm.hidden) confirm.scrollIntoView({ block: 'nearest' });
  });
  input.addEventListener('input', () => go.classList.toggle('ready', input.value.trim() === word));
  go.addEventListener('click', async () => {
    if (acct.deleting || input.value.trim() !== word) return;
    acct.deleting = true;
    const started = Date.now();
    go.textContent = t('탈퇴 처리 중…');
    go.classList.add('busy');
    toggle.disabled = true;
    go.disabled = true;
    await nextFrame();
    await nextFrame();
    try {
      await api.deleteAccount();
    } catch (e) {
      acct.deleting = false;
      toggle.disabled = false;
      go.disabled = false;
      go.classList.remove('busy');
      go.textContent = t('영구 삭제');
      msg.textContent = t('탈퇴 실패: ') + userErrorText(e, { where: 'account deletion' });
      return;
    }
    try { await api.unpair(); } catch (_) { /* the status below tells */ }
    state.me = null;
    state.devices = [];
    acct.mode = null;
    state.view = 'workspace';
    try {
      state.daemon = await api.daemonStatus();
    } catch (_) { /* the status poll catches up */ }
    state.paired = !!(state.daemon && state.daemon.paired);
    const left = DELETE_MIN_MS - (Date.now() - started);
    if (left > 0) await new Promise((r) => setTimeout(r, left));
    acct.deleting = false;
    emit();
  });
  box.append(el('div', 'ac-hint', t('회원 탈퇴 시 계정과 모든 데이터가 삭제되며 되돌릴 수 없습니다.')), toggle, confirm);
  return box;
}

// ---- the sections --------------------------------------------------------------------------

// Opening the account section refreshes the device list and the encryption state.
function refreshAccountOnOpen() {
  acct.devicesLoaded = false;
  loadDevices().finally(() => { acct.devicesLoaded = true; emit(); });
  refreshE2ee();
}

// `fresh`: the section was just selected (build it); otherwise a store change refreshes its parts.
export function renderAccount(body, d, fresh) {
  const mode = state.paired ? 'paired' : 'unpaired';
  if (fresh || mode !== acct.mode || !acct.parts || !body.contains(acct.parts.root)) {
    const reopened = fresh || mode !== acct.mode;
    acct.mode = mode;
    body.replaceChildren();
    acct.parts = null;
    if (mode === 'unpaired') {
      // The sign-in is built once: a redraw would drop its running poll.
      const root = card(t('계정'), settingsSignIn());
      acct.parts = { root };
      body.append(root);
      return;
    }
    if (reopened) refreshAccountOnOpen();
    if (!state.me) loadMe();
    const profile = el('div', 'ac-profile');
    const self = el('div', 'ac-table');
    const others = el('div', 'ac-table');
    acct.parts = { root: profile, profile, self, others };
    acct.partsSig = null;
    body.append(card('', profile), card(t('이 기기'), self), card(t('다른 기기'), others),
      card('', signOutRow()), card('', deletionCard()));
  }
  if (!acct.parts?.profile) return;
  // Each part is redrawn only when what it shows changed: a button replaced between the press and
  // the release of a click would swallow that click.
  checkHeld();
  const sig = JSON.stringify([state.me, listed(), state.currentDeviceId, e2ee.devices, e2ee.state, e2ee.reason,
    e2ee.autoBootError, e2eeReady(), e2eeNeedsBootstrap(), acct.devicesLoaded, acct.held, acct.issuing, acct.codeError,
    acct.showCode, acct.entryFor, acct.entryMsg, acct.alias && { ...acct.alias, value: null }, acct.keyMsg]);
  if (sig === acct.partsSig && !fresh) return;
  acct.partsSig = sig;
  drawProfile(acct.parts.profile);
  drawThisDevice(acct.parts.self, d);
  drawOthers(acct.parts.others);
}

function mobileSignature() {
  checkHeld();
  const otherHolds = e2ee.devices.some((k) => k.state === 'trusted' && k.isThisDevice !== true);
  return JSON.stringify([e2eeReady(), acct.issuing, acct.held?.code ?? null, codeValid(), acct.codeError,
    acct.entryMsg, otherHolds, e2ee.reason]);
}

export function renderMobile(body, d, fresh) {
  const ready = e2eeReady();
  if (ready && mayAutoIssue({ ready, issuing: acct.issuing, valid: codeValid(), failedAt: acct.failedAt }, Date.now())) {
    issueCode(false);
  }
  const sig = mobileSignature();
  if (!fresh && sig === acct.mobileSig) return;
  acct.mobileSig = sig;
  body.replaceChildren();
  const mine = card(t('이 기기 인증 코드'));
  if (ready) {
    mine.append(codeBox(d, t('모바일 앱에서 이 코드를 입력하세요.')), el('div', 'st-hint', t('코드는 이 PC에서 실행하고, 화면은 모바일에서 이어받아요.')));
  } else {
    mine.append(el('div', 'ac-reason', e2ee.reason || t('암호화 연결을 준비하고 있어요…')));
    if (e2ee.devices.some((k) => k.state === 'trusted' && k.isThisDevice !== true)) {
      acct.entryFor = 'mobile';
      mine.append(el('div', 'ac-hint', t('암호화 열쇠가 있는 다른 기기에서 코드를 발급해 여기에 입력하세요.')), codeEntry('mobile'));
      const note = el('div', 'ac-note');
      note.hidden = true;
      const rebuild = button('danger', t('이 PC 로 열쇠 다시 만들기'));
      const msg = el('div', 'st-error');
      armed(rebuild, t('한 번 더 누르면 다시 만듭니다 · 다른 기기는 모두 재연결'), note, REBOOT_ARM_MS, async () => {
        rebuild.disabled = true;
        rebuild.textContent = t('열쇠를 다시 만드는 중…');
        const r = await bootstrapAccount().catch((e) => ({ ok: false, error: userErrorText(e, { where: 'key re-creation' }) }));
        rebuild.disabled = false;
        rebuild.textContent = t('이 PC 로 열쇠 다시 만들기');
        if (!r.ok) msg.textContent = r.error || t('열쇠를 만들지 못했어요(잠시 후 다시 시도해 주세요).');
      });
      mine.append(el('div', 'ac-hint', t('그 기기를 켤 수 없다면 이 PC 를 새 기준으로 삼으세요. 워크스페이스·기기 등록·로그인은 그대로예요 — 다른 기기는 다음에 켜질 때 자동으로 다시 신청하고, 여기서 승인만 하면 돼요.')),
        rebuild, note, msg);
    }
  }
  body.append(mine, card(t('모바일 앱 설치'), el('div', 'st-hint', t('카메라로 QR을 스캔해 앱을 설치하세요.')), storeTiles()));
}

// The two store tiles: each QR image encodes its store link (made at build time, module store-qr).
function storeTiles() {
  const tile = (platform, src, link, alt) => {
    const img = el('img', 'ac-qr');
    img.src = src;
    img.alt = alt;
    img.title = link;
    img.draggable = false;
    const box = el('figure', 'ac-qr-tile');
    box.dataset.platform = platform;
    box.append(img, el('figcaption', 'ac-qr-name', platform));
    return box;
  };
  const tiles = el('div', 'ac-qr-tiles');
  tiles.append(tile('Android', ANDROID_QR, ANDROID_STORE_URL, t('Android 앱 설치 QR')),
    tile('iOS', IOS_QR, IOS_STORE_URL, t('iOS 앱 설치 QR')));
  return tiles;
}

// Closing the settings forgets the section's mode and its open editors.
export function accountClosed() {
  acct.mode = null;
  acct.parts = null;
  acct.mobileSig = null;
  acct.partsSig = null;
  acct.showCode = false;
  acct.entryFor = null;
  acct.entryMsg = '';
  acct.entryValue = '';
  acct.alias = null;
  clearInterval(acct.countdown);
}
