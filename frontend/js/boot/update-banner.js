// The banner that offers a staged update. The update scheduler calls `renderUpdateBanner` with
// {version, defer, apply} or null; `defer` and `apply` are the scheduler's actions.
import { t } from '../i18n/index.js';
import { errorText } from '../core/errors.js';
import { el, markedText } from '../core/dom.js';

// Two sentences; the second's emphasised part is marked in its text, so each language places it.
function body() {
  const b = el('div', 'ub-body');
  b.append(t('지금 적용하면 약 20초 연결이 끊겨요.'), ' ',
    ...markedText(t('{b}하던 터미널 작업은 그대로 유지{/b}됩니다.'), { b: 'strong' }));
  return b;
}

export function renderUpdateBanner(info) {
  const root = document.getElementById('updateBanner');
  if (!root) return;
  root.replaceChildren();
  if (!info) {
    root.classList.add('hidden');
    return;
  }
  const title = el('div', 'ub-title', t('업데이트 준비됨') + ' ');
  title.append(el('span', 'ub-version', '· ' + String(info.version ?? '')));
  let text = body();
  const actions = el('div', 'ub-actions');
  const later = el('button', 'btn ghost', t('나중에'));
  const now = el('button', 'btn primary', t('지금 적용'));
  later.type = 'button';
  now.type = 'button';
  later.addEventListener('click', () => { try { info.defer?.(); } catch (_) { /* the scheduler's own */ } });
  now.addEventListener('click', async () => {
    now.disabled = true;
    now.textContent = t('적용 중…');
    try {
      await info.apply?.();
    } catch (e) {
      now.disabled = false;
      now.textContent = t('지금 적용');
      const failed = el('div', 'ub-body err', t('적용 실패: ') + errorText(e));
      text.replaceWith(failed);
      text = failed;
    }
  });
  actions.append(later, now);
  root.append(title, text, actions);
  root.classList.remove('hidden');
}
