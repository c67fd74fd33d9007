// A scripted stand-in for the page's bridge object (window.__HALVANE__): commands answer from a
// table, events are pushed by the test. Plain ES module with no Node imports, so the same fake
// runs under `node --test` (installed on globalThis) and in the view harness's page.
//
//   const fake = createFakeBridge({ app_version: '1.0', fetch_me: () => ({ id: 1 }) });
//   fake.fail('daemon_status', 'daemon down');     // rejects with that text
//   const held = fake.hold('update_check');         // answers when the test says so
//   held.resolve({ available: false });
//   fake.push('daemon-changed', null);              // delivers an event
//   fake.calls                                      // [{cmd, args}] in call order, args null when none

export function createFakeBridge(table = {}) {
  const answers = new Map();
  const listeners = new Map();  // event -> Map(id -> handler)
  const calls = [];
  let nextId = 1;

  function answer(cmd, value) {
    answers.set(cmd, { value });
  }
  function fail(cmd, text) {
    answers.set(cmd, { error: text });
  }
  // The next calls of `cmd` wait; answers them all with resolve/reject.
  function hold(cmd) {
    const waiting = [];
    const h = {
      pending: () => waiting.length,
      resolve(value) { for (const w of waiting.splice(0)) w.resolve(value); },
      reject(text) { for (const w of waiting.splice(0)) w.reject(text); },
    };
    answers.set(cmd, { held: waiting });
    return h;
  }
  for (const [cmd, v] of Object.entries(table)) answer(cmd, v);

  function invoke(cmd, args) {
    calls.push({ cmd, args: args === undefined ? null : JSON.parse(JSON.stringify(args)) });
    const a = answers.get(cmd);
    if (!a) return Promise.reject(`Command ${cmd} not found`);
    if (a.held) return new Promise((resolve, reject) => a.held.push({ resolve, reject }));
    if ('error' in a) return Promise.reject(a.error);
    try {
      const v = typeof a.value === 'function' ? a.value(args, calls) : a.value;
      // Answers travel as JSON, as they do from the native core.
      return Promise.resolve(v).then((r) => (r === undefined ? null : JSON.parse(JSON.stringify(r))));
    } catch (e) {
      return Promise.reject(typeof e === 'string' ? e : String(e && e.message));
    }
  }

  function listen(event, handler) {
    const id = nextId++;
    if (!listeners.has(event)) listeners.set(event, new Map());
    listeners.get(event).set(id, handler);
    return Promise.resolve(() => { listeners.get(event)?.delete(id); });
  }

  function push(event, payload) {
    const m = listeners.get(event);
    if (!m) return 0;
    for (const [id, cb] of Array.from(m)) {
      try { cb({ event, id, payload: payload === undefined ? null : JSON.parse(JSON.stringify(payload)) }); } catch (e) { console.error(e); }
    }
    return m.size;
  }

  const callsOf = (cmd) => calls.filter((c) => c.cmd === cmd);
  const listening = (event) => (listeners.get(event)?.size ?? 0);

  const bridge = {
    invoke,
    event: { listen, emit: (event, payload) => { push(event, payload); return Promise.resolve(); } },
    dialog: { open: (opts) => invoke('dialog.open', opts) },
    autostart: {
      isEnabled: () => invoke('autostart.isEnabled'),
      enable: () => invoke('autostart.enable'),
      disable: () => invoke('autostart.disable'),
    },
  };
  return { bridge, calls, callsOf, answer, fail, hold, push, listening };
}
