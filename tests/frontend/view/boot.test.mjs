// The page's entry on the scripted bridge: the boot gate's steps, the preview shield watch and
// the quit-guard dialog.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { ViewHarness } from './harness.mjs';

const PAIRED = {
  consume_install_onboarding_reset: false,
  ui_state_load: null,
  ui_state_save: null,
  daemon_status: { paired: true, running: true },
  update_check: { available: false },
  fetch_workspaces: [],
  fetch_me: { id: 7, nickname: 'kim' },
  fetch_devices: { devices: [], currentDeviceId: null },
  notif_list: { notifications: [] },
  back_api: { approvals: [] },
  notification_permission_state: 'granted',
  debug_log: null,
  preview_shield: null,
  quit_app: null,
};

let view;
before(async () => { view = await ViewHarness.start(); });
after(async () => { if (view) await view.stop(); });

// Opens the app page in Korean with the account's setup already done.
async function boot(table = PAIRED) {
  await view.open('/__test__/blank.html');
  await view.execute('localStorage.clear(); localStorage.setItem("hvn.lang", "ko"); localStorage.setItem("hvn.setupDone.7", "1");');
  await view.open('/index.html', table);
  await view.waitFor(() => view.execute('return document.documentElement.dataset.booted === "1"'), 30000);
}

const shieldLines = async () => (await view.calls('debug_log')).map((c) => c.args.msg).filter((m) => m.startsWith('[shield]'));
const shieldValues = async () => (await view.calls('preview_shield')).map((c) => c.args.on);

test('the boot removes its gate after the first full render and leaves a paired computer at the shell', async () => {
  await boot();
  const r = await view.execute(`return {
    gate: !!document.getElementById('bootstrapGate'),
    login: document.getElementById('loginGate').classList.contains('hidden'),
    lang: document.documentElement.lang,
  }`);
  assert.equal(r.gate, false);
  assert.equal(r.login, true);
  const cmds = (await view.calls()).map((c) => c.cmd);
  const order = ['consume_install_onboarding_reset', 'ui_state_load', 'daemon_status', 'update_check', 'fetch_workspaces'];
  assert.deepEqual(order.map((c) => cmds.indexOf(c)).sort((a, b) => a - b), order.map((c) => cmds.indexOf(c)));
});

test('the boot gate\'s first frame is in the chosen language and theme before any module ran', async () => {
  // The entry module withheld: what shows is the page's own first frame. The desktop's language
  // is C.UTF-8 here (English); the settings are what the appearance module stores.
  view.withhold(['/js/main.js']);
  try {
    // [stored language, stored theme, title, document language, gate background (null: the desktop's)]
    const cases = [
      [null, 'light', 'Getting Halvane ready', 'en', 'rgb(255, 255, 255)'],
      ['ja', 'dark', 'Halvane を準備しています', 'ja', 'rgb(30, 30, 30)'],
      ['system', null, 'Getting Halvane ready', 'en', null],
      ['de', 'light', 'Halvane wird vorbereitet', 'de', 'rgb(255, 255, 255)'],
    ];
    for (const [lang, theme, title, docLang, bg] of cases) {
      await view.open('/__test__/blank.html');
      await view.execute(`localStorage.clear();
        if (arguments[0]) localStorage.setItem('hvn.lang', arguments[0]);
        if (arguments[1]) localStorage.setItem('hvn.theme', arguments[1]);`, [lang, theme]);
      await view.open('/index.html', PAIRED);
      const r = await view.execute(`const gate = document.getElementById('bootstrapGate');
        return { title: gate.querySelector('.bootstrap-title').textContent, label: document.getElementById('bootstrapLabel').textContent,
          lang: document.documentElement.lang, bg: getComputedStyle(gate).backgroundColor,
          family: getComputedStyle(gate).fontFamily, light: matchMedia('(prefers-color-scheme: light)').matches };`);
      const want = bg ?? (r.light ? 'rgb(255, 255, 255)' : 'rgb(30, 30, 30)');
      assert.deepEqual([r.title, r.lang, r.bg], [title, docLang, want], `stored ${lang} / ${theme}`);
      assert.ok(!/[가-힣]/.test(r.label), `the label in the chosen language: ${r.label}`);
      // Only Korean waits for the gate's own face; every other language paints in the interface stack.
      assert.ok(!r.family.includes('HalvaneGate'), r.family);
      if (lang === null) await view.screenshot('boot-gate-first-frame-en-light');
    }
  } finally {
    view.withhold(null);
  }
});

