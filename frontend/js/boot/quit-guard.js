// The dialog shown when a quit is held because the editor has unsaved files: cancel, or quit
// without saving. File names are outside text and go in as text.
import { api } from '../core/api.js';
import { t } from '../i18n/index.js';
import { el } from '../core/dom.js';

const LISTED = 6;

// The editor registers where its unsaved files are listed; without an editor there are none.
let dirtyFiles = () => [];

export function setDirtyFilesSource(fn) {
  dirtyFiles = typeof fn === 'function' ? fn : () => [];
}

const baseName = (p) => String(p).split('/').filter(Boolean).pop() || String(p);

export function openQuitGuard() {
  if (document.querySelector('.quit-guard-backdrop')) return;
  let files = [];
  try { files = Array.from(dirtyFiles() || []); } catch (_) { /* shown as none */ }
  const backdrop = el('div', 'modal-backdrop quit-guard-backdrop');
  const modal = el('div', 'modal quit-guard');
  modal.setAttribute('role', 'dialog');
  modal.setAttribute('aria-modal', 'true');
  modal.append(el('h2', 'modal-title', t('저장되지 않은 변경이 있습니다')));
  modal.append(el('p', 'modal-text',
    t('파일 {n}개가 아직 저장되지 않았습니다. 지금 종료하면 변경 내용이 사라집니다.', { n: files.length })));
  if (files.length) {
    const list = el('ul', 'quit-guard-files');
    for (const f of files.slice(0, LISTED)) list.append(el('li', '', baseName(f)));
    if (files.length > LISTED) list.append(el('li', 'more', t('… 외 {n}개', { n: files.length - LISTED })));
    modal.append(list);
  }
  const actions = el('div', 'modal-actions');
  const cancel = el('button', 'btn', t('취소'));
  cancel.type = 'button';
  cancel.dataset.act = 'cancel';
  const quit = el('button', 'btn danger', t('저장 안 하고 종료'));
  quit.type = 'button';
  quit.dataset.act = 'quit';
  actions.append(cancel, quit);
  modal.append(actions);
  backdrop.append(modal);
  const close = () => backdrop.remove();
  cancel.addEventListener('click', close);
  quit.addEventListener('click', () => { api.quitApp().catch(() => {}); });
  backdrop.addEventListener('click', (e) => { if (e.target === backdrop) close(); });
  document.body.append(backdrop);
  cancel.focus();
}

export function installQuitGuard() {
  return api.onQuitGuard(() => openQuitGuard()).catch(() => {});
}
