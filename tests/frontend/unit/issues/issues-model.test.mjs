// The issue list's filters and orders.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import {
  filterIssues, sortIssues, groupByStatus, sortTable, sourceOptions, openCount,
} from '../../../../frontend/js/issues/issues-model.js';

const issues = [
  { id: 1, key: 'H-1', number: 1, title: 'Login bug', status: 'todo', priority: 'low', labels: ['auth'], cwd: 'a', updatedAt: 5 },
  { id: 2, key: '#7', number: 7, title: 'Docs', status: 'done', priority: 'urgent', labels: [], cwd: 'b', updatedAt: 9, source: { provider: 'github' } },
  { id: 3, key: 'H-3', number: 3, title: 'Crash', status: 'in_progress', priority: 'urgent', labels: ['bug'], cwd: 'a', updatedAt: 1 },
  { id: 4, key: 'H-4', number: 4, title: 'Later', status: 'todo', priority: 'weird', labels: [], cwd: 'a', updatedAt: 8 },
  { id: 5, key: 'H-5', number: 5, title: 'Also low', status: 'todo', priority: 'low', labels: [], cwd: 'a', updatedAt: 7 },
];
const ids = (l) => l.map((i) => i.id);

test('filters: source, workspace, done and the query over key, title and labels', () => {
  assert.deepEqual(ids(filterIssues(issues)), [1, 3, 4, 5]);
  assert.deepEqual(ids(filterIssues(issues, { done: true, source: 'github' })), [2]);
  assert.deepEqual(ids(filterIssues(issues, { done: true, source: 'halvane', cwd: 'a' })), [1, 3, 4, 5]);
  assert.deepEqual(ids(filterIssues(issues, { q: '  AUTH ' })), [1]);
  assert.deepEqual(ids(filterIssues(issues, { q: 'h-3', done: true })), [3]);
});

test('orders: priority then newest, status groups, table columns with ties by newest', () => {
  assert.deepEqual(ids(sortIssues(issues)), [2, 3, 5, 1, 4]);
  assert.deepEqual(groupByStatus(issues).map((g) => [g.status, ids(g.items)]),
    [['in_progress', [3]], ['todo', [5, 1, 4]], ['done', [2]]]);
  assert.equal(groupByStatus(issues, undefined, true).length, 4);
  assert.deepEqual(ids(sortTable(issues, 'key', 1)), [1, 3, 4, 5, 2]);
  assert.deepEqual(ids(sortTable(issues, 'status', 1)), [4, 5, 1, 3, 2]);
  assert.deepEqual(ids(sortTable(issues, 'priority', -1)), [4, 5, 1, 2, 3]);
  assert.deepEqual(ids(sortTable(issues, 'title', 1)), [5, 3, 2, 4, 1]);
  assert.deepEqual(sourceOptions([{ provider: 'gitlab' }, { provider: 'halvane' }], issues), ['all', 'halvane', 'gitlab', 'github']);
  assert.equal(openCount(issues), 4);
});
