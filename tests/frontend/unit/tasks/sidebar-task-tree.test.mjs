// The sidebar's input from the task lists: the rows of the chosen computer and the needs-input count
// of every computer; while the workspace list is stale only this computer's tasks count.
import { test, before } from 'node:test';
import assert from 'node:assert/strict';
import { createFakeBridge } from '../../support/fake_bridge.mjs';

globalThis.__HALVANE__ = createFakeBridge({ debug_log: null }).bridge;

let view;
before(async () => {
  const store = await import('../../../../frontend/js/core/store.js');
  view = await import('../../../../frontend/js/tasks/tasks-view.js');
  const failedTask = (id, ws) => ({ id, title: id, state: 'open', workspaceId: ws, runs: [{ id: `${id}-r`, idx: 1, state: 'failed' }] });
  Object.assign(store.state, {
    paired: true, daemon: { deviceId: 42 }, currentDeviceId: 42,
    devices: [{ id: 42, name: 'here', online: true }, { id: 7, name: 'there', online: true }],
    workspaces: [{ id: 'wh', localPath: 'a', hostDeviceId: 42 }, { id: 'wt', localPath: 'b', hostDeviceId: 7 }],
  });
  store.setTasksForHost(42, { items: [failedTask('mine', 'wh')] });
  store.setTasksForHost(7, { items: [failedTask('theirs', 'wt'), { ...failedTask('done', 'wt'), state: 'merged' }] });
});

test('rows of the chosen computer and the needs-input counts; stale keeps only this computer\'s', () => {
  const cases = [
    { host: 7, ws: 'wt', stale: false, rows: ['theirs'], counts: { 42: 1, 7: 1 } },
    { host: 7, ws: 'wt', stale: true, rows: [], counts: { 42: 1 } },
    { host: 42, ws: 'wh', stale: true, rows: ['mine'], counts: { 42: 1 } },
  ];
  for (const c of cases) {
    const r = view.sidebarTaskTree(c.host, [{ id: c.ws, localPath: 'x' }], { stale: c.stale });
    assert.deepEqual(r.groups[c.ws].tasks.map((x) => [x.taskId, x.group]), c.rows.map((id) => [id, 'needs_input']), JSON.stringify(c));
    assert.equal(r.groups[c.ws].needsInput, c.rows.length > 0);
    assert.deepEqual(r.needsInput, c.counts, JSON.stringify(c));
  }
});
