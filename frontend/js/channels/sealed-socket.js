// A terminal socket sealed end to end: everything sent is sealed by the stream channel (text as a
// control frame, bytes as a data frame); only binary messages that open are delivered, a control
// frame as its text and a data frame as its bytes. No plaintext message is ever accepted.
import { createChannel } from '../../vendor/e2ee/stream-codec.js';
import { KIND_CONTROL } from '../../vendor/e2ee/e2ee-proto.js';

export function createSealedSocket(url, keys, make = (u) => new WebSocket(u)) {
  const ch = createChannel(keys);
  const ws = make(url);
  ws.binaryType = 'arraybuffer';
  const wrapper = {
    onopen: null,
    onmessage: null,
    onclose: null,
    onerror: null,
    get readyState() { return ws.readyState; },
    get binaryType() { return 'arraybuffer'; },
    set binaryType(_) { /* always bytes underneath */ },
    send(data) {
      const body = typeof data === 'string' ? data
        : data instanceof Uint8Array ? data : new Uint8Array(data.buffer ?? data, data.byteOffset ?? 0, data.byteLength);
      ws.send(ch.seal(body));
    },
    close() { ws.close(); },
  };
  ws.onopen = (ev) => wrapper.onopen?.(ev);
  ws.onclose = (ev) => wrapper.onclose?.(ev);
  ws.onerror = (ev) => wrapper.onerror?.(ev);
  ws.onmessage = (ev) => {
    if (typeof ev.data === 'string') return;
    const f = ch.open(new Uint8Array(ev.data));
    if (!f) return;
    const data = f.kind === KIND_CONTROL ? ch.text(f.payload) : f.payload;
    wrapper.onmessage?.({ data });
  };
  return wrapper;
}
