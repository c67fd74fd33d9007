// The login gate on the scripted bridge: welcome, the browser sign-in with its poll, expiry and
// failure texts, the setup after pairing, the deep link, and the boot update screen.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { ViewHarness } from './harness.mjs';

const UNPAIRED = {
  consume_install_onboarding_reset: false,
  ui_state_load: null,
  ui_state_save: null,
  daemon_status: { paired: false, running: false },
  update_check: { available: false },
  fetch_workspaces: [],
  fetch_me: null,
  fetch_devices: { devices: [] },
  notif_list: { notifications: [] },
  back_api: { approvals: [] },
  debug_log: null,
  preview_shield: null,
  desktop_login_url: 'https://svc.test/desktop-login?code=C1',
  open_external: null,
  'autostart.enable': null,
};

let view;
before(async () => { view = await ViewHarness.start(); });
after(async () => { if (view) await view.stop(); });

async function boot(table, storage = {}) {
  await view.open('/__test__/blank.html');
  await view.execute('localStorage.clear(); localStorage.setItem("hvn.lang", "ko");' +
    'for (const [k, v] of Object.entries(arguments[0])) localStorage.setItem(k, v);', [storage]);
  await view.open('/index.html', { ...UNPAIRED, ...table });
  await view.waitFor(() => view.execute('return document.documentElement.dataset.booted === "1"'), 30000);
}

const gate = () => view.execute(`const g = document.getElementById('loginGate');
  const card = g.querySelector('.lg-card');
  return { shown: !g.classList.contains('hidden'), step: card && card.dataset.step,
    headline: g.querySelector('.lg-headline')?.textContent ?? null,
    main: g.querySelector('.lg-actions button')?.textContent ?? null,
    mainDisabled: g.querySelector('.lg-actions button')?.disabled ?? null,
    status: g.querySelector('.lg-status')?.textContent ?? null,
    update: g.querySelector('.lg-update-status')?.textContent ?? null };`);

const click = (selector) => view.execute('document.querySelector(arguments[0]).click();', [selector]);
const session = (ms) => ({ code: 'C1', sessionSecret: 'S1', expiresAt: new Date(Date.now() + ms).toISOString() });

test('an unpaired computer sees the welcome; signing in polls one request at a time until paired', async () => {
  await boot({ daemon_pair_session: session(120000) });
  assert.deepEqual(await gate(), { shown: true, step: 'welcome', headline: '폰과 태블릿에서, 내 PC 그대로',
    main: '시작하기', mainDisabled: false, status: '', update: null });
  await view.hold('daemon_pair_poll');
  await click('#loginGate .lg-actions button');
  await view.waitFor(async () => (await gate()).main === '로그인 대기 중…');
  assert.equal((await gate()).mainDisabled, true);
  assert.deepEqual(await view.calls('daemon_pair_session'), [{ cmd: 'daemon_pair_session', args: { server: null } }]);
  assert.deepEqual((await view.calls('desktop_login_url')).map((c) => c.args), [{ code: 'C1' }]);
  assert.deepEqual((await view.calls('open_external')).map((c) => c.args), [{ url: 'https://svc.test/desktop-login?code=C1' }]);
  // The first poll hangs: the ticks after it send nothing.
  await new Promise((r) => setTimeout(r, 5600));
  assert.deepEqual((await view.calls('daemon_pair_poll')).map((c) => c.args), [{ server: null, code: 'C1', secret: 'S1' }]);
  // The next answer pairs the computer; the held one did not.
  await view.answer('daemon_status', { paired: true, running: true });
  await view.answer('fetch_me', { id: 7, nickname: 'kim' });
  await view.answer('daemon_pair_poll', { paired: true });
  await view.release('daemon_pair_poll', { paired: false });
  await view.waitFor(async () => !(await gate()).shown, 6000);
  const polls = (await view.calls('daemon_pair_poll')).length;
  await new Promise((r) => setTimeout(r, 2700));
  assert.equal((await view.calls('daemon_pair_poll')).length, polls, 'polling stopped once paired');
  // This account had not finished its setup here: there are no permission slides on this
  // platform, so it ends at once, starts at login and is remembered.
  assert.equal(await view.execute('return localStorage.getItem("hvn.setupDone.7")'), '1');
  assert.equal((await view.calls('autostart.enable')).length, 1);
});

