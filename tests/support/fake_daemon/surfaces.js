// The fake daemon's shared-surface records and its workspace notices.
//
// `surface.list {cwd}` → {items}; `surface.add {cwd, id, kind, url, openPath, deviceId, title,
// threadId}` → {item} (a second agent-PC screen of a guest system merges into the first: the answer
// carries the stored id); `surface.update {cwd, id, kind, ...}`; `surface.remove {cwd, id}`. The
// records live in the `run` process for its life, per folder.
'use strict';

const byCwd = new Map();  // cwd -> Map(id -> item)

const FIELDS = ['kind', 'url', 'openPath', 'deviceId', 'title', 'threadId'];

function recordsOf(cwd) {
  if (!byCwd.has(cwd)) byCwd.set(cwd, new Map());
  return byCwd.get(cwd);
}

function itemOf(id, args) {
  const item = { id };
  for (const k of FIELDS) item[k] = args[k] === undefined ? null : args[k];
  return item;
}

const fail = (code, error) => ({ ok: false, code, error });

// The answer line for a surface method, or undefined for any other method.
function surfaceReply(cmd, args) {
  if (typeof cmd !== 'string' || !cmd.startsWith('surface.')) return undefined;
  const a = args && typeof args === 'object' ? args : {};
  if (typeof a.cwd !== 'string' || !a.cwd) return fail('BAD_ARGS', 'cwd required');
  const records = recordsOf(a.cwd);
  switch (cmd) {
    case 'surface.list':
      return { ok: true, result: { items: [...records.values()] } };
    case 'surface.add': {
      if (typeof a.id !== 'string' || !a.id) return fail('BAD_ARGS', 'id required');
      if (a.kind === 'emulator' && typeof a.deviceId === 'string' && a.deviceId.startsWith('desktop:')) {
        const same = [...records.values()].find((x) => x.kind === 'emulator' && x.deviceId === a.deviceId && x.id !== a.id);
        if (same) return { ok: true, result: { item: same } };
      }
      const item = itemOf(a.id, a);
      records.set(a.id, item);
      return { ok: true, result: { item } };
    }
    case 'surface.update': {
      const have = records.get(a.id);
      if (!have) return fail('NOT_FOUND', 'no surface ' + a.id);
      for (const k of FIELDS) if (a[k] !== undefined) have[k] = a[k];
      return { ok: true, result: { item: have } };
    }
    case 'surface.remove':
      return { ok: true, result: { removed: records.delete(a.id) } };
    default:
      return fail('UNKNOWN_METHOD', 'unknown method ' + cmd);
  }
}

// Control: {"op": "surfaces", "cwd", "items"?} answers (and with `items` first replaces) the
// records of a folder, as another device would leave them.
function surfacesControl(msg) {
  const records = recordsOf(String(msg.cwd || ''));
  if (Array.isArray(msg.items)) {
    records.clear();
    for (const it of msg.items) if (it && typeof it.id === 'string') records.set(it.id, itemOf(it.id, it));
  }
  return [...records.values()];
}

// A UI command line of the local UI channel, as the daemon sends its notices (`pool.changed`, ...).
let nextUi = 1;
function uiCommandLine(cmd, params) {
  return JSON.stringify({ t: 'ui_command', uiId: 'loc-' + nextUi++, cmd, params: params || {}, executor: true }) + '\n';
}

module.exports = { surfaceReply, surfacesControl, uiCommandLine };
