// Presence and brand of a coding agent in a terminal tab.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { resolveAgentPresence, resolveAgentBrand, isShellCmd } from '../../../../frontend/js/conv/agent-signal.js';

test('presence leans to present; only a shell without a push says no agent', () => {
  const cases = [
    [{ tab: { cmd: '  zsh ' } }, false],
    [{ tab: { cmd: '-zsh' } }, false],
    [{ tab: { cmd: 'ZSH' } }, true],
    [{ push: { state: 'idle' }, tab: { cmd: 'zsh' } }, true],
    [{ push: { state: 'gone' }, tab: { cmd: 'claude' } }, false],
    [{ tab: { cmd: 'vim' } }, true],
    [{ tab: { cmd: '', title: '' } }, true],
    [{ tab: { cmd: '2.1.219' } }, true],
    [{ tab: { cmd: 'bash', agent: false } }, false],
    [{ tab: { cmd: 'node', agent: false } }, true],
    [{}, true],
  ];
  for (const [input, on] of cases) assert.equal(resolveAgentPresence(input).on, on, JSON.stringify(input));
  assert.equal(isShellCmd(undefined), false);
});

test('brand leans to unknown', () => {
  const cases = [
    [{ tab: { cmd: '2.1.219' } }, 'claude'],
    [{ tab: { cmd: '2025.09.18-abc' } }, null],
    [{ tab: { cmd: 'Codex' } }, 'codex'],
    [{ tab: { cmd: 'node', title: '\u280B working' } }, null],
    [{ tab: { cmd: 'node', title: '\u2733 Claude Code' } }, 'claude'],
    [{ tab: { cmd: 'node', title: 'x \u2726 y' } }, 'gemini'],
    [{ push: { agent: 'Gemini ' }, tab: { cmd: 'claude' } }, 'gemini'],
    [{ push: { agent: 'aider' }, tab: { cmd: 'codex' } }, 'codex'],
    [{ tab: { agent: true, cmd: 'node' } }, null],
    [{ tab: { agent: ' CLAUDE', cmd: 'node' } }, 'claude'],
    [{ tab: { cmd: 'zsh' } }, null],
  ];
  for (const [input, brand] of cases) assert.equal(resolveAgentBrand(input), brand, JSON.stringify(input));
});
