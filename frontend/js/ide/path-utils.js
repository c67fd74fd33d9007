// Path strings of the file tree: home-relative paths separated by "/" (a Windows host's paths may
// carry "\\"), joined, split and quoted for shells. Pure: no DOM or bridge.

const nav = globalThis.navigator;
const platform = String((nav && (nav.userAgentData?.platform || nav.platform)) || '');
const agent = String((nav && nav.userAgent) || '');

export const IS_WINDOWS = /win/i.test(platform) || /windows/i.test(agent);
// Apple when the platform says so, or when nothing can be told and it is not Windows.
export const IS_APPLE = !IS_WINDOWS && (/mac|iphone|ipad/i.test(platform) || /mac os|iphone|ipad/i.test(agent)
  || (!platform && !agent));

export function basename(p) {
  const parts = String(p ?? '').split(/[/\\]/).filter(Boolean);
  return parts.length ? parts[parts.length - 1] : '';
}

// The folder part; empty for a bare name.
export function dirname(p) {
  const s = String(p ?? '').replace(/[/\\]+$/, '');
  const cut = Math.max(s.lastIndexOf('/'), s.lastIndexOf('\\'));
  return cut < 0 ? '' : s.slice(0, cut);
}

export function splitSegs(p) {
  return String(p ?? '').split(/[/\\]/).filter(Boolean);
}

const DRIVE = /^[A-Za-z]:[/\\]/;

export function isAbs(p) {
  const s = String(p ?? '');
  return s.startsWith('/') || s.startsWith('\\') || DRIVE.test(s);
}

// Joins parts with "\\" when the first is a drive path or holds "\\", else "/"; separators at the
// joints are dropped, empty parts skipped.
export function joinPath(...parts) {
  const list = parts.map((x) => String(x ?? '')).filter((x) => x !== '');
  if (!list.length) return '';
  const sep = DRIVE.test(list[0]) || list[0].includes('\\') ? '\\' : '/';
  return list.map((x, i) => {
    let s = x;
    if (i > 0) s = s.replace(/^[/\\]+/, '');
    if (i < list.length - 1) s = s.replace(/[/\\]+$/, '');
    return s;
  }).filter((x, i) => x !== '' || i === 0).join(sep);
}

// One shell word: single quotes, an inner quote as '\'' (POSIX) or doubled (PowerShell).
export function shellQuote(s, windows = IS_WINDOWS) {
  const text = String(s ?? '');
  return windows ? `'${text.replace(/'/g, "''")}'` : `'${text.replace(/'/g, "'\\''")}'`;
}

// `p` is `base` or lies under it.
export function isUnder(p, base) {
  return p === base || (base === '' ? p !== '' : p.startsWith(base + '/'));
}
