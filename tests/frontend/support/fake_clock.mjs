// A fake clock for pure-module and store tests: replaces setTimeout, setInterval, their clear
// functions, Date.now and performance.now on globalThis until `uninstall`. `tick(ms)` moves time
// forward and runs every timer that falls due, in time order, letting promise jobs settle after
// each, so timer-driven async code runs as it would in the page.
export function installFakeClock(start = 1_700_000_000_000) {
  const saved = {
    setTimeout: globalThis.setTimeout, clearTimeout: globalThis.clearTimeout,
    setInterval: globalThis.setInterval, clearInterval: globalThis.clearInterval,
    dateNow: Date.now, perfNow: globalThis.performance?.now,
  };
  const realSetImmediate = globalThis.setImmediate;
  let now = start;
  let seq = 0;
  const timers = new Map();  // id -> {at, fn, args, every}

  function add(fn, ms, args, every) {
    const id = ++seq;
    timers.set(id, { id, at: now + Math.max(0, Number(ms) || 0), fn, args, every, seq: id });
    return id;
  }
  globalThis.setTimeout = (fn, ms, ...args) => add(fn, ms, args, null);
  globalThis.setInterval = (fn, ms, ...args) => add(fn, ms, args, Math.max(1, Number(ms) || 0));
  globalThis.clearTimeout = globalThis.clearInterval = (id) => { timers.delete(id); };
  Date.now = () => now;
  if (globalThis.performance) globalThis.performance.now = () => now - start;

  // Lets every queued promise job and microtask run.
  const settle = () => new Promise((r) => realSetImmediate(r));

  async function tick(ms) {
    const end = now + ms;
    await settle();
    for (;;) {
      let next = null;
      for (const t of timers.values()) {
        if (t.at <= end && (!next || t.at < next.at || (t.at === next.at && t.seq < next.seq))) next = t;
      }
      if (!next) break;
      now = Math.max(now, next.at);
      if (next.every) {
        next.at += next.every;
        next.seq = ++seq;
      } else {
        timers.delete(next.id);
      }
      next.fn(...next.args);
      await settle();
    }
    now = end;
    await settle();
  }

  function uninstall() {
    globalThis.setTimeout = saved.setTimeout;
    globalThis.clearTimeout = saved.clearTimeout;
    globalThis.setInterval = saved.setInterval;
    globalThis.clearInterval = saved.clearInterval;
    Date.now = saved.dateNow;
    if (globalThis.performance && saved.perfNow) globalThis.performance.now = saved.perfNow;
  }

  // A page too busy to run its timers: time passes and none runs until the next tick.
  const stall = (ms) => { now += ms; };

  return { tick, settle, stall, uninstall, now: () => now, pending: () => timers.size };
}
