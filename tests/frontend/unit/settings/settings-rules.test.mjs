import { test } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import { navRows, NAV } from '../../../../frontend/js/settings/settings-nav.js';
import { DEFAULT_BACKEND_URL } from '../../../../frontend/js/settings/external-keys.js';
import { stripMarkdownPreview, clipText, parseTaskDeeplink, parseAutoDeeplink, parseTasksHostDeeplink, taskNotifTarget, pcNotifTarget, notifTime } from '../../../../frontend/js/notifications/notifications.js';
import en from '../../../../frontend/js/i18n/en.js';

const ko = (s) => s;
const tEn = (s) => en[s] || s;
const keys = (rows) => rows.map((r) => r.key);

test('the settings search matches labels, groups and keywords in both languages', () => {
  const cases = [
    ['업데이트', ko, ['about']],
    ['language', ko, ['appearance']],
    ['LANGUAGE', tEn, ['appearance']],
    ['update', tEn, ['about']],
    ['계정 및', ko, ['connection', 'mobile', 'supporter']],
    ['  ', ko, NAV.map((r) => r.key)],
    ['qr', ko, ['mobile']],
    ['없는말', ko, []],
  ];
  for (const [q, tr, want] of cases) assert.deepEqual(keys(navRows(q, tr)), want, q);
});

test('the API documentation link names the default backend built into the native side', () => {
  const header = fs.readFileSync(new URL('../../../../src/daemon/config.h', import.meta.url), 'utf8');
  assert.equal(/kDefaultBackendUrl = "([^"]+)"/.exec(header)[1], DEFAULT_BACKEND_URL);
});

test('the preview text of a notification body', () => {
  const cases = [
    ['Done ## Summary and more', 'Done Summary and more'],
    ['```js\nx()\n``` after', 'after'],
    ['see `a.js` and [docs](http://x) ![img](y.png)', 'see a.js and docs img'],
    ['> quoted - item * other + third', 'quoted item other third'],
    ['**bold** ~~gone~~ *it*', 'bold gone it'],
    ['a   b\t\tc', 'a b c'],
  ];
  for (const [input, want] of cases) assert.equal(stripMarkdownPreview(input), want, input);
});

test('a long notification text is cut with an ellipsis, never inside a surrogate pair', () => {
  const cases = [
    ['short', 5, 'short'],
    ['abcdef', 5, 'abcd…'],
    ['abc\u{1F600}def', 5, 'abc…'],
    ['ab\u{1F600}def', 5, 'ab\u{1F600}…'],
    ['x'.repeat(1 << 20), 400, 'x'.repeat(399) + '…'],
  ];
  for (const [input, max, want] of cases) assert.equal(clipText(input, max), want, `${input.slice(0, 20)} at ${max}`);
});

test('notification deep links and targets', () => {
  assert.deepEqual(parseTaskDeeplink('halvane://task/t%201?host=abc&run=r9'), { taskId: 't 1', host: null, runId: 'r9' });
  assert.deepEqual(parseTaskDeeplink('halvane://task/t1?host=3'), { taskId: 't1', host: 3, runId: null });
  assert.equal(parseTaskDeeplink('halvane://task/%E0%A4%A?host=3'), null);
  assert.deepEqual(parseTasksHostDeeplink('halvane://tasks?host=3'), { host: 3 });
  assert.deepEqual(parseTasksHostDeeplink('halvane://tasks/?host='), { host: null });
  assert.equal(parseTasksHostDeeplink('halvane://tasks/x?host=3'), null);
  assert.deepEqual(parseAutoDeeplink('halvane://auto/a%2Fb?host=2'), { id: 'a/b', host: 2 });
  assert.deepEqual(taskNotifTarget({ kind: 'task_failed', hostDeviceId: 4 }), { host: 4 });
  assert.equal(taskNotifTarget({ kind: 'other' }), null);
  assert.deepEqual(pcNotifTarget({ kind: 'pc_sleeping', hostDeviceId: '9' }), { host: 9 });
  const now = new Date(2026, 2, 8, 15, 4);
  assert.equal(notifTime({ createdAt: new Date(2026, 2, 8, 9, 5).toISOString() }, now), '09:05');
  assert.equal(notifTime({ createdAt: new Date(2026, 2, 7, 23, 59).toISOString() }, now), '3/7');
  assert.equal(notifTime({ ts: new Date(2026, 0, 1).getTime() }, now), '1/1');
});

test('the notification sound: only the system default or none here, an unknown value reads and stores as default', async () => {
  const store = new Map();
  globalThis.localStorage = { getItem: (k) => (store.has(k) ? store.get(k) : null), setItem: (k, v) => store.set(k, String(v)) };
  const prefs = await import('../../../../frontend/js/notifications/notification-prefs.js');
  try {
    assert.deepEqual(prefs.NOTIFICATION_SOUNDS.map((s) => s.value), ['default', 'none']);
    assert.equal(prefs.getNotificationSound(), 'default');
    store.set('hvn.notificationSound.v1', 'Glass');
    assert.equal(prefs.getNotificationSound(), 'default');
    assert.equal(prefs.setNotificationSound('none'), 'none');
    assert.equal(prefs.getNotificationSound(), 'none');
    assert.equal(prefs.setNotificationSound('Ping'), 'default');
    assert.equal(store.get('hvn.notificationSound.v1'), 'default');
  } finally {
    delete globalThis.localStorage;
  }
});
