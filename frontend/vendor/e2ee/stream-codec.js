// The viewer's side of a sealed stream channel: frames to the host are sealed with the
// viewer-to-host key, and only host-to-viewer frames of this connection with a counter above the
// last accepted one are opened. A frame that fails is dropped alone; the channel goes on.
import { fromB64u, fromUtf8, randomBytes, readU32be, utf8 } from './e2ee-core.js';
import { DIR_H2V, DIR_V2H, KIND_CONTROL, KIND_DATA, openFrame, sealFrame } from './e2ee-proto.js';

function randomConnId() {
  for (;;) {
    const id = readU32be(randomBytes(4), 0);
    if (id !== 0) return id;
  }
}

// `keys` are the base64url texts of the daemon's accepted stream negotiation.
export function createChannel({ kV2H, kH2V, sid }) {
  const send = fromB64u(kV2H);
  const recv = fromB64u(kH2V);
  const session = fromB64u(sid);
  const connId = randomConnId();
  let sent = 0;
  let accepted = 0;
  return {
    connId,
    // A text goes as a control frame, bytes as a data frame; the first frame carries counter 1.
    seal(data) {
      const control = typeof data === 'string';
      sent += 1;
      return sealFrame(send, session, { dir: DIR_V2H, kind: control ? KIND_CONTROL : KIND_DATA, connId, counter: sent },
        control ? utf8(data) : data);
    },
    open(frame) {
      const f = openFrame(recv, session, frame);
      if (!f || f.dir !== DIR_H2V || f.connId !== connId || f.counter <= accepted) return null;
      accepted = f.counter;
      return { kind: f.kind, payload: f.payload };
    },
    text(bytes) {
      return fromUtf8(bytes);
    },
  };
}
