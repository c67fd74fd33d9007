// Module resolution hook of vendor_modules.mjs.
import fs from 'node:fs';
import { fileURLToPath, pathToFileURL } from 'node:url';

const MODULES = new URL('../../../vendor/node_modules/', import.meta.url);
// Modules the build makes (the store QR images, the icon table, ...) are keyed like the front-end
// folder's files, as the view harness serves them.
const FRONTEND = fileURLToPath(new URL('../../../frontend/', import.meta.url));
const GENERATED = process.env.HVN_GENERATED_ASSETS || fileURLToPath(new URL('../../../build/src/frontend/generated/', import.meta.url));

export async function resolve(specifier, context, next) {
  if (specifier.startsWith('@noble/')) return next(new URL(specifier, MODULES).href, context);
  try {
    return await next(specifier, context);
  } catch (e) {
    if (e?.code !== 'ERR_MODULE_NOT_FOUND' || !/^\.{0,2}\//.test(specifier) || !context.parentURL?.startsWith('file:')) throw e;
    const wanted = fileURLToPath(new URL(specifier, context.parentURL));
    if (!wanted.startsWith(FRONTEND)) throw e;
    const made = `${GENERATED.replace(/\/$/, '')}/${wanted.slice(FRONTEND.length)}`;
    if (!fs.existsSync(made)) throw e;
    return next(pathToFileURL(made).href, context);
  }
}
