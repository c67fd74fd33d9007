// File and folder icons from the generated table: an exact file name first, then the extensions
// from the longest compound one to the last, then the plain file icon.
import {
  DEFAULT_FILE, DEFAULT_FOLDER, DEFAULT_FOLDER_OPEN, EXTENSIONS, FILE_NAMES, FOLDER_NAMES, FOLDER_NAMES_OPEN, SVGS,
} from '../fileicons-data.js';

export function fileIconId(name) {
  const base = String(name ?? '').split(/[/\\]/).pop().toLowerCase();
  if (FILE_NAMES[base]) return FILE_NAMES[base];
  const parts = base.split('.');
  for (let i = 1; i < parts.length; i++) {
    const ext = parts.slice(i).join('.');
    if (ext && EXTENSIONS[ext]) return EXTENSIONS[ext];
  }
  return DEFAULT_FILE;
}

// An icon element of our own table, sized by its width and height.
function svgOf(id, size) {
  const tpl = document.createElement('template');
  tpl.innerHTML = SVGS[id] || SVGS[DEFAULT_FILE] || '';
  const svg = tpl.content.firstElementChild;
  const box = document.createElement('span');
  box.className = 'ide-icon';
  if (svg) {
    svg.setAttribute('width', String(size));
    svg.setAttribute('height', String(size));
    box.append(svg);
  }
  return box;
}

export function fileIcon(name, size = 16) {
  return svgOf(fileIconId(name), size);
}

export function folderIcon(open, size = 16, name = '') {
  const key = String(name ?? '').toLowerCase();
  const id = (open ? FOLDER_NAMES_OPEN[key] : FOLDER_NAMES[key]) || (open ? DEFAULT_FOLDER_OPEN : DEFAULT_FOLDER);
  return svgOf(id, size);
}