test('an expired code and a failed session show their texts', async () => {
  await boot({ daemon_pair_session: session(500), daemon_pair_poll: { paired: false } });
  await click('#loginGate .lg-actions button');
  await view.waitFor(async () => (await gate()).status === '코드가 만료됐어요 — 다시 시도하세요', 5000);
  assert.equal((await view.calls('daemon_pair_poll')).length, 0);
  assert.equal((await gate()).mainDisabled, false);

  await view.fail('daemon_pair_session', 'daemon down');
  await click('#loginGate [data-role=reopen]');
  await view.waitFor(async () => (await gate()).status === '연결 실패 — 다시 시도하세요');
  // A session without an expiry lasts ten minutes.
  await view.answer('daemon_pair_session', { code: 'C2', sessionSecret: 'S2' });
  await click('#loginGate [data-role=reopen]');
  await view.waitFor(async () => (await view.calls('daemon_pair_poll')).length === 1, 4000);
  assert.equal((await gate()).status, '');
  // Back to the welcome stops the poll.
  await click('#loginGate .lg-back');
  const polls = (await view.calls('daemon_pair_poll')).length;
  await new Promise((r) => setTimeout(r, 2700));
  assert.equal((await view.calls('daemon_pair_poll')).length, polls);
  assert.equal((await gate()).step, 'welcome');
});

// The tray's "Settings" and "Check for updates" and the pairing link open the settings at their
// sections. Their handlers run as the event is pushed, and a render follows in the same task.
const SETTINGS_EVENTS = [['hvn-open-settings', null, 'appearance'], ['hvn-check-update', null, 'about'],
  ['deep-link-pair', { code: 'ABC', server: null }, 'connection']];
const viewNow = async () => view.run(`const { state } = await import('/js/core/store.js'); return [state.view, state.settingsSection ?? null];`);
const closeSettings = () => view.execute('document.dispatchEvent(new KeyboardEvent("keydown", { key: "Escape" }))');

test('before sign-in the tray and the pairing link open the settings; the gate steps aside until they close', async () => {
  await boot({ daemon_pair_session: session(120000), daemon_pair_poll: { paired: false } });
  await click('#loginGate .lg-actions button');
  await view.waitFor(async () => (await view.calls('daemon_pair_poll')).length >= 1, 4000);
  for (const [event, payload, section] of SETTINGS_EVENTS) {
    assert.equal(await view.push(event, payload), 1, event);
    assert.deepEqual(await viewNow(), ['settings', section], event);
    await view.waitFor(async () => !(await gate()).shown);
    assert.equal(await view.execute('return document.querySelector("#settingsView .st-nav-row.active").dataset.key'), section);
    await closeSettings();
    await view.waitFor(async () => (await gate()).shown);
    assert.deepEqual(await viewNow(), ['workspace', section]);
  }
  assert.equal((await view.calls('daemon_pair')).length, 0, 'the pairing code is not used');
});

test('on a paired computer the settings open over the workspace view, which stays under them', async () => {
  await boot({ daemon_status: { paired: true, running: true }, fetch_me: { id: 7, nickname: 'kim' } }, { 'hvn.setupDone.7': '1' });
  await view.push('hvn-open-settings', null);
  assert.deepEqual(await viewNow(), ['settings', 'appearance']);
  assert.equal(await view.execute('return [document.getElementById("wsView").hidden, document.getElementById("settingsView").hidden].join()'), 'false,false');
  await closeSettings();
  assert.equal(await view.execute('return [document.getElementById("wsView").hidden, document.getElementById("settingsView").hidden].join()'), 'false,true');
});

test('a paired account whose setup was interrupted finishes it at boot', async () => {
  await boot({ daemon_status: { paired: true }, fetch_me: { id: 9, nickname: 'lee' } }, { 'hvn.setupProgress.9': '3' });
  assert.equal((await gate()).shown, false);
  assert.equal(await view.execute('return [localStorage.getItem("hvn.setupDone.9"), localStorage.getItem("hvn.setupProgress.9")].join()'), '1,');
});

test('the boot update screen follows the download and gives way when the install fails', async () => {
  await view.open('/__test__/blank.html');
  await view.execute('localStorage.clear(); localStorage.setItem("hvn.lang", "ko");');
  await view.open('/index.html', { ...UNPAIRED, update_check: { available: true, version: '1.2.3' } }, ['update_install']);
  await view.waitFor(async () => (await gate()).update !== null, 5000);
  assert.equal((await gate()).headline, '최신 버전을 준비하고 있어요');
  await view.waitFor(async () => (await view.calls('update_install')).length === 1, 5000);
  await view.push('hvn-update-progress', { chunk: 50, total: 200 });
  await view.waitFor(async () => (await gate()).update === 'Halvane 1.2.3 · 25%');
  assert.deepEqual(await view.execute(`return [document.getElementById('bootstrapLabel').textContent,
    document.getElementById('bootstrapBar').style.width]`), ['Halvane 1.2.3 다운로드 중 · 25%', '37.5%']);
  await view.release('update_install', undefined, 'offline');
  await view.waitFor(() => view.execute('return document.documentElement.dataset.booted === "1"'), 30000);
  assert.deepEqual(await gate(), { shown: true, step: 'welcome', headline: '폰과 태블릿에서, 내 PC 그대로',
    main: '시작하기', mainDisabled: false, status: '', update: null });
  assert.equal(await view.push('hvn-update-progress', { chunk: 1, total: 2 }), 0);
});

