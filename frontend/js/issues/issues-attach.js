// Getting a file to the computer and reading its thumbnail. The daemon keeps attachments by
// a path on its own computer, so a file for an issue on another computer is uploaded there first
// (through that computer's file adapter) and attached by the path the upload answers; its
// thumbnail is read back through the same adapter, or not shown.

const IMAGE_EXT = new Set(['png', 'jpg', 'jpeg', 'gif', 'webp', 'heic', 'svg']);

export function isImagePath(p) {
  const m = /\.([A-Za-z0-9]+)$/.exec(String(p ?? ''));
  return !!m && IMAGE_EXT.has(m[1].toLowerCase());
}

export const baseName = (p) => String(p ?? '').split(/[\\/]/).filter(Boolean).pop() || '';

// Ten lowercase hex digits from five random bytes.
export function newAttId(random = (n) => crypto.getRandomValues(new Uint8Array(n))) {
  return Array.from(random(5), (b) => b.toString(16).padStart(2, '0')).join('');
}

const pad = (n) => String(n).padStart(2, '0');

// ".halvane/attachments/<yyyymmdd-hhmmss>-<safe name>" on the receiving computer.
export function attachUploadName(name, when = new Date()) {
  const stamp = `${when.getFullYear()}${pad(when.getMonth() + 1)}${pad(when.getDate())}-${pad(when.getHours())}${pad(when.getMinutes())}${pad(when.getSeconds())}`;
  let safe = String(name ?? '').replace(/[\\/]/g, '_').replace(/[\u0000-\u001F]/g, '').replace(/\s+/g, '_');
  safe = Array.from(safe).slice(0, 120).join('');
  return `.halvane/attachments/${stamp}-${safe || 'file'}`;
}

// The path the computer attaches. `local` says the issue lives on this computer;
// `readLocal(path)` answers the base64 of a file here; `adapter` is that computer's file adapter
// (`fsWriteBytes(rel, b64)` → absolute path there), or null.
export async function stagePath({ path, local, readLocal, adapter, now = new Date() }) {
  if (local) return path;
  if (!adapter || typeof adapter.fsWriteBytes !== 'function') throw new Error('NO_REMOTE_FILES');
  const b64 = await readLocal(path);
  const written = await adapter.fsWriteBytes(attachUploadName(baseName(path), now), b64);
  const abs = typeof written === 'string' ? written : written?.absPath;
  if (!abs) throw new Error('NO_REMOTE_PATH');
  return abs;
}

// A home-relative form of an absolute path, given the home folder; null outside it.
export function homeRelative(abs, home) {
  const h = String(home ?? '').replace(/\/+$/, '');
  const p = String(abs ?? '');
  if (!h || !p.startsWith(h + '/')) return null;
  return p.slice(h.length + 1);
}

// The home folder of another computer, read off one of its absolute paths.
export function remoteHomeOf(abs) {
  const m = /^(\/(?:home|Users)\/[^/]+)\//.exec(String(abs ?? ''));
  return m ? m[1] : null;
}

// The base64 of an attachment's thumbnail, or null when it is not to be shown. This computer: a
// home path through `fs_read_b64`, anything else (or an empty answer) through `file_preview_b64`.
// Another computer: only through its file adapter, by the home-relative path.
export async function thumbnailBytes({ path, local, home, api, adapter }) {
  try {
    if (local) {
      const rel = homeRelative(path, home);
      if (rel !== null) {
        const r = await api.fsReadBytes(rel);
        if (r && r.base64) return r.base64;
      }
      const b = await api.filePreviewB64(path);
      return typeof b === 'string' && b ? b : null;
    }
    if (!adapter || typeof adapter.fsReadBytes !== 'function') return null;
    const rel = homeRelative(path, remoteHomeOf(path));
    if (rel === null) return null;
    const r = await adapter.fsReadBytes(rel);
    return r && r.base64 ? r.base64 : null;
  } catch (_) {
    return null;
  }
}
