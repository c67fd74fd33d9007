// Where a path printed by an agent is, as a path relative to home that the file view opens. Pure.

// "." and ".." resolved in a home-relative path; null when it would leave home or is empty.
export function normRel(rel) {
  const out = [];
  for (const seg of String(rel ?? '').split('/')) {
    if (!seg || seg === '.') continue;
    if (seg === '..') {
      if (!out.length) return null;
      out.pop();
    } else {
      out.push(seg);
    }
  }
  return out.length ? out.join('/') : null;
}

const isAbsPath = (p) => p.startsWith('/') || /^[A-Za-z]:[\\/]/.test(p) || p.startsWith('\\\\');
const trimSlashes = (s) => String(s ?? '').replace(/^\/+|\/+$/g, '');

// A path written by an agent → the home-relative path, or null when the file view cannot open it.
export function homeRelOf(path, home, cwd) {
  const p = String(path ?? '');
  if (!p || p === '~') return null;
  if (p.startsWith('~/')) return p.slice(2).replace(/^\/+/, '') || null;
  if (isAbsPath(p)) {
    if (!home) return p;
    const abs = p.replace(/\\/g, '/');
    const h = String(home).replace(/\\/g, '/').replace(/\/+$/, '');
    if (abs.startsWith(h + '/')) return normRel(abs.slice(h.length + 1));
    return null;
  }
  const rel = p.replace(/^\.\//, '');
  const base = trimSlashes(cwd);
  if (!base || rel === base || rel.startsWith(base + '/')) return normRel(rel);
  return normRel(`${base}/${rel}`);
}

// The home-relative paths to try, in order and without repeats, for a path clicked in a terminal:
// the agent's working folder may be a sub-folder or a sibling of the workspace.
export function termPathCandidates(path, home, cwd) {
  const out = [];
  const add = (c) => { if (c && !out.includes(c)) out.push(c); };
  const p = String(path ?? '');
  add(homeRelOf(p, home, cwd));
  const m = /^(?:\.\.?\/)+/.exec(p);
  if (m && !isAbsPath(p)) {
    const rest = p.slice(m[0].length);
    const base = trimSlashes(cwd);
    if (base) {
      add(normRel(`${base}/${rest}`));
      const cut = base.lastIndexOf('/');
      add(normRel(cut > 0 ? `${base.slice(0, cut)}/${rest}` : rest));
    }
  }
  return out;
}