test('the boot gate draws Korean in a built-in face that covers Hangul, on a desktop without a Korean face', async () => {
  // The boot waits at its first step.
  await view.open('/__test__/blank.html');
  await view.execute('localStorage.clear(); localStorage.setItem("hvn.lang", "ko");');
  await view.open('/index.html', PAIRED, ['consume_install_onboarding_reset']);
  await view.waitFor(async () => (await view.calls('consume_install_onboarding_reset')).length > 0, 15000);
  const r = await view.run(`
    const title = document.querySelector('#bootstrapGate .bootstrap-title');
    const label = document.getElementById('bootstrapLabel');
    const family = getComputedStyle(title).fontFamily.split(',')[0].trim().replace(/^["']|["']$/g, '');
    await document.fonts.load('600 17px "' + family + '"', title.textContent);
    const faces = [...document.fonts].filter((f) => f.family.replace(/^["']|["']$/g, '') === family);
    const fit = (el) => document.fonts.check(getComputedStyle(el).fontWeight + ' 17px "' + family + '"', el.textContent);
    return {
      family, faces: faces.map((f) => f.status), sameForLabel: getComputedStyle(label).fontFamily === getComputedStyle(title).fontFamily,
      title: title.textContent, lang: document.documentElement.lang, fitsTitle: fit(title), fitsLabel: fit(label),
    };`);
  assert.equal(r.title, 'Halvane를 준비하고 있어요');
  assert.equal(r.lang, 'ko');
  assert.deepEqual(r.faces, ['loaded'], `the gate's first family (${r.family}) is a built-in face, loaded`);
  assert.equal(r.sameForLabel, true);
  assert.deepEqual([r.fitsTitle, r.fitsLabel], [true, true]);
  await view.screenshot('boot-gate-ko');
});

test('an update check that does not answer holds the boot for 3 seconds, no longer', async () => {
  await view.open('/__test__/blank.html');
  await view.execute('localStorage.clear(); localStorage.setItem("hvn.lang", "ko"); localStorage.setItem("hvn.setupDone.7", "1");');
  const started = Date.now();
  await view.open('/index.html', PAIRED, ['update_check']);
  // A boot takes seconds more on a busy machine; that it ends at all while the check is unanswered
  // (it is answered below) shows the race let it go.
  await view.waitFor(() => view.execute('return document.documentElement.dataset.booted === "1"'), 30000);
  const took = Date.now() - started;
  assert.ok(took >= 3000, `booted after ${took} ms`);
  const steps = (await view.calls('debug_log')).map((c) => c.args.msg).filter((m) => m.startsWith('[boot] 18') || m.startsWith('[boot] 22') || m.startsWith('[boot] 38'));
  assert.deepEqual(steps, ['[boot] 18 최신 버전을 확인하는 중', '[boot] 38 계정과 작업 공간을 불러오는 중']);
  assert.deepEqual(await view.calls('update_install'), []);
  // A late offer changes nothing.
  await view.release('update_check', { available: true, version: '9.9.9' });
  await new Promise((r) => setTimeout(r, 200));
  assert.deepEqual(await view.calls('update_install'), []);
  assert.equal(await view.execute('return document.getElementById("loginGate").classList.contains("hidden")'), true);
});

test('uncaught errors, unhandled rejections and a place that fails to draw reach the UI log; the other places still draw', async () => {
  await boot();
  const errors = async () => (await view.calls('debug_log')).map((c) => c.args.msg).filter((m) => m.startsWith('[error]'));
  assert.deepEqual(await errors(), []);
  await view.run(`
    setTimeout(() => { throw new Error('thrown-in-a-timer'); });
    Promise.reject(new Error('rejected-unhandled'));
    const places = await import('/js/core/places.js');
    const store = await import('/js/core/store.js');
    window.__drawn = [];
    places.registerPlace('tasks', { update() { throw new TypeError('tasks-view-broke'); } });
    places.registerPlace('vm', { update(s) { window.__drawn.push(s.view); } });
    store.emit();`);
  await view.waitFor(async () => (await errors()).length >= 3);
  const lines = await errors();
  assert.equal(lines.length, 3, lines.join('\n'));
  assert.match(lines.find((l) => l.includes("thrown-in-a-timer")), /^\[error\] uncaught( \(.*\))?: thrown-in-a-timer/);
  assert.match(lines.find((l) => l.includes("rejected-unhandled")), /^\[error\] unhandled rejection: rejected-unhandled/);
  assert.match(lines.find((l) => l.includes("tasks-view-broke")), /^\[error\] place tasks: tasks-view-broke/);
  assert.deepEqual(await view.execute('return window.__drawn'), ['workspace']);
});

