// What every file view shares: the set of live views (for the global unsaved flag and for the
// tree's renames and deletes, which reach every view), the tree's clipboard, and the native
// `set_ide_dirty` flag, sent exactly when the set of views with unsaved edits turns empty or not.
import { api } from '../core/api.js';
import { reportFailure } from '../core/report.js';

const live = new Set();
let sentDirty = false;

export const clipboard = { op: null, items: [], fs: null };

export function joinLive(view) { live.add(view); }

export function leaveLive(view) {
  live.delete(view);
  noteDirty();
}

export function liveViews() { return Array.from(live); }

// Told whenever a dirty mark may have changed (the quit guard follows its list while shown).
const dirtyWatchers = new Set();

export function watchDirty(fn) {
  dirtyWatchers.add(fn);
  return () => dirtyWatchers.delete(fn);
}

// Unsaved documents of views that closed without being asked (their pane went with a change of
// PC, workspace or layout): {fs, path, d} with `d` the closed view's document. One stays while its
// last write has not reached the disk (`d.dirty`), is listed like an open one, and is taken up by
// the next view that opens its path.
let kept = [];

const stillUnsaved = () => {
  kept = kept.filter((k) => k.d.dirty);
  return kept;
};

export function keepUnsaved(fs, d) {
  kept = kept.filter((k) => !(k.fs === fs && k.path === d.path));
  kept.push({ fs, path: d.path, d });
}

// The text of a closed view's unsaved document at `path`, taken out of the kept set; null when
// none waits there.
export function takeUnsaved(fs, path) {
  const k = stillUnsaved().find((x) => x.fs === fs && x.path === path);
  if (!k) return null;
  kept.splice(kept.indexOf(k), 1);
  return k.d.doc.getValue();
}

// Called whenever a document's dirty mark changed.
export function noteDirty() {
  for (const fn of Array.from(dirtyWatchers)) {
    try { fn(); } catch (e) { reportFailure('ide: dirty watcher', e); }
  }
  const any = Array.from(live).some((v) => v.hasDirty()) || stillUnsaved().length > 0;
  if (any === sentDirty) return;
  sentDirty = any;
  api.setIdeDirty(any).catch((e) => reportFailure('ide: set_ide_dirty', e));
}

// The distinct paths with unsaved edits in every view (the quit guard lists them).
export function ideDirtyPaths() {
  const out = new Set();
  for (const v of live) for (const p of v.dirtyPaths()) out.add(p);
  for (const k of stillUnsaved()) out.add(k.path);
  return Array.from(out);
}

// Every editor holding unsaved text, in the form closing an editor asks about ({unsavedPaths(),
// saveAll() → all written, discardUnsaved()}): the live views, and the documents kept from views
// that closed, written through the file access they were opened with.
export function unsavedEditors() {
  const views = Array.from(live).map((v) => ({
    unsavedPaths: () => v.dirtyPaths(),
    saveAll: () => v.saveAll(),
    discardUnsaved: () => v.discardUnsaved(),
  }));
  const closed = {
    unsavedPaths: () => stillUnsaved().map((k) => k.path),
    async saveAll() {
      await Promise.allSettled(stillUnsaved().map(async (k) => {
        const gen = k.d.doc.changeGeneration();
        await k.fs.fsWrite(k.path, k.d.doc.getValue());
        if (k.d.doc.isClean(gen)) k.d.dirty = false;
      }));
      noteDirty();
      return !stillUnsaved().length;
    },
    discardUnsaved() {
      for (const k of stillUnsaved()) k.d.dirty = false;
      noteDirty();
    },
  };
  return [...views, closed];
}

// A rename or move in the tree: every view's documents at or under `from` follow to `to`, in the
// views of the same file access.
export function retargetAll(fs, from, to) {
  for (const v of live) if (v.fs === fs) v.retargetDocs(from, to);
}

// A delete in the tree: every view closes its documents at or under the deleted paths.
export function closeAllUnder(fs, paths) {
  for (const v of live) if (v.fs === fs) v.dropDocsUnder(paths);
}

// Paths whose writes wait while the tree moves or deletes them (prefixes): a save of a path at or
// under one is put off until the operation is over, so it cannot re-create the old file.
const held = [];

export function isHeld(fs, path) {
  return held.some((h) => h.fs === fs && (path === h.path || path.startsWith(h.path + '/')));
}

// Writes every unsaved document at or under `paths` (every view of `fs`), waits for writes in
// flight, then holds further writes there until the answered release is called.
export async function holdPaths(fs, paths) {
  const entries = paths.map((path) => ({ fs, path }));
  held.push(...entries);
  for (const v of live) if (v.fs === fs) await v.flushUnder(paths);
  return () => {
    for (const e of entries) {
      const i = held.indexOf(e);
      if (i >= 0) held.splice(i, 1);
    }
    for (const v of live) if (v.fs === fs) v.resumeSaves();
  };
}
