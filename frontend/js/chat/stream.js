// Streaming text split into finished blocks and a growing tail, at the places where the markdown
// renderer breaks its structures (blank lines and fences), so each finished block can keep its
// element while more text arrives, and the tail prepared so its last, partial line does not flicker
// between raw and formatted.

const FENCE = /^\s*(```|~~~)([A-Za-z0-9_+#.-]*)\s*$/;

export function fenceOf(line) {
  const m = FENCE.exec(line);
  return m ? { marker: m[1], lang: m[2] } : null;
}

// → {blocks: [source], tail: source, fence: {marker, lang} | null, partial}
export function splitStreamBlocks(text) {
  const src = String(text ?? '').replace(/\r\n?/g, '\n');
  const partial = src !== '' && !src.endsWith('\n');
  const lines = src.split('\n');
  if (!partial) lines.pop();
  const blocks = [];
  let cur = [];
  let fence = null;
  const end = () => { if (cur.length) blocks.push(cur.join('\n')); cur = []; };
  for (let i = 0; i < lines.length; i++) {
    const line = lines[i];
    if (partial && i === lines.length - 1) { cur.push(line); break; }
    const f = fenceOf(line);
    if (fence) {
      cur.push(line);
      if (f && f.marker === fence.marker && !f.lang) { fence = null; end(); }
      continue;
    }
    if (f) { end(); fence = f; cur.push(line); continue; }
    if (line.trim() === '') { end(); continue; }
    cur.push(line);
  }
  return { blocks, tail: cur.join('\n'), fence, partial };
}

const count = (s, re) => (s.match(re) || []).length;

// The first `open` ("[" or "![") of `L` whose label (no "]" or line break) is closed by "](" and
// whose target, without ")" or a blank, runs to the end of `L`: {at, label}, else null. The search
// for the end of a label only moves forward, so a line of many "[" costs one pass.
function refToEnd(L, open) {
  let z = L.length - 1;  // the last ")" or blank: a target to the end starts after it
  while (z >= 0 && !/[)\s]/.test(L[z])) z -= 1;
  let close = -1;
  for (let at = L.indexOf(open); at !== -1; at = L.indexOf(open, at + 1)) {
    const from = at + open.length;
    if (close < from) {
      close = from;
      while (close < L.length && L[close] !== ']' && L[close] !== '\n') close += 1;
    }
    if (L[close] === ']' && L[close + 1] === '(' && close + 2 > z) return { at, label: L.slice(from, close) };
  }
  return null;
}

// Closes the inline syntax of a partial line (outside code spans).
function closeInline(line) {
  let L = line;
  // An image being written is left out until it is complete, a link shows its label.
  const image = refToEnd(L, '![');
  if (image) L = L.slice(0, image.at);
  const cut = Math.max(L.lastIndexOf(']'), L.lastIndexOf('\n'));
  const bare = L.indexOf('![', cut + 1);
  if (bare !== -1) L = L.slice(0, bare);
  const link = refToEnd(L, '[');
  if (link) L = L.slice(0, link.at) + link.label;
  let codeClosed = false;
  if (count(L, /`/g) % 2 === 1) {
    const last = L.lastIndexOf('`');
    if (last < L.length - 1) { L += '`'; codeClosed = true; } else L = L.slice(0, -1);
  }
  // The text outside inline code, for counting markers.
  const outside = L.replace(/`[^`]*`/g, '');
  for (const mark of ['**', '~~']) {
    const n = outside.split(mark).length - 1;
    if (n % 2 === 1) {
      if (L.endsWith(mark) && !codeClosed) L = L.slice(0, -mark.length);
      else L += mark;
    }
  }
  const singles = L.replace(/`[^`]*`/g, '').replace(/\*\*/g, '');
  const stars = [...singles.matchAll(/\*/g)];
  if (stars.length % 2 === 1) {
    const rest = singles.slice(stars[stars.length - 1].index + 1);
    if (rest === '') {
      // The lone star is the last character of the line.
      if (L.endsWith('*') && !L.endsWith('**')) L = L.slice(0, -1);
    } else if (!/^\s/.test(rest)) {
      L += '*';
    }
  }
  return L;
}

// The tail as it is drawn: only the last line of a partial tail is touched.
export function patchStreamTail(tail, split) {
  const src = String(tail ?? '');
  if (!split || !split.partial) return src;
  const lines = src.split('\n');
  const L = lines.pop();
  const keep = (line) => (line === null ? lines.join('\n') : lines.concat([line]).join('\n'));
  if (split.fence) {
    return /^\s*(`{1,3}|~{1,3})\s*$/.test(L) ? keep(null) : src;
  }
  if (/^\s*(`{1,2}|~{1,2})\s*$/.test(L)) return keep(null);
  if (/^\s*(```|~~~)[A-Za-z0-9_+#.-]*\s*$/.test(L)) return keep(null);
  if (/^\s*#{1,6}\s*$/.test(L)) return keep(null);
  if (/^\s*([-*+]|\d{1,3}[.)])\s*$/.test(L)) return keep(null);
  const prev = lines[lines.length - 1];
  if (L.trim() !== '' && /^[|:\-\s]+$/.test(L) && prev !== undefined && /^\s*\|.*\|\s*$/.test(prev)) return keep(null);
  return keep(closeInline(L));
}
