// The reader of the daemon's ports answer that the add menu, the sidebar and the palette share,
// and the address field's suggestions.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { normalizePorts, ownPorts, portSuggestFilter, portUrl } from '../../../../frontend/js/agents/port-rules.js';

const E = (port, command = '', pid = null) => ({ port, pid, command });
const NONE = { items: [], others: [] };

test('normalizePorts reads both answer shapes, with or without the data envelope', () => {
  const table = [
    ['current shape', { items: [{ port: 5173, pid: 41, command: 'vite' }], others: [{ port: 8080, pid: 7, command: 'docker-proxy' }] },
      { items: [E(5173, 'vite', 41)], others: [E(8080, 'docker-proxy', 7)] }],
    ['current shape in data', { data: { items: [{ port: 3000, pid: 1, command: 'node' }], others: [] } },
      { items: [E(3000, 'node', 1)], others: [] }],
    ['only others', { items: [], others: [{ port: 5432, pid: 9, command: 'postgres' }] }, { items: [], others: [E(5432, 'postgres', 9)] }],
    ['items without others', { items: [{ port: 3000 }] }, { items: [E(3000)], others: [] }],
    ['others without items', { others: [{ port: 8080 }] }, { items: [], others: [E(8080)] }],
    ['older daemon', { ports: [3000, 5173] }, { items: [E(3000), E(5173)], others: [] }],
    ['older daemon in data', { data: { ports: [3000] } }, { items: [E(3000)], others: [] }],
    ['older daemon with entries', { ports: [{ port: 4000, command: 'rails' }] }, { items: [E(4000, 'rails')], others: [] }],
    ['a stored bare list', [3000, { port: 5173, command: 'vite' }], { items: [E(3000), E(5173, 'vite')], others: [] }],
    ['the current shape wins over a stray ports key', { items: [{ port: 1 }], ports: [2] }, { items: [E(1)], others: [] }],
  ];
  for (const [name, answer, want] of table) assert.deepEqual(normalizePorts(answer), want, name);
});

test('normalizePorts leaves out what is no port and fills missing fields', () => {
  const table = [
    ['nothing', undefined, NONE],
    ['null', null, NONE],
    ['a text', 'ports', NONE],
    ['a number', 3000, NONE],
    ['an empty object', {}, NONE],
    ['a failed envelope', { data: null, error: 'x' }, NONE],
    ['lists that are no lists', { items: 'a', others: { port: 1 } }, NONE],
    ['ports that are no list', { ports: 'none' }, NONE],
    ['junk entries', { items: [null, 'x', {}, { port: 0 }, { port: 65536 }, { port: -1 }, { port: 80.5 }, { port: '12ab' },
      { port: true }, { port: null }, [], 443], others: [NaN, Infinity, '5173'] },
    { items: [E(443)], others: [E(5173)] }],
    ['missing command and pid', { items: [{ port: 3000 }] }, { items: [E(3000)], others: [] }],
    ['a command or pid of the wrong kind', { items: [{ port: 3000, pid: 'x', command: 42 }] }, { items: [E(3000)], others: [] }],
    ['a port as text', { items: [{ port: '8000', pid: 3, command: 'python3' }] }, { items: [E(8000, 'python3', 3)], others: [] }],
    ['a port listed twice (IPv4 and IPv6) and again among the others',
      { items: [{ port: 3000, pid: 1, command: 'node' }, { port: 3000, pid: 1, command: 'node' }], others: [{ port: 3000 }, { port: 9000 }] },
      { items: [E(3000, 'node', 1)], others: [E(9000)] }],
  ];
  for (const [name, answer, want] of table) assert.deepEqual(normalizePorts(answer), want, name);
});

test('ownPorts gives the workspace\'s own port numbers from whatever the runtime keeps', () => {
  const table = [
    ['never asked', undefined, []],
    ['the store\'s initial list', [], []],
    ['a read answer', { items: [E(5173, 'vite'), E(3000)], others: [E(8080)] }, [5173, 3000]],
    ['only others', { items: [], others: [E(8080)] }, []],
    ['an older list', [3000], [3000]],
  ];
  for (const [name, stored, want] of table) assert.deepEqual(ownPorts(stored), want, name);
});

test('portSuggestFilter matches the port or the command, marks the others, and stops at 8', () => {
  const ports = normalizePorts({
    items: [{ port: 3000, command: 'node' }, { port: 5173, command: 'Vite30' }],
    others: [{ port: 8030, command: 'docker-proxy' }, { port: 9000, command: 'minio' }],
  });
  assert.deepEqual(portSuggestFilter(ports, '30').map((p) => [p.port, p.other]), [[3000, false], [5173, false], [8030, true]]);
  assert.deepEqual(portSuggestFilter(ports, 'VITE').map((p) => p.port), [5173]);
  assert.deepEqual(portSuggestFilter(ports, '').map((p) => p.port), [3000, 5173, 8030, 9000]);
  const many = normalizePorts({ ports: Array.from({ length: 12 }, (_, i) => 3000 + i) });
  assert.equal(portSuggestFilter(many, '').length, 8);
  assert.equal(portUrl(5173), 'http://localhost:5173');
});
