// The tiling view in the shipped engine: dividers dragged with the real pointer, ratios saved and
// restored, pane views kept across re-renders, and desktop drops finding their terminal.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { ViewHarness } from './harness.mjs';

let view;
before(async () => { view = await ViewHarness.start(); });
after(async () => { if (view) await view.stop(); });

// Mounts the workspace view on #root (1000 × 600 px) with dummy terminal panes that record calls.
const SETUP = `
  for (const href of ['/styles/layout.css', '/styles/workspace.css']) {
    await new Promise((resolve) => {
      const link = Object.assign(document.createElement('link'), { rel: 'stylesheet', href, onload: resolve });
      document.head.appendChild(link);
    });
  }
  // The sizes below are those of the pane area: the workspace view's header line is left out.
  document.head.append(Object.assign(document.createElement('style'), { textContent: '.wv-header { display: none; }' }));
  const lv = await import('/js/layout/layout-view.js');
  const store = await import('/js/core/store.js');
  const places = await import('/js/core/places.js');
  const root = document.getElementById('root');
  document.body.style.margin = '0';
  Object.assign(root.style, { position: 'absolute', left: '0', top: '0', width: '1000px', height: '600px', display: 'flex' });
  window.__made = [];
  window.__log = [];
  lv.registerLeafKind('terminal', (node, ctx) => {
    const el = document.createElement('div');
    el.textContent = node.id;
    const v = { el, node, ctx, refits: 0, mounted: 0, updates: 0,
      mount() { this.mounted++; }, refit() { this.refits++; }, focus() { window.__log.push('focus ' + this.node.id); },
      update(next) { this.updates++; this.node = next; }, dispose() { el.remove(); },
      switchTab(i) { window.__log.push('switch ' + this.node.id + ' ' + i); ctx.leafOps.switchTab(this.node.id, i); },
      insertText(t) { window.__log.push('insert ' + this.node.id + ' ' + t); } };
    window.__made.push(v);
    return v;
  });
  (await import('/js/workspace/workspace-view.js')).installWorkspaceView();
  places.mountPlace('workspace', root);
  store.subscribe((s) => places.updatePlace('workspace', s));
  store.state.workspaces = [{ id: 'w', localPath: 'work/app', hostDeviceId: null }];
  store.state.activeWsId = 'w';
  window.__lv = lv;
  window.__store = store;
`;

const P = (id, tabs = [{ win: 1, title: '' }], active = 0) => ({ id, kind: 'terminal', tabs, active });
const frame = 'await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));';

async function drag(fromX, fromY, toX, toY) {
  await view.client.session('POST', '/actions', { actions: [{
    type: 'pointer', id: 'mouse', parameters: { pointerType: 'mouse' },
    actions: [
      { type: 'pointerMove', duration: 0, x: Math.round(fromX), y: Math.round(fromY), origin: 'viewport' },
      { type: 'pointerDown', button: 0 },
      { type: 'pointerMove', duration: 50, x: Math.round((fromX + toX) / 2), y: Math.round((fromY + toY) / 2), origin: 'viewport' },
      { type: 'pointerMove', duration: 50, x: Math.round(toX), y: Math.round(toY), origin: 'viewport' },
      { type: 'pointerUp', button: 0 },
    ],
  }] });
  await view.client.session('DELETE', '/actions');
}

const dividerCentre = (path) => view.run(`
  const d = document.querySelector('.lv-divider[data-path="' + args[0] + '"]');
  const r = d.getBoundingClientRect();
  return { x: r.left + r.width / 2, y: r.top + r.height / 2 };`, [path]);

