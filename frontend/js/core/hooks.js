// Declared seams. A module that hands work to others declares every hook it calls in one table:
//   const hooks = declareHooks('store', {
//     t: { required: true, shape: '(text) → text' },
//     syncSurfaces: { shape: '(wsId)' },
//   });
// `hooks.configure({...})` throws on a name the table does not declare or a value that is not a
// function; `hooks.check()` (called where the module starts) throws when a required hook is not
// wired. `hooks.call(name, ...args)` runs a hook: a missing optional one answers `fallback` of its
// declaration (undefined when none); a hook that throws, or whose promise fails, is reported to the
// UI log and answers undefined. `hooks.get(name)` answers the wired function or null.
// Every table declared in the page is kept, so that the boot wiring can be checked as a whole
// (`unwiredHooks`): a hook that is neither wired, required nor given a fallback would silently do
// nothing, which is only right for the few that are deliberately optional.
import { reportFailure } from './report.js';

const declared = [];

export function declareHooks(owner, table) {
  const wired = new Map();
  const names = Object.keys(table);
  const describe = () => names.join(', ');
  declared.push({ owner, table, wired });

  function configure(h) {
    for (const [name, fn] of Object.entries(h ?? {})) {
      if (!Object.prototype.hasOwnProperty.call(table, name)) {
        throw new Error(`${owner}: unknown hook "${name}" (declared: ${describe()})`);
      }
      if (fn === null || fn === undefined) {
        wired.delete(name);
        continue;
      }
      if (typeof fn !== 'function') throw new Error(`${owner}: hook "${name}" must be a function`);
      wired.set(name, fn);
    }
  }

  function check() {
    const missing = names.filter((n) => table[n].required && !wired.has(n));
    if (missing.length) throw new Error(`${owner}: required hook(s) not wired: ${missing.join(', ')}`);
  }

  function fail(name) {
    return (e) => reportFailure(`${owner} hook ${name}`, e);
  }

  function call(name, ...args) {
    const decl = table[name];
    if (!decl) throw new Error(`${owner}: call of undeclared hook "${name}"`);
    const fn = wired.get(name);
    if (!fn) {
      if (decl.required) throw new Error(`${owner}: required hook "${name}" not wired`);
      return typeof decl.fallback === 'function' ? decl.fallback(...args) : undefined;
    }
    try {
      const r = fn(...args);
      if (r && typeof r.then === 'function') r.then(null, fail(name));
      return r;
    } catch (e) {
      fail(name)(e);
      return undefined;
    }
  }

  return {
    configure,
    check,
    call,
    has: (name) => wired.has(name),
    get: (name) => wired.get(name) ?? null,
    names: () => names.slice(),
  };
}

// Every declared hook of the page: {owner, name, required, fallback (whether one is declared), wired}.
function hookReport() {
  const out = [];
  for (const { owner, table, wired } of declared) {
    for (const [name, decl] of Object.entries(table)) {
      out.push({ owner, name, required: !!decl.required, fallback: typeof decl.fallback === 'function', wired: wired.has(name) });
    }
  }
  return out;
}

// The hooks ("owner.name") left unwired with neither a declared fallback nor a place in `optional`
// (a set or list of "owner.name" entries); required ones left unwired are listed too.
export function unwiredHooks(optional = []) {
  const allowed = new Set(optional);
  return hookReport()
    .filter((h) => !h.wired && (h.required || !h.fallback) && !(allowed.has(`${h.owner}.${h.name}`) && !h.required))
    .map((h) => `${h.owner}.${h.name}`);
}
