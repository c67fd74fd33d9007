// File access for workspaces of another computer (the direct LAN road, the sealed daemon call,
// then the backend's relay) and for the agent VM of this computer (the VM agent's `fs` call).
// Both answer the operations of the local file commands; trees come back nested.
import { api, qs } from '../core/api.js';
import { t } from '../i18n/index.js';
import { lanRpc } from '../channels/lan.js';
import { sealedRpc } from '../channels/e2ee.js';
import { dirname } from './path-utils.js';

const GREP_SEALED_MS = 20000;

// A folder path with "/" appended holds .halvane/vm/<macos|linux>/ws/ as consecutive segments.
export function isVmPath(p) {
  return /(^|\/)\.halvane\/vm\/(macos|linux)\/ws\//.test(String(p ?? '') + '/');
}

const vmOsOf = (p) => (/(^|\/)\.halvane\/vm\/(macos|linux)\/ws\//.exec(String(p ?? '') + '/') || [])[2] || 'linux';

// A flat list of files under `root` as nested nodes, folders first, then by name.
export function nestItems(root, items) {
  const top = [];
  const folders = new Map();
  const prefix = root ? root + '/' : '';
  const levelOf = (segs) => (segs.length ? folders.get(segs.join('/')).children : top);
  for (const it of Array.isArray(items) ? items : []) {
    const segs = String(it && it.path != null ? it.path : it ?? '').split(/[/\\]/).filter(Boolean);
    if (!segs.length) continue;
    for (let i = 0; i < segs.length; i++) {
      const so = segs.slice(0, i + 1);
      const key = so.join('/');
      const last = i === segs.length - 1;
      if (!last || it.dir === true) {
        if (!folders.has(key)) {
          const node = { name: segs[i], path: prefix + key, dir: true, children: [] };
          folders.set(key, node);
          levelOf(segs.slice(0, i)).push(node);
        }
      } else {
        levelOf(segs.slice(0, i)).push({ name: segs[i], path: prefix + key, dir: false, children: null });
      }
    }
  }
  const sort = (list) => {
    list.sort((a, b) => (a.dir !== b.dir ? (a.dir ? -1 : 1) : a.name.localeCompare(b.name)));
    for (const n of list) if (n.dir) sort(n.children);
    return list;
  };
  return sort(top);
}

const unwrap = (r) => (r && typeof r === 'object' && r.data && typeof r.data === 'object' ? r.data : r);
const empty = (r) => r === null || r === undefined;

function readAnswer(r) {
  const a = unwrap(r) || {};
  if (a.binary === true) throw new Error(t('바이너리 파일은 열 수 없습니다.'));
  if (a.tooLarge === true) throw new Error(t('파일이 너무 큽니다(2MB 초과).'));
  return typeof a.content === 'string' ? a.content : '';
}

function bytesAnswer(r) {
  const a = unwrap(r) || {};
  if (typeof a.base64 !== 'string') throw new Error(t('파일을 읽을 수 없습니다.'));
  return { base64: a.base64, size: Number(a.size) || 0 };
}

// The adapter over one road: `send(method, params, {lan, relay, sealedMs})`.
function adapterOver(send, extra) {
  const fs = {
    remote: true,
    ...extra,
    async fsTree(path) {
      const a = unwrap(await send('fs.tree', { path }, { lan: true, relay: ['GET', '/api/daemon/fs/tree', { path }] }));
      return nestItems(path, a && Array.isArray(a.items) ? a.items : []);
    },
    async fsSearch(path, query) {
      const a = unwrap(await send('fs.grep', { path, query },
        { lan: true, sealedMs: GREP_SEALED_MS, relay: ['GET', '/api/daemon/fs/grep', { path, q: query }] }));
      return (a && Array.isArray(a.matches) ? a.matches : []).map((m) => {
        const p = (path ? path + '/' : '') + String(m.path ?? '');
        return { path: p, name: p.split('/').pop(), line: Number(m.line) || 0, text: String(m.text ?? '') };
      });
    },
    async fsRead(path) {
      return readAnswer(await send('fs.read', { path }, { lan: true, relay: ['GET', '/api/daemon/fs/read', { path }] }));
    },
    async fsReadBytes(path) {
      return bytesAnswer(await send('fs.read', { path, base64: true },
        { lan: true, relay: ['GET', '/api/daemon/fs/read', { path, base64: 1 }] }));
    },
    async fsWrite(path, content) {
      await send('fs.write', { path, content }, { lan: true, relay: ['POST', '/api/daemon/fs/write', { path, content }] });
    },
    async fsWriteBytes(path, b64) {
      const once = () => send('fs.write', { path, content: b64, base64: true },
        { lan: true, relay: ['POST', '/api/daemon/fs/write', { path, content: b64, base64: true }] });
      let r;
      try {
        r = await once();
      } catch (e) {
        // A write whose answer did not come may be done: it is not made again.
        if (e && e.unknownOutcome) throw e;
        try { await fs.fsMkdir(dirname(path)); } catch (_e) { /* the retry tells */ }
        r = await once();
      }
      return r && typeof r === 'object' && r.data && typeof r.data === 'object' ? r.data : r;
    },
    async fsMkdir(path) { await send('fs.mkdir', { path }, { relay: ['POST', '/api/daemon/fs/mkdir', { path }] }); },
    async fsCreateFile(path) { await send('fs.createFile', { path }, { relay: ['POST', '/api/daemon/fs/create', { path }] }); },
    async fsRename(path, dest) { await send('fs.rename', { path, dest }, { relay: ['POST', '/api/daemon/fs/rename', { path, dest }] }); },
    async fsDelete(path) { await send('fs.delete', { path }, { relay: ['POST', '/api/daemon/fs/delete', { path }] }); },
  };
  fs.fsWriteB64 = fs.fsWriteBytes;
  return fs;
}

// Requests that change nothing: one whose direct answer did not come may go again on the next road.
const READS = new Set(['fs.tree', 'fs.grep', 'fs.read']);

// Another computer's files: LAN, sealed, relay. A road answers null only when it did not carry the
// request (then the next one is taken); an acknowledged request, with or without a result, ends
// there, and so does a write whose direct answer did not come (its outcome is not known), so a
// write is never made twice. A real failure at any step propagates.
// `roads` replaces the three roads (tests).
export function makeRemoteFs(hostDeviceId, roads = {}) {
  const lan = roads.lanRpc || lanRpc;
  const sealed = roads.sealedRpc || sealedRpc;
  const backApi = roads.backApi || ((...a) => api.backApi(...a));
  // A read whose answer did not come is asked again on the next road; a write is not (it may be done).
  const tried = async (method, call) => {
    try {
      return await call();
    } catch (e) {
      if (!(e && e.unknownOutcome && READS.has(method))) throw e;
      return null;
    }
  };
  const send = async (method, params, road) => {
    if (road.lan) {
      const r = await tried(method, () => lan(hostDeviceId, method, params));
      if (!empty(r)) return r;
    }
    const s = await tried(method, () => sealed(method, params, hostDeviceId, road.sealedMs));
    if (!empty(s)) return s;
    const [verb, path, args] = road.relay;
    const withHost = { ...args, hostDeviceId };
    return verb === 'GET' ? backApi('GET', path + '?' + qs(withHost), null, 20) : backApi('POST', path, withHost, 20);
  };
  return adapterOver(send, { hostDeviceId });
}

// The agent VM's files, through the VM agent of this computer only.
export function makeVmFs() {
  const send = (method, params) => api.desktopAgent('fs', { os: vmOsOf(params.path), method, params });
  return adapterOver(send, { vm: true });
}
