// The shortcut settings screen: every command of the table with its combination, a search, the
// conflicts, and recording a new combination by pressing it. The settings window mounts it as a
// section (`shortcutsSection`: mount, update, dispose) and calls the stop function of
// `renderShortcutsInto` when it leaves the section.
import { el } from '../core/dom.js';
import { createDisposer } from '../core/disposer.js';
import { commandsFor, normalizeCombo, findConflicts, formatComboParts, formatCombo } from './commands.js';
import {
  bindings, isDefault, setBinding, resetBinding, resetAll, onShortcutsChange, comboOf, IS_APPLE,
} from './shortcuts.js';
import { PALETTE_TEXT } from '../text/palette.js';

export const isUsableCombo = (text) => normalizeCombo(text) !== null;

const MODIFIER_KEYS = new Set(['Control', 'Shift', 'Alt', 'Meta', 'AltGraph', 'OS', 'CapsLock']);

export function renderShortcutsInto(hostEl) {
  const d = createDisposer();
  const S = PALETTE_TEXT.sc;
  const root = el('div', 'sc-view');
  // The Mod note explains the Apple key caps; elsewhere the caps already read Ctrl.
  const note = el('div', 'sc-note', IS_APPLE ? `${S.note}\n${S.modNote}` : S.note);
  const tools = el('div', 'sc-tools');
  const search = el('input', 'sc-search');
  search.type = 'search';
  search.placeholder = S.search;
  const resetAllBtn = el('button', 'btn sc-reset-all', S.resetAll);
  resetAllBtn.type = 'button';
  tools.append(search, resetAllBtn);
  const conflictNote = el('div', 'sc-conflict-note', S.conflictNote);
  const list = el('div', 'sc-list');
  const hint = el('div', 'sc-hint', S.recordHint);
  root.append(note, tools, conflictNote, list, hint);
  hostEl.replaceChildren(root);
  let recording = null;

  function stopRecording() {
    if (recording === null) return;
    recording = null;
    draw();
  }

  function draw() {
    const resolved = bindings();
    const conflicts = findConflicts(resolved);
    const conflicted = new Set(Object.keys(conflicts));
    conflictNote.hidden = !conflicted.size;
    hint.hidden = recording === null;
    const q = search.value.trim().toLowerCase();
    list.replaceChildren();
    let group = null;
    let shown = 0;
    for (const c of commandsFor('pc')) {
      const label = PALETTE_TEXT.cmd[c.id] ?? c.id;
      const groupName = PALETTE_TEXT.group[c.group] ?? c.group;
      const combo = resolved[c.id];
      const shownCombo = combo ? formatCombo(combo, IS_APPLE) : '';
      if (q && ![label, groupName, c.id, shownCombo].some((s) => String(s).toLowerCase().includes(q))) continue;
      if (c.group !== group) { group = c.group; list.append(el('div', 'sc-group', groupName)); }
      shown += 1;
      const row = el('div', 'sc-row' + (recording === c.id ? ' recording' : ''));
      row.tabIndex = 0;
      row.dataset.id = c.id;
      row.append(el('span', 'sc-label', label));
      if (combo && conflicted.has(combo)) row.append(el('span', 'sc-badge', S.conflict));
      const overridden = !isDefault(c.id);
      if (overridden || combo) {
        const b = el('button', 'btn ghost sc-secondary', overridden ? S.reset : S.clear);
        b.type = 'button';
        b.dataset.act = overridden ? 'reset' : 'clear';
        row.append(b);
      }
      const keys = el('span', 'sc-keys');
      if (recording === c.id) keys.append(el('span', 'sc-waiting', S.recording));
      else if (!combo) keys.append(el('span', 'sc-unbound', S.unbound));
      else for (const cap of formatComboParts(combo, IS_APPLE)) keys.append(el('kbd', '', cap));
      row.append(keys);
      list.append(row);
    }
    if (!shown) list.append(el('div', 'sc-empty', S.none));
  }

  function toggleRow(id) {
    recording = recording === id ? null : id;
    draw();
    list.querySelector(`.sc-row[data-id="${CSS.escape(id)}"]`)?.focus();
  }

  list.addEventListener('click', (e) => {
    const target = e.target instanceof Element ? e.target : null;
    const row = target?.closest('.sc-row');
    if (!row) return;
    const act = target.closest('[data-act]')?.dataset.act;
    if (act === 'reset') { resetBinding(row.dataset.id); return; }
    if (act === 'clear') { setBinding(row.dataset.id, null); return; }
    toggleRow(row.dataset.id);
  });
  list.addEventListener('keydown', (e) => {
    if (recording !== null) return;
    const row = e.target instanceof Element ? e.target.closest('.sc-row') : null;
    if (row && (e.key === 'Enter' || e.key === ' ')) { e.preventDefault(); toggleRow(row.dataset.id); }
  });
  search.addEventListener('input', draw);
  resetAllBtn.addEventListener('click', () => resetAll());

  // While recording, every key is taken here first, so the old binding does not fire.
  d.listen(window, 'keydown', (e) => {
    if (recording === null) return;
    e.preventDefault();
    e.stopImmediatePropagation();
    if (MODIFIER_KEYS.has(e.key)) return;
    const id = recording;
    if (e.key === 'Escape') { stopRecording(); return; }
    if (e.key === 'Backspace' || e.key === 'Delete') { recording = null; setBinding(id, null); draw(); return; }
    const combo = comboOf(e);
    if (!combo) return;
    recording = null;
    if (!setBinding(id, combo)) draw();
  }, { capture: true });
  d.add(onShortcutsChange(() => draw()));
  draw();
  return () => {
    stopRecording();
    d.dispose();
  };
}

// The settings window's section: mount on its element, nothing to follow on update, stop on dispose.
export function shortcutsSection() {
  let stop = null;
  return {
    mount(hostEl) { stop = renderShortcutsInto(hostEl); },
    update() {},
    dispose() { stop?.(); stop = null; },
  };
}
