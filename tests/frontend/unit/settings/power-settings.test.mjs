// The keep-awake card's rules: the status lines as texts, what the card shows, and when a set-up
// (or its removal) has ended.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { setLangRuntime } from '../../../../frontend/js/i18n/index.js';
import {
  powerStatusLines, powerStatusItems, powerCardMode, setupOutcome, isSetUp,
} from '../../../../frontend/js/settings/power-settings.js';

test('status lines: awake count, set-up, lid blockers and set-up errors as texts, errors marked', () => {
  setLangRuntime('ko');
  const cases = [
    [{ active: true, reasons: ['task:1', 'task:2', 'manual'] }, ['지금: 깨어 있음 · 작업 2개']],
    [{ active: true, reasons: ['manual'] }, ['지금: 깨어 있음 · 작업 1개']],
    [null, ['지금: 잠자기 허용']],
    [{ active: false, setup: 'pending' }, ['지금: 잠자기 허용', 'PC 화면의 암호 창을 확인하세요']],
    [{ lidClosed: true, lidBlocked: 'battery' }, ['지금: 잠자기 허용', '배터리 전원에서는 덮개 닫힘 유지가 꺼져요']],
    [{ lidClosed: false, lidBlocked: 'battery' }, ['지금: 잠자기 허용']],
    [{ lidClosed: true, lidBlocked: 'sudo' }, ['지금: 잠자기 허용', '덮개를 닫은 채 깨어 있으려면 PC 에서 관리자 권한 설정이 필요해요']],
    // An unknown set-up code shows the generic failure; a plain code is taken as the code.
    [{ setup: 'failed', setupError: { code: 'POWER_SETUP_FAILED' } }, ['지금: 잠자기 허용', '실패했어요']],
    [{ setup: 'failed', setupError: 'POWER_UNSUPPORTED' }, ['지금: 잠자기 허용', '이 PC 에서는 지원되지 않아요']],
    [{ setup: 'failed' }, ['지금: 잠자기 허용']],
  ];
  for (const [status, lines] of cases) assert.deepEqual(powerStatusLines(status), lines, JSON.stringify(status));
  assert.deepEqual(powerStatusItems({ lidClosed: true, lidBlocked: 'sudo', setup: 'pending' }).map((l) => l.err), [false, false, true]);
});

test('the card shows the update hint, unsupported, the error, checking, or the controls', () => {
  const ok = { active: false };
  const cases = [
    // The server's capability list lags behind: a daemon that answers has the layer; the list
    // only words a failed read.
    [{ hasPower: false, status: ok }, 'controls'],
    [{ hasPower: false }, 'checking'],
    [{ hasPower: false, error: 'UNKNOWN_CMD' }, 'needsUpdate'],
    [{ hasPower: false, error: 'POWER_UNSUPPORTED' }, 'unsupported'],
    [{ hasPower: true, error: 'UNKNOWN_CMD' }, 'error'],
    [{ hasPower: null, error: 'POWER_UNSUPPORTED', status: ok }, 'unsupported'],
    [{ status: { supported: false } }, 'unsupported'],
    [{ error: 'DAEMON_OFFLINE' }, 'error'],
    [{ error: '' }, 'error'],
    [{ error: 'DAEMON_OFFLINE', status: ok }, 'controls'],
    [{}, 'checking'],
    [{ hasPower: true, status: ok }, 'controls'],
  ];
  for (const [card, mode] of cases) assert.equal(powerCardMode(card), mode, JSON.stringify(card));
});

test('a set-up ends when done (or gone when removing) or failed, and waits otherwise', () => {
  const cases = [
    [{ setup: 'done' }, false, 'done'],
    [{ setup: 'pending' }, false, 'wait'],
    [{ setup: 'none' }, false, 'wait'],
    [{ setup: 'failed' }, false, 'failed'],
    [{ setup: 'none' }, true, 'done'],
    [{}, true, 'done'],
    [{ setup: 'done' }, true, 'wait'],
    [{ setup: 'failed' }, true, 'failed'],
  ];
  for (const [status, removing, out] of cases) assert.equal(setupOutcome(status, removing), out, JSON.stringify([status, removing]));
  assert.deepEqual([isSetUp({ setup: 'done' }), isSetUp({ setup: 'pending' }), isSetUp(null)], [true, false, false]);
});