test('dividers follow the pointer within 0.1 to 0.9; the ratios are saved and come back after a reload', async () => {
  await view.open('/__test__/blank.html', { ui_state_save: null, debug_log: null, preview_shield: null });
  await view.run(SETUP + `
    store.state.ws.w = { layout: { dir: 'h', ratio: 0.5, first: ${JSON.stringify(P('a'))},
      second: { dir: 'v', ratio: 0.5, first: ${JSON.stringify(P('b', [{ win: 2 }]))}, second: ${JSON.stringify(P('c', [{ win: 3 }]))} } }, focusId: 'a' };
    store.emit();
    ${frame}`);
  let d = await dividerCentre('');
  await drag(d.x, d.y, 300, d.y);
  d = await dividerCentre('second');
  await drag(d.x, d.y, d.x, 590);
  const r = await view.run(`${frame} const store = window.__store;
    const first = document.querySelector('.lv-slot[data-pane="a"]');
    return { ratio: store.state.ws.w.layout.ratio, inner: store.state.ws.w.layout.second.ratio,
      width: first.getBoundingClientRect().width, marks: document.body.className,
      made: window.__made.map((v) => v.node.id), mounted: window.__made.map((v) => v.mounted),
      refitted: window.__made.every((v) => v.refits > 0) };`);
  assert.ok(Math.abs(r.ratio - 0.3) < 0.01, String(r.ratio));
  assert.ok(Math.abs(r.width - 298) < 6, 'the first pane follows: ' + r.width);
  assert.equal(r.inner, 0.9, 'dragged past the end: clamped');
  assert.equal(r.marks, '', 'the resizing marks are removed on release');
  assert.deepEqual([r.made, r.mounted, r.refitted], [['a', 'b', 'c'], [1, 1, 1], true], 'the panes survive and refit');

  // The save after the drags (an earlier one may hold the first render's tree).
  await view.waitFor(async () => (await view.calls('ui_state_save')).at(-1)?.args.state.ws.w?.layout?.second?.ratio === 0.9, 3000);
  const saved = (await view.calls('ui_state_save')).at(-1).args.state;
  await view.open('/__test__/blank.html', { ui_state_save: null, debug_log: null, preview_shield: null, ui_state_load: saved });
  const back = await view.run(`
    const store0 = await import('/js/core/store.js');
    await store0.restorePersisted();
    ${SETUP}
    store.state.activeWsId = 'w';
    store.emit();
    ${frame}
    const box = (id) => { const r = document.querySelector('.lv-slot[data-pane="' + id + '"]').getBoundingClientRect(); return [r.left, r.top, r.width, r.height].map(Math.round); };
    return { boxes: [box('a'), box('b'), box('c')], ids: [...document.querySelectorAll('.lv-slot')].map((s) => s.dataset.pane),
      focused: document.querySelector('.lv-slot.focused')?.dataset.pane };`);
  const split = Math.round(saved.ws.w.layout.ratio * 1000);
  assert.deepEqual(back.boxes, [[0, 0, split - 2, 600], [split + 2, 0, 1000 - split - 2, 538], [split + 2, 542, 1000 - split - 2, 58]],
    'the slots lie where the saved ratios put them');
  assert.deepEqual([back.ids, back.focused], [['a', 'b', 'c'], 'a']);
});

