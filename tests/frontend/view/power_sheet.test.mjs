// The per-computer settings sheet with the keep-awake card of another computer, on the scripted
// bridge whose relay plays that computer's daemon: toggles send `power.set` with the changed key and
// show the answered status, a failed change flips back with its error toast, turning on the lid
// toggle asks first, runs the set-up, polls until it is done and only then switches it on.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { ViewHarness } from './harness.mjs';

// The Mac's daemon behind the relay (page side): `window.__power` is its status; `__failSet` fails
// the next power.set with that code; a set-up stays pending for two status reads.
const RELAY = `({ path, body }) => {
  if (path !== '/api/daemon/auto') return {};
  if (body.hostDeviceId !== 7) throw new Error('HTTP 409: offline');
  const p = window.__power;
  const a = body.params || {};
  if (body.method === 'power.status') {
    if (window.__pending && --window.__pending.left <= 0) { p.setup = window.__pending.end; window.__pending = null; }
    return { success: true, data: structuredClone(p) };
  }
  if (body.method === 'power.set') {
    if (window.__failSet) { const code = window.__failSet; window.__failSet = null; return { success: false, message: 'no', detail: { code } }; }
    Object.assign(p, a);
    if (a.keepAwake) Object.assign(p, { active: true, reasons: ['task:1', 'manual'] });
    return { success: true, data: { status: structuredClone(p) } };
  }
  if (body.method === 'power.setup') {
    p.setup = 'pending';
    window.__pending = { left: 2, end: a.remove ? 'none' : 'done' };
    return { success: true, data: {} };
  }
  return { success: false, message: 'unknown', detail: { code: 'BAD_PARAMS' } };
}`;

let view;
before(async () => {
  view = await ViewHarness.start();
  await view.open('/__test__/blank.html', { debug_log: null, ui_state_save: null });
  await view.execute('localStorage.setItem("hvn.lang", "ko");');
  await view.execute('window.__power = { active: false, reasons: [], keepAwake: false, lidClosed: false, setup: "none" };');
  await view.answerWith('back_api_async', RELAY);
  await view.run(`
    const { state } = await import('/js/core/store.js');
    Object.assign(state, { paired: true, daemon: { deviceId: 42 },
      devices: [{ id: 42, name: 'pc' }, { id: 7, name: 'Mac <b>', online: true }, { id: 8, name: 'Old', online: false }] });
    (await import('/js/tasks/tasks-api.js')).setE2eeSource({
      e2eeReady: () => false, policyRequired: () => false, sealedRpc: async () => { throw new Error('unsealed'); } });
    return true;`);
  await view.trackListeners();
});
after(async () => { if (view) await view.stop(); });

const card = () => view.execute(`const s = document.querySelector('.pw-sheet');
  if (!s) return null;
  const q = (sel) => s.querySelector(sel);
  return {
    title: q('.tk-sheet-title').textContent,
    note: q('.pw-note')?.textContent ?? null,
    keep: q('[data-action="keep-awake"]') && [q('[data-action="keep-awake"]').checked, q('[data-action="keep-awake"]').disabled],
    lid: q('[data-action="lid-closed"]') && [q('[data-action="lid-closed"]').checked, q('[data-action="lid-closed"]').disabled],
    lidBtn: q('.pw-setup')?.textContent ?? null,
    lidDesc: s.querySelectorAll('.st-row-desc')[1]?.textContent ?? null,
    lines: [...s.querySelectorAll('.pw-line')].map((e) => (e.classList.contains('err') ? '!' : '') + e.textContent),
  };`);
const relayed = async (method) => (await view.calls('back_api_async')).map((c) => c.args.body).filter((b) => b && b.method === method);
const click = (sel) => view.execute('document.querySelector(arguments[0]).click();', [sel]);
const toast = () => view.execute('return document.querySelector(".tk-toast.shown")?.textContent ?? null;');

