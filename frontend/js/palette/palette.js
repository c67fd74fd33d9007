// The command palette: one overlay with an input and a ranked list. Plain text searches the open
// tabs, the waiting agents and the workspace's files; "> text" searches the commands. The rows are
// ranked again on every input and, while the palette is open, on every change of the store (tabs
// and agents come and go); a row drawn the same stays the same element, and the selected row stays
// selected by its key. The file list loads after the window shows and is cached for a while.
import { t } from '../i18n/index.js';
import { el, keepDrawn } from '../core/dom.js';
import { holdKeyboard } from '../core/modal-keys.js';
import { api } from '../core/api.js';
import { declareHooks } from '../core/hooks.js';
import { reportFailure } from '../core/report.js';
import { userErrorText } from '../core/error-text.js';
import { state, activeWs, listAgentSnaps, isThisHost, subscribe } from '../core/store.js';
import { isAvailable, runCommand } from '../core/command-run.js';
import { commandsFor, formatCombo } from './commands.js';
import { bindings, IS_APPLE } from './shortcuts.js';
import { parseQuery, scoreLabeled, rankRows, rankPaths, MODE_COMMAND } from './palette-match.js';
import { PALETTE_TEXT } from '../text/palette.js';
import { OVERLAY } from '../core/overlay-kinds.js';

const LIMIT_TABS = 8;
const LIMIT_AGENTS = 8;
const LIMIT_FILES = 40;
const LIMIT_COMMANDS = 40;
const FILES_TTL_MS = 20_000;
const FILES_CUT_AT = 4000;
const TREE_DEPTH = 8;

// What the palette asks of the workspace view and the IDE, which own tabs, files and terminals.
const hooks = declareHooks('palette', {
  openSurfaces: { shape: '() → the active workspace\'s surfaces [{paneId, index, kind, label, active}]', fallback: () => [] },
  activateSurface: { shape: '(surface) (bring that tab in front)' },
  openFile: { shape: '(path) (open a workspace file, home-relative)' },
  jumpToAgent: { shape: '(host, cwd, win) (as a notification click does)' },
  fileAdapter: { shape: '(workspace) → file adapter with fsTree, or null (this PC: the native one)' },
});

export function configurePalette(h) {
  hooks.configure(h);
}

const AGENT_STATES = Object.freeze({
  permission: { rank: 0, text: '승인 대기' },
  needsInput: { rank: 1, text: '입력 대기' },
  idle: { rank: 2, text: '입력 대기' },
  working: { rank: 3, text: '작업 중' },
});

let open = null;
const fileCache = new Map();

export const isPaletteOpen = () => open !== null;

// ---- rows ----

function tabRows(term) {
  const surfaces = hooks.call('openSurfaces') || [];
  const rows = [];
  for (const s of surfaces) {
    const label = String(s.label ?? s.kind ?? '');
    const score = scoreLabeled(label, String(s.kind ?? ''), term);
    if (score === null) continue;
    rows.push({
      key: `tab:${s.paneId}:${s.index}`, section: t('열린 탭'), icon: 'tab', label, hint: s.active ? '●' : '',
      sub: String(s.kind ?? ''), disabled: false, score, sortKey: label, run: () => hooks.call('activateSurface', s),
    });
  }
  return rankRows(rows, term, LIMIT_TABS);
}

function agentRows(term) {
  const byPath = new Map(state.workspaces.filter((w) => w && w.localPath).map((w) => [w.localPath, w]));
  const rows = [];
  for (const a of listAgentSnaps()) {
    const st = AGENT_STATES[a.state];
    const w = byPath.get(a.cwd);
    if (!st || !w) continue;
    const label = `${w.name ?? ''} · ${a.agent || 'agent'}`;
    const word = t(st.text);
    const score = scoreLabeled(label, word, term);
    if (score === null) continue;
    rows.push({
      key: `agent:${a.cwd}|${a.win}`, section: t('에이전트'), icon: 'agent', label, hint: word, sub: '',
      disabled: false, score, sortKey: `${st.rank}${label}`, run: () => hooks.call('jumpToAgent', a.host, a.cwd, a.win),
    });
  }
  rows.sort((x, y) => x.sortKey.localeCompare(y.sortKey));
  return term ? rankRows(rows, term, LIMIT_AGENTS) : rows.slice(0, LIMIT_AGENTS);
}

function fileRows(term, files) {
  return rankPaths(files.paths, term, LIMIT_FILES).map((p) => {
    const cut = p.lastIndexOf('/');
    return {
      key: `file:${p}`, section: t('파일'), icon: 'file', label: p.slice(cut + 1), hint: '', sub: cut > 0 ? p.slice(0, cut) : '',
      disabled: false, score: 0, sortKey: p, run: () => hooks.call('openFile', files.root ? `${files.root}/${p}` : p),
    };
  });
}

