// Git marks of the file tree and its multi-selection rules. Pure: no DOM or bridge.

const STRENGTH = { '!': 6, D: 5, M: 4, A: 3, U: 3, R: 2, C: 1 };
const strength = (l) => STRENGTH[l] ?? 0;

const put = (map, key, letter) => {
  const have = map.get(key);
  if (have === undefined || strength(letter) > strength(have)) map.set(key, letter);
};

// The table of marks from the daemon's `git.files` answer; paths are relative to the tree root
// and a trailing "/" marks a folder.
export function buildTreeStatus(answer) {
  const a = answer && typeof answer === 'object' ? answer : {};
  const st = {
    repo: !!a.repo, branch: a.branch == null ? '' : String(a.branch),
    files: new Map(), folders: new Map(), wholeFolders: [], ignored: new Set(), ignoredDirs: [],
  };
  for (const e of Array.isArray(a.entries) ? a.entries : []) {
    if (!e || typeof e.path !== 'string') continue;
    const letter = String(e.status ?? '').trim().charAt(0).toUpperCase() || 'M';
    if (e.path.endsWith('/')) {
      const prefix = e.path.replace(/\/+$/, '');
      st.wholeFolders.push({ prefix, letter });
      put(st.folders, prefix, letter);
    } else {
      put(st.files, e.path, letter);
    }
    const segs = e.path.replace(/\/+$/, '').split('/');
    for (let i = 1; i < segs.length; i++) put(st.folders, segs.slice(0, i).join('/'), letter);
  }
  for (const p of Array.isArray(a.ignored) ? a.ignored : []) {
    if (typeof p !== 'string') continue;
    if (p.endsWith('/')) st.ignoredDirs.push(p.replace(/\/+$/, ''));
    else st.ignored.add(p);
  }
  return st;
}

const under = (p, prefix) => p === prefix || p.startsWith(prefix + '/');

// The mark of a row: null, {ignored: true} or {letter}. `rel` is relative to the root ("" = root).
export function statusOf(st, rel) {
  if (!st || !st.repo || !rel) return null;
  if (st.ignored.has(rel) || st.ignoredDirs.some((d) => under(rel, d))) return { ignored: true };
  const own = st.files.get(rel) ?? st.folders.get(rel);
  if (own) return { letter: own };
  const whole = st.wholeFolders.find((w) => under(rel, w.prefix));
  return whole ? { letter: whole.letter } : null;
}

// A signature that changes exactly when the marks shown can change.
export function statusSig(answer) {
  const a = answer && typeof answer === 'object' ? answer : {};
  const entries = (Array.isArray(a.entries) ? a.entries : []).map((e) => `${e?.status}\u0000${e?.path}`).sort();
  const ignored = (Array.isArray(a.ignored) ? a.ignored : []).map(String).sort();
  return JSON.stringify([!!a.repo, entries, ignored]);
}

// The selection after a click on `path` among the visible rows (in order). `mods`: {meta, shift}.
// Answers {selected: Set, anchor}.
export function clickSelect(selected, anchor, visible, path, mods = {}) {
  if (mods.shift && anchor != null) {
    const a = visible.indexOf(anchor);
    const b = visible.indexOf(path);
    if (a >= 0 && b >= 0) {
      const [lo, hi] = a < b ? [a, b] : [b, a];
      return { selected: new Set(visible.slice(lo, hi + 1)), anchor };
    }
  }
  if (mods.meta) {
    const next = new Set(selected);
    if (next.has(path)) { if (next.size > 1) next.delete(path); } else next.add(path);
    return { selected: next, anchor: path };
  }
  return { selected: new Set([path]), anchor: path };
}

// The targets of an action on a multi-selection: paths inside another selected folder dropped,
// the root excluded.
export function topLevel(paths, root) {
  const list = Array.from(paths).filter((p) => p && p !== root);
  return list.filter((p) => !list.some((q) => q !== p && p.startsWith(q + '/')));
}