test('the settings sign in with their own texts, and closing them stops the poll', async () => {
  await boot({ daemon_pair_session: session(120000), daemon_pair_poll: { paired: false } });
  const section = () => view.execute(`const b = document.querySelector('.acct-signin');
    return { button: b.querySelector('button').textContent, disabled: b.querySelector('button').disabled,
      status: b.querySelector('.acct-status').textContent, err: b.querySelector('.acct-status').classList.contains('err') };`);
  await view.run(`const gate = await import('/js/boot/login-gate.js');
    const store = await import('/js/core/store.js');
    store.setView('settings');
    document.body.append(gate.settingsSignIn());`);
  assert.deepEqual(await section(), { button: '로그인', disabled: false, status: '', err: false });
  await click('.acct-signin button');
  await view.waitFor(async () => (await section()).button === '브라우저에서 로그인 대기 중…');
  assert.deepEqual(await section(), { button: '브라우저에서 로그인 대기 중…', disabled: true,
    status: '브라우저에서 로그인 후 ‘이 PC 연결하기’를 누르세요…', err: false });
  await view.waitFor(async () => (await view.calls('daemon_pair_poll')).length === 1, 4000);
  await view.run(`(await import('/js/core/store.js')).setView('workspace');`);
  assert.equal((await section()).button, '로그인');
  await new Promise((r) => setTimeout(r, 2700));
  assert.equal((await view.calls('daemon_pair_poll')).length, 1, 'closing the settings stopped the poll');

  // A session that cannot be made says so in the page's words; the native text is never shown.
  await view.fail('daemon_pair_session', '<b>세션 생성 실패</b>');
  await view.run(`(await import('/js/core/store.js')).setView('settings');`);
  await click('.acct-signin button');
  await view.waitFor(async () => (await section()).err);
  assert.deepEqual(await section(), { button: '로그인', disabled: false, status: '로그인 세션 생성 실패: 문제가 생겼어요. 다시 시도해 주세요', err: true });

  // Signing in: the section asks for the account and the gate stays away.
  await view.answer('daemon_pair_session', session(120000));
  await view.answer('daemon_pair_poll', { paired: true });
  await view.answer('daemon_status', { paired: true, running: true });
  await view.answer('fetch_me', { id: 7, nickname: 'kim' });
  await click('.acct-signin button');
  await view.waitFor(async () => (await view.run(`return (await import('/js/core/store.js')).state.me?.id ?? null;`)) === 7, 6000);
  assert.deepEqual(await section(), { button: '로그인', disabled: false, status: '', err: false });
});

test('signing out from the settings takes a second click within 3 s; the gate then takes over', async () => {
  await boot({ daemon_status: { paired: true, running: true }, fetch_me: { id: 7, nickname: 'kim' },
    daemon_unpair: { paired: false, running: false } }, { 'hvn.setupDone.7': '1' });
  const btn = () => view.execute(`const b = document.querySelector('.acct-row button');
    return [b.textContent, b.classList.contains('danger'), b.disabled];`);
  await view.run(`const gate = await import('/js/boot/login-gate.js');
    (await import('/js/core/store.js')).setView('settings');
    document.body.append(gate.signOutRow());`);
  assert.equal(await view.execute('return document.querySelector(".acct-row .acct-label").textContent'), '이 기기에서 로그아웃');
  assert.deepEqual(await btn(), ['로그아웃', false, false]);
  await click('.acct-row button');
  assert.deepEqual(await btn(), ['다시 클릭', true, false]);
  await new Promise((r) => setTimeout(r, 3200));
  assert.deepEqual(await btn(), ['로그아웃', false, false]);
  assert.deepEqual(await view.calls('daemon_unpair'), []);

  await click('.acct-row button');
  await click('.acct-row button');
  await view.waitFor(async () => (await view.calls('daemon_unpair')).length === 1);
  assert.deepEqual(await btn(), ['로그아웃 중…', false, true]);
  await view.waitFor(async () => (await gate()).shown);
  const s = await view.run(`const { state } = await import('/js/core/store.js'); return [state.view, state.paired, state.me];`);
  assert.deepEqual(s, ['workspace', false, null]);
  assert.equal((await gate()).step, 'welcome');
});