test('the sheet shows the computer, its toggles, and a change takes the answered status', async () => {
  await view.markListeners();
  await view.run(`window.__close = (await import('/js/settings/power-settings.js')).openPcSettingsSheet(7); return true;`);
  await view.waitFor(async () => (await card())?.keep !== null, 10000);
  assert.deepEqual(await card(), {
    title: 'PC 설정 · Mac <b>', note: null, keep: [false, false], lid: [false, false], lidBtn: '설정하기',
    lidDesc: '관리자 암호로 1회 설정이 필요해요', lines: ['지금: 잠자기 허용'],
  });
  await click('.pw-sheet [data-action="keep-awake"]');
  await view.waitFor(async () => (await card()).lines[0] === '지금: 깨어 있음 · 작업 1개', 10000);
  assert.deepEqual((await relayed('power.set')).map((b) => [b.params, b.hostDeviceId]), [[{ keepAwake: true }, 7]]);
  assert.deepEqual((await card()).keep, [true, false]);

  // A refused change flips back and says why.
  await view.execute('window.__failSet = "POWER_SUDO_MISSING";');
  await click('.pw-sheet [data-action="keep-awake"]');
  await view.waitFor(async () => (await toast()) !== null, 10000);
  assert.equal(await toast(), '덮개를 닫은 채 깨어 있으려면 PC 에서 관리자 권한 설정이 필요해요');
  await view.waitFor(async () => (await card()).keep[1] === false, 10000);
  assert.deepEqual((await card()).keep, [true, false]);
  assert.deepEqual((await relayed('power.set')).map((b) => b.params), [{ keepAwake: true }, { keepAwake: false }]);
});

test('turning on the lid toggle asks first, sets up, polls until done, then switches it on', async () => {
  await click('.pw-sheet [data-action="lid-closed"]');
  await view.waitFor(() => view.execute('return !!document.querySelector(".tk-confirm");'), 10000);
  assert.equal(await view.execute('return document.querySelector(".tk-confirm .tk-confirm-text").textContent;'),
    '암호 입력 창은 그 PC 화면에 떠요. PC 앞에서 진행하세요');
  assert.deepEqual(await relayed('power.setup'), []);
  await click('.tk-confirm [data-action="confirm-yes"]');
  await view.waitFor(async () => (await relayed('power.setup')).length === 1, 10000);
  const pending = await card();
  assert.deepEqual([pending.lid, pending.lines.includes('PC 화면의 암호 창을 확인하세요')], [[false, true], true]);
  assert.deepEqual((await relayed('power.set')).length, 2, 'lidClosed waits for the set-up');
  await view.waitFor(async () => (await relayed('power.set')).length === 3, 15000);
  assert.deepEqual((await relayed('power.set'))[2].params, { lidClosed: true });
  await view.waitFor(async () => (await card()).lid?.[0] === true && (await card()).lid[1] === false, 10000);
  const done = await card();
  assert.deepEqual([done.lidBtn, done.lidDesc], ['해제', '설정됨']);
  assert.deepEqual((await relayed('power.setup')).map((b) => b.params), [{}]);
  // At least two status reads polled the set-up after it was asked for.
  assert.ok((await relayed('power.status')).length >= 3);
});

test('Escape closes the sheet and leaves nothing behind; an offline computer shows so', async () => {
  await view.execute('document.dispatchEvent(new KeyboardEvent("keydown", { key: "Escape", bubbles: true }));');
  await view.waitFor(async () => (await card()) === null, 5000);
  const left = await view.leftovers();
  assert.deepEqual(left.listeners, []);
  assert.deepEqual(left.bodyChildren.filter((c) => !c.startsWith('div.tk-toast')), []);
  const reads = (await relayed('power.status')).length;
  await view.run(`(await import('/js/settings/power-settings.js')).onPowerChanged({ host: 7 }); return true;`);
  assert.equal((await relayed('power.status')).length, reads, 'a closed card is not refreshed');

  await view.run(`(await import('/js/settings/power-settings.js')).openPcSettingsSheet(8); return true;`);
  await view.waitFor(async () => (await card()) !== null, 5000);
  assert.deepEqual([(await card()).title, (await card()).note, (await card()).keep], ['PC 설정 · Old', 'PC 오프라인', null]);
});
