// The body editor's rules that need no page: which links and images a document may keep, which
// characters never enter the text, and the slash menu's items. Pure.

// Control characters (tab and line ends excepted) and the private-use area.
const BAD_CHARS = /[\u0000-\u0008\u000B\u000C\u000E-\u001F\u007F-\u009F\uE000-\uF8FF]/g;

export const stripControls = (s) => String(s ?? '').replace(BAD_CHARS, '');
export const cleanText = stripControls;

// Only web and mail addresses are links; anything else (javascript:, data:, file:, vbscript:, ...) is
// not, however it is spelt.
export function linkAllowed(href) {
  if (typeof href !== 'string') return false;
  // The scheme as a browser reads it: control characters and blanks inside it are ignored.
  const squeezed = href.replace(/[\u0000-\u0020\u007F-\u009F]/g, '');
  const m = /^([a-z][a-z0-9+.-]*):/i.exec(squeezed);
  if (!m) return false;
  return ['http', 'https', 'mailto'].includes(m[1].toLowerCase());
}

// An image the document may show: an attachment reference or a web address; never inline data.
export function imageAllowed(src) {
  const s = String(src ?? '');
  return /^att:[A-Za-z0-9_-]+$/.test(s) || (/^https?:/i.test(s) && linkAllowed(s));
}

// The parsed document with every link to another scheme turned into plain text and every image that
// is not allowed turned into its alternative text.
export function sanitizeDoc(node) {
  if (!node || typeof node !== 'object') return node;
  if (node.type === 'image' && !imageAllowed(node.attrs?.src)) {
    const alt = String(node.attrs?.alt ?? '');
    return alt ? { type: 'text', text: alt } : null;
  }
  const out = { ...node };
  if (Array.isArray(node.marks)) {
    out.marks = node.marks.filter((m) => m?.type !== 'link' || linkAllowed(m.attrs?.href));
    if (!out.marks.length) delete out.marks;
  }
  if (typeof node.text === 'string') out.text = stripControls(node.text);
  if (Array.isArray(node.content)) {
    out.content = node.content.map(sanitizeDoc).filter((n) => n && (n.type !== 'text' || n.text));
  }
  return out;
}

export const SLASH_ITEMS = Object.freeze([
  { id: 'text', label: '텍스트', keywords: 'text paragraph p' },
  { id: 'h1', label: '제목 1', keywords: 'heading title h1' },
  { id: 'h2', label: '제목 2', keywords: 'heading title h2' },
  { id: 'h3', label: '제목 3', keywords: 'heading title h3' },
  { id: 'ul', label: '글머리 목록', keywords: 'bullet list ul' },
  { id: 'ol', label: '번호 목록', keywords: 'number ordered list ol' },
  { id: 'todo', label: '체크 목록', keywords: 'todo task check list' },
  { id: 'quote', label: '인용', keywords: 'quote blockquote' },
  { id: 'pre', label: '코드 블록', keywords: 'code block pre' },
  { id: 'hr', label: '구분선', keywords: 'rule divider hr line' },
  { id: 'image', label: '이미지·파일 첨부', keywords: 'image file attach upload' },
]);

export function slashMatches(item, query, t = (s) => s) {
  const q = String(query ?? '').toLowerCase();
  if (!q) return true;
  return item.id.startsWith(q) || t(item.label).toLowerCase().includes(q) || item.label.includes(q) || item.keywords.includes(q);
}