test('desktop drops: the pane under the point, its terminal tab, shell quoting, and the single-pane fallback', async () => {
  await view.open('/__test__/blank.html', { ui_state_save: null, debug_log: null, preview_shield: null });
  await view.run(SETUP + `
    const drop = await import('/js/layout/os-drop.js');
    drop.initOsDrop();
    window.__drop = drop;
    store.state.ws.w = { layout: { dir: 'h', ratio: 0.5,
      first: ${JSON.stringify(P('a', [{ kind: 'preview', url: null, tid: 'mx1' }, { win: 3, title: '' }], 0))},
      second: { id: 'pv', kind: 'preview', url: null } }, focusId: 'pv' };
    store.emit();
    ${frame}`);
  const dpr = await view.execute('return window.devicePixelRatio || 1');
  const at = (x, y) => ({ x: x * dpr, y: y * dpr });
  const targets = await view.run(`
    const t = (x, y) => { const r = window.__drop.termTargetAt(x, y); return r && [r.pane.node.id, r.tabIndex]; };
    return [t(...args[0]), t(...args[1]), t(...args[2])];`, [[250 * dpr, 300 * dpr], [750 * dpr, 300 * dpr], [250 * dpr, 900 * dpr]]);
  assert.deepEqual(targets, [['a', 1], null, null], 'a preview tab gives way to its pane\'s terminal; a preview pane is no target');

  await view.push('hvn-drag', { kind: 'enter', ...at(250, 300) });
  const lit = await view.run(`${frame} return [document.body.classList.contains('os-dragging'),
    [...document.querySelectorAll('.os-drop-target')].map((s) => s.dataset.pane)];`);
  assert.deepEqual(lit, [true, ['a']]);
  await view.push('hvn-drag', { kind: 'drop', paths: ["/tmp/it's here.txt", '/tmp/b'], ...at(250, 300) });
  // The other form of the event: every key present, outside every pane, one terminal pane.
  await view.push('hvn-drag', { kind: 'drop', paths: ['/tmp/c'], x: 5000, y: 5000 });
  const r = await view.run(`${frame} const store = window.__store; return { log: window.__log, focus: store.state.ws.w.focusId,
    marks: [document.body.classList.contains('os-dragging'), document.querySelectorAll('.os-drop-target').length] };`);
  // The first drop moves the focus to pane a: the drop and then the layout (the keyboard follows
  // the focused pane) each give it the keyboard.
  assert.deepEqual(r.log, [
    'switch a 1', "insert a '/tmp/it'\\''s here.txt' '/tmp/b' ", 'focus a', 'focus a',
    "insert a '/tmp/c' ", 'focus a',
  ]);
  assert.deepEqual([r.focus, r.marks], ['a', [false, 0]]);

  // With two terminal panes a drop outside both goes nowhere; a drop without paths does nothing.
  await view.run(`window.__store.splitPane('a', 'v', 'terminal'); ${frame}`);
  await view.push('hvn-drag', { kind: 'drop', paths: ['/tmp/d'], x: 5000, y: 5000 });
  await view.push('hvn-drag', { kind: 'drop', paths: [], ...at(250, 100) });
  assert.equal((await view.execute('return window.__log.filter((l) => l.startsWith("insert")).length')), 2);
});

test('automatic placement: a small pane takes a tab, a tall one splits stacked, an empty one is filled', async () => {
  await view.open('/__test__/blank.html', { ui_state_save: null, debug_log: null, preview_shield: null });
  const r = await view.run(SETUP + `
    const sizes = [];
    const place = async (w, h, layout, kind, extra) => {
      root.style.width = w + 'px';
      root.style.height = h + 'px';
      store.state.ws.w = { layout, focusId: layout.id };
      store.emit();
      ${frame}
      const id = lv.smartAdd(kind, extra);
      ${frame}
      const t = store.state.ws.w.layout;
      return { id, dir: t.dir ?? null, tabs: (t.tabs || t.first?.tabs || []).map((x) => x.kind ?? x.win),
        second: t.second ? [t.second.kind, t.second.url ?? null] : null, focus: store.state.ws.w.focusId };
    };
    return [
      await place(700, 500, ${JSON.stringify(P('a'))}, 'preview', { url: 'http://x.test/' }),
      await place(600, 400, ${JSON.stringify(P('b'))}, 'preview', { url: 'http://y.test/' }),
      await place(1000, 500, ${JSON.stringify(P('c', []))}, 'ide', { openPath: 'a.js' }),
      await place(1000, 500, ${JSON.stringify(P('d'))}, 'terminal', { launchAgent: 'claude' }),
    ];`);
  assert.deepEqual(r[0], { id: r[0].focus, dir: 'v', tabs: [1], second: ['preview', 'http://x.test/'], focus: r[0].focus });
  assert.deepEqual(r[1], { id: 'b', dir: null, tabs: [1, 'preview'], second: null, focus: 'b' });
  assert.deepEqual(r[2], { id: 'c', dir: null, tabs: ['ide'], second: null, focus: 'c' });
  assert.deepEqual([r[3].dir, r[3].second[0]], ['h', 'terminal']);
  const added = await view.run(`return window.__store.state.ws.w.layout.second.tabs;`);
  assert.deepEqual(added, [{ win: 'new', title: '', fresh: true, launchAgent: 'claude' }]);
});

