// The settings section "알림": the permission state with a way to the system settings, this
// computer's notification sound and the test notification.
import { el } from '../core/dom.js';
import { t } from '../i18n/index.js';
import { permGranted, markPermGranted } from '../boot/login-gate.js';
import {
  bindSoundSelect, sendTestNotification, refreshNotificationPermission, openNotificationSettingsAndWatch,
} from '../notifications/notification-prefs.js';
import { card, settingRow, button } from './parts.js';

const TEST_RESET_MS = 1200;

export function renderNotificationsSection(body, d) {
  const badge = el('span', 'st-badge', t('확인 중…'));
  const warn = el('div', 'st-warn');
  warn.hidden = true;
  const open = button('', t('데스크톱 알림 설정 열기'));
  const text = el('div', 'st-warn-text', t('데스크톱 설정에서 알림이 켜져 있는지, 알림 서비스가 실행 중인지 확인해 주세요.'));
  warn.append(el('div', 'st-warn-title', t('시스템이 Halvane 알림을 전달하지 않고 있어요.')), text, open);

  const paint = (stateText) => {
    if (d.disposed) return;
    const granted = stateText === 'granted' || (stateText === 'unknown' && permGranted('notification'));
    if (granted) markPermGranted('notification');
    badge.textContent = granted ? t('허용됨') : t('확인 필요');
    badge.className = 'st-badge ' + (granted ? 'ok' : 'warn');
    warn.hidden = granted;
  };
  refreshNotificationPermission().then(paint);

  open.addEventListener('click', async () => {
    open.disabled = true;
    open.textContent = t('여는 중…');
    try {
      const stop = await openNotificationSettingsAndWatch(paint);
      d.add(stop);
      open.textContent = t('데스크톱 알림 설정 열기');
      open.disabled = false;
    } catch (_) {
      // This desktop has no settings window to open: the button goes, the text says where to look.
      open.remove();
      text.textContent = t('이 데스크톱에서는 알림 설정을 열 수 없어요. 데스크톱의 설정 앱에서 직접 열어 주세요.');
    }
  });

  const sound = el('select', 'st-sound');
  bindSoundSelect(sound);
  const test = button('', t('테스트 알림'));
  test.addEventListener('click', async () => {
    test.disabled = true;
    test.textContent = t('보내는 중…');
    try {
      if (await sendTestNotification()) {
        markPermGranted('notification');
        paint('granted');
        test.textContent = t('보냈어요 ✓');
      } else {
        paint('denied');
        test.textContent = t('설정 확인');
      }
    } catch (_) {
      test.textContent = t('다시 시도');
    }
    d.timeout(() => {
      if (!test.isConnected) return;
      test.disabled = false;
      test.textContent = t('테스트 알림');
    }, TEST_RESET_MS);
  });

  body.append(card('',
    settingRow(t('알림 권한'), t('작업 완료와 승인 요청을 백그라운드에서도 알려줘요.'), badge),
    warn,
    settingRow(t('알림음'), t('이 PC에서 전달되는 데스크톱 알림에 적용돼요.'), sound, test)));
}
