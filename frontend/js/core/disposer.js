// One disposer per view: everything a view adds outside its own element (listeners on `document` or
// `window`, timers, observers, sockets, floating elements) is registered here and goes with one
// `dispose()`. Listeners take the disposer's `signal`; after disposal every registration is undone
// at once, so a late registration cannot outlive the view.
export function createDisposer() {
  const ac = new AbortController();
  const undo = [];
  let disposed = false;

  function add(fn) {
    if (disposed) {
      fn();
      return fn;
    }
    undo.push(fn);
    return fn;
  }

  return {
    get signal() { return ac.signal; },
    get disposed() { return disposed; },
    add,
    listen(target, type, fn, opts = {}) {
      if (disposed) return;
      target.addEventListener(type, fn, { ...(typeof opts === 'boolean' ? { capture: opts } : opts), signal: ac.signal });
    },
    timeout(fn, ms) {
      if (disposed) return null;
      const id = setTimeout(fn, ms);
      add(() => clearTimeout(id));
      return id;
    },
    interval(fn, ms) {
      if (disposed) return null;
      const id = setInterval(fn, ms);
      add(() => clearInterval(id));
      return id;
    },
    frame(fn) {
      if (disposed) return null;
      const id = requestAnimationFrame(fn);
      add(() => cancelAnimationFrame(id));
      return id;
    },
    // An observer (ResizeObserver, MutationObserver, IntersectionObserver) disconnected on dispose.
    observe(observer) {
      add(() => observer.disconnect());
      return observer;
    },
    // An element placed outside the view's own element (menus, tooltips), removed on dispose.
    element(node) {
      add(() => node.remove());
      return node;
    },
    dispose() {
      if (disposed) return;
      disposed = true;
      ac.abort();
      for (const fn of undo.splice(0).reverse()) {
        try { fn(); } catch (_) { /* one failing undo must not keep the rest */ }
      }
    },
  };
}
