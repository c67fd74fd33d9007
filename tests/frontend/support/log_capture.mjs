// Every line a flow writes to the UI log (the fake bridge's `debug_log` calls) or to the console,
// for tests that look for a text that must never be logged.
//
//   const logs = captureLogs(fake);
//   try { ...the flow... } finally { logs.stop(); }
//   logs.lines()                                   // debug_log messages, then console lines
const METHODS = ['log', 'info', 'warn', 'error', 'debug'];

const text = (x) => (typeof x === 'string' ? x : JSON.stringify(x) ?? String(x));

export function captureLogs(fake) {
  const printed = [];
  const saved = {};
  for (const k of METHODS) {
    saved[k] = console[k];
    console[k] = (...a) => printed.push(a.map(text).join(' '));
  }
  return {
    stop() { Object.assign(console, saved); },
    lines: () => [...fake.callsOf('debug_log').map((c) => String(c.args.msg)), ...printed],
  };
}
