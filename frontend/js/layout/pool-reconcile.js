// One reconciliation of a workspace layout's terminal tabs with the terminal pool (the tmux
// windows every device shares), as a decision without page or native access: the store lists the
// pool, calls `reconcileTabs`, then installs the answered layout, re-renders the touched panes,
// writes the log records and checks the attachments. Nothing here creates or kills a terminal.
// The layout it is given is never changed: a changed leaf is answered as a new leaf object (its tabs
// too), so the pane showing it is told to redraw; unchanged leaves and tabs keep their objects.
import { closeLeaf, split, leaf, findLeaf, firstLeafId, isTermTab, terminalLeaves, replaceLeaf } from './tiling.js';

export const RECONCILE_INTERVAL_MS = 7_000;
export const NEW_TAB_GRACE_TICKS = 4;

const isWin = (w) => typeof w === 'number';

// The leaf with a new tab list; the active tab stays `keep` when it survives, else the index is
// clamped.
function withTabs(l, tabs, keep) {
  const i = keep ? tabs.indexOf(keep) : -1;
  const active = i >= 0 ? i : Math.min(Math.max(0, Number(l.active) || 0), Math.max(0, tabs.length - 1));
  return { ...l, tabs, active };
}

// The tab with the listing's fields; the same object when none differs.
function copyListed(tab, w) {
  const patch = {};
  if (typeof w.name === 'string' && w.name) patch.title = w.name;
  if (w.command !== undefined) patch.cmd = w.command;
  if (w.agent !== undefined) patch.agent = w.agent;
  if (w.agentState !== undefined) patch.agentState = w.agentState;
  return Object.entries(patch).every(([k, v]) => tab[k] === v) ? tab : { ...tab, ...patch };
}

