// The dialog shown when a quit is held because the editor has unsaved files: cancel, or quit
// without saving. It closes by itself and lets the quit go on once the files it listed are all
// written. File names are outside text and go in as text.
import { api } from '../core/api.js';
import { t } from '../i18n/index.js';
import { el } from '../core/dom.js';
import { holdKeyboard } from '../core/modal-keys.js';
import { OVERLAY } from '../core/overlay-kinds.js';

const LISTED = 6;

// The editor registers where its unsaved files are listed, how to hear that the list changed
// (`watch(fn)` → stop) and how to settle them before the page goes (`settle()` → true once they
// reached the disk or the user let them go, false when the user cancelled); without an editor
// there are none.
let dirtyFiles = () => [];
let watchFiles = () => () => {};
let settleFiles = async () => true;

export function setDirtyFilesSource(fn, watch, settle) {
  dirtyFiles = typeof fn === 'function' ? fn : () => [];
  watchFiles = typeof watch === 'function' ? watch : () => () => {};
  settleFiles = typeof settle === 'function' ? settle : async () => true;
}

export const hasUnsavedFiles = () => readFiles().length > 0;

// Before a road that reloads or restarts the page (a language change, an update): unsaved files
// are written, and when that fails the user chooses to save again, go on without saving or cancel.
// Answers whether the road may go on.
export async function settleUnsavedFiles() {
  if (!hasUnsavedFiles()) return true;
  try { return !!(await settleFiles()); } catch (_) { return false; }
}

function readFiles() {
  try { return Array.from(dirtyFiles() || []); } catch (_) { return []; }
}

const baseName = (p) => String(p).split('/').filter(Boolean).pop() || String(p);

// The modal of the dialogs about unsaved files (this guard, and closing an editor whose save
// failed): a title, a sentence, the files' names and a row of buttons. `kind` names its classes.
// `show(files, sentence)` draws the list; `button(label, act, cls)` adds a button.
export function unsavedModal(kind) {
  const backdrop = el('div', `${OVERLAY.modal} ${kind}-backdrop`);
  const modal = el('div', `modal ${kind}`);
  modal.setAttribute('role', 'dialog');
  modal.setAttribute('aria-modal', 'true');
  modal.append(el('h2', 'modal-title', t('저장되지 않은 변경이 있습니다')));
  const text = el('p', 'modal-text');
  const list = el('ul', 'quit-guard-files');
  const actions = el('div', 'modal-actions');
  modal.append(text, list, actions);
  backdrop.append(modal);
  const show = (files, sentence) => {
    text.textContent = sentence;
    list.replaceChildren(...files.slice(0, LISTED).map((f) => el('li', '', baseName(f))));
    if (files.length > LISTED) list.append(el('li', 'more', t('… 외 {n}개', { n: files.length - LISTED })));
    list.hidden = !files.length;
  };
  const button = (label, act, cls = 'btn') => {
    const b = el('button', cls, label);
    b.type = 'button';
    b.dataset.act = act;
    actions.append(b);
    return b;
  };
  return { backdrop, modal, show, button };
}

export function openQuitGuard() {
  if (document.querySelector('.quit-guard-backdrop')) return;
  const { backdrop, modal, show, button } = unsavedModal('quit-guard');
  const cancel = button(t('취소'), 'cancel');
  const quit = button(t('저장 안 하고 종료'), 'quit', 'btn danger');
  let release = null;
  let unwatch = null;
  let closed = false;
  const close = () => {
    if (closed) return;
    closed = true;
    backdrop.remove();
    unwatch?.();
    release?.();
  };
  // The files are read when the dialog opens and again whenever a save changes them, so a file
  // that autosave wrote meanwhile leaves the list; once the last one is written the held quit
  // goes on.
  let shownKey = null;
  let listed = false;
  const drawFiles = () => {
    if (closed) return;
    const files = readFiles();
    if (!files.length && listed) {
      close();
      api.quitApp().catch(() => {});
      return;
    }
    listed = files.length > 0;
    const key = JSON.stringify(files);
    if (key === shownKey) return;
    shownKey = key;
    show(files, t('파일 {n}개가 아직 저장되지 않았습니다. 지금 종료하면 변경 내용이 사라집니다.', { n: files.length }));
  };
  cancel.addEventListener('click', close);
  quit.addEventListener('click', () => { api.quitApp().catch(() => {}); });
  backdrop.addEventListener('click', (e) => { if (e.target === backdrop) close(); });
  drawFiles();
  document.body.append(backdrop);
  try { unwatch = watchFiles(drawFiles); } catch (_) { unwatch = null; }
  release = holdKeyboard(modal, { close, initial: cancel });
}

export function installQuitGuard() {
  return api.onQuitGuard(() => openQuitGuard()).catch(() => {});
}
