import { test } from 'node:test';
import assert from 'node:assert/strict';
import {
  convModeChoices, agentChoices, modelChoices, modelSplit, modelLabel, prettyModelId, effortLabel, usageStatus,
} from '../../../../frontend/js/chat/controls-model.js';

test('mode choices: hidden modes only while current; the daemon narrows the rest', () => {
  const ids = (rows) => rows.map((r) => r.id);
  assert.deepEqual(ids(convModeChoices('bypassPermissions', ['default', { id: 'plan' }])), ['default', 'plan', 'bypassPermissions']);
  assert.deepEqual(ids(convModeChoices('default', [])), ['default', 'acceptEdits', 'plan', 'auto']);
  const odd = convModeChoices('codexPlan', ['default']);
  assert.deepEqual(odd.at(-1), { id: 'codexPlan', label: 'codexPlan', desc: '계획만 세우고 실행하지 않음', on: true });
});

test('an agent pill needs two available agents', () => {
  const one = { agents: [{ id: 'claude', available: true }, { id: 'codex', available: false }] };
  const two = { agents: [{ id: 'claude', available: true }, { id: 'codex', label: 'x', available: true }] };
  assert.deepEqual(agentChoices(one), []);
  assert.deepEqual(agentChoices(two), [{ id: 'claude', label: 'Claude' }, { id: 'codex', label: 'Codex' }]);
});

test('model menu: newest per family on top, older under more, aliases mark their family', () => {
  const caps = { agents: [{ id: 'claude', available: true, defaultModel: 'sonnet',
    models: ['opus', 'claude-opus-4-1', 'claude-opus-4-5', 'claude-sonnet-4-5-20250929', 'claude-sonnet-4-5'] }] };
  const { top, more } = modelSplit(modelChoices(caps, 'claude', 'opus'), caps, 'claude');
  assert.deepEqual(top.map((r) => [r.id, r.on, r.badge]), [
    ['claude-opus-4-5', true, ''], ['claude-sonnet-4-5-20250929', false, '기본값']]);
  assert.deepEqual(more.map((r) => r.id), ['claude-opus-4-1']);
  const plain = { models: ['haiku', 'sonnet'] };
  const rows = modelChoices(plain, 'claude', 'claude-haiku-4-5-20251001');
  assert.deepEqual(rows.map((r) => [r.id, r.on]), [['haiku', true], ['sonnet', false]]);
  assert.deepEqual(modelChoices(plain, 'claude', 'gpt-x').map((r) => r.id), ['gpt-x', 'haiku', 'sonnet']);
  assert.deepEqual(modelChoices({}, 'claude', 'x'), []);
});

test('model names', () => {
  assert.equal(prettyModelId('claude-haiku-4-5-20251001'), 'Haiku 4.5');
  assert.equal(prettyModelId('claude-opus-4-1[1m]'), 'Opus 4.1');
  assert.equal(prettyModelId('gpt-5@20250101'), 'gpt-5');
  assert.equal(modelLabel('claude-haiku-4-5', { models: [{ id: 'haiku', label: 'Haiku' }] }, 'claude'), 'Haiku');
  assert.deepEqual(['high', 'xhigh', 'odd', ''].map(effortLabel), ['높음', '매우 높음', 'odd', '']);
});

test('usage state', () => {
  assert.equal(usageStatus({ usage: { contextTokens: 50000, contextMax: 200000 }, model: 'm' }).contextPct, 25);
  assert.equal(usageStatus({ usage: {} }), null);
  const st = usageStatus({ usage: { contextPct: 140, rateLimit: { kind: 'five_hour', utilization: 0.333, resetsAt: 5 } } });
  assert.equal(st.contextPct, 100);
  assert.deepEqual(st.limits, [{ id: 'five_hour', label: '5시간', pct: 33, resetsAt: 5 }]);
  assert.equal(usageStatus({ usage: { rateLimit: { utilization: 0.5 } } }).limits[0].label, '사용량');
});
