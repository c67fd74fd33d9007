// Resolves the published libraries' bare specifiers ("@noble/hashes/sha2.js") to
// vendor/node_modules/, as the page's import map does. Loaded with `node --import`.
import { register } from 'node:module';

register('./vendor_resolve.mjs', import.meta.url);
