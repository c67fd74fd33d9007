// Module resolution hook of vendor_modules.mjs.
const MODULES = new URL('../../../vendor/node_modules/', import.meta.url);

export async function resolve(specifier, context, next) {
  if (specifier.startsWith('@noble/')) return next(new URL(specifier, MODULES).href, context);
  return next(specifier, context);
}
