// Work snapshots: a preview's page (address, storage, cookies) and the editor's file saved into
// the workspace, to be restored later or on another device, and the capture and restore behind
// the hand-off commands. Snapshot files hold the site's session credentials: the native file
// commands create everything under ".halvane" owner-only (0600 files in 0700 folders). Ids read
// back from the index become file names, so only ids of the form this module writes are used.
import { api } from '../core/api.js';
import { t } from '../i18n/index.js';
import { userErrorText } from '../core/error-text.js';

export const SNAP_DIR = '.halvane/snapshots';
const INDEX_MAX = 20;
// The native folder command's answer for a folder that exists ("이미 존재"), and the stored label of a
// snapshot without an address ("프리뷰"; the chooser shows stored labels as they are).
const EXISTS = '\uC774\uBBF8 \uC874\uC7AC';
const PREVIEW_LABEL = '\uD504\uB9AC\uBDF0';
const LOAD_WAIT_MS = 6000;

// An id as `newSnapId` makes it: milliseconds, "-", a short lower-case base-36 suffix.
export const SNAP_ID = /^\d{1,16}-[0-9a-z]{1,6}$/;
export const isSnapId = (id) => typeof id === 'string' && SNAP_ID.test(id);

export function newSnapId(now = Date.now(), rnd = Math.random()) {
  return now + '-' + Math.floor(rnd * 1_000_000).toString(36);
}

// The index as read from disk: only well-formed entries with a valid id, at most INDEX_MAX.
export function cleanIndex(list) {
  return (Array.isArray(list) ? list : []).filter((e) => e && typeof e === 'object' && isSnapId(e.id));
}

const LOCAL = new Set(['localhost', '127.0.0.1', '[::1]', '::1']);

// logical {port, path, scheme} for a page on this computer, else the external address.
export function classify(url) {
  const u = String(url ?? '');
  if (!u) return { logical: null, externalUrl: null };
  let p;
  try { p = new URL(u); } catch (_) { return { logical: null, externalUrl: u }; }
  if (!LOCAL.has(p.hostname.toLowerCase())) return { logical: null, externalUrl: u };
  const https = p.protocol === 'https:';
  return {
    logical: { port: p.port ? Number(p.port) : (https ? 443 : 80), path: p.pathname + p.search + p.hash, scheme: https ? 'https' : 'http' },
    externalUrl: null,
  };
}

