// The page's bridge to the native core, injected at document start into the top frame of the
// app's own windows. It is the only way a page reaches native code. Replies travel as JSON text
// in an {ok, value | error} envelope, so error texts arrive exactly as the core wrote them.
(function () {
  'use strict';
  if (window.__HALVANE__) return;
  const TOKEN = '@TOKEN@';
  const LABEL = '@LABEL@';
  // Whether the engine draws this page with the GPU (false where the only GL is a software one).
  const GPU = '@GPU@' === 'true';
  // Whether dictation can act here (the dictation helper is installed).
  const DICTATION = '@DICTATION@' === 'true';
  const channel = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.hvn;
  if (!channel) return;
  const post = channel.postMessage.bind(channel);

  function isBytes(v) {
    return v instanceof ArrayBuffer || ArrayBuffer.isView(v);
  }

  function send(kind, name, args) {
    let text;
    try {
      text = JSON.stringify({
        t: TOKEN, k: kind, n: String(name),
        b: isBytes(args),
        a: (args === undefined || isBytes(args)) ? {} : args,
      });
    } catch (e) {
      return Promise.reject(String(e));
    }
    return post(text).then((reply) => {
      const r = JSON.parse(reply);
      if (r.ok) return r.value;
      throw r.error;
    });
  }

  // ---- events -------------------------------------------------------------------------------
  const listeners = new Map();  // event name -> Map(id -> callback)
  let nextId = 1;

  function listen(event, handler) {
    const id = nextId++;
    if (!listeners.has(event)) listeners.set(event, new Map());
    listeners.get(event).set(id, handler);
    return Promise.resolve(() => unlisten(event, id));
  }
  function once(event, handler) {
    let off = null;
    const p = listen(event, (e) => { if (off) off(); handler(e); });
    return p.then((f) => { off = f; return f; });
  }
  function unlisten(event, id) {
    const m = listeners.get(event);
    if (m) { m.delete(id); if (!m.size) listeners.delete(event); }
  }
  function deliver(event, payload) {
    const m = listeners.get(event);
    if (!m) return;
    for (const [lid, cb] of Array.from(m.entries())) {
      try { cb({ event, id: lid, payload }); } catch (e) { console.error(e); }
    }
  }

  // Called by the core with [[name, payload], ...] in emission order.
  Object.defineProperty(window, '__HALVANE_DELIVER__', {
    value: function (batch) {
      for (const [name, payload] of batch) deliver(name, payload);
    },
    writable: false, configurable: false, enumerable: false,
  });

  function payloadText(payload) {
    return JSON.stringify(payload === undefined ? null : payload);
  }

  // ---- windows ------------------------------------------------------------------------------
  function windowObject(label) {
    const op = (name, args) => send('fw', 'window.' + name, Object.assign({ label }, args || {}));
    const w = { label };
    for (const name of ['position', 'innerSize', 'outerSize', 'scaleFactor', 'title', 'theme',
      'isFocused', 'isVisible', 'isMaximized', 'isMinimized', 'isFullscreen', 'isDecorated',
      'isResizable', 'isMaximizable', 'isMinimizable', 'isClosable', 'isEnabled', 'isAlwaysOnTop',
      'close', 'hide', 'show', 'setFocus', 'startDragging', 'toggleMaximize', 'monitors',
      'currentMonitor', 'cursorPosition']) {
      w[name] = () => op(name);
    }
    w.listen = (event, handler) => listen(event, handler);
    w.once = (event, handler) => once(event, handler);
    w.emit = (event, payload) => send('fw', 'event.emit', { event, payload: payloadText(payload) });
    return w;
  }

  const api = {
    // Calls a native command; resolves with its JSON result, rejects with its error text.
    invoke: (cmd, args) => send('cmd', cmd, args),
    event: {
      listen, once,
      unlisten: (event, id) => { unlisten(event, id); return Promise.resolve(); },
      emit: (event, payload) => send('fw', 'event.emit', { event, payload: payloadText(payload) }),
      emitTo: (target, event, payload) =>
        send('fw', 'event.emitTo', { target: String(target), event, payload: payloadText(payload) }),
    },
    window: {
      getCurrent: () => windowObject(LABEL),
      getByLabel: (label) => windowObject(String(label)),
    },
    webview: {
      list: () => send('fw', 'webview.list', {}),
      toggleDevtools: () => send('fw', 'webview.toggleDevtools', { label: LABEL }),
    },
    graphics: Object.freeze({ accelerated: GPU }),
    dictation: Object.freeze({ available: DICTATION }),
    app: {
      getName: () => send('fw', 'app.name', {}),
      getVersion: () => send('fw', 'app.version', {}),
      getIdentifier: () => send('fw', 'app.identifier', {}),
    },
    dialog: {
      message: (message, options) => send('fw', 'dialog.message', Object.assign({ message: String(message) }, options || {})),
      ask: (message, options) => send('fw', 'dialog.ask', Object.assign({ message: String(message) }, options || {})),
      confirm: (message, options) => send('fw', 'dialog.confirm', Object.assign({ message: String(message) }, options || {})),
      open: (options) => send('fw', 'dialog.open', options || {}),
      save: (options) => send('fw', 'dialog.save', options || {}),
    },
    opener: {
      openUrl: (url) => send('fw', 'opener.open', { url: String(url) }),
      revealItemInDir: (path) => send('fw', 'opener.reveal', { path: String(path) }),
    },
    deepLink: {
      getCurrent: () => send('fw', 'deepLink.getCurrent', {}),
      onOpenUrl: (handler) => listen('deep-link://new-url', (e) => handler(e.payload)),
    },
    notification: {
      isPermissionGranted: () => send('fw', 'notification.isPermissionGranted', {}),
      requestPermission: () => send('fw', 'notification.requestPermission', {}),
      sendNotification: (options) => send('fw', 'notification.notify',
        typeof options === 'string' ? { title: options } : (options || {})),
    },
    autostart: {
      enable: () => send('fw', 'autostart.enable', {}),
      disable: () => send('fw', 'autostart.disable', {}),
      isEnabled: () => send('fw', 'autostart.isEnabled', {}),
    },
  };
  // ---- drag regions ---------------------------------------------------------------------------
  // An element marked with the attribute data-hvn-drag-region (itself, not its children) moves
  // the window when dragged with the primary button, and a double click on it toggles maximise.
  // The move starts with the pointer's first movement, so clicks and double clicks stay clicks.
  const isDragRegion = (el) => !!el && el.nodeType === 1 && el.hasAttribute('data-hvn-drag-region') &&
    el.getAttribute('data-hvn-drag-region') !== 'false';
  let pressedAt = null;
  window.addEventListener('mousedown', (e) => {
    pressedAt = null;
    if (e.button !== 0 || !isDragRegion(e.target)) return;
    if (e.detail === 2) {
      e.preventDefault();
      send('fw', 'window.toggleMaximize', { label: LABEL }).catch(() => {});
      return;
    }
    pressedAt = { x: e.screenX, y: e.screenY };
  }, true);
  window.addEventListener('mousemove', (e) => {
    if (!pressedAt) return;
    if (!(e.buttons & 1)) { pressedAt = null; return; }
    if (Math.abs(e.screenX - pressedAt.x) + Math.abs(e.screenY - pressedAt.y) < 3) return;
    pressedAt = null;
    send('fw', 'window.startDragging', { label: LABEL }).catch(() => {});
  }, true);
  window.addEventListener('mouseup', () => { pressedAt = null; }, true);

  Object.freeze(api.event); Object.freeze(api.window); Object.freeze(api.dialog);
  Object.defineProperty(window, '__HALVANE__', { value: Object.freeze(api), writable: false, configurable: false });
})();
