// The dialog shown when a quit is held because the editor has unsaved files: cancel, or quit
// without saving. File names are outside text and go in as text.
import { api } from '../core/api.js';
import { t } from '../i18n/index.js';
import { el } from '../core/dom.js';
import { holdKeyboard } from '../core/modal-keys.js';
import { OVERLAY } from '../core/overlay-kinds.js';

const LISTED = 6;

// The editor registers where its unsaved files are listed and how to hear that the list changed
// (`watch(fn)` → stop); without an editor there are none.
let dirtyFiles = () => [];
let watchFiles = () => () => {};

export function setDirtyFilesSource(fn, watch) {
  dirtyFiles = typeof fn === 'function' ? fn : () => [];
  watchFiles = typeof watch === 'function' ? watch : () => () => {};
}

function readFiles() {
  try { return Array.from(dirtyFiles() || []); } catch (_) { return []; }
}

const baseName = (p) => String(p).split('/').filter(Boolean).pop() || String(p);

export function openQuitGuard() {
  if (document.querySelector('.quit-guard-backdrop')) return;
  const backdrop = el('div', `${OVERLAY.modal} quit-guard-backdrop`);
  const modal = el('div', 'modal quit-guard');
  modal.setAttribute('role', 'dialog');
  modal.setAttribute('aria-modal', 'true');
  modal.append(el('h2', 'modal-title', t('저장되지 않은 변경이 있습니다')));
  const text = el('p', 'modal-text');
  const list = el('ul', 'quit-guard-files');
  modal.append(text, list);
  // The files are read when the dialog opens and again whenever a save changes them, so a file
  // that autosave wrote meanwhile leaves the list.
  let shownKey = null;
  const drawFiles = () => {
    const files = readFiles();
    const key = JSON.stringify(files);
    if (key === shownKey) return;
    shownKey = key;
    text.textContent = t('파일 {n}개가 아직 저장되지 않았습니다. 지금 종료하면 변경 내용이 사라집니다.', { n: files.length });
    list.replaceChildren(...files.slice(0, LISTED).map((f) => el('li', '', baseName(f))));
    if (files.length > LISTED) list.append(el('li', 'more', t('… 외 {n}개', { n: files.length - LISTED })));
    list.hidden = !files.length;
  };
  drawFiles();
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
  let release = null;
  let unwatch = null;
  const close = () => {
    backdrop.remove();
    unwatch?.();
    release?.();
  };
  cancel.addEventListener('click', close);
  quit.addEventListener('click', () => { api.quitApp().catch(() => {}); });
  backdrop.addEventListener('click', (e) => { if (e.target === backdrop) close(); });
  document.body.append(backdrop);
  try { unwatch = watchFiles(drawFiles); } catch (_) { unwatch = null; }
  release = holdKeyboard(modal, { close, initial: cancel });
}

export function installQuitGuard() {
  return api.onQuitGuard(() => openQuitGuard()).catch(() => {});
}