function commandRows(term) {
  const resolved = bindings();
  const rows = [];
  for (const c of commandsFor('pc')) {
    if (!c.palette) continue;
    const label = PALETTE_TEXT.cmd[c.id] ?? c.id;
    const group = PALETTE_TEXT.group[c.group] ?? c.group;
    const score = scoreLabeled(label, `${group} ${c.id}`, term);
    if (score === null) continue;
    const usable = isAvailable(c.id);
    rows.push({
      key: `cmd:${c.id}`, section: t('명령'), icon: 'command', label,
      hint: usable ? (resolved[c.id] ? formatCombo(resolved[c.id], IS_APPLE) : '') : t('지금은 쓸 수 없어요'),
      sub: group, disabled: !usable, score, sortKey: label, run: () => runCommand(c.id),
    });
  }
  return rankRows(rows, term, LIMIT_COMMANDS);
}

// ---- the file list ----

function collectPaths(nodes, root, out) {
  for (const n of nodes || []) {
    if (!n) continue;
    if (n.dir) collectPaths(n.children, root, out);
    else if (n.name !== '.DS_Store') {
      const p = String(n.path ?? '');
      out.push(root && p.startsWith(root + '/') ? p.slice(root.length + 1) : p);
    }
  }
  return out;
}

function loadFiles(w) {
  const root = String(w.localPath ?? '').replace(/\/+$/, '');
  const cacheKey = `${w.id}|${w.hostDeviceId ?? ''}|${root}`;
  const hit = fileCache.get(cacheKey);
  if (hit && Date.now() - hit.at < FILES_TTL_MS) return hit.promise;
  // Another computer's files come only through its own adapter, never from this computer's home.
  const adapter = hooks.call('fileAdapter', w) ?? (isThisHost(w) ? api : null);
  const promise = Promise.resolve()
    .then(() => (adapter ? adapter.fsTree(root, TREE_DEPTH) : []))
    .then((nodes) => {
      const paths = collectPaths(nodes, root, []);
      return { root, paths, cut: paths.length >= FILES_CUT_AT, error: null };
    })
    .catch((e) => {
      fileCache.delete(cacheKey);
      return { root, paths: [], cut: false, error: userErrorText(e, { where: 'palette files' }) };
    });
  fileCache.set(cacheKey, { at: Date.now(), promise });
  return promise;
}

// ---- the overlay ----

function highlight(label, term) {
  const q = Array.from(String(term).replace(/\s+/g, '').toLowerCase());
  const chars = Array.from(label);
  const marks = new Set();
  let qi = 0;
  for (let i = 0; i < chars.length && qi < q.length; i += 1) {
    if (chars[i].toLowerCase() === q[qi]) { marks.add(i); qi += 1; }
  }
  const out = [];
  if (!q.length || qi < q.length) { out.push(document.createTextNode(label)); return out; }
  let run = '';
  let bold = false;
  const flush = () => { if (run) out.push(bold ? el('b', '', run) : document.createTextNode(run)); run = ''; };
  chars.forEach((c, i) => {
    const m = marks.has(i);
    if (m !== bold) { flush(); bold = m; }
    run += c;
  });
  flush();
  return out;
}

// Draws the rows of the query. `typed`: the query changed, so the first usable row is selected;
// otherwise (the store or the file list changed) the selected row stays selected while listed.
function render(p, { typed = true } = {}) {
  const { mode, term } = parseQuery(p.input.value);
  const command = mode === MODE_COMMAND;
  p.input.placeholder = command ? t('명령 검색') : t('파일 이름을 치거나, > 로 명령을 찾으세요');
  const w = activeWs();
  let rows = [];
  let status = '';
  try {
    if (command) rows = commandRows(term);
    else if (w) {
      rows = [...agentRows(term), ...tabRows(term)];
      if (p.files) {
        // Ranked again only when the query or the list changed, not on every change of the store.
        if (!p.ranked || p.ranked.term !== term || p.ranked.files !== p.files) p.ranked = { term, files: p.files, rows: fileRows(term, p.files) };
        rows.push(...p.ranked.rows);
      }
      status = p.files ? (p.files.error || (p.files.cut ? t('파일이 많아 일부만 검색했어요') : '')) : t('파일 목록을 읽는 중…');
    }
  } catch (e) {
    reportFailure('palette rows', e);
  }
  const kept = typed ? -1 : rows.findIndex((r) => r.key === p.selectedKey && !r.disabled);
  const selected = kept >= 0 ? kept : rows.findIndex((r) => !r.disabled);
  p.rows = rows;
  const nodes = [];
  if (!rows.length) {
    let empty = t('찾는 것이 없어요');
    if (!w && !command) empty = t('워크스페이스를 먼저 열어 주세요');
    else if (!command && p.files && !p.files.error && !p.files.paths.length) empty = t('이 워크스페이스에 맞는 파일이 없어요');
    nodes.push(el('div', 'palette-empty', empty));
  }
  let section = null;
  rows.forEach((r, i) => {
    if (r.section !== section) {
      section = r.section;
      const head = el('div', 'palette-section', section);
      head.dataset.key = `section:${section}`;
      nodes.push(head);
    }
    const on = i === selected;
    const item = el('div', 'palette-row' + (r.disabled ? ' disabled' : '') + (on ? ' selected' : ''));
    item.dataset.key = r.key;
    item.setAttribute('role', 'option');
    item.setAttribute('aria-selected', on ? 'true' : 'false');
    const label = el('span', 'palette-label');
    label.append(...highlight(r.label, term));
    item.append(el('span', `palette-icon ic-${r.icon}`), label);
    if (r.sub) item.append(el('span', 'palette-sub', r.sub));
    if (r.hint === '●') item.append(el('span', 'palette-dot'));
    else if (r.hint) item.append(el('span', 'palette-hint', r.hint));
    nodes.push(item);
  });
  keepDrawn(p.list, nodes);
  p.status.textContent = status;
  // The tip to type > is for file mode only: in command mode it is done.
  p.tip.hidden = command;
  select(p, selected, { scroll: typed || kept < 0 });
}

