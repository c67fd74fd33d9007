// Output on its way into the terminal widget: copied out of the messages into buffers used again,
// one piece with the widget at a time, in order.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { createOutputQueue } from '../../../../frontend/js/terminal/output-queue.js';

const text = (b) => String.fromCharCode(...b);

test('output reaches the widget in order, in buffers of the queue\'s own that are used again', () => {
  const widget = [];  // [bytes as text, the buffer, parsed()]
  const parsed = [];
  const q = createOutputQueue((bytes, done) => widget.push([text(bytes), bytes.buffer, done]), 8);
  const msg = (s) => new Uint8Array([...s].map((c) => c.charCodeAt(0)));
  const parse = () => widget.shift()[2]();

  const first = msg('ab');
  q.push(first, () => parsed.push('ab'));
  assert.deepEqual(widget.map((w) => w[0]), ['ab'], 'an idle widget gets output at once');
  assert.notEqual(widget[0][1], first.buffer, 'never the message itself: it is garbage once copied');
  const own = widget[0][1];

  // While the widget parses, what arrives waits and goes over whole.
  q.push(msg('cd'), () => parsed.push('cd'));
  q.push(msg('efg'), () => parsed.push('efg'));
  assert.equal(widget.length, 1);
  parse();
  assert.deepEqual(parsed, ['ab']);
  assert.deepEqual(widget.map((w) => w[0]), ['cdefg']);
  q.push(msg('h'), () => parsed.push('h'));
  parse();
  assert.deepEqual(parsed, ['ab', 'cd', 'efg']);
  assert.deepEqual(widget.map((w) => w[0]), ['h']);
  assert.equal(widget[0][1], own, 'the first buffer again');
  parse();

  // A write of the pane's own waits for nothing: what is queued is handed over first. A piece larger
  // than a buffer goes as it is, after what waited.
  q.push(msg('ij'), () => parsed.push('ij'));
  q.push(msg('kl'), () => parsed.push('kl'));
  q.flush();
  const big = msg('0123456789');
  q.push(big, () => parsed.push('big'));
  assert.deepEqual(widget.map((w) => w[0]), ['ij', 'kl', '0123456789']);
  assert.equal(widget[2][1], big.buffer);
  while (widget.length) parse();
  assert.deepEqual(parsed.slice(-3), ['ij', 'kl', 'big']);
  q.dispose();
});
