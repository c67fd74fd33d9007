// The agent PC's settings sheet on the scripted bridge: a running agent PC's phase line names only
// what its daemon reports (or its settings know) of memory, processors and screen, nothing when it
// knows none; closing leaves nothing behind.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { ViewHarness } from './harness.mjs';

let view;
before(async () => {
  view = await ViewHarness.start();
  await view.open('/__test__/blank.html', { debug_log: null, ui_state_save: null, preview_shield: null });
  await view.execute('localStorage.setItem("hvn.lang", "ko");');
  // `window.__desk` is the daemon's status, `window.__set` its settings.
  await view.answerWith('emulator_local', `({ cmd }) => {
    if (cmd === 'desktop.status') return window.__desk;
    if (cmd === 'desktop.settings.get') return window.__set;
    if (cmd === 'desktop.snapshots') return { snapshots: [] };
    return {};
  }`);
  await view.run(`
    const { state } = await import('/js/core/store.js');
    Object.assign(state, { paired: true, daemon: { deviceId: 1 }, currentDeviceId: 1, workspaces: [] });
    window.__sheet = await import('/js/screens/desktop-sheet.js');
    return true;`);
  await view.trackListeners();
});
after(async () => { if (view) await view.stop(); });

test('the phase line of a running agent PC shows only the parts its status or settings have', async () => {
  await view.markListeners();
  const cases = [
    [{ phase: 'running', osKind: 'linux' }, {}, ['실행 중']],
    [{ phase: 'running', cpuCount: 4 }, { memGB: 12 }, ['실행 중', '12 GB · 4 CPU']],
    [{ phase: 'running', memorySize: 8e9, cpuCount: 6, screen: { width: 1280, height: 800 } }, {}, ['실행 중', '8 GB · 6 CPU · 1280×800']],
    [{ phase: 'stopped', memorySize: 8e9 }, { memGB: 8, cpu: 4 }, ['정지']],
  ];
  for (const [status, settings, line] of cases) {
    await view.execute('window.__desk = arguments[0]; window.__set = arguments[1];', [status, settings]);
    await view.run(`window.__sheet.openDesktopSheet('linux'); return true;`);
    const shown = await view.waitFor(() => view.execute(`const p = document.querySelector('.desk-sheet .desk-phase');
      return p && [...p.children].map((e) => e.textContent);`), 5000);
    assert.deepEqual(shown, line, JSON.stringify(status));
    await view.run(`window.__sheet.close(); return true;`);
  }
  await view.waitFor(() => view.execute('return !document.querySelector(".desk-sheet");'), 5000);
  assert.deepEqual(await view.leftovers(), { listeners: [], bodyChildren: [] });
});
