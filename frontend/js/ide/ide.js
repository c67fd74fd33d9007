// IdeView: the tree panel (tree only), the file view of a file pane or file tab (editor only), or
// both side by side; the review documents and bar live in the file view. The file access is
// chosen by where the workspace lives: this computer's native commands, another computer's
// remote access, or the agent VM's.
import { api } from '../core/api.js';
import { el } from '../core/dom.js';
import { t } from '../i18n/index.js';
import { isThisHost } from '../core/store.js';
import { basename } from './path-utils.js';
import { TreeView } from './ide-tree.js';
import { ideHooks } from './ide-hooks.js';
import { FileView } from './ide-editor.js';
import { makeRemoteFs, makeVmFs, isVmPath } from './remote-fs.js';
import { createReview, submitReview, cancelReview, renderReviewFile, renderReviewBar, approveFile, approveAll } from './review-view.js';

// This computer's native file commands.
export const localFs = Object.freeze({
  remote: false,
  fsTree: (p, depth) => api.fsTree(p, depth),
  fsSearch: (p, q, max) => api.fsSearch(p, q, max),
  fsRead: (p) => api.fsRead(p),
  fsReadBytes: (p) => api.fsReadBytes(p),
  fsWrite: (p, text) => api.fsWrite(p, text),
  fsWriteB64: (p, b64) => api.fsWriteB64(p, b64),
  fsMkdir: (p) => api.fsMkdir(p),
  fsCreateFile: (p) => api.fsCreateFile(p),
  fsDelete: (p) => api.fsDelete(p),
  fsRename: (p, dest) => api.fsRename(p, dest),
  fsAbs: (p) => api.fsAbs(p),
  fsTrash: (p) => api.fsTrash(p),
  filePreviewB64: (p) => api.filePreviewB64(p),
});

const remotes = new Map();
let vmFs = null;

const isThisPc = (meta) => !meta || isThisHost(meta);

// One adapter object per road, so that views of the same files recognise each other.
export function fsFor(meta) {
  if (isThisPc(meta)) {
    if (isVmPath(meta?.localPath ?? '')) return (vmFs ||= makeVmFs());
    return localFs;
  }
  const host = meta.hostDeviceId;
  if (!remotes.has(host)) remotes.set(host, makeRemoteFs(host));
  return remotes.get(host);
}

// `opts`: treeOnly, single, openPath, fs, onOpenFile, onOpenFailed, gitFiles, toast, clock, theme,
// onActiveChange, onDocsChange, dropOnTerminal, openPath handler `reveal`.
export class IdeView {
  constructor(wsPath, host, opts = {}) {
    this.root = String(wsPath ?? '').replace(/\/+$/, '');
    this.host = host;
    this.opts = opts;
    this.fs = opts.fs || localFs;
    this.tree = null;
    this.file = null;
    this.review = null;
    this.bar = null;
    this.el = el('div', 'ide' + (opts.treeOnly ? ' ide-tree-only' : opts.single ? ' ide-single' : ' ide-full'));
    host.append(this.el);
    const toast = opts.toast || ideToast;
    if (!opts.single) {
      this.tree = new TreeView(this.el, {
        fs: this.fs, root: this.root, toast, clock: opts.clock, gitFiles: opts.gitFiles,
        openPath: (abs) => api.openPath(abs),
        dropOnTerminal: opts.dropOnTerminal,
        onOpenFile: (path, extra = {}) => {
          if (opts.onOpenFile) opts.onOpenFile(path, extra);
          else this.file?.openFile(path, extra.line);
        },
      });
    }
    if (!opts.treeOnly) {
      this.fileHost = el('div', 'ide-file-host');
      this.el.append(this.fileHost);
      this.file = new FileView(this.fileHost, {
        fs: this.fs, single: !!opts.single, clock: opts.clock, toast, theme: opts.theme,
        onOpenFailed: opts.onOpenFailed, onActiveChange: opts.onActiveChange, onDocsChange: opts.onDocsChange,
        renderReview: (host2, d) => this._renderReview(host2, d),
      });
    }
  }

