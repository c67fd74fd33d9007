// Closing an editor (a file pane, a file tab, or a pane holding file tabs) whose text has not
// reached the disk: its files are written first; when a write fails the user chooses to save
// again, to close without saving, or to keep the editor open.
import { t } from '../i18n/index.js';
import { holdKeyboard } from '../core/modal-keys.js';
import { unsavedModal } from '../boot/quit-guard.js';

let busy = false;  // one closing asks at a time; another close meanwhile keeps its editor

// `editors`: the bodies that close, each {unsavedPaths(), saveAll() → all written, discardUnsaved()}
// (others are skipped). Answers true when they may close.
export async function confirmUnsavedClose(editors) {
  const list = Array.from(editors || []).filter((e) => e && typeof e.unsavedPaths === 'function');
  const pending = () => list.filter((e) => e.unsavedPaths().length);
  if (!pending().length) return true;
  if (busy) return false;
  busy = true;
  try {
    for (;;) {
      await Promise.allSettled(pending().map((e) => e.saveAll()));
      const left = pending();
      if (!left.length) return true;
      const choice = await ask(left.flatMap((e) => e.unsavedPaths()));
      if (choice === 'cancel') return false;
      if (choice === 'discard') {
        for (const e of left) e.discardUnsaved();
        return true;
      }
    }
  } finally {
    busy = false;
  }
}

function ask(files) {
  return new Promise((resolve) => {
    const { backdrop, modal, show, button } = unsavedModal('unsaved-close');
    show(files, t('파일 {n}개를 저장하지 못했습니다. 저장하지 않고 닫으면 변경 내용이 사라집니다.', { n: files.length }));
    const cancel = button(t('취소'), 'cancel');
    const discard = button(t('저장 안 하고 닫기'), 'discard', 'btn danger');
    const save = button(t('다시 저장'), 'save', 'btn primary');
    let release = null;
    const done = (act) => {
      if (!backdrop.isConnected) return;
      backdrop.remove();
      release?.();
      resolve(act);
    };
    cancel.addEventListener('click', () => done('cancel'));
    discard.addEventListener('click', () => done('discard'));
    save.addEventListener('click', () => done('save'));
    backdrop.addEventListener('click', (e) => { if (e.target === backdrop) done('cancel'); });
    document.body.append(backdrop);
    release = holdKeyboard(modal, { close: () => done('cancel'), initial: save });
  });
}
