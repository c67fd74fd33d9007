// The pure rules of the tree's file operations: free names for copies, where a cut item may go,
// and what a move does to the paths of open documents. No DOM or bridge.
import { basename, dirname, isUnder } from './path-utils.js';
import { formatCombo } from '../palette/commands.js';

// A name free among `known` (names of the folder's children): the name itself, else
// "stem copy.ext", "stem copy 2.ext" … "stem copy 99.ext", then "stem copy <ms>.ext".
export function uniqueName(name, known, now = Date.now) {
  const has = (n) => (known instanceof Set ? known.has(n) : known.includes(n));
  if (!has(name)) return name;
  const dot = name.lastIndexOf('.');
  const stem = dot > 0 ? name.slice(0, dot) : name;
  const ext = dot > 0 ? name.slice(dot) : '';
  for (let i = 1; i <= 99; i++) {
    const n = `${stem} copy${i > 1 ? ' ' + i : ''}${ext}`;
    if (!has(n)) return n;
  }
  return `${stem} copy ${now()}${ext}`;
}

// Whether a cut item at `path` can be pasted into folder `dest`: not into itself, not inside
// itself, not into the folder it is already in.
export function canMoveInto(path, dest) {
  if (isUnder(dest, path)) return false;
  return dirname(path) !== dest;
}

// The destination of an item moved into `dest`.
export const movedPath = (path, dest) => (dest ? dest + '/' : '') + basename(path);

// The path a document at `docPath` has after `from` was renamed to `to`; null when it is not at
// or under `from`.
export function retarget(docPath, from, to) {
  if (docPath === from) return to;
  if (docPath.startsWith(from + '/')) return to + docPath.slice(from.length);
  return null;
}

// The key combinations the tree's menu shows beside its items (the tree's keyboard takes Ctrl as
// well as ⌘ for Mod, and Delete as well as Mod+Backspace).
export const TREE_MENU_KEYS = Object.freeze({
  cut: 'Mod+X', copy: 'Mod+C', paste: 'Mod+V', duplicate: 'Mod+D', copyPath: 'Mod+Alt+C',
  copyRel: 'Mod+Alt+Shift+C', rename: 'Enter', delete: 'Mod+Backspace',
});

// The text shown for a menu item's combination on this platform (`apple`), or '' when it has none.
export function treeMenuKeys(id, apple) {
  const combo = TREE_MENU_KEYS[id];
  return combo ? formatCombo(combo, apple) : '';
}
