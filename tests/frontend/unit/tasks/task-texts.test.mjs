// The feature text tables of tasks, automations and orchestration: lookups, fallbacks between the
// tables, error codes, folder statuses and workers' phases.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { setLangRuntime } from '../../../../frontend/js/i18n/index.js';
import { tt, errText, TASKS_TEXT, ERROR_KEY } from '../../../../frontend/js/text/tasks.js';
import { at, autoSrc, AUTO_TEXT } from '../../../../frontend/js/text/auto.js';
import { ot, orchErrText, wsStatusText, workerPhaseText } from '../../../../frontend/js/text/orch.js';

test('lookups fall back from the task table to the automation table, then to the generic error', () => {
  setLangRuntime('ko');
  const cases = [
    [tt('runN', { n: 2 }), '실행 2'],
    [tt('fallbackTimeout'), AUTO_TEXT.ko.fallbackTimeout],
    [tt('noSuchField'), '실패했어요'],
    [tt('constructor'), '실패했어요'],
    [errText('BASE_MOVED', { base: 'main' }), '머지하는 사이 main 가 바뀌었어요. 다시 시도하세요'],
    [errText('POWER_SUDO_MISSING'), AUTO_TEXT.ko.errPowerSudo],
    [errText('E2EE_REQUIRED'), '실패했어요'],
    [errText('toString'), '실패했어요'],
    [at('noSuchField'), 'noSuchField'],
    [autoSrc('plan'), '계획'],
    [autoSrc('nothing'), null],
    [ot('workers', { n: 3 }), '워커 3개'],
    [ot('nothing'), '문제가 생겼어요. 다시 시도해 주세요'],
    [orchErrText('MERGE_FAILED'), '머지하지 못했어요. 충돌이 있는지 확인해 주세요'],
    [orchErrText('DAEMON_OFFLINE'), 'PC 가 연결되어 있지 않아요'],
    [orchErrText(''), '문제가 생겼어요. 다시 시도해 주세요'],
    [wsStatusText('in-review'), '리뷰 중'],
    [wsStatusText('other'), ''],
  ];
  for (const [got, want] of cases) assert.equal(got, want);
  for (const key of Object.values(ERROR_KEY)) assert.ok(Object.hasOwn(TASKS_TEXT.ko, key), key);
  setLangRuntime('en');
  assert.equal(tt('runN', { n: 2 }), 'Run 2');
  assert.equal(ot('workers', { n: 4 }), '4 workers');
  setLangRuntime('ko');
});

test('a worker\'s phase is shown in the language chosen; a word of a newer daemon as written', () => {
  // [phase, Korean, English]
  const cases = [
    ['reading', '읽는 중', 'Reading'],
    ['testing', '테스트하는 중', 'Testing'],
    ['planning', '계획 중', 'Planning'],
    ['merging', '머지 중', 'Merging'],
    ['linting', 'linting', 'linting'],
    ['Reading', 'Reading', 'Reading'],
    ['constructor', 'constructor', 'constructor'],
    [undefined, '', ''],
  ];
  for (const lang of ['ko', 'en']) {
    setLangRuntime(lang);
    const got = cases.map(([phase]) => workerPhaseText(phase));
    assert.deepEqual(got, cases.map(([, ko, en]) => (lang === 'ko' ? ko : en)), lang);
  }
  setLangRuntime('ko');
});
