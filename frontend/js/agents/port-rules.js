// The listening ports of a workspace as the daemon reports them, and the address field's port
// suggestions. No DOM and no bridge here.

// {items, others} from an answer: entries {port, pid, command}; an answer wrapped in `data` is
// unwrapped; an older daemon's `{ports: [n]}` becomes items with an empty command.
export function normalizePorts(answer) {
  const d = answer && typeof answer === 'object' && answer.data && typeof answer.data === 'object' ? answer.data : answer;
  const entry = (x) => {
    if (typeof x === 'number') return Number.isInteger(x) && x > 0 && x < 65536 ? { port: x, pid: null, command: '' } : null;
    if (!x || typeof x !== 'object') return null;
    const port = Number(x.port);
    if (!Number.isInteger(port) || port <= 0 || port >= 65536) return null;
    return { port, pid: x.pid ?? null, command: typeof x.command === 'string' ? x.command : '' };
  };
  const list = (v) => (Array.isArray(v) ? v.map(entry).filter(Boolean) : []);
  if (d && Array.isArray(d.items)) return { items: list(d.items), others: list(d.others) };
  if (d && Array.isArray(d.ports)) return { items: list(d.ports), others: [] };
  return { items: [], others: [] };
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