test('the shield watch logs each change of state once and sends each change of state or of the overlays\' boxes, not each check', async () => {
  await boot();
  // The gate turned the shield on; its removal turned it off.
  assert.deepEqual(await shieldLines(), ['[shield] ON by div.bootstrap-gate', '[shield] OFF']);
  assert.deepEqual((await shieldValues()).filter((on, i, all) => on !== all[i - 1]), [true, false]);
  const before = (await view.calls('preview_shield')).length;
  await view.run(`
    const menu = document.createElement('div');
    menu.className = 'ctx-menu open';
    menu.style.cssText = 'position:fixed;left:10px;top:20.5px;width:200px;height:50px;background:#333';
    document.body.append(menu);
    // A burst of changes that keep the shield on and the menu in place, then more checks by the
    // safety net.
    for (let i = 0; i < 20; i++) menu.classList.toggle('x');
    await new Promise((r) => setTimeout(r, 1300));
    // The menu moves: its new box is sent, with no new log line.
    menu.style.left = '30px';
    await new Promise((r) => setTimeout(r, 50));
    menu.remove();
    await new Promise((r) => setTimeout(r, 50));
    document.body.classList.add('os-dragging');
    await new Promise((r) => setTimeout(r, 1100));`);
  assert.deepEqual(await shieldLines(), [
    '[shield] ON by div.bootstrap-gate', '[shield] OFF',
    '[shield] ON by div.ctx-menu.open', '[shield] OFF',
    '[shield] ON by body.os-dragging',
  ]);
  // A state of the whole page (a drag) cuts nothing out of the previews.
  assert.deepEqual((await view.calls('preview_shield')).slice(before).map((c) => c.args), [
    { on: true, rects: [[10, 20, 200, 51]] },
    { on: true, rects: [[30, 20, 200, 51]] },
    { on: false },
    { on: true, rects: [] },
  ]);
});

test('the quit guard lists unsaved files as text; 취소 closes it, 저장 안 하고 종료 quits', async () => {
  await boot();
  await view.run(`
    const { setDirtyFilesSource } = await import('/js/boot/quit-guard.js');
    setDirtyFilesSource(() => ['/p/<img src=x onerror="window.__pwned=1">.txt', ...[1, 2, 3, 4, 5, 6, 7].map((i) => 'src/f' + i + '.js')]);`);
  await view.push('hvn-quit-guard', 'exit-request');
  await view.push('hvn-quit-guard', 'tray');  // a second request while open adds no second dialog
  const shown = await view.execute(`
    const d = document.querySelectorAll('.quit-guard-backdrop');
    return { count: d.length, title: d[0].querySelector('.modal-title').textContent,
      text: d[0].querySelector('.modal-text').textContent,
      files: [...d[0].querySelectorAll('.quit-guard-files li')].map((li) => li.textContent),
      imgs: d[0].querySelectorAll('img').length,
      buttons: [...d[0].querySelectorAll('button')].map((b) => b.textContent) };`);
  assert.deepEqual(shown, {
    count: 1,
    title: '저장되지 않은 변경이 있습니다',
    text: '파일 8개가 아직 저장되지 않았습니다. 지금 종료하면 변경 내용이 사라집니다.',
    files: ['<img src=x onerror="window.__pwned=1">.txt', 'f1.js', 'f2.js', 'f3.js', 'f4.js', 'f5.js', '… 외 2개'],
    imgs: 0,
    buttons: ['취소', '저장 안 하고 종료'],
  });
  await view.execute('document.querySelector(".quit-guard-backdrop button[data-act=cancel]").click();');
  assert.equal(await view.execute('return document.querySelectorAll(".quit-guard-backdrop").length'), 0);
  assert.deepEqual(await view.calls('quit_app'), []);

  await view.push('hvn-quit-guard', 'exit-request');
  await view.execute('document.querySelector(".quit-guard-backdrop").click();');  // the backdrop closes it too
  assert.equal(await view.execute('return document.querySelectorAll(".quit-guard-backdrop").length'), 0);
  await view.push('hvn-quit-guard', 'exit-request');
  await view.execute('document.querySelector(".quit-guard-backdrop button[data-act=quit]").click();');
  await view.waitFor(async () => (await view.calls('quit_app')).length === 1);
  assert.equal(await view.execute('return window.__pwned === undefined'), true);
});

