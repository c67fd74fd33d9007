// Clickable addresses and file paths in terminal text. `findLinks` and `splitPathLine` are pure;
// `attachTermLinks` registers them with a terminal widget as a link provider.

const URL_RE = /https?:\/\/[^\s'"`<>]+/g;
const URL_TRAIL = /[.,;:!?\]}'"]$/;
const URL_MIN = 10;
const SEG = '[\\w.@+-]';
const PATH_RE = new RegExp(`(?:~\\/|\\.\\/|\\.\\.\\/|\\/)?(?:${SEG}+\\/)+${SEG}+\\.[A-Za-z0-9]{1,8}(?::\\d+(?::\\d+)?)?`, 'g');

function count(s, ch) {
  let n = 0;
  for (const c of s) if (c === ch) n++;
  return n;
}

function trimUrl(raw) {
  let s = raw;
  for (;;) {
    if (URL_TRAIL.test(s)) { s = s.slice(0, -1); continue; }
    if (s.endsWith(')') && count(s, ')') > count(s, '(')) { s = s.slice(0, -1); continue; }
    return s;
  }
}

// [{start, end, text, kind}] sorted by start; `end` is exclusive, kind "url" or "path".
export function findLinks(text) {
  const s = String(text ?? '');
  const out = [];
  const rawUrls = [];
  for (const m of s.matchAll(URL_RE)) {
    rawUrls.push([m.index, m.index + m[0].length]);
    const u = trimUrl(m[0]);
    if (u.length < URL_MIN) continue;
    out.push({ start: m.index, end: m.index + u.length, text: u, kind: 'url' });
  }
  for (const m of s.matchAll(PATH_RE)) {
    const start = m.index;
    const end = start + m[0].length;
    if (rawUrls.some(([a, b]) => start < b && end > a)) continue;
    if (start > 0 && /[\w@]/.test(s[start - 1])) continue;
    out.push({ start, end, text: m[0], kind: 'path' });
  }
  return out.sort((a, b) => a.start - b.start);
}

// A path with an optional ":line" or ":line:column" (or a file:// URL) → {path, line}.
export function splitPathLine(raw) {
  let p = String(raw ?? '');
  if (/^file:\/\//i.test(p)) {
    try {
      p = decodeURIComponent(new URL(p).pathname);
    } catch (_) {
      p = p.replace(/^file:\/\//i, '');
    }
  }
  const m = /:(\d+)(?::\d+)?$/.exec(p);
  if (!m) return { path: p, line: null };
  return { path: p.slice(0, m.index), line: Number(m[1]) };
}

// One buffer line as text with, for every text index, the cell column it starts at. The empty second
// cell of a wide character is skipped, so text before a link never shifts it.
export function lineText(line, cols) {
  let text = '';
  const colOf = [];
  for (let x = 0; x < cols; x++) {
    const c = line.getCell(x);
    if (!c) break;
    if (c.getWidth() === 0) continue;
    const ch = c.getChars() || ' ';
    for (let i = 0; i < ch.length; i++) colOf.push(x);
    text += ch;
  }
  const trimmed = text.replace(/\s+$/, '');
  return { text: trimmed, colOf: colOf.slice(0, trimmed.length) };
}

// Registers the link provider on `term`. `url(text, event)` and `path(path, line, event)` act on a
// click. Answers {provider, dispose()}.
export function attachTermLinks(term, { url, path }) {
  const provider = {
    provideLinks(y, callback) {
      const line = term.buffer.active.getLine(y - 1);
      if (!line) { callback(undefined); return; }
      const { text, colOf } = lineText(line, term.cols);
      const links = findLinks(text).map((f) => {
        const first = colOf[f.start];
        const lastIdx = f.end - 1;
        const last = colOf[lastIdx];
        const wide = line.getCell(last)?.getWidth() === 2 ? 1 : 0;
        return {
          range: { start: { x: first + 1, y }, end: { x: last + 1 + wide, y } },
          text: f.text,
          decorations: { pointerCursor: true, underline: true },
          activate: (event, t) => {
            if (f.kind === 'url') url(t, event);
            else {
              const { path: p, line: ln } = splitPathLine(t);
              path(p, ln, event);
            }
          },
        };
      });
      callback(links.length ? links : undefined);
    },
  };
  const reg = term.registerLinkProvider(provider);
  return { provider, dispose: () => reg.dispose() };
}
