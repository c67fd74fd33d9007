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

// An icon of our own table, sized by its width and height: an image of the SVG text (one
// address per icon, made once), which a tree of thousands of rows draws far more cheaply than
// inline SVG.
const urls = new Map();

function svgOf(id, size) {
  let url = urls.get(id);
  if (!url) {
    url = 'data:image/svg+xml;charset=utf-8,' + encodeURIComponent(SVGS[id] || SVGS[DEFAULT_FILE] || '');
    urls.set(id, url);
  }
  const box = document.createElement('span');
  box.className = 'ide-icon';
  const img = document.createElement('img');
  img.alt = '';
  img.width = size;
  img.height = size;
  img.src = url;
  box.append(img);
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

// The same icons as CSS classes (a background image each, its rule added on first use), for rows
// drawn by the thousand: a class costs no element of its own.
let sheet = null;
const classes = new Map();

function classOf(id) {
  let cls = classes.get(id);
  if (cls) return cls;
  cls = 'fi-' + String(id).replace(/[^A-Za-z0-9_-]/g, '_');
  classes.set(id, cls);
  if (!sheet) {
    const style = document.createElement('style');
    style.dataset.owner = 'fileicons';
    document.head.append(style);
    sheet = style.sheet;
  }
  if (!urls.has(id)) urls.set(id, 'data:image/svg+xml;charset=utf-8,' + encodeURIComponent(SVGS[id] || SVGS[DEFAULT_FILE] || ''));
  sheet.insertRule(`.${cls}{background-image:url("${urls.get(id)}")}`, sheet.cssRules.length);
  return cls;
}

export function fileIconClass(name) {
  return classOf(fileIconId(name));
}

export function folderIconClass(open, name = '') {
  const key = String(name ?? '').toLowerCase();
  return classOf((open ? FOLDER_NAMES_OPEN[key] : FOLDER_NAMES[key]) || (open ? DEFAULT_FOLDER_OPEN : DEFAULT_FOLDER));
}
