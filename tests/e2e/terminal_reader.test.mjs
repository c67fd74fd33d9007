// The terminal listener's reader of a tmux control-mode client: `%output` lines unescaped into pane
// bytes, other lines in their order with the output, replies read as text, whatever way the
// client's output is cut into reads.
import assert from 'node:assert/strict';
import { createRequire } from 'node:module';
import test from 'node:test';

const require = createRequire(import.meta.url);
const { ControlReader } = require('../support/fake_daemon/terminal.js');

// Feeds `chunks` and answers what came out: output pieces as latin1 text ({out}), other lines as
// text ({line}), in order. Like the listener, a `%begin` … `%end` block is a reply.
function read(chunks) {
  const events = [];
  let reply = false;
  const r = new ControlReader({
    onOutput: (b) => events.push({ out: Buffer.from(b).toString('latin1') }),
    onLine: (l) => {
      const s = l.toString('latin1');
      if (s.startsWith('%begin ')) reply = true;
      else if (s.startsWith('%end ')) reply = false;
      events.push({ line: s });
    },
    inReply: () => reply,
  });
  for (const c of chunks) r.feed(Buffer.from(c, 'latin1'));
  return events;
}

// Adjacent output pieces as one: how the bytes are cut into frames is free, their order is not.
function merged(events) {
  const out = [];
  for (const e of events) {
    if (e.out !== undefined && out.length && out.at(-1).out !== undefined) out.at(-1).out += e.out;
    else out.push({ ...e });
  }
  return out;
}

const utf8 = (s) => Buffer.from(s, 'utf8').toString('latin1');

test('%output text becomes the pane bytes', () => {
  const cases = [
    ['plain text', 'abc', 'abc'],
    ['controls as octal', 'a\\033[31mb\\015\\012', 'a\x1b[31mb\r\n'],
    ['an escaped backslash', 'C:\\134dir\\134', 'C:\\dir\\'],
    ['escapes back to back', '\\134\\134\\033', '\\\\\x1b'],
    ['a lowest and a highest byte', '\\001\\377', '\x01\xff'],
    ['a backslash without its digits ends the line', 'ab\\', 'ab\\'],
    ['two digits at the end', 'ab\\01', 'ab\\01'],
    ['a digit that is not octal', '\\08x\\9', '\\08x\\9'],
    ['UTF-8 passes as it is', utf8('ü 한글'), utf8('ü 한글')],
    ['an empty output', '', null],
  ];
  for (const [name, text, bytes] of cases) {
    const got = merged(read([`%output %1 ${text}\n`]));
    assert.deepEqual(got, bytes === null ? [] : [{ out: bytes }], name);
  }
});

test('any cut into reads gives the same bytes and lines in the same order', () => {
  const han = Buffer.from('한', 'utf8').toString('latin1');  // three bytes, cut across two lines
  const input = [
    `%output %1 one\\015\\012${han.slice(0, 1)}\n`,
    `%output %1 ${han.slice(1)}\\134two\n`,
    '%begin 1 2 1\n',
    '%output %1 not output: a reply line\n',
    '%end 1 2 1\n',
    '%output %2 three\\033[0m\n',
    '%layout-change @1 abcd,80x24,0,0,1 abcd,80x24,0,0,1 *\n',
    '%output %1 four\n',
  ].join('');
  const want = [
    { out: `one\r\n${han}\\two` },
    { line: '%begin 1 2 1' },
    { line: '%output %1 not output: a reply line' },
    { line: '%end 1 2 1' },
    { out: 'three\x1b[0m' },
    { line: '%layout-change @1 abcd,80x24,0,0,1 abcd,80x24,0,0,1 *' },
    { out: 'four' },
  ];
  assert.deepEqual(merged(read([input])), want, 'in one read');
  // Every place of one cut (inside escapes, the line head and the UTF-8 character included), and
  // byte by byte.
  for (let at = 1; at < input.length; at++) {
    assert.deepEqual(merged(read([input.slice(0, at), input.slice(at)])), want, `cut at ${at}`);
  }
  assert.deepEqual(merged(read([...input])), want, 'byte by byte');
  // A line without its end waits for it.
  assert.deepEqual(read(['%output %1 wai', 't\\01']), []);
});

test("a read's output goes out in one piece per run between other lines", () => {
  const got = read(['%output %1 a\n%output %1 b\n%output %2 c\n%exit\n%output %1 d\n']);
  assert.deepEqual(got, [{ out: 'abc' }, { line: '%exit' }, { out: 'd' }]);
});
