// The banner that offers a staged update. The update scheduler calls `renderUpdateBanner` with
// {version, defer, apply, staged} or null; `defer` and `apply` are the scheduler's actions (an
// apply that answers false was cancelled, and the offer stands) and
// `staged()` says whether a package is still staged (a failed install can use it up).
import { t } from '../i18n/index.js';
import { userErrorText } from '../core/error-text.js';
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
      if ((await info.apply?.()) === false) {
        now.disabled = false;
        now.textContent = t('지금 적용');
      }
    } catch (e) {
      const failed = el('div', 'ub-body err', t('적용 실패: ') + userErrorText(e, { where: 'update apply' }));
      text.replaceWith(failed);
      text = failed;
      let staged = true;
      try { staged = typeof info.staged !== 'function' || !!info.staged(); } catch (_) { staged = false; }
      if (staged) {
        now.disabled = false;
        now.textContent = t('지금 적용');
        return;
      }
      // Nothing is staged any more: nothing to apply and nothing to put off; the failure stays
      // readable until the banner is closed (the scheduler offers the next package afresh).
      const close = el('button', 'btn ghost', t('닫기'));
      close.type = 'button';
      close.addEventListener('click', () => renderUpdateBanner(null));
      actions.replaceChildren(close);
    }
  });
  actions.append(later, now);
  root.append(title, text, actions);
  root.classList.remove('hidden');
}
