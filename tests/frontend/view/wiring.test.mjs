// The entry module's wiring of the declared seams, on the scripted bridge: every hook it wires is
// declared, the required ones are all there (the channel and the store start), and the events the
// channel relays reach the module the entry wired for them.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { ViewHarness } from './harness.mjs';

const CAPS_PATH = '/api/daemon/status';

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
  back_api_async: { data: { runners: [{ deviceId: 9, caps: ['task.v1'] }], serverCaps: ['task.v1'] } },
  notification_permission_state: 'granted',
  power_local: null,
  debug_log: null,
  preview_shield: null,
};

let view;
before(async () => { view = await ViewHarness.start(); });
after(async () => { if (view) await view.stop(); });

const capsCalls = async () => (await view.calls('back_api_async')).filter((c) => c.args.path === CAPS_PATH).length;

test('the page starts with every seam wired, and a wake refreshes the computers\' capabilities', async () => {
  await view.open('/__test__/blank.html');
  await view.execute('localStorage.clear(); localStorage.setItem("hvn.lang", "ko"); localStorage.setItem("hvn.setupDone.7", "1");');
  await view.open('/index.html', PAIRED);
  await view.waitFor(() => view.execute('return document.documentElement.dataset.booted === "1"'), 10000);
  // The local UI channel attached: startUiChannel passed its check of the required hooks.
  await view.waitFor(async () => (await view.calls('ui_local_start')).length > 0, 5000);
  const lines = (await view.calls('debug_log')).map((c) => c.args.msg);
  assert.deepEqual(lines.filter((l) => l.startsWith('[error]') || l.startsWith('boot failed')), []);

  const before = await capsCalls();
  await view.push('hvn-power', { kind: 'didWake' });
  await view.waitFor(async () => (await capsCalls()) > before, 5000);
  assert.deepEqual((await view.calls('power_local')).map((c) => c.args), [{ cmd: 'power.event', args: { kind: 'didWake' } }]);
});
