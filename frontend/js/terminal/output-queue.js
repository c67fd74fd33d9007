// Output on its way into the terminal widget, copied out of the socket's messages into buffers the
// pane keeps. Handed over as they are, the messages would live until the widget parsed them: on a
// busy page that is long enough for the engine to keep every one of them until its next full
// collection, and the page's memory swells by all the output it parsed since. Copied, a message is
// garbage at once and the buffers are used again.
//
// One buffer at a time is with the widget; what arrives meanwhile fills the next one, handed over
// whole once the widget parsed the first. The stream's bound (BEHIND_MAX_BYTES) keeps what waits
// within one buffer; a piece larger than a buffer goes to the widget as it is.

// write(view, parsed) hands bytes to the widget and calls `parsed` once it has parsed them.
// Answers {push(bytes, parsed), flush(), dispose()}.
export function createOutputQueue(write, capacity) {
  const free = [];      // buffers to fill again (at most two are kept)
  let filling = null;   // {bytes, used, done: [callbacks]}
  let handed = 0;       // pieces with the widget
  let disposed = false;

  const take = () => free.pop() || { bytes: new Uint8Array(capacity), used: 0, done: [] };

  function hand(buf) {
    handed += 1;
    const done = buf.done;
    write(buf.bytes.subarray(0, buf.used), () => {
      handed -= 1;
      buf.used = 0;
      buf.done = [];
      if (free.length < 2) free.push(buf);
      for (const cb of done) cb();
      if (!disposed && handed === 0 && filling) next();
    });
  }

  function next() {
    const buf = filling;
    filling = null;
    hand(buf);
  }

  return {
    // Queues `bytes` (a Uint8Array) for the widget; `parsed` runs once the widget has parsed them.
    push(bytes, parsed) {
      if (disposed) return;
      const n = bytes.length;
      if (n > capacity) {
        this.flush();
        handed += 1;
        write(bytes, () => {
          handed -= 1;
          parsed?.();
          if (!disposed && handed === 0 && filling) next();
        });
        return;
      }
      if (filling && filling.used + n > capacity) this.flush();
      if (!filling) filling = take();
      filling.bytes.set(bytes, filling.used);
      filling.used += n;
      if (parsed) filling.done.push(parsed);
      if (handed === 0) next();
    },
    // Hands over what waits now: whatever the pane writes next comes after it.
    flush() {
      if (filling) next();
    },
    dispose() {
      disposed = true;
      filling = null;
      free.length = 0;
    },
  };
}