test('a burst of 24 pushed splits is cut at the limits with error answers; the slots stay flat at any depth', async () => {
  await view.open('/__test__/blank.html', { ui_state_save: null, debug_log: null, preview_shield: null });
  const r = await view.run(SETUP + `
    store.state.ws.w = { layout: ${JSON.stringify(P('a'))}, focusId: 'a' };
    store.emit();
    ${frame}
    const ui = await import('/js/channels/ui-channel.js');
    const answers = [];
    for (let i = 0; i < 24; i++) {
      answers.push(await ui.handleUiCommand({ cmd: 'layoutSplit', executor: true,
        params: { ws: 'work/app', type: 'terminal', direction: i % 2 ? 'down' : 'right' } }, () => {}));
      await new Promise((r) => setTimeout(r, 0));
    }
    ${frame}
    const grid = document.querySelector('.lv-grid');
    const slots = [...document.querySelectorAll('.lv-slot')];
    const { treeDepth } = await import('/js/layout/tiling.js');
    return { errors: [...new Set(answers.filter((a) => !a.ok).map((a) => a.error))], ok: answers.filter((a) => a.ok).length,
      depth: treeDepth(store.state.ws.w.layout), slots: slots.length, flat: slots.every((s) => s.parentElement === grid),
      sizes: slots.map((s) => { const b = s.getBoundingClientRect(); return Math.min(b.width, b.height); }) };`);
  assert.deepEqual(r.errors, ['pane 이 너무 작아 분할할 수 없음'], 'the 1000 × 600 area runs out of room first');
  assert.ok(r.ok > 0 && r.ok < 24 && r.depth <= 8, JSON.stringify(r));
  assert.deepEqual([r.slots, r.flat], [r.ok + 1, true], 'one slot per pane, all children of the grid');
  assert.ok(Math.min(...r.sizes) >= 56, 'no pane below the minimum: ' + r.sizes);
});

test('views are told of a changed leaf; a leaf factory that throws is logged and says so in its slot', async () => {
  await view.open('/__test__/blank.html', { ui_state_save: null, debug_log: null, preview_shield: null });
  const r = await view.run(SETUP + `
    lv.registerLeafKind('chat', () => { throw new Error('no conversation view'); });
    const calls = [];
    lv.registerLeafKind('ide', (node) => ({ el: document.createElement('div'), node, mount() {},
      update(next, prev) { calls.push([prev.openPath, next.openPath]); this.node = next; }, dispose() {} }));
    store.state.ws.w = { layout: { dir: 'h', ratio: 0.5, first: { id: 'c', kind: 'chat' }, second: { id: 'e', kind: 'ide', openPath: 'a.js' } }, focusId: 'e' };
    store.emit();
    ${frame}
    store.patchLeaf('w', 'e', { openPath: 'b.js' });
    store.focusPane('c');
    ${frame}
    await new Promise((r) => setTimeout(r, 50));
    return { text: document.querySelector('.lv-slot[data-pane="c"]').textContent, calls };`);
  assert.deepEqual(r, { text: '이 pane 을 표시하지 못했어요', calls: [['a.js', 'b.js']] }, 'one update for the one change');
  const logged = (await view.calls('debug_log')).map((c) => c.args.msg);
  assert.ok(logged.some((m) => /^\[error\] layout: a chat pane could not be made: .*no conversation view/.test(m)), logged.join('\n'));
});
