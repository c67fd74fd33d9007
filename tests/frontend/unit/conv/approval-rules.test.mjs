// The rules of the approval and question cards: card kinds, terminal scoping and answer bodies.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import {
  OTHER, buildAnswers, questionBody, permissionBody, planBody, mirrorBody, cardKind, forPaneOf, approvalForNotifOf,
  fallbackAnswers, allAnswered,
} from '../../../../frontend/js/conv/approval-rules.js';

test('question answers: skipped questions and blank "기타" are left out; nothing answered denies', () => {
  const cases = [
    [[[0, ['A']], [1, []], [2, ['B', 'C']]], [], [{ questionIndex: 0, labels: ['A'] }, { questionIndex: 2, labels: ['B', 'C'] }]],
    [[[1, [OTHER]]], [[1, '   ']], []],
    [[[1, [OTHER]], [0, ['x']]], [[1, ' mine ']], [{ questionIndex: 0, labels: ['x'] }, { questionIndex: 1, labels: [], text: 'mine' }]],
  ];
  for (const [picks, etcs, want] of cases) assert.deepEqual(buildAnswers(new Map(picks), new Map(etcs)), want);
  assert.deepEqual(questionBody([]), { decision: 'deny', message: '원격 기기에서 건너뛰었습니다' });
  assert.deepEqual(questionBody([{ questionIndex: 0, labels: ['A'] }]), { decision: 'answer', answers: [{ questionIndex: 0, labels: ['A'] }] });
});

test('bodies of permission, plan and mirror answers', () => {
  const cases = [
    [permissionBody('allow', ' ok '), { decision: 'allow', message: 'ok' }],
    [permissionBody('allow', ''), { decision: 'allow' }],
    [permissionBody('always', 'ignored'), { decision: 'allow', always: true }],
    [permissionBody('deny', 'no'), { decision: 'deny', message: 'no' }],
    [planBody(true, ''), { decision: 'allow' }],
    [planBody(true, ' careful '), { decision: 'answer', answers: [{ questionIndex: 0, labels: [], text: 'careful' }] }],
    [planBody(false, 'no'), { decision: 'deny', message: 'no' }],
    [mirrorBody('Yes', ''), { decision: 'answer', answers: [{ questionIndex: 0, labels: ['Yes'] }] }],
    [mirrorBody('Yes', 'c'), { decision: 'answer', answers: [{ questionIndex: 0, labels: ['Yes'], text: 'c' }] }],
  ];
  for (const [got, want] of cases) assert.deepEqual(got, want);
});

test('card kinds, terminal scope and notifications', () => {
  const q = [{ question: 'q', options: [{ label: 'a' }, { label: 'b' }] }];
  const kinds = [
    [{ prompt: { kind: 'choice', questions: q, mirror: true } }, 'mirror'],
    [{ kind: 'choice', prompt: { questions: q } }, 'question'],
    [{ prompt: { kind: 'choice', plan: 'x' } }, 'plan'],
    [{ tool: 'Bash' }, 'permission'],
  ];
  for (const [row, kind] of kinds) assert.equal(cardKind(row), kind);
  const rows = [{ id: 1, cwd: 'w', win: 2 }, { id: 2, cwd: 'w' }, { id: 3, cwd: 'w', win: '2', notifId: 9 }, { id: 4, win: 2 }];
  assert.deepEqual(forPaneOf(rows, 'w', 2).map((r) => r.id), [1, 3]);
  assert.equal(approvalForNotifOf(rows, { kind: 'approval_request', id: 9, cwd: 'w', win: 2 }).id, 3);
  assert.equal(approvalForNotifOf(rows, { kind: 'approval_request', id: 5, cwd: 'w', win: '2' }).id, 1);
  assert.equal(approvalForNotifOf(rows, { kind: 'other', id: 9 }), null);
  const answers = [{ questionIndex: 0, labels: ['b'] }];
  assert.equal(allAnswered(q, answers), true);
  assert.deepEqual(fallbackAnswers(q, answers), [{ optionIndexes: [2], multiSelect: false, optionCount: 2 }]);
  assert.deepEqual(fallbackAnswers(q, [{ questionIndex: 0, labels: [], text: 't' }]), [{ optionIndexes: [], text: 't', multiSelect: false, optionCount: 2 }]);
});