test('the quit guard closes and lets the held quit go on once the files it listed are written', async () => {
  await boot();
  await view.run(`
    const { setDirtyFilesSource } = await import('/js/boot/quit-guard.js');
    window.__files = ['a.txt', 'b.txt'];
    window.__watchers = new Set();
    window.__written = (files) => { window.__files = files; for (const fn of window.__watchers) fn(); };
    setDirtyFilesSource(() => window.__files, (fn) => { window.__watchers.add(fn); return () => window.__watchers.delete(fn); });`);
  await view.push('hvn-quit-guard', 'exit-request');
  const text = () => view.execute('const d = document.querySelector(".quit-guard-backdrop"); return d && d.querySelector(".modal-text").textContent');
  await view.waitFor(async () => (await text()) === '파일 2개가 아직 저장되지 않았습니다. 지금 종료하면 변경 내용이 사라집니다.');
  await view.execute('window.__written(["b.txt"]);');
  assert.equal(await text(), '파일 1개가 아직 저장되지 않았습니다. 지금 종료하면 변경 내용이 사라집니다.');
  assert.deepEqual(await view.calls('quit_app'), []);
  await view.execute('window.__written([]);');
  assert.equal(await text(), null, 'no "0 files" dialog is left');
  await view.waitFor(async () => (await view.calls('quit_app')).length === 1);
  assert.equal(await view.execute('return window.__watchers.size'), 0, 'it stopped following the list');
});

test('the update banner: its texts, applying, and a failure shown as text', async () => {
  await boot();
  const r = await view.run(`
    const { renderUpdateBanner } = await import('/js/boot/update-banner.js');
    const root = document.getElementById('updateBanner');
    let fail;
    const deferred = [];
    renderUpdateBanner({ version: '2.0.0', defer: () => deferred.push(1),
      apply: () => new Promise((_, reject) => { fail = reject; }) });
    const [later, now] = root.querySelectorAll('button');
    const shown = { hidden: root.classList.contains('hidden'), title: root.querySelector('.ub-title').textContent,
      body: root.querySelector('.ub-body').textContent, strong: root.querySelector('.ub-body strong').textContent,
      buttons: [later.textContent, now.textContent] };
    later.click();
    now.click();
    const running = [now.disabled, now.textContent];
    fail('<b>서명</b> 확인 실패');
    await new Promise((r) => setTimeout(r, 0));
    const failed = [now.disabled, now.textContent, root.querySelector('.ub-body.err').textContent,
      root.querySelectorAll('.ub-body').length, root.querySelectorAll('b').length];
    renderUpdateBanner(null);
    const after = [root.classList.contains('hidden'), root.childNodes.length];
    // In another language the emphasised part sits where that language's sentence puts it; the
    // version is text.
    const { setLangRuntime } = await import('/js/i18n/index.js');
    setLangRuntime('en');
    renderUpdateBanner({ version: '<i>3.0</i>' });
    const en = [root.querySelector('.ub-title').textContent, root.querySelector('.ub-body').textContent,
      root.querySelector('.ub-body strong').textContent, root.querySelectorAll('i').length];
    setLangRuntime('ko');
    renderUpdateBanner(null);
    return { shown, deferred, running, failed, after, en };`);
  assert.deepEqual(r, {
    shown: { hidden: false, title: '업데이트 준비됨 · 2.0.0', body: '지금 적용하면 약 20초 연결이 끊겨요. 하던 터미널 작업은 그대로 유지됩니다.',
      strong: '하던 터미널 작업은 그대로 유지', buttons: ['나중에', '지금 적용'] },
    deferred: [1],
    running: [true, '적용 중…'],
    failed: [false, '지금 적용', '적용 실패: 문제가 생겼어요. 다시 시도해 주세요', 1, 0],
    after: [true, 0],
    en: ['Update ready · <i>3.0</i>', 'Applying it now disconnects you for about 20 seconds. Your terminal work stays as it is.',
      'Your terminal work stays as it is', 0],
  });
});

