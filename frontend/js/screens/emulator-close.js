// Closing a mobile screen: when the closing pane or tab is the last to show a simulator or emulator
// that is still on, the user chooses whether to switch it off. Phones and agent PCs are never asked
// about; a failure to read the list closes without asking.
import { api } from '../core/api.js';
import { el } from '../core/dom.js';
import { holdKeyboard } from '../core/modal-keys.js';
import { createDisposer } from '../core/disposer.js';
import { t } from '../i18n/index.js';
import { emulatorIdsOf, closingScreens } from './screen-rules.js';
import { OVERLAY } from '../core/overlay-kinds.js';

export { emulatorIdsOf };

let open = null;  // the dialog on screen: a second close waits for it

// Answers true when the pane or tab may close.
export async function confirmEmulatorClose(node, layout) {
  const ids = closingScreens(node || {}, layout);
  if (!ids.length) return true;
  if (open) return false;
  let list;
  try {
    const r = await api.emulatorList();
    list = Array.isArray(r && r.devices) ? r.devices : [];
  } catch (_) {
    return true;
  }
  const on = list.filter((d) => d && ids.includes(d.id) && d.state === 'booted' && !d.physical);
  if (!on.length) return true;
  const choice = await ask(on.map((d) => String(d.name ?? d.id)).join(', '));
  if (choice === 'cancel') return false;
  if (choice === 'off') {
    for (const d of on) {
      try {
        await api.emulatorPower(d.id, 'shutdown');
      } catch (e) {
        api.debugLog(`[emu] shutdown ${d.id} failed: ${e && e.message ? e.message : e}`);
      }
    }
  }
  return true;
}

function ask(names) {
  return new Promise((resolve) => {
    const d = createDisposer();
    const backdrop = d.element(el('div', `${OVERLAY.modal} emu-close-backdrop`));
    const modal = el('div', 'modal emu-close');
    modal.setAttribute('role', 'dialog');
    modal.setAttribute('aria-modal', 'true');
    modal.append(el('h2', 'modal-title', t('기기를 끌까요?')));
    modal.append(el('p', 'modal-text', t('{name}이(가) 아직 켜져 있어요. 화면을 닫아도 기기는 꺼지지 않고 계속 돌아갑니다.', { name: names })));
    const actions = el('div', 'modal-actions');
    const mk = (text, act, cls = 'btn') => {
      const b = el('button', cls, text);
      b.type = 'button';
      b.dataset.act = act;
      d.listen(b, 'click', () => done(act));
      return b;
    };
    const off = mk(t('끄고 닫기'), 'off', 'btn primary');
    actions.append(mk(t('취소'), 'cancel'), mk(t('켜 둔 채 닫기'), 'keep'), off);
    modal.append(actions);
    backdrop.append(modal);
    const done = (act) => {
      open = null;
      d.dispose();
      resolve(act);
    };
    d.listen(backdrop, 'click', (e) => { if (e.target === backdrop) done('cancel'); });
    open = backdrop;
    document.body.append(backdrop);
    d.add(holdKeyboard(modal, { close: () => done('cancel'), initial: off }));
  });
}