  async mount() {
    if (this.tree) await this.tree.mount();
    if (this.opts.openPath && this.file) await this.file.openFile(this.opts.openPath, this.opts.line);
  }

  openFile(path, line) { return this.file ? this.file.openFile(path, line) : this.tree?.openFile(path, { line }); }
  openDiff(path, text) { this.file?.openDiff(path, text); }
  save() { return this.file?.save(); }
  openSearch() { this.file?.openSearch(); }
  closeSearch() { this.file?.closeSearch(); }
  collapseAll() { this.tree?.collapseAll(); }
  refreshTreeQuiet() { return this.tree?.refreshQuiet(); }
  closeFileByPath(path) { return this.file ? this.file.closeFileByPath(path) : Promise.resolve(false); }
  listOpenFiles() { return this.file ? this.file.listOpenFiles() : []; }
  getActiveState() { return this.file ? this.file.getActiveState() : null; }
  refresh() { this.file?.refresh(); return this.tree?.reload(true); }
  setTheme(theme) { this.file?.setTheme(theme); }
  focus() { if (this.file) this.file.focus(); else this.tree?.scroller.focus(); }

  // ---- review ----------------------------------------------------------------------------------

  openReview(payload, wsMeta) {
    if (!this.file) return;
    this.review = createReview(payload, wsMeta);
    const r = this.review;
    this.file.removeVirtual((d) => d.review !== undefined && d.review !== null);
    r.files.forEach((f, i) => this.file.addVirtual({ path: `review:${r.reviewId}:${f.path}`, label: basename(f.path), review: i }));
    this.bar?.remove();
    this.bar = el('div', 'rv-bar');
    this.el.append(this.bar);
    this._showReviewFile(0);
  }

  closeReview() {
    this.review = null;
    this.bar?.remove();
    this.bar = null;
    this.file?.removeVirtual((d) => d.review !== undefined && d.review !== null);
  }

  _reviewDocIndex(i) {
    return this.file.docs.findIndex((d) => d.review === i);
  }

  _showReviewFile(i) {
    const r = this.review;
    if (!r) return;
    r.index = Math.max(0, Math.min(r.files.length - 1, i));
    const at = this._reviewDocIndex(r.index);
    if (at >= 0) this.file.showIndex(at);
    this._drawBar();
  }

  _renderReview(host, d) {
    const r = this.review;
    if (!r) { host.replaceChildren(); return; }
    if (d.review !== r.index) { r.index = d.review; }
    renderReviewFile(host, r, () => this._drawBar());
  }

  _drawBar() {
    const r = this.review;
    if (!r || !this.bar) return;
    const local = !this.fs.remote;
    const redraw = () => this._drawBar();
    const finish = (ok) => { if (ok && this.review === r) this.closeReview(); };
    renderReviewBar(this.bar, r, {
      onNav: (delta) => this._showReviewFile(r.index + delta),
      onApproveFile: () => { approveFile(r, r.index); this._showReviewFile(r.index); },
      onApproveAll: () => { approveAll(r); this._showReviewFile(r.index); },
      onSubmit: async () => finish(await submitReview(r, local, redraw)),
      onCancel: async () => {
        if (r.sending) return;
        if (!window.confirm(t("리뷰를 취소하면 에이전트에게 '취소'가 전달돼요. 계속할까요?"))) return;
        finish(await cancelReview(r, local, 'user', redraw));
      },
    });
  }

  dispose() {
    this.tree?.dispose();
    this.file?.dispose();
    this.el.remove();
  }
}

// A short notice at the bottom of the window (2.8 s; the workspace view's toast once wired); the
// text goes in as text.
let toastEl = null;
let toastTimer = null;
export function ideToast(text) {
  if (ideHooks.has('toast')) { ideHooks.call('toast', text); return; }
  if (!toastEl || !toastEl.isConnected) {
    toastEl = el('div', 'ide-toast');
    document.body.append(toastEl);
  }
  toastEl.textContent = String(text ?? '');
  toastEl.hidden = false;
  clearTimeout(toastTimer);
  toastTimer = setTimeout(() => { if (toastEl) toastEl.hidden = true; }, 2800);
}
