// The issue list's filtering, grouping and sorting. Pure.

export const STATUSES = Object.freeze(['todo', 'in_progress', 'in_review', 'done']);
export const PRIORITIES = Object.freeze(['urgent', 'high', 'medium', 'low', 'none']);
export const VIEWS = Object.freeze(['list', 'board', 'table']);
export const GROUP_ORDER = Object.freeze(['in_progress', 'in_review', 'todo', 'done']);
export const OWN_PROVIDER = 'halvane';

const RANK = Object.freeze({ urgent: 0, high: 1, medium: 2, low: 3 });
const rankOf = (p) => RANK[p] ?? 4;
const providerOf = (i) => String(i?.source?.provider ?? OWN_PROVIDER);
const updated = (i) => Number(i?.updatedAt) || 0;

export function filterIssues(list, { source = 'all', cwd = '', q = '', done = false } = {}) {
  const query = String(q ?? '').trim().toLowerCase();
  return (list || []).filter((i) => {
    if (source && source !== 'all' && providerOf(i) !== source) return false;
    if (cwd && String(i.cwd ?? '') !== cwd) return false;
    if (!done && i.status === 'done') return false;
    if (!query) return true;
    const labels = Array.isArray(i.labels) ? i.labels.join(' ') : '';
    return `${i.key ?? ''} ${i.title ?? ''} ${labels}`.toLowerCase().includes(query);
  });
}

// Priority first (urgent … none), then the newest change.
export function sortIssues(list) {
  return (list || []).slice().sort((a, b) => rankOf(a.priority) - rankOf(b.priority) || updated(b) - updated(a));
}

export function groupByStatus(list, order = GROUP_ORDER, keepEmpty = false) {
  const groups = order.map((status) => ({ status, items: sortIssues((list || []).filter((i) => i.status === status)) }));
  return keepEmpty ? groups : groups.filter((g) => g.items.length);
}

const statusPos = (s) => { const i = STATUSES.indexOf(s); return i < 0 ? STATUSES.length : i; };

function columnValue(issue, key) {
  switch (key) {
    case 'status': return statusPos(issue.status);
    case 'priority': return rankOf(issue.priority);
    case 'source': return providerOf(issue);
    case 'updatedAt': return updated(issue);
    case 'key': return Number(issue.number) || 0;
    default: return String(issue[key] ?? '').toLowerCase();
  }
}

export function sortTable(list, key = 'updatedAt', dir = -1) {
  const d = dir === 1 ? 1 : -1;
  return (list || []).slice().sort((a, b) => {
    const x = columnValue(a, key);
    const y = columnValue(b, key);
    const c = x < y ? -1 : x > y ? 1 : 0;
    return c * d || updated(b) - updated(a);
  });
}

export function sourceOptions(sources, issues) {
  const out = ['all', OWN_PROVIDER];
  const add = (p) => { if (p && !out.includes(p)) out.push(p); };
  for (const s of sources || []) add(String(s?.provider ?? ''));
  for (const i of issues || []) add(providerOf(i));
  return out;
}

export const openCount = (list) => (list || []).filter((i) => i.status !== 'done').length;
