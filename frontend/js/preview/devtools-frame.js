// The developer-tools page: shows a loading line, then replaces its own document with the tools'
// front end, so that the page keeps its address and query (which select the socket transport and
// say whether it runs in a pane's frame or in a window of its own). The bridge script goes in
// first: it connects the tools to the inspected pane through the main window.
import { t, isLang, matchDeviceLang, setLangRuntime } from '../i18n/index.js';
import { frameParams, makePoster } from './devtools-link.js';

export const FRONT_END = '/vendor/chii/front_end/';
const BRIDGE = '/js/preview/devtools-bridge.js';
const POLYFILL = './third_party/polyfill/customElement.js';

// The tools' page with the base address of their folder, our bridge and the custom-elements
// polyfill right after the charset declaration, and the front end's own Safari check (which
// would add the polyfill a second time) turned off.
export function prepareToolsPage(html) {
  const head = `<base href="${FRONT_END}">` +
    `<script type="module" src="${BRIDGE}"></script>` +
    `<script src="${POLYFILL}"></script>`;
  const charset = /<meta charset="?utf-8"?\s*\/?>/i;
  const withHead = charset.test(html) ? html.replace(charset, (m) => m + head) : head + html;
  return withHead.replace(/const isSafari = [^;]*;/, 'const isSafari = false;');
}

// The main window's language when it names one (inside a pane), else the device's.
function pageLang(params) {
  return isLang(params.lang) ? params.lang : matchDeviceLang(globalThis.navigator?.language || '');
}

async function boot() {
  const params = frameParams();
  setLangRuntime(pageLang(params));
  const status = document.getElementById('dtStatus');
  if (status) status.textContent = t('DevTools 로딩 중…');
  const post = makePoster(params);
  let html;
  try {
    const res = await fetch(FRONT_END + 'chii_app.html');
    if (!res.ok) throw new Error(`HTTP ${res.status}`);
    html = await res.text();
  } catch (e) {
    post('log', { msg: t('chii fetch 실패: {error}', { error: String(e && e.message ? e.message : e) }) });
    return;
  }
  document.open();
  document.write(prepareToolsPage(html));
  document.close();
}

if (globalThis.document && document.getElementById('dtStatus')) boot();
