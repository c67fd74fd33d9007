// How a file is shown: as text, or as a preview of its kind. Pure: no DOM or bridge.

const KINDS = {
  markdown: ['md', 'markdown'],
  svg: ['svg'],
  image: ['png', 'jpg', 'jpeg', 'gif', 'webp', 'bmp', 'ico', 'avif', 'heic'],
  pdf: ['pdf'],
  table: ['csv', 'tsv'],
  json: ['json'],
  audio: ['mp3', 'wav', 'm4a', 'aac', 'ogg', 'oga', 'flac'],
  video: ['mp4', 'mov', 'webm', 'm4v'],
  unsupported: ['zip', 'gz', 'tgz', 'bz2', 'xz', 'rar', '7z', 'tar', 'jar', 'war', 'exe', 'dll', 'so', 'dylib',
    'bin', 'o', 'a', 'class', 'wasm', 'pyc', 'ttf', 'otf', 'woff', 'woff2', 'eot', 'dmg', 'iso', 'img', 'apk', 'aab',
    'ipa', 'pkg', 'deb', 'rpm', 'sqlite', 'db', 'mdb', 'realm', 'psd', 'ai', 'sketch', 'fig', 'xd', 'blend', 'doc',
    'docx', 'xls', 'xlsx', 'ppt', 'pptx', 'hwp', 'hwpx'],
};
const BY_EXT = new Map();
for (const [kind, exts] of Object.entries(KINDS)) for (const e of exts) BY_EXT.set(e, kind);

const MIME = {
  png: 'image/png', jpg: 'image/jpeg', jpeg: 'image/jpeg', gif: 'image/gif', webp: 'image/webp', bmp: 'image/bmp',
  ico: 'image/x-icon', avif: 'image/avif', heic: 'image/heic', svg: 'image/svg+xml', pdf: 'application/pdf',
  mp3: 'audio/mpeg', wav: 'audio/wav', m4a: 'audio/mp4', aac: 'audio/aac', ogg: 'audio/ogg', oga: 'audio/ogg',
  flac: 'audio/flac', mp4: 'video/mp4', mov: 'video/quicktime', webm: 'video/webm', m4v: 'video/mp4',
};

// The lower-case extension of the last path segment; none for a name without a dot or a name
// whose only dot is its first character (".env").
export function extOf(name) {
  const base = String(name ?? '').split(/[/\\]/).pop() || '';
  const dot = base.lastIndexOf('.');
  return dot > 0 ? base.slice(dot + 1).toLowerCase() : '';
}

export function previewKind(name) {
  return BY_EXT.get(extOf(name)) ?? 'text';
}

const BYTES = new Set(['image', 'pdf', 'audio', 'video']);
const TEXT_BACKED = new Set(['markdown', 'svg', 'table', 'json']);

export const needsBytes = (kind) => BYTES.has(kind);
export const opensAsPreview = (kind) => kind !== 'text';
export const canFallBackToText = (kind) => TEXT_BACKED.has(kind);

export function mimeOf(name) {
  return MIME[extOf(name)] ?? 'application/octet-stream';
}

export function dataUri(name, base64) {
  return 'data:' + mimeOf(name) + ';base64,' + String(base64 ?? '');
}

// Rows of a csv (comma) or tsv (tab) text with quoted fields; at most `maxRows` rows, `truncated`
// when text remains after them.
export function parseTable(text, ext = 'csv', maxRows = 500) {
  const sep = ext === 'tsv' ? '\t' : ',';
  const s = String(text ?? '');
  const rows = [];
  let row = [];
  let cell = '';
  let quoted = false;
  let i = 0;
  const endRow = () => { row.push(cell); rows.push(row); row = []; cell = ''; };
  for (; i < s.length; i++) {
    const c = s[i];
    if (quoted) {
      if (c === '"') {
        if (s[i + 1] === '"') { cell += '"'; i++; } else quoted = false;
      } else if (c !== '\r') cell += c;
      continue;
    }
    if (c === '"') quoted = true;
    else if (c === sep) { row.push(cell); cell = ''; }
    else if (c === '\n') {
      endRow();
      if (rows.length >= maxRows) { i++; break; }
    } else if (c !== '\r') cell += c;
  }
  if (rows.length >= maxRows) return { rows, truncated: i < s.length };
  if (cell !== '' || row.length) endRow();
  return { rows, truncated: false };
}