const indexOfRow = (p, row) => p.rows.findIndex((r) => r.key === row.dataset.key);

function select(p, index, { scroll = true } = {}) {
  p.selected = index;
  p.selectedKey = index >= 0 ? p.rows[index].key : null;
  for (const row of p.list.querySelectorAll('.palette-row')) {
    const on = index >= 0 && row.dataset.key === p.selectedKey;
    if (row.classList.contains('selected') !== on) row.classList.toggle('selected', on);
    const aria = on ? 'true' : 'false';
    if (row.getAttribute('aria-selected') !== aria) row.setAttribute('aria-selected', aria);
    if (on && scroll && typeof row.scrollIntoView === 'function') row.scrollIntoView({ block: 'nearest' });
  }
}

function move(p, step) {
  const n = p.rows.length;
  for (let k = 1; k <= n; k += 1) {
    const i = (((p.selected < 0 ? (step > 0 ? -1 : 0) : p.selected) + step * k) % n + n) % n;
    if (!p.rows[i].disabled) { select(p, i); return; }
  }
}

function runRow(p, index) {
  const row = p.rows[index];
  if (!row || row.disabled) return;
  closePalette();
  try { row.run(); } catch (e) { reportFailure('palette run', e); }
}

const isPaletteKey = (e) => (IS_APPLE ? e.metaKey : e.ctrlKey) && !e.altKey && e.code === 'KeyP';

export function openPalette(initial = '') {
  if (open) {
    open.input.focus();
    return;
  }
  const backdrop = el('div', OVERLAY.palette);
  const card = el('div', 'palette-card');
  card.setAttribute('role', 'dialog');
  const input = el('input', 'palette-input');
  input.type = 'text';
  input.spellcheck = false;
  input.setAttribute('aria-label', t('명령 팔레트 열기'));
  const list = el('div', 'palette-list');
  list.setAttribute('role', 'listbox');
  const foot = el('div', 'palette-foot');
  const status = el('span', 'palette-status');
  const tip = el('span', 'palette-tip', t('> 를 치면 명령'));
  foot.append(status, tip);
  card.append(input, list, foot);
  backdrop.append(card);
  const p = { backdrop, input, list, status, tip, rows: [], selected: -1, selectedKey: null, files: null, release: null, unsubscribe: null };
  open = p;

  input.value = initial;
  input.addEventListener('input', () => render(p));
  input.addEventListener('keydown', (e) => {
    if (e.isComposing) return;
    if (e.key === 'ArrowDown') { e.preventDefault(); move(p, 1); } else if (e.key === 'ArrowUp') { e.preventDefault(); move(p, -1); } else if (e.key === 'Enter') { e.preventDefault(); runRow(p, p.selected); } else if (e.key === 'Escape' || isPaletteKey(e)) { e.preventDefault(); closePalette(); }
    // Tab goes on to the card, which keeps it inside.
    if (e.key !== 'Tab') e.stopPropagation();
  });
  list.addEventListener('mousemove', (e) => {
    const row = e.target instanceof Element ? e.target.closest('.palette-row') : null;
    if (row && !row.classList.contains('disabled') && row.dataset.key !== p.selectedKey) select(p, indexOfRow(p, row));
  });
  list.addEventListener('click', (e) => {
    const row = e.target instanceof Element ? e.target.closest('.palette-row') : null;
    if (row) runRow(p, indexOfRow(p, row));
  });
  backdrop.addEventListener('mousedown', (e) => { if (e.target === backdrop) closePalette(); });

  document.body.append(backdrop);
  render(p);
  p.unsubscribe = subscribe(() => { if (open === p) render(p, { typed: false }); });
  p.release = holdKeyboard(card, { close: closePalette, initial: input });
  input.setSelectionRange(input.value.length, input.value.length);
  const w = activeWs();
  if (w) {
    loadFiles(w).then((files) => {
      if (open !== p) return;
      p.files = files;
      render(p, { typed: false });
    });
  }
}

export function openCommandPalette() {
  openPalette('> ');
}

export function closePalette() {
  if (!open) return;
  const p = open;
  open = null;
  p.unsubscribe?.();
  p.backdrop.remove();
  p.release?.();
}
