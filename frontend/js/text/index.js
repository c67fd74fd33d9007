// Feature text tables ({ko: {field: Korean source, …}}) read through a view that translates on every
// read, so a table taken at module load still comes out in the language chosen at boot.
import { t } from '../i18n/index.js';

const views = new WeakMap();

function view(obj) {
  let v = views.get(obj);
  if (v) return v;
  v = new Proxy(obj, {
    get(target, prop, receiver) {
      const value = Reflect.get(target, prop, receiver);
      if (typeof value === 'string') return t(value);
      if (value !== null && typeof value === 'object') return view(value);
      return value;
    },
  });
  views.set(obj, v);
  return v;
}

export function tx(dict) {
  return view(dict && typeof dict.ko === 'object' && dict.ko !== null ? dict.ko : {});
}