// layout:   the active workspace's tree.
// windows:  the pool list ([{index, name, command, agent?, agentState?}]) or null when listing failed.
// ctx:      {focusId, newTicks (consecutive ticks held back by "new" tabs), attachedWin(paneId)
//           (the terminal a pane's stream is attached to, or null), endedWin(paneId) (the terminal
//           whose end a pane shows, or null), coordinatorPane(win) (the pane
//           showing the coordinator that started a terminal, or null)}.
// Answers {skip: true, newTicks} when the tick must not proceed, else {layout, focusId, newTicks,
// changed, touched (pane ids to redraw), logs ([{event, ...}])}.
export function reconcileTabs(layout, windows, ctx = {}) {
  const newTicksIn = Number(ctx.newTicks) || 0;
  if (!layout || !Array.isArray(windows)) return { skip: true, newTicks: newTicksIn };
  const attachedWin = ctx.attachedWin || (() => null);
  const endedWin = ctx.endedWin || (() => null);
  const coordinatorPane = ctx.coordinatorPane || (() => null);
  const logs = [];
  const touched = new Set();
  let tree = layout;
  let changed = false;
  let newTicks = 0;

  // A terminal being created must not be adopted twice: hold the tick while a tab waits for its
  // terminal, and withdraw tabs that stay "new" for too long.
  const hasNew = terminalLeaves(tree).some((l) => l.tabs.some((t) => isTermTab(t) && t?.win === 'new'));
  if (hasNew) {
    if (newTicksIn + 1 < NEW_TAB_GRACE_TICKS) return { skip: true, newTicks: newTicksIn + 1 };
    for (const l of terminalLeaves(tree)) {
      const tabs = l.tabs.filter((t) => !(isTermTab(t) && t?.win === 'new'));
      if (tabs.length !== l.tabs.length) {
        logs.push({ event: 'new-stuck', pane: l.id, ticks: newTicksIn + 1 });
        tree = replaceLeaf(tree, l.id, withTabs(l, tabs, l.tabs[l.active]));
        touched.add(l.id);
        changed = true;
      }
    }
  }

  const listed = new Map();
  for (const w of windows) if (w && isWin(w.index) && !listed.has(w.index)) listed.set(w.index, w);

  const shown = new Set();
  const dead = [];
  for (const l of terminalLeaves(tree)) {
    const had = l.tabs.length;
    const keep = l.tabs[l.active];
    let kept = keep;
    let leafChanged = false;
    const tabs = [];
    const put = (old, t) => {
      if (old === keep) kept = t;
      if (t !== old) leafChanged = true;
      tabs.push(t);
    };
    for (const t of l.tabs) {
      if (!isTermTab(t) || !isWin(t?.win)) { tabs.push(t); continue; }
      const w = listed.get(t.win);
      if (!w) {
        if (attachedWin(l.id) === t.win) {
          if (!t.miss) logs.push({ event: 'miss-attached', win: t.win, pane: l.id });
          put(t, t.miss ? t : { ...t, miss: 1 });
        } else if (endedWin(l.id) === t.win) {
          // The pane says this terminal ended and offers a new one: the tab waits for the user.
          if (!t.miss) logs.push({ event: 'miss-ended', win: t.win, pane: l.id });
          put(t, t.miss ? t : { ...t, miss: 1 });
        } else if (!t.miss) {
          logs.push({ event: 'miss-grace', win: t.win, pane: l.id });
          put(t, { ...t, miss: 1 });
        } else {
          logs.push({ event: 'removed', win: t.win, pane: l.id, listed: listed.size });
          touched.add(l.id);
          leafChanged = true;
        }
        continue;
      }
      let cur = t;
      if (cur.miss) { const { miss, ...rest } = cur; cur = rest; }
      if (shown.has(cur.win)) {
        logs.push({ event: 'duplicate', win: cur.win, pane: l.id });
        touched.add(l.id);
        leafChanged = true;
        continue;
      }
      shown.add(cur.win);
      const listedTab = copyListed(cur, w);
      if (listedTab !== cur) touched.add(l.id);
      put(t, listedTab);
    }
    if (had > 0 && tabs.length === 0) dead.push(l.id);
    if (leafChanged) {
      tree = replaceLeaf(tree, l.id, withTabs(l, tabs, kept));
      changed = true;
    }
  }
  // Tabs missing this tick but kept still count as shown: they are not adopted a second time.
  for (const l of terminalLeaves(tree)) for (const t of l.tabs) if (isTermTab(t) && isWin(t?.win)) shown.add(t.win);

  let focusId = ctx.focusId ?? null;
  for (const id of dead) {
    const r = closeLeaf(tree, id);
    tree = r.tree;
    if (focusId === id) focusId = r.focusId;
    changed = true;
  }
  if (!tree) {
    tree = leaf('terminal', { empty: true });
    changed = true;
  }
  if (!focusId || !findLeaf(tree, focusId)) focusId = firstLeafId(tree);

  const unplaced = [...listed.values()].filter((w) => !shown.has(w.index));
  if (unplaced.length) {
    const tabOf = (w) => {
      const t = { win: w.index, title: typeof w.name === 'string' ? w.name : '', cmd: w.command };
      if (w.agent !== undefined) t.agent = w.agent;
      if (w.agentState !== undefined) t.agentState = w.agentState;
      return t;
    };
    const terms = terminalLeaves(tree);
    if (!terms.length) {
      const holder = { ...leaf('terminal', { empty: true }), tabs: unplaced.map(tabOf) };
      tree = split(tree, firstLeafId(tree), 'h', holder).tree;
      logs.push({ event: 'adopted', wins: unplaced.map((w) => w.index), pane: holder.id });
      touched.add(holder.id);
    } else {
      const focused = findLeaf(tree, focusId);
      const fallback = focused && focused.kind === 'terminal' ? focused : terms[0];
      const byPane = new Map();
      for (const w of unplaced) {
        const cp = coordinatorPane(w.index);
        const target = (cp && terms.find((l) => l.id === cp)) || fallback;
        if (!byPane.has(target)) byPane.set(target, []);
        byPane.get(target).push(w);
      }
      for (const [target, ws] of byPane) {
        let tabs = [...target.tabs, ...ws.map(tabOf)];
        // The pane the user looks at drops a placeholder still waiting for its terminal.
        if (target === fallback && tabs.length > 1) tabs = tabs.filter((t) => !(isTermTab(t) && t?.win === 'new'));
        tree = replaceLeaf(tree, target.id, withTabs(target, tabs, target.tabs[target.active]));
        logs.push({ event: 'adopted', wins: ws.map((w) => w.index), pane: target.id });
        touched.add(target.id);
      }
    }
    changed = true;
  }

  return { skip: false, layout: tree, focusId, newTicks, changed, touched: [...touched], logs };
}
