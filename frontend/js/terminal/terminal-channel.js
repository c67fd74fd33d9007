// The viewer's channel to one terminal, without the page: opening (local listener or the
// backend's relay), the open generation that lets only the latest open create a socket, the
// keep-alive, reconnection with back-off and the expected exit of a tab switch. The pane gives
// it the native calls, a socket factory and the terminal's side (effects of the stream rules,
// writes, fitting); timers are the page's (a test installs a fake clock).
import {
  createChannelState, channelOpening, channelOpened, channelMessage, inOrderOutput, outputParsed, channelLag,
  channelClosed, channelOpenFailed, channelClaim, fitResize, keepaliveMessage, localTerminalUrl, remoteTerminalUrl,
  remoteClientId, offerPlan, startPlan, acceptResult, noticeText, openFailedText, unreachableReason, UNREACHABLE_TEXT,
  KEEPALIVE_MS, EXPECTED_EXIT_MS, REFIT_DELAYS_MS, RESYNC_WAIT_MS, LAG_CHECK_MS,
} from './terminal-stream-v3.js';
import { parseDaemonError } from '../core/errors.js';
import { userErrorText } from '../core/error-text.js';

const OPEN = 1;  // WebSocket.OPEN

// deps: {
//   target()            → {isLocal, cwd, paneId, hostDeviceId, hostOffline, deviceId, cols, rows, required}
//   localEndpoint()     → Promise<{port, token, client, device_name}>
//   viewerOffer(req)    → Promise<answer>   (the local daemon's e2ee.viewerOffer)
//   cloudStart(req)     → Promise<{wsBase, token, e2ee}>
//   viewerAccept(req)   → Promise<answer>   (e2ee.viewerAccept)
//   createSocket(url, keys) → a WebSocket-like object (sealed when keys are given)
//   effects(list)       carry out the stream rules' effects on the terminal
//   write(data, parsed) write to the terminal; output of the stream comes with `parsed`, to be
//                       called once the terminal has parsed it
//   mounted()           the pane is in the page and not disposed
//   unsealed(on)        optional: whether the stream now running crosses the relay unsealed
//   openFailed(why)     optional: another PC's terminal did not open, `why` in the user's words;
//                       null once it shows (or the channel let go of it)
//   fitLocal(), refit() fit without sending before an open; the later fits after it
//   t                   translation
// }
export function createTerminalChannel(deps) {
  const st = createChannelState();
  let socket = null;
  let generation = 0;
  let keepTimer = null;
  let lagTimer = null;
  let reconnectTimer = null;
  let resyncTimer = null;
  let flowing = false;  // output came since the last lag check
  let expectExitUntil = 0;
  let disposed = false;
  let win = null;
  let failing = false;  // another PC's terminal failed to open and has not shown since

  function failed(why) {
    if (!why && !failing) return;
    failing = !!why;
    deps.openFailed?.(why || null);
  }

  const isMounted = () => !disposed && deps.mounted();

  // The timers of the current socket: its keepalive, its lag check and its wait for a snapshot.
  function stopTimers() {
    if (keepTimer !== null) { clearInterval(keepTimer); keepTimer = null; }
    if (lagTimer !== null) { clearInterval(lagTimer); lagTimer = null; }
    if (resyncTimer !== null) { clearTimeout(resyncTimer); resyncTimer = null; }
  }

  function closeSocket() {
    stopTimers();
    const s = socket;
    socket = null;
    if (s) { try { s.close(); } catch (_) { /* already closed */ } }
  }

  function scheduleReconnect(ms) {
    if (reconnectTimer !== null) clearTimeout(reconnectTimer);
    reconnectTimer = setTimeout(() => {
      reconnectTimer = null;
      if (isMounted()) open(win);
    }, ms);
  }

  async function socketUrl(target, gen) {
    if (target.isLocal) {
      const ep = await deps.localEndpoint();
      return {
        url: localTerminalUrl({ port: ep.port, token: ep.token, cwd: target.cwd, paneId: target.paneId, client: ep.client,
          cols: target.cols, rows: target.rows, deviceName: ep.device_name, win }),
        keys: null,
        unsealed: false,
      };
    }
    const client = remoteClientId(target.deviceId);
    let offerAnswer = null;
    try {
      offerAnswer = await deps.viewerOffer({ purpose: 'pty', hostDeviceId: target.hostDeviceId, client,
        routing: { cwd: target.cwd, paneId: target.paneId, win: null } });
    } catch (err) {
      // A failed call is the daemon's answer only through its code.
      offerAnswer = { ok: false, code: parseDaemonError(err)?.code ?? '' };
    }
    if (gen !== generation) return null;
    const offer = offerPlan(offerAnswer, { required: target.required });
    if (offer.fail) throw new Error(offer.fail);
    const start = await deps.cloudStart({ cwd: target.cwd, hostDeviceId: target.hostDeviceId, paneId: target.paneId,
      client, e2ee: offer.offer || null });
    if (gen !== generation) return null;
    const plan = startPlan(!!offer.offer, start, { required: target.required });
    if (plan.fail) throw new Error(plan.fail);
    const url = remoteTerminalUrl(start.wsBase, start.token);
    if (plan.plain) return { url, keys: null, unsealed: true };
    const accepted = acceptResult(await deps.viewerAccept({ pid: offer.pid, answer: plan.accept, wantKeys: true }));
    if (accepted.fail) throw new Error(accepted.fail);
    return { url, keys: accepted.keys, unsealed: false };
  }

  // The terminal parsed `n` bytes of socket `s`'s output. A pane that fell behind and caught up
  // asks for a fresh snapshot; should none come, it joins the terminal again.
  function parsed(s, n) {
    resync(s, outputParsed(st, n));
  }

  function resync(s, hello) {
    if (hello === null || socket !== s || s.readyState !== OPEN) return;
    s.send(hello);
    if (resyncTimer !== null) clearTimeout(resyncTimer);
    resyncTimer = setTimeout(() => {
      resyncTimer = null;
      if (socket === s && st.resync === 'asked' && isMounted()) open(win);
    }, RESYNC_WAIT_MS);
  }

  function install(s, sealed) {
    socket = s;
    s.binaryType = 'arraybuffer';
    s.onopen = () => {
      if (socket !== s) return;
      if (sealed) s.send(keepaliveMessage());
      keepTimer = setInterval(() => { if (socket === s && s.readyState === OPEN) s.send(keepaliveMessage()); }, KEEPALIVE_MS);
      let last = Date.now();
      lagTimer = setInterval(() => {
        const now = Date.now();
        const late = now - last - LAG_CHECK_MS;
        last = now;
        const was = flowing;
        flowing = false;
        if (socket === s) resync(s, channelLag(st, late, was));
      }, LAG_CHECK_MS);
      deps.effects(channelOpened(st));
    };
    s.onmessage = (ev) => {
      if (socket !== s) return;
      const output = inOrderOutput(st, ev.data);
      if (output !== null) {
        flowing = true;
        const n = output.length;
        deps.write(output, () => parsed(s, n));
        return;
      }
      const effects = channelMessage(st, ev.data);
      if (st.live) failed(null);
      for (const e of effects) if (e.type === 'send') s.send(e.text);
      const exit = effects.some((e) => e.type === 'exit');
      deps.effects(effects.filter((e) => e.type !== 'send' && e.type !== 'exit'));
      if (exit) endOfTerminal();
    };
    s.onclose = () => {
      if (socket !== s) return;
      stopTimers();
      socket = null;
      const r = channelClosed(st, { mounted: isMounted() });
      if (r.notice) deps.write(noticeText(r.notice, deps.t));
      if (r.reconnectMs !== null) scheduleReconnect(r.reconnectMs);
    };
  }

  function endOfTerminal() {
    if (Date.now() < expectExitUntil) { expectExitUntil = 0; return; }
    deps.onExit?.();
  }

  // Opens the channel for terminal `w` (a number, or null for the daemon's choice).
  async function open(w) {
    if (disposed) return;
    deps.fitLocal?.();
    const shown = typeof w === 'number' ? w : win;
    for (const ms of REFIT_DELAYS_MS) setTimeout(() => { if (!disposed && win === shown) deps.refit?.(); }, ms);
    closeSocket();
    if (typeof w === 'number') win = w;
    channelOpening(st);
    const gen = ++generation;
    const target = deps.target();
    let conn;
    try {
      conn = await socketUrl(target, gen);
    } catch (err) {
      if (gen !== generation || disposed) return;
      // Another PC out of reach is named as such; any other failure in its own words.
      const worded = userErrorText(err, { where: 'terminal open' });
      const reason = target.isLocal ? null : unreachableReason(err, { hostOffline: target.hostOffline });
      const why = reason ? deps.t(UNREACHABLE_TEXT[reason]) : worded;
      const r = channelOpenFailed(st, openFailedText(why, deps.t), target.cols);
      for (const e of r.effects) deps.write(e.data);
      scheduleReconnect(r.reconnectMs);
      if (!target.isLocal) failed(why);
      return;
    }
    if (!conn || gen !== generation || disposed) return;
    install(deps.createSocket(conn.url, conn.keys), !!conn.keys);
    deps.unsealed?.(conn.unsealed);
  }

  return {
    state: st,
    get win() { return win; },
    get socket() { return socket; },
    open,
    // Points the channel at another terminal of the same pane: its end notice is expected.
    switchTo(w) {
      expectExitUntil = Date.now() + EXPECTED_EXIT_MS;
      return open(w);
    },
    sendInput(bytes) {
      if (socket && socket.readyState === OPEN) socket.send(bytes);
    },
    fitted(cols, rows, force) {
      const msg = socket && socket.readyState === OPEN ? fitResize(st, cols, rows, { force }) : null;
      if (msg) socket.send(msg);
      return msg !== null;
    },
    claim() {
      const c = channelClaim(st);
      if (!c.text || !socket) return;
      socket.send(c.text);
      deps.effects(c.effects);
    },
    reconnectPending: () => reconnectTimer !== null,
    // The user asks for the terminal again now, without waiting for the back-off.
    retry() {
      if (disposed) return Promise.resolve();
      if (reconnectTimer !== null) { clearTimeout(reconnectTimer); reconnectTimer = null; }
      return open(win);
    },
    // Lets go of the terminal (its last tab left the pane): no socket and no reconnection until
    // the next open.
    close() {
      generation += 1;
      if (reconnectTimer !== null) { clearTimeout(reconnectTimer); reconnectTimer = null; }
      closeSocket();
      win = null;
      deps.unsealed?.(false);
      failed(null);
    },
    dispose() {
      disposed = true;
      generation += 1;
      if (reconnectTimer !== null) { clearTimeout(reconnectTimer); reconnectTimer = null; }
      closeSocket();
    },
  };
}
