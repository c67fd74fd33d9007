// Labels and icons of the surfaces a pane shows (terminal tabs, files, chats, screens, previews),
// shared by the pane headers and the workspace view's drag ghost. No page access at import; the
// icon markup is our own, never outside text.
import { t } from '../i18n/index.js';
import { icons, agentMarkHtml } from '../theme/icons.js';

// Leading agent status glyphs that programs put in front of a window name.
export const AGENT_TITLE_GLYPH_RE = /^(?:\s*[✳✦✧◇◆✋⏲⏳\u2800-\u28FF]+\s*)+/u;

// The name without its leading agent glyphs; a name that is nothing but glyphs stays whole.
export function stripAgentGlyph(name) {
  const whole = String(name ?? '').trim();
  const rest = whole.replace(AGENT_TITLE_GLYPH_RE, '').trim();
  return rest || whole;
}

export function termTabLabel(tab) {
  const name = tab && typeof tab.title === 'string' ? stripAgentGlyph(tab.title) : '';
  return name || t('터미널');
}

function lastSegment(p) {
  const segs = String(p ?? '').split(/[\\/]/).filter(Boolean);
  return segs.length ? segs[segs.length - 1] : '';
}

// The guest system of an agent PC screen ("desktop:<os>"), or '' when unknown.
function desktopOs(deviceId) {
  const os = String(deviceId).slice('desktop:'.length).toLowerCase();
  if (/^(mac|macos|darwin|osx)/.test(os)) return 'macos';
  if (/^linux/.test(os)) return 'linux';
  return '';
}

const isDesktop = (node) => typeof node?.deviceId === 'string' && node.deviceId.startsWith('desktop:');

// The label of a surface of `kind` ("terminal"/"term" for a terminal tab) described by `node`.
export function surfaceLabel(kind, node) {
  const n = node || {};
  switch (kind) {
    case 'ide':
      return lastSegment(n.openPath) || t('파일');
    case 'chat':
      return (typeof n.title === 'string' && n.title) || t('채팅');
    case 'emulator':
      if (isDesktop(n)) {
        const os = desktopOs(n.deviceId);
        if (os === 'macos') return 'macOS · VM';
        if (os === 'linux') return 'Linux · VM';
        return t('에이전트 PC');
      }
      return (typeof n.metaName === 'string' && n.metaName) || t('모바일 화면');
    case 'preview':
      return (typeof n.metaTitle === 'string' && n.metaTitle) || t('프리뷰');
    default:
      return termTabLabel(n);
  }
}

// The icon markup of a surface. A preview's favicon is an image whose address is set by the caller
// (outside text never goes into markup); here it is the globe that stands in for it.
export function surfaceIcon(kind, node, opts = { size: 14 }) {
  const n = node || {};
  switch (kind) {
    case 'ide':
      return icons.file(opts);
    case 'chat':
      return agentMarkHtml(typeof n.agent === 'string' && n.agent ? n.agent : 'claude', opts) || icons.chat(opts);
    case 'emulator':
      if (isDesktop(n)) {
        const os = desktopOs(n.deviceId);
        return os === 'macos' ? icons.apple(opts) : os === 'linux' ? icons.linux(opts) : icons.monitor(opts);
      }
      return icons.smartphone(opts);
    case 'preview':
      return icons.globe(opts);
    default:
      return (n.agent && agentMarkHtml(n.agent, opts)) || icons.terminal(opts);
  }
}
