/*
 * JavaScript sources kept as raw string literals and handed to WebKit as they stand. The capture
 * script is added to each pane's content manager when the pane is created, while the filter pair
 * is run on request by the pane's control command. State lives in the page: the capture leaves two
 * objects on window, and the filter is one style element found by its id.
 */
#include "preview/page_scripts.h"

namespace hvn::preview {

// Each half returns early if its window object exists, so nothing is wrapped twice. The wrappers
// call the originals with the same receiver and arguments, and a failed fetch is thrown on, so the
// page sees its usual results. Old entries drop off the front, but n keeps counting, even after
// clear: after 501 console entries the ring holds n 2 to 501. console.log('a', {b: 1}) is stored
// as a {"b":1}. For XMLHttpRequest, open leaves method and URL on the object for send's loadend
// handler, where status 0 is recorded with an error text.
const char* const kPaneInitJs = R"JS((function () {
  if (window.__hvnConsole) return;
  var ring = [], seq = 0, MAX = 500, LIMIT = 2048;
  function text(v) {
    var s;
    try {
      if (typeof v === 'string') s = v;
      else if (v instanceof Error) s = v.stack ? String(v.stack) : String(v);
      else {
        s = JSON.stringify(v);
        if (s === undefined) s = String(v);
      }
    } catch (e) {
      try { s = String(v); } catch (e2) { s = '[unserializable]'; }
    }
    if (s.length > LIMIT) s = s.slice(0, LIMIT) + '\u2026';
    return s;
  }
  function add(lv, args) {
    try {
      var parts = [];
      for (var i = 0; i < args.length; i++) parts.push(text(args[i]));
      ring.push({ lv: lv, msg: parts.join(' '), ts: Date.now(), n: ++seq });
      if (ring.length > MAX) ring.splice(0, ring.length - MAX);
    } catch (e) {}
  }
  ['log', 'info', 'warn', 'error'].forEach(function (lv) {
    var orig = console[lv];
    console[lv] = function () {
      add(lv, arguments);
      return orig.apply(this, arguments);
    };
  });
  window.addEventListener('error', function (ev) {
    add('error', [ev && ev.message
      ? ev.message + ' (' + (ev.filename || '') + ':' + (ev.lineno || 0) + ')'
      : 'Script error']);
  });
  window.addEventListener('unhandledrejection', function (ev) {
    add('error', ['Unhandled rejection: ' + text(ev ? ev.reason : undefined)]);
  });
  window.__hvnConsole = {
    dump: function () { return ring.slice(); },
    clear: function () { ring.length = 0; },
  };
})();
(function () {
  if (window.__hvnNet) return;
  var ring = [], seq = 0, MAX = 300;
  function abs(u) {
    var s = String(u);
    try { s = new URL(s, location.href).href; } catch (e) {}
    return s.slice(0, 512);
  }
  function add(m, u, s, ms, err) {
    try {
      var r = { n: ++seq, ts: Date.now(), m: String(m || 'GET').toUpperCase(), u: abs(u),
                s: parseInt(s, 10) || 0, ms: Math.max(0, Math.round(ms)) };
      if (err !== undefined) r.err = String(err).slice(0, 64);
      ring.push(r);
      if (ring.length > MAX) ring.splice(0, ring.length - MAX);
    } catch (e) {}
  }
  if (typeof window.fetch === 'function') {
    var origFetch = window.fetch;
    window.fetch = function (input, init) {
      var m = (init && init.method) || (input && input.method) || 'GET';
      var u = (input && input.url) || String(input);
      var t0 = Date.now();
      return origFetch.apply(this, arguments).then(function (res) {
        add(m, u, res.status, Date.now() - t0);
        return res;
      }, function (e) {
        add(m, u, 0, Date.now() - t0, (e && e.message) || e);
        throw e;
      });
    };
  }
  if (window.XMLHttpRequest) {
    var P = XMLHttpRequest.prototype, origOpen = P.open, origSend = P.send;
    P.open = function (m, u) {
      this.__hvnM = m;
      this.__hvnU = u;
      return origOpen.apply(this, arguments);
    };
    P.send = function () {
      var xhr = this, t0 = Date.now();
      xhr.addEventListener('loadend', function () {
        add(xhr.__hvnM, xhr.__hvnU, xhr.status, Date.now() - t0, xhr.status === 0 ? '네트워크 오류' : undefined);
      });
      return origSend.apply(this, arguments);
    };
  }
  window.__hvnNet = {
    dump: function () { return ring.slice(); },
    clear: function () { ring.length = 0; },
  };
})();
)JS";

// WebKit identifies a script world by this name, so the empty script added in create_pane and code
// meant to share its world must use the same constant.
const char* const kToolsWorld = "hvn-tools";

// Inverting turns white to black, and the half turn of hue brings colours roughly back. Media
// elements get the same filter a second time, which undoes the first. The id check keeps it to one
// style element, and a newly loaded document starts without it.
const char* const kDarkFilterJs = R"JS((function () {
  if (document.getElementById('__hvn_dark')) return;
  var s = document.createElement('style');
  s.id = '__hvn_dark';
  s.textContent = 'html{filter:invert(1) hue-rotate(180deg)!important;background:#fff!important}' +
    'img,video,canvas,iframe,embed,object,svg image{filter:invert(1) hue-rotate(180deg)!important}';
  (document.head || document.documentElement).appendChild(s);
})();)JS";

// Does nothing when the filter is absent, as preview_control runs it without checking.
const char* const kDarkFilterRemoveJs = R"JS((function () {
  var s = document.getElementById('__hvn_dark');
  if (s) s.remove();
})();)JS";

}  // namespace hvn::preview