export function snapLabel(url) {
  const u = String(url ?? '');
  if (!u) return PREVIEW_LABEL;
  if (u.startsWith(':')) return u.split(/[?#]/)[0];
  return u.replace(/^https?:\/\//, '').slice(0, 40);
}

export function summaryUrl(manifest) {
  if (!manifest) return '';
  if (manifest.externalUrl) return manifest.externalUrl;
  if (manifest.logical) return ':' + manifest.logical.port + (manifest.logical.path || '');
  return '';
}

// Cookies of the page's host (and its parent domains); with no host every cookie.
export function pageCookies(cookies, pageHost) {
  const host = String(pageHost ?? '').toLowerCase();
  return (Array.isArray(cookies) ? cookies : []).filter((c) => {
    if (!c || typeof c !== 'object') return false;
    if (!host) return true;
    const d = String(c.domain ?? '').replace(/^\./, '').toLowerCase();
    return !d || d === host || host.endsWith('.' + d);
  });
}

export function rewriteCookiesForTarget(cookies, target) {
  let u;
  try { u = new URL(target); } catch (_) { return []; }
  const https = u.protocol === 'https:';
  return (Array.isArray(cookies) ? cookies : []).filter((c) => c && c.name).map((c) => {
    let name = String(c.name);
    if (!https) name = name.replace(/^__(Host|Secure)-/, '');
    return {
      name, value: c.value === undefined || c.value === null ? '' : String(c.value), domain: u.hostname, path: '/',
      expiresAt: c.expiresAt === undefined ? null : c.expiresAt, secure: https ? !!c.secure : false,
    };
  });
}

// The address a manifest restores: only http and https pages are navigated.
export function restoreUrl(manifest) {
  const m = manifest || {};
  let url = '';
  if (m.externalUrl) url = String(m.externalUrl);
  else if (m.logical) url = 'http://localhost:' + (m.logical.port || 80) + (m.logical.path || '/');
  if (!url) throw new Error(t('복원할 URL 없음'));
  let p;
  try { p = new URL(url); } catch (_) { throw new Error(t('URL 파싱 실패')); }
  if (p.protocol !== 'http:' && p.protocol !== 'https:') throw new Error(t('URL 파싱 실패'));
  return url;
}

const STORAGE_READ = `(() => { const out = { local: {}, session: {} };
for (const [k, s] of [['local', 'localStorage'], ['session', 'sessionStorage']]) {
  try { const st = window[s]; for (let i = 0; i < st.length; i++) { const key = st.key(i); out[k][key] = st.getItem(key); } } catch (e) {}
}
return JSON.stringify(out); })()`;

export function storageWriteScript(storage) {
  const data = JSON.stringify({ local: storage?.local || {}, session: storage?.session || {} });
  return `(() => { const d = ${JSON.stringify(data)}; const v = JSON.parse(d);
for (const [k, s] of [['local', 'localStorage'], ['session', 'sessionStorage']]) {
  try { for (const [key, val] of Object.entries(v[k] || {})) window[s].setItem(key, String(val)); } catch (e) {}
}
return 'ok'; })()`;
}

export async function captureManifestPC(pvId) {
  let url = '';
  try { url = String((await api.previewInfo(pvId))?.url ?? ''); } catch (_) { url = ''; }
  const { logical, externalUrl } = classify(url);
  let storage = { local: {}, session: {} };
  try {
    const s = JSON.parse(String(await api.previewEval(pvId, STORAGE_READ)));
    storage = { local: s.local || {}, session: s.session || {} };
  } catch (_) { /* both empty */ }
  let host = '';
  try { host = new URL(url).hostname.toLowerCase(); } catch (_) { host = ''; }
  let cookies;
  let partial = false;
  try {
    cookies = pageCookies(JSON.parse(String(await api.previewCookies(pvId))), host);
  } catch (_) {
    partial = true;
    cookies = [];
    try {
      const raw = String(await api.previewEval(pvId, '(() => String(document.cookie))()'));
      for (const part of raw.split(';')) {
        const s = part.trim();
        if (!s) continue;
        const i = s.indexOf('=');
        cookies.push({ name: i < 0 ? s : s.slice(0, i), value: i < 0 ? '' : s.slice(i + 1), path: '/', session: true });
      }
    } catch (_) { /* none */ }
  }
  return { v: 1, kind: 'preview', logical, externalUrl, host: null, storage, cookies, partial, attrsLossy: false };
}

// deps: place(url) → surface id (navigates an existing preview target or makes one),
// waitLoaded(id, ms) → promise.
export async function restoreManifestPC(manifest, deps) {
  const url = restoreUrl(manifest);
  const id = await deps.place(url);
  if (!id) throw new Error(t('프리뷰 표면 생성 실패'));
  await deps.waitLoaded(id, LOAD_WAIT_MS);
  const cookies = rewriteCookiesForTarget(manifest.cookies, url);
  if (cookies.length) await api.previewSetCookies(id, JSON.stringify(cookies)).catch(() => {});
  await api.previewEval(id, storageWriteScript(manifest.storage)).catch(() => {});
  await api.previewNavigate(id, url).catch(() => {});
  return { ok: true, result: { url, cookies: cookies.length, partial: !!manifest.partial } };
}

const errorOf = (e, dflt) => {
  const s = String(e && e.message !== undefined ? e.message : e ?? '');
  return s || dflt;
};
// A failure as the user reads it; one without any text is the step's own sentence.
const failureText = (e, dflt, where) => (errorOf(e, '') ? userErrorText(e, { where }) : dflt);

async function readIndex(base) {
  try {
    return JSON.parse(String(await api.fsRead(base + SNAP_DIR + '/index.json')));
  } catch (_) {
    return [];
  }
}

const wsBase = (localPath) => (localPath ? String(localPath).replace(/\/+$/, '') + '/' : '');

export async function listSnapshotsPC(localPath) {
  return cleanIndex(await readIndex(wsBase(localPath))).slice(0, INDEX_MAX);
}

// deps: localPath, device (name), capture() → manifest | null, editor() → {path, line} | null.
export async function saveSnapshotPC(deps) {
  try {
    if (deps.localPath === null || deps.localPath === undefined) return { ok: false, error: t('활성 워크스페이스 없음') };
    const base = wsBase(deps.localPath);
    let manifest = null;
    try { manifest = await deps.capture(); } catch (_) { manifest = null; }
    const ide = deps.editor ? deps.editor() : null;
    if (!manifest && !ide) return { ok: false, error: t('저장할 프리뷰나 IDE가 없어요') };
    for (const dir of ['.halvane', SNAP_DIR]) {
      try {
        await api.fsMkdir(base + dir);
      } catch (e) {
        if (!errorOf(e, '').includes(EXISTS)) throw e;
      }
    }
    await api.fsWrite(base + '.halvane/.gitignore', '*\n').catch(() => {});
    const id = newSnapId();
    const url = summaryUrl(manifest);
    const label = manifest ? snapLabel(url) : 'IDE · ' + String(ide.path).split('/').pop();
    const summary = { id, label, createdAt: Date.now(), device: deps.device || 'PC', url, has: { preview: !!manifest, ide: !!ide } };
    await api.fsWrite(base + SNAP_DIR + '/' + id + '.json', JSON.stringify({ ...summary, manifest, ide: ide || null }));
    // Entries whose id is not of our own form are dropped here: they would become file names.
    const old = cleanIndex(await readIndex(base)).filter((e) => e.id !== id);
    const next = [summary, ...old];
    for (const gone of next.slice(INDEX_MAX)) await api.fsDelete(base + SNAP_DIR + '/' + gone.id + '.json').catch(() => {});
    await api.fsWrite(base + SNAP_DIR + '/index.json', JSON.stringify(next.slice(0, INDEX_MAX)));
    return { ok: true, label };
  } catch (e) {
    return { ok: false, error: failureText(e, t('저장 실패'), 'snapshot save') };
  }
}

// deps: localPath, restore(manifest) → result, openIde(path, line).
export async function applySnapshotPC(id, deps) {
  if (!isSnapId(id)) return { ok: false, error: t('스냅샷 없음') };
  let snap;
  try {
    snap = JSON.parse(String(await api.fsRead(wsBase(deps.localPath) + SNAP_DIR + '/' + id + '.json')));
  } catch (_) {
    return { ok: false, error: t('스냅샷 로드 실패') };
  }
  if (!snap || (!snap.manifest && !snap.ide)) return { ok: false, error: t('스냅샷 없음') };
  let result = { ok: true };
  if (snap.manifest) {
    try {
      result = await deps.restore(snap.manifest);
    } catch (e) {
      result = { ok: false, error: failureText(e, t('프리뷰 복원 실패'), 'snapshot restore') };
    }
  }
  if (snap.ide && snap.ide.path) {
    try { await deps.openIde(snap.ide.path, snap.ide.line || 0); } catch (_) { /* the preview came first */ }
  }
  return result && result.ok ? { ok: true } : { ok: false, error: (result && result.error) || t('프리뷰 복원 실패') };
}
