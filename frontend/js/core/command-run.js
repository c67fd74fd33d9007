// The registry from command ids to actions. The actions live with the views that perform them and
// are registered at boot; the palette, the shortcuts and the prefix key know only ids. Whether a
// command applies here comes from the command table (id → {scope, pc}), given by its owner.
import { state, activeWs } from './store.js';

const actions = new Map();
let table = new Map();

// Later registrations win; anything but a function is ignored.
export function registerCommands(map) {
  for (const [id, fn] of Object.entries(map || {})) if (typeof fn === 'function') actions.set(id, fn);
}

// The command table: a Map or a list of {id, scope, pc}.
export function setCommandTable(rows) {
  table = rows instanceof Map ? new Map(rows) : new Map((rows || []).filter((r) => r && r.id).map((r) => [r.id, r]));
}

export function hasHandler(id) {
  return actions.has(id);
}

export function isAvailable(id) {
  const cmd = table.get(id);
  if (!cmd || !cmd.pc || !actions.has(id)) return false;
  if (cmd.scope === 'global') return true;
  if (state.view === 'settings') return false;
  const w = activeWs();
  if (!w) return false;
  if (cmd.scope === 'pane' && !state.ws[w.id]?.layout) return false;
  return true;
}

// Runs an available command; answers whether it ran (a shortcut keeps its key's default otherwise).
export function runCommand(id) {
  if (!isAvailable(id)) return false;
  try {
    const r = actions.get(id)();
    if (r && typeof r.catch === 'function') r.catch(() => {});
  } catch (_) { /* each action reports its own failures */ }
  return true;
}