test('an install from the banner that fails and uses up the staged package no longer offers to apply', async () => {
  // A package staged at start and a remote screen watching: the banner asks instead of installing.
  await boot({ ...PAIRED, update_staged: '2.0.0', fetch_ui_clients: { clients: [{ kind: 'web' }] }, update_install: null });
  const banner = () => view.execute(`const root = document.getElementById('updateBanner');
    return { hidden: root.classList.contains('hidden'), text: root.querySelector('.ub-body') && root.querySelector('.ub-body').textContent,
      buttons: [...root.querySelectorAll('button')].map((b) => b.textContent) };`);
  await view.waitFor(async () => !(await banner()).hidden, 10000);
  assert.deepEqual((await banner()).buttons, ['나중에', '지금 적용']);
  // The native side takes the package whether the install works or not.
  await view.fail('update_install', '서명 확인 실패');
  await view.answer('update_staged', null);
  await view.clickOn('#updateBanner .btn.primary');
  await view.waitFor(async () => (await banner()).text === '적용 실패: 문제가 생겼어요. 다시 시도해 주세요', 5000);
  assert.deepEqual(await banner(), { hidden: false, text: '적용 실패: 문제가 생겼어요. 다시 시도해 주세요', buttons: ['닫기'] });
  await view.screenshot('update-banner-used-up');
  await view.clickOn('#updateBanner .btn');
  assert.equal((await banner()).hidden, true);
  assert.equal((await view.calls('update_install')).length, 1);
});

test('a workspace that becomes active, or the workspace view coming back, gives the keyboard to its pane', async () => {
  await boot();
  const focused = await view.run(`
    const places = await import('/js/core/places.js');
    const store = await import('/js/core/store.js');
    const seen = [];
    places.registerPlace('workspace', { focus() { seen.push(store.state.activeWsId + '/' + store.state.view); } });
    const settle = () => new Promise((r) => setTimeout(r, 120));
    store.state.workspaces = [{ id: 'a' }, { id: 'b' }];
    store.state.activeWsId = 'a';
    store.emit(); store.emit();
    await settle();
    store.emit();                  // nothing changed: no focus
    await settle();
    store.setView('tasks');        // a main-area place takes over: no focus
    await settle();
    store.setView('workspace');    // and gives the area back
    await settle();
    store.setView('settings');
    store.state.activeWsId = 'b';  // switched under the settings: not focused
    store.emit();
    await settle();
    store.setView('workspace');
    await settle();
    store.state.activeWsId = null; // no workspace: nothing to focus
    store.emit();
    await settle();
    return seen;`);
  assert.deepEqual(focused, ['a/workspace', 'a/workspace']);
});

test('the entry wires every seam it starts (no hook refused or missing), and a wake refreshes the computers\' capabilities', async () => {
  const CAPS_PATH = '/api/daemon/status';
  await boot({
    ...PAIRED,
    back_api_async: { data: { runners: [{ deviceId: 9, caps: ['task.v1'] }], serverCaps: ['task.v1'] } },
    power_local: null,
  });
  // The local UI channel attached: the channel passed its check of the required hooks.
  await view.waitFor(async () => (await view.calls('ui_local_start')).length > 0, 5000);
  const lines = (await view.calls('debug_log')).map((c) => c.args.msg);
  assert.deepEqual(lines.filter((l) => l.startsWith('[error]') || l.startsWith('boot failed')), []);

  const capsCalls = async () => (await view.calls('back_api_async')).filter((c) => c.args.path === CAPS_PATH).length;
  const before = await capsCalls();
  await view.push('hvn-power', { kind: 'didWake' });
  await view.waitFor(async () => (await capsCalls()) > before, 5000);
  assert.deepEqual((await view.calls('power_local')).map((c) => c.args), [{ cmd: 'power.event', args: { kind: 'didWake' } }]);
});
