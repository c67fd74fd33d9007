// Freezes an object graph, so a test proves that code given it never changes it in place (a write
// to a frozen object throws in a module's strict mode).
export function deepFreeze(o) {
  if (o && typeof o === 'object' && !Object.isFrozen(o)) {
    Object.freeze(o);
    for (const v of Object.values(o)) deepFreeze(v);
  }
  return o;
}
