// The key dispatch: a bound combination runs its command only where the command applies, and only
// a command that ran takes the key from the page.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { dispatchKey, OWN_ACTIONS } from '../../../../frontend/js/palette/install.js';
import { setCommandTable, registerCommands } from '../../../../frontend/js/core/command-run.js';
import { COMMANDS } from '../../../../frontend/js/palette/commands.js';
import { state } from '../../../../frontend/js/core/store.js';

const key = (code, mods = {}) => {
  const e = { code, key: code.replace(/^Key/, '').toLowerCase(), ctrlKey: false, metaKey: false, altKey: false, shiftKey: false, defaultPrevented: false, ...mods };
  e.prevented = false;
  e.preventDefault = () => { e.prevented = true; };
  e.stopPropagation = () => {};
  return e;
};

test('bound keys run global commands everywhere and workspace commands only over the workspace', () => {
  const ran = [];
  setCommandTable(COMMANDS);
  registerCommands({ 'sidebar.toggle': () => ran.push('sidebar'), 'ws.addTerminal': () => ran.push('terminal') });
  state.workspaces = [{ id: 'w', localPath: 'proj' }];
  state.activeWsId = 'w';
  state.ws = { w: { layout: { id: 'p1', kind: 'terminal' }, focusId: 'p1' } };

  state.view = 'issues';
  const sidebar = key('KeyB', { ctrlKey: true, shiftKey: true });
  assert.equal(dispatchKey(sidebar), true);
  assert.equal(sidebar.prevented, true);
  const terminal = key('KeyT', { ctrlKey: true, shiftKey: true });
  assert.equal(dispatchKey(terminal), false, 'the issue place lets only global commands through');
  assert.equal(terminal.prevented, false);

  state.view = 'workspace';
  assert.equal(dispatchKey(key('KeyT', { ctrlKey: true, shiftKey: true })), true);
  assert.equal(dispatchKey(key('KeyT', { ctrlKey: true })), false, 'Ctrl+T stays with the shell');
  assert.equal(dispatchKey(key('KeyQ', { ctrlKey: true, altKey: true, shiftKey: true })), false, 'AltGr never binds');
  assert.deepEqual(ran, ['sidebar', 'terminal']);
  assert.ok(Object.keys(OWN_ACTIONS).includes('ws.select8'));
});
