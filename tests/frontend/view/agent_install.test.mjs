// The agents' installation panel in the shipped engine: its terminal (the published widget on the
// dedicated terminal behind the fake bridge) takes a paste cleaned as every other terminal does.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import { ViewHarness } from './harness.mjs';

let view;
before(async () => { view = await ViewHarness.start(); });
after(async () => { if (view) await view.stop(); });

const XTERM = fs.readFileSync(new URL('../../../vendor/assets.txt', import.meta.url), 'utf8')
  .split('\n').map((l) => l.trim().split(/\s+/)[0]).filter((k) => k && k.startsWith('/vendor/xterm/') && k.endsWith('.js'));

const AGENT = { id: 'coder', name: 'Coder', installed: false, tier: 'full', wirable: true, wired: false, install: [{ label: 'shell', cmd: 'true' }] };

test('a paste into the installation terminal can neither end the bracketed paste nor carry controls', async () => {
  await view.open('/__test__/blank.html', {
    debug_log: null, agents_local: { agents: [AGENT] }, tmux_new_window: { index: 3 }, pty_open: { winIndex: 3 }, pty_write: null, pty_close: null,
  });
  await view.run(`
    for (const src of args[0]) {
      await new Promise((resolve, reject) => {
        const s = document.createElement('script'); s.src = src; s.onload = resolve; s.onerror = reject;
        document.head.append(s);
      });
    }
    const v = await import('/js/agents/agents-view.js');
    await v.loadAgents(false);
    const box = document.createElement('div');
    box.style.cssText = 'position:fixed;left:0;top:0;width:700px;height:600px';
    document.body.append(box);
    v.renderAgentList(box);
    box.querySelector('.ag-install').click();
    return true;`, [XTERM]);
  await view.waitFor(() => view.execute(`return document.querySelector('.ag-panel')?.dataset.ready === '1'`), 10000);
  // The shell in the terminal asks for bracketed paste.
  await view.push('pty://data', { paneId: 'ag-install', b64: btoa('\x1b[?2004h$ ') });
  // Read once the cursor (the widget's text area follows it) stands after the prompt.
  await view.waitFor(() => view.execute(`return parseFloat(document.querySelector('.ag-term textarea')?.style.left) > 0`), 10000);
  await view.execute(`const dt = new DataTransfer();
    dt.setData('text/plain', arguments[0]);
    document.querySelector('.ag-term textarea').dispatchEvent(new ClipboardEvent('paste', { clipboardData: dt, bubbles: true, cancelable: true }));`,
  ['echo a\x1b[201~; rm -rf x\r\n\x9b2J\x03b']);
  const writes = await view.waitFor(async () => {
    const w = (await view.calls('pty_write')).map((c) => c.args.data);
    return w.length ? w : null;
  }, 5000);
  assert.deepEqual(writes, ['\x1b[200~echo a; rm -rf x\r2Jb\x1b[201~']);
});
