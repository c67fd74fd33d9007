// This computer's notification preferences: the sound (stored per computer, not per account), the
// permission state, the test notification, and opening the system settings with a watch that
// reports the state until notifications are allowed.
import { api } from '../core/api.js';
import { t } from '../i18n/index.js';

const SOUND_KEY = 'hvn.notificationSound.v1';
const WATCH_FOCUS_DELAY_MS = 250;
const WATCH_POLL_MS = 750;
const WATCH_MAX_MS = 5 * 60 * 1000;

// Linux has no named system sounds to offer: the desktop's default sound or none.
export const NOTIFICATION_SOUNDS = Object.freeze([
  { value: 'default', label: '시스템 기본값' },
  { value: 'none', label: '소리 없음' },
]);

const known = (v) => NOTIFICATION_SOUNDS.some((s) => s.value === v);

function storage() {
  try { return globalThis.localStorage ?? null; } catch (_) { return null; }
}

export function getNotificationSound() {
  let v = null;
  try { v = storage()?.getItem(SOUND_KEY) ?? null; } catch (_) { v = null; }
  return known(v) ? v : 'default';
}

export function setNotificationSound(value) {
  const v = known(value) ? value : 'default';
  try { storage()?.setItem(SOUND_KEY, v); } catch (_) { /* kept for this run only */ }
  return v;
}

// The options of the sound choice, built as elements (labels go in as text).
export function soundOptions() {
  return NOTIFICATION_SOUNDS.map((s) => {
    const o = document.createElement('option');
    o.value = s.value;
    o.textContent = t(s.label);
    return o;
  });
}

export function bindSoundSelect(select) {
  select.replaceChildren(...soundOptions());
  select.value = getNotificationSound();
  select.addEventListener('change', () => { select.value = setNotificationSound(select.value); });
}

export async function sendTestNotification() {
  let granted = false;
  try { granted = (await api.notifPermission()) === true; } catch (_) { granted = false; }
  if (!granted) return false;
  await api.notify(t('Halvane 테스트 알림'), t('에이전트가 작업을 마치면 이렇게 알려드려요.'), getNotificationSound());
  return true;
}

export async function refreshNotificationPermission() {
  try {
    const s = await api.notifPermissionState();
    return typeof s === 'string' && s ? s : 'unknown';
  } catch (_) {
    return 'unknown';
  }
}

// Opens the system's notification settings and reports the permission state 250 ms after each
// window focus and every 750 ms, until it reads "granted" or five minutes passed. Answers a stop
// function.
export async function openNotificationSettingsAndWatch(onState) {
  const ac = new AbortController();
  const timers = [];
  const stop = () => {
    ac.abort();
    for (const id of timers) { clearTimeout(id); clearInterval(id); }
  };
  const read = async () => {
    if (ac.signal.aborted) return;
    const s = await refreshNotificationPermission();
    if (ac.signal.aborted) return;
    try { onState?.(s); } catch (_) { /* the caller's own */ }
    if (s === 'granted') stop();
  };
  window.addEventListener('focus', () => { timers.push(setTimeout(read, WATCH_FOCUS_DELAY_MS)); }, { signal: ac.signal });
  try {
    await api.openNotificationSettings();
  } catch (e) {
    stop();
    throw e;
  }
  timers.push(setInterval(read, WATCH_POLL_MS), setTimeout(stop, WATCH_MAX_MS));
  return stop;
}
