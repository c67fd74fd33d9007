// The view harness itself, on real modules: the store renders once per burst in the shipped
// engine, `api` reaches the fake bridge and its events, and the published libraries load.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import { ViewHarness } from './harness.mjs';

let view;
before(async () => { view = await ViewHarness.start(); });
after(async () => { if (view) await view.stop(); });

test('the store renders once per burst and api talks to the fake bridge', async () => {
  await view.open('/__test__/blank.html', {
    fetch_me: { id: 1, nickname: '<img src=x onerror="window.__pwned=1">김' },
    ui_state_save: null,
  });
  const r = await view.run(`
    const store = await import('/js/core/store.js');
    const root = document.getElementById('root');
    let passes = 0;
    store.subscribe((s) => { passes++; root.textContent = s.me ? s.me.nickname : '-'; });
    await store.loadMe();
    for (let i = 0; i < 5; i++) store.emit();
    await new Promise((r) => setTimeout(r, 0));
    return { passes, html: root.innerHTML, text: root.textContent, checked: store.state.authChecked };`);
  assert.deepEqual(r, {
    passes: 2,  // loadMe's emit is its own task; the five emits after it join one pass
    html: '&lt;img src=x onerror="window.__pwned=1"&gt;김',
    text: '<img src=x onerror="window.__pwned=1">김',
    checked: true,
  });
  assert.deepEqual(await view.calls('fetch_me'), [{ cmd: 'fetch_me', args: null }]);
  await view.waitFor(async () => (await view.calls('ui_state_save')).length === 1, 3000);
});

test('events pushed by the test reach api subscribers; held commands answer on release', async () => {
  await view.open('/__test__/blank.html', { daemon_status: { paired: false } });
  await view.run(`
    const { api } = await import('/js/core/api.js');
    window.__seen = [];
    await api.onDaemonChanged(() => window.__seen.push('changed'));
    await api.onQuitGuard((p) => window.__seen.push(p.files.length));
    window.__status = api.daemonStatus().then((s) => window.__seen.push(s.paired));`);
  await view.hold('update_check');
  await view.run(`const { api } = await import('/js/core/api.js');
    api.updateCheck().then((u) => window.__seen.push(u.available), (e) => window.__seen.push(e));`);
  assert.equal(await view.push('daemon-changed'), 1);
  await view.push('hvn-quit-guard', { files: ['a.txt', 'b.txt'] });
  await view.release('update_check', undefined, 'offline');
  await view.waitFor(async () => (await view.execute('return window.__seen.length')) === 4);
  assert.deepEqual(await view.execute('return window.__seen'), [false, 'changed', 2, 'offline']);
});

test('the published libraries load in the shipped engine, in document order', async () => {
  await view.open('/__test__/blank.html');
  const manifest = fs.readFileSync(new URL('../../../vendor/assets.txt', import.meta.url), 'utf8');
  const scripts = manifest.split('\n').map((l) => l.trim().split(/\s+/)[0]).filter((k) => k && k.endsWith('.js'));
  const r = await view.run(`
    for (const src of args[0]) {
      await new Promise((resolve, reject) => {
        const s = document.createElement('script');
        s.src = src;
        s.onload = resolve;
        s.onerror = () => reject(new Error('failed: ' + src));
        document.head.appendChild(s);
      });
    }
    const term = new Terminal({ cols: 20, rows: 4 });
    term.loadAddon(new FitAddon.FitAddon());
    term.loadAddon(new SearchAddon.SearchAddon());
    term.open(document.getElementById('root'));
    const cm = CodeMirror(document.body, { value: 'x = 1', mode: 'python' });
    return {
      xterm: !!document.querySelector('#root .xterm'),
      addons: [typeof WebglAddon.WebglAddon, typeof CanvasAddon.CanvasAddon],
      modes: ['xml', 'javascript', 'css', 'htmlmixed', 'jsx', 'markdown', 'python', 'clike', 'shell', 'diff']
        .filter((m) => !CodeMirror.modes[m]),
      hint: typeof CodeMirror.hint.anyword,
      value: cm.getValue(),
    };`, [scripts]);
  assert.deepEqual(r, { xterm: true, addons: ['function', 'function'], modes: [], hint: 'function', value: 'x = 1' });
});
