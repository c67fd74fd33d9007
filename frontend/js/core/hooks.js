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
import { reportFailure } from './report.js';

export function declareHooks(owner, table) {
  const wired = new Map();
  const names = Object.keys(table);
  const describe = () => names.join(', ');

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
