// Attachment rules of the chat composer: what a file is (name, extension, media type), where a file
// of this computer must go before the agent's computer can read it, the name it gets there, the
// list that travels with a message, and reading the "[첨부] " lines of a stored message back into
// chips. Pure functions: nothing here touches the page or the bridge.

export const ATTACH_MAX = 12;
export const ATTACH_DIR = '.halvane/attachments';
export const DRAFT_MAX = 4096;
// Chips that move with a chat tab between a pane of its own and a tab strip.
export const DRAFT_ATTS_MAX = 10;

const MEDIA_BY_EXT = {
  png: 'image/png', jpg: 'image/jpeg', jpeg: 'image/jpeg', gif: 'image/gif', webp: 'image/webp',
  bmp: 'image/bmp', svg: 'image/svg+xml', heic: 'image/heic', tif: 'image/tiff', tiff: 'image/tiff',
  pdf: 'application/pdf', mp4: 'video/mp4', mov: 'video/quicktime', webm: 'video/webm',
};
const IMAGE_EXTS = new Set(['png', 'jpg', 'jpeg', 'gif', 'webp', 'bmp', 'svg', 'heic', 'tif', 'tiff']);

const text = (v) => (typeof v === 'string' ? v : '');

// Display information of a file given by path (and optionally its name and media type).
export function attachInfo(path, name, mediaType) {
  const p = text(path);
  const last = p.split(/[\\/]/).filter(Boolean).pop() || '';
  const nm = text(name) || last || p;
  const dot = nm.lastIndexOf('.');
  const ext = dot >= 0 ? nm.slice(dot + 1).toLowerCase() : '';
  const mt = text(mediaType) || (Object.hasOwn(MEDIA_BY_EXT, ext) ? MEDIA_BY_EXT[ext] : '');
  const image = mt ? mt.startsWith('image/') : IMAGE_EXTS.has(ext);
  return { name: nm, ext, image, mediaType: mt };
}

// Whether an absolute path lies inside a home folder. With the real home folder of this computer
// (`home`, from the core) the answer is exact. Without it (another computer) the guess leans to
// "outside": a wrong "outside" costs one copy, a wrong "inside" would lose the attachment (the
// daemon silently drops paths outside its home).
export function looksInHome(path, home) {
  const p = text(path);
  const h = text(home).replace(/[\\/]+$/, '');
  if (h) return p.startsWith(h + '/') && p.length > h.length + 1;
  if (/^\/(Users|home)\/Shared[\\/]/i.test(p)) return false;
  if (/^\/(Users|home)\/[^/\\]+\//i.test(p)) return true;
  if (/^[A-Za-z]:[\\/]Users[\\/]Shared[\\/]/i.test(p)) return false;
  return /^[A-Za-z]:[\\/]Users[\\/][^/\\]+[\\/]/i.test(p);
}

// How a chip becomes a path the agent's computer can read: "vm" (written into the virtual
// machine's workspace), "keep" (already inside this computer's home), "copy" (copied into home
// here), "upload" (written to the other computer).
export function attachPlan(src, { vmRoot = null, isLocal = true, home = '' } = {}) {
  if (vmRoot) return 'vm';
  if (!isLocal) return 'upload';
  return looksInHome(src, home) ? 'keep' : 'copy';
}

const pad = (n, w = 2) => String(n).padStart(w, '0');

export function stampOf(date) {
  return `${date.getFullYear()}${pad(date.getMonth() + 1)}${pad(date.getDate())}-` +
    `${pad(date.getHours())}${pad(date.getMinutes())}${pad(date.getSeconds())}`;
}

// The home-relative name a copied or uploaded attachment gets.
export function attachUploadName(name, now = new Date()) {
  // eslint-disable-next-line no-control-regex
  let safe = text(name).replace(/[/\\]/g, '_').replace(/[\u0000-\u001f]/g, '').replace(/\s+/g, '_');
  safe = Array.from(safe).slice(0, 120).join('');
  return `${ATTACH_DIR}/${stampOf(now)}-${safe || 'file'}`;
}

// The attachments of a message as the daemon takes them.
export function attachmentsForWire(list) {
  const out = [];
  const seen = new Set();
  for (const a of Array.isArray(list) ? list : []) {
    const path = text(a?.path);
    if (!path || seen.has(path)) continue;
    seen.add(path);
    const w = { path };
    if (text(a.name)) w.name = a.name;
    if (text(a.mediaType)) w.mediaType = a.mediaType;
    out.push(w);
    if (out.length >= ATTACH_MAX) break;
  }
  return out;
}

// The daemon's marker of an attachment line ("[첨부] "): a fixed part of the message format, never
// translated, so it is written with escapes and stays out of the catalogue.
const ATTACH_LINE = '[\uCCA8\uBD80] ';

// A stored user message's body and its attachment chips: trailing "[첨부] path" lines are taken
// off (with the blank lines before them); a slash command is never split.
export function splitAttachLines(body, attachments, slash = false) {
  const src = text(body);
  const listed = Array.isArray(attachments) ? attachments.filter((a) => a && text(a.path)) : [];
  const byPath = new Map(listed.map((a) => [a.path, a]));
  const chip = (path) => {
    const a = byPath.get(path);
    return { path, ...attachInfo(path, a?.name, a?.mediaType) };
  };
  if (slash) return { text: src, files: [] };
  const lines = src.split('\n');
  const paths = [];
  while (lines.length && lines[lines.length - 1].startsWith(ATTACH_LINE)) {
    const p = lines.pop().slice(ATTACH_LINE.length).trim();
    if (p) paths.unshift(p);
  }
  if (!paths.length) return { text: src, files: listed.map((a) => chip(a.path)) };
  while (lines.length && lines[lines.length - 1].trim() === '') lines.pop();
  return { text: lines.join('\n'), files: paths.map(chip) };
}

// Speech locales by application language.
const STT_LOCALES = {
  ko: 'ko-KR', en: 'en-US', ja: 'ja-JP', 'zh-CN': 'zh-CN', es: 'es-ES', de: 'de-DE', fr: 'fr-FR',
};

export function speechLocale(lang) {
  return Object.hasOwn(STT_LOCALES, lang) ? STT_LOCALES[lang] : 'en-US';
}
