// The listening ports of a workspace as the daemon reports them, and the address field's port
// suggestions. No DOM and no bridge here.

// The one reader of a ports answer, wherever it comes from (this computer's daemon, another
// computer's through the backend, a workspace runtime's stored copy): {items, others} of entries
// {port, pid, command}. An answer wrapped in `data` is unwrapped; `{items, others}` is the current
// shape; an older daemon's `{ports: [n]}` (or a bare list) becomes items with an empty command.
// Entries that are no port (not an integer in 1..65535) are left out, and a port listed twice in a
// section is shown once.
export function normalizePorts(answer) {
  const d = answer && typeof answer === 'object' && answer.data && typeof answer.data === 'object' ? answer.data : answer;
  const entry = (x) => {
    const raw = x && typeof x === 'object' ? x.port : x;
    const port = typeof raw === 'number' || (typeof raw === 'string' && /^\d+$/.test(raw)) ? Number(raw) : NaN;
    if (!Number.isInteger(port) || port <= 0 || port >= 65536) return null;
    if (!x || typeof x !== 'object') return { port, pid: null, command: '' };
    const pid = Number.isInteger(x.pid) ? x.pid : null;
    return { port, pid, command: typeof x.command === 'string' ? x.command : '' };
  };
  const list = (v, skip = new Set()) => {
    const out = [];
    for (const x of Array.isArray(v) ? v : []) {
      const e = entry(x);
      if (!e || skip.has(e.port)) continue;
      skip.add(e.port);
      out.push(e);
    }
    return out;
  };
  if (Array.isArray(d)) return { items: list(d), others: [] };
  if (!d || typeof d !== 'object') return { items: [], others: [] };
  if (Array.isArray(d.items) || Array.isArray(d.others)) {
    const items = list(d.items);
    return { items, others: list(d.others, new Set(items.map((p) => p.port))) };
  }
  return { items: list(d.ports), others: [] };
}

// The ports a workspace's own processes listen on, from its runtime's stored answer (the sidebar's
// line shows the first few; ports opened elsewhere are every workspace's and belong to none).
export function ownPorts(stored) {
  return normalizePorts(stored).items.map((p) => p.port);
}

// Preview forwarding is loopback-only.
export function portUrl(port) {
  return 'http://localhost:' + port;
}

export const PORT_SUGGEST_MAX = 8;

// Up to 8 suggestions whose port number holds the query, or whose command holds it (any case).
export function portSuggestFilter(ports, query) {
  const q = String(query ?? '').trim().toLowerCase();
  const all = [
    ...ports.items.map((p) => ({ ...p, other: false })),
    ...ports.others.map((p) => ({ ...p, other: true })),
  ];
  const out = [];
  for (const p of all) {
    if (q && !String(p.port).includes(q) && !p.command.toLowerCase().includes(q)) continue;
    out.push({ kind: 'p', port: p.port, command: p.command, other: p.other });
    if (out.length >= PORT_SUGGEST_MAX) break;
  }
  return out;
}
