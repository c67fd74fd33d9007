// Inline SVG icons. Line icons: 24 × 24 view box, no fill, stroke currentColor, round caps and joins;
// options { size (16), sw (1.8) }. Brand marks are filled. The markup is ours: no outside text enters it.

function line(body) {
  return (opts = {}) => {
    const size = Number.isFinite(opts.size) ? opts.size : 16;
    const sw = Number.isFinite(opts.sw) ? opts.sw : 1.8;
    return `<svg class="ic" width="${size}" height="${size}" viewBox="0 0 24 24" fill="none" stroke="currentColor" ` +
      `stroke-width="${sw}" stroke-linecap="round" stroke-linejoin="round" aria-hidden="true">${body}</svg>`;
  };
}

// Filled glyphs (no stroke) that still follow `size`.
function solid(body) {
  return (opts = {}) => {
    const size = Number.isFinite(opts.size) ? opts.size : 16;
    return `<svg class="ic" width="${size}" height="${size}" viewBox="0 0 24 24" fill="currentColor" aria-hidden="true">${body}</svg>`;
  };
}

export const icons = {
  list: line('<path d="M8 6h13M8 12h13M8 18h13"/><path d="M3.5 6h.01M3.5 12h.01M3.5 18h.01"/>'),
  sidebar: line('<rect x="3" y="4" width="18" height="16" rx="2"/><path d="M9 4v16"/>'),
  // Fixed title-bar glyph: 16 × 16, hairline stroke, size not adjustable.
  sidebarTitlebar: () => '<svg class="ic" width="16" height="16" viewBox="0 0 16 16" fill="none" stroke="currentColor" ' +
    'stroke-width="1" stroke-linecap="round" stroke-linejoin="round" aria-hidden="true">' +
    '<rect x="1.5" y="2.5" width="13" height="11" rx="2"/><path d="M6 2.5v11"/></svg>',
  sidebarFilled: line('<rect x="3" y="4" width="18" height="16" rx="2"/><path d="M3 6a2 2 0 0 1 2-2h4v16H5a2 2 0 0 1-2-2z" fill="currentColor"/>'),
  bell: line('<path d="M6 8a6 6 0 0 1 12 0c0 7 3 9 3 9H3s3-2 3-9"/><path d="M10.3 21a1.94 1.94 0 0 0 3.4 0"/>'),
  plus: line('<path d="M12 5v14M5 12h14"/>'),
  file: line('<path d="M14 3H7a2 2 0 0 0-2 2v14a2 2 0 0 0 2 2h10a2 2 0 0 0 2-2V8z"/><path d="M14 3v5h5"/>'),
  image: line('<rect x="3" y="3" width="18" height="18" rx="2"/><circle cx="9" cy="9" r="2"/><path d="m21 15-5-5L5 21"/>'),
  play: line('<path d="M7 4.5v15l12-7.5z"/>'),
  stop: line('<rect x="6" y="6" width="12" height="12" rx="1.5"/>'),
  history: line('<path d="M3 12a9 9 0 1 0 3-6.7L3 8"/><path d="M3 3v5h5"/><path d="M12 7v5l3 2"/>'),
  pause: line('<path d="M9 5v14M15 5v14"/>'),
  gitBranch: line('<circle cx="6" cy="5" r="2"/><circle cx="6" cy="19" r="2"/><circle cx="18" cy="7" r="2"/><path d="M6 7v10"/><path d="M18 9c0 5-6 4-12 8"/>'),
  tasksList: line('<path d="m3 6 1.5 1.5L7 5M3 12l1.5 1.5L7 11M3 18l1.5 1.5L7 17"/><path d="M11 6h10M11 12h10M11 18h10"/>'),
  github: line('<path d="M9 19c-4.3 1.4-4.3-2.5-6-3m12 5v-3.5c0-1 .1-1.4-.5-2 2.8-.3 5.5-1.4 5.5-6a4.6 4.6 0 0 0-1.3-3.2 4.2 4.2 0 0 0-.1-3.2s-1.1-.3-3.5 1.3a12.3 12.3 0 0 0-6.2 0C6.5 2.8 5.4 3.1 5.4 3.1a4.2 4.2 0 0 0-.1 3.2A4.6 4.6 0 0 0 4 9.5c0 4.6 2.7 5.7 5.5 6-.6.6-.6 1.2-.5 2V21"/>'),
  layers: line('<path d="m12 3 9 5-9 5-9-5z"/><path d="m3 13 9 5 9-5"/>'),
  viewList: line('<rect x="3" y="4" width="18" height="4" rx="1"/><rect x="3" y="10" width="18" height="4" rx="1"/><rect x="3" y="16" width="18" height="4" rx="1"/>'),
  viewBoard: line('<rect x="3" y="4" width="5" height="16" rx="1"/><rect x="10" y="4" width="5" height="11" rx="1"/><rect x="17" y="4" width="4" height="7" rx="1"/>'),
  viewTable: line('<rect x="3" y="4" width="18" height="16" rx="2"/><path d="M3 10h18M3 15h18M9 10v10"/>'),
  issue: line('<circle cx="12" cy="12" r="9"/><circle cx="12" cy="12" r="1.5" fill="currentColor"/>'),
  orch: line('<circle cx="12" cy="5" r="2"/><circle cx="5" cy="19" r="2"/><circle cx="19" cy="19" r="2"/><path d="M12 7v4M12 11l-6 6M12 11l6 6"/>'),
  repeat: line('<path d="m17 2 3 3-3 3"/><path d="M4 11V9a4 4 0 0 1 4-4h12"/><path d="m7 22-3-3 3-3"/><path d="M20 13v2a4 4 0 0 1-4 4H4"/>'),
  zap: line('<path d="M13 2 4 14h7l-1 8 9-12h-7z"/>'),
  folder: line('<path d="M3 7a2 2 0 0 1 2-2h4l2 2h8a2 2 0 0 1 2 2v8a2 2 0 0 1-2 2H5a2 2 0 0 1-2-2z"/>'),
  terminal: line('<rect x="3" y="4" width="18" height="16" rx="2"/><path d="m7 9 3 3-3 3M13 15h4"/>'),
  x: line('<path d="M18 6 6 18M6 6l12 12"/>'),
  splitRight: line('<rect x="3" y="4" width="18" height="16" rx="2"/><path d="M12 4v16"/>'),
  splitDown: line('<rect x="3" y="4" width="18" height="16" rx="2"/><path d="M3 12h18"/>'),
  monitor: line('<rect x="2" y="4" width="20" height="13" rx="2"/><path d="M8 21h8M12 17v4"/>'),
  smartphone: line('<rect x="6" y="2" width="12" height="20" rx="2.5"/><path d="M11 18h2"/>'),
  apple: solid('<path d="M16.4 12.6c0-2.4 2-3.6 2.1-3.7-1.1-1.7-2.9-1.9-3.5-1.9-1.5-.2-2.9.9-3.7.9-.8 0-1.9-.9-3.2-.8-1.6 0-3.2 1-4 2.4-1.7 3-.4 7.4 1.2 9.8.8 1.2 1.8 2.5 3 2.4 1.2 0 1.7-.8 3.1-.8 1.5 0 1.9.8 3.2.8 1.3 0 2.2-1.2 3-2.4.9-1.4 1.3-2.7 1.3-2.8 0 0-2.5-1-2.5-3.9zM14 5.4c.7-.8 1.1-1.9 1-3-1 0-2.1.7-2.8 1.5-.6.7-1.2 1.8-1 2.9 1 .1 2.1-.6 2.8-1.4z"/>'),
  linux: line('<path d="M12 3c-2.2 0-3.5 1.8-3.5 4.5 0 1.5-.4 2.6-1.4 4-1.2 1.7-2.1 3.6-2.1 5.5 0 .9.3 1.6.8 2"/><path d="M12 3c2.2 0 3.5 1.8 3.5 4.5 0 1.5.4 2.6 1.4 4 1.2 1.7 2.1 3.6 2.1 5.5 0 .9-.3 1.6-.8 2"/><path d="M5 19.5 8 21l1.5-2.5M19 19.5 16 21l-1.5-2.5M9.5 18.5h5"/><path d="M10.5 7.5h.01M13.5 7.5h.01M11 10h2"/>'),
  pin: line('<path d="M12 17v5"/><path d="M9 3h6l-1 6 3 3v2H7v-2l3-3z"/>'),
  mic: line('<rect x="9" y="3" width="6" height="11" rx="3"/><path d="M5 11a7 7 0 0 0 14 0M12 18v3"/>'),
  dots: line('<circle cx="5" cy="12" r="1" fill="currentColor"/><circle cx="12" cy="12" r="1" fill="currentColor"/><circle cx="19" cy="12" r="1" fill="currentColor"/>'),
  trash: line('<path d="M3 6h18M8 6V4h8v2M6 6l1 14a2 2 0 0 0 2 2h6a2 2 0 0 0 2-2l1-14"/><path d="M10 11v6M14 11v6"/>'),
  link: line('<path d="M10 13a5 5 0 0 0 7.5.5l3-3a5 5 0 0 0-7-7l-1.7 1.7"/><path d="M14 11a5 5 0 0 0-7.5-.5l-3 3a5 5 0 0 0 7 7l1.7-1.7"/>'),
  edit: line('<path d="M12 20h9"/><path d="M16.5 3.5a2.1 2.1 0 0 1 3 3L7 19l-4 1 1-4z"/>'),
  palette: line('<path d="M12 3a9 9 0 1 0 0 18c1.1 0 1.7-.8 1.7-1.7 0-.5-.2-.9-.5-1.2-.3-.3-.5-.7-.5-1.2 0-.9.8-1.7 1.7-1.7H16a5 5 0 0 0 5-5c0-4-4-7.2-9-7.2z"/><circle cx="7.5" cy="10.5" r="1" fill="currentColor"/><circle cx="11" cy="7" r="1" fill="currentColor"/><circle cx="15.5" cy="8" r="1" fill="currentColor"/>'),
  arrowUp: line('<path d="M12 19V5M5 12l7-7 7 7"/>'),
  arrowDown: line('<path d="M12 5v14M19 12l-7 7-7-7"/>'),
  arrowTop: line('<path d="M5 4h14M12 20V8M6 14l6-6 6 6"/>'),
  cloud: line('<path d="M17.5 19H8a5 5 0 1 1 1-9.9A6 6 0 0 1 20.6 11 4 4 0 0 1 17.5 19z"/>'),
  refresh: line('<path d="M21 12a9 9 0 0 1-15.5 6.2L3 16"/><path d="M3 12A9 9 0 0 1 18.5 5.8L21 8"/><path d="M21 3v5h-5M3 21v-5h5"/>'),
  gear: line('<circle cx="12" cy="12" r="3"/><path d="M19.4 15a1.7 1.7 0 0 0 .3 1.8l.1.1a2 2 0 1 1-2.8 2.8l-.1-.1a1.7 1.7 0 0 0-1.8-.3 1.7 1.7 0 0 0-1 1.5V21a2 2 0 1 1-4 0v-.1a1.7 1.7 0 0 0-1.1-1.5 1.7 1.7 0 0 0-1.8.3l-.1.1a2 2 0 1 1-2.8-2.8l.1-.1a1.7 1.7 0 0 0 .3-1.8 1.7 1.7 0 0 0-1.5-1H3a2 2 0 1 1 0-4h.1a1.7 1.7 0 0 0 1.5-1.1 1.7 1.7 0 0 0-.3-1.8l-.1-.1a2 2 0 1 1 2.8-2.8l.1.1a1.7 1.7 0 0 0 1.8.3H9a1.7 1.7 0 0 0 1-1.5V3a2 2 0 1 1 4 0v.1a1.7 1.7 0 0 0 1 1.5 1.7 1.7 0 0 0 1.8-.3l.1-.1a2 2 0 1 1 2.8 2.8l-.1.1a1.7 1.7 0 0 0-.3 1.8V9a1.7 1.7 0 0 0 1.5 1H21a2 2 0 1 1 0 4h-.1a1.7 1.7 0 0 0-1.5 1z"/>'),
  keyboard: line('<rect x="2" y="6" width="20" height="12" rx="2"/><path d="M6 10h.01M10 10h.01M14 10h.01M18 10h.01M7 14h10"/>'),
  info: line('<circle cx="12" cy="12" r="9"/><path d="M12 16v-5M12 8h.01"/>'),
  sliders: line('<path d="M4 21v-7M4 10V3M12 21v-9M12 8V3M20 21v-5M20 12V3M1 14h6M9 8h6M17 16h6"/>'),
  globe: line('<circle cx="12" cy="12" r="9"/><path d="M3 12h18"/><path d="M12 3a14 14 0 0 1 0 18M12 3a14 14 0 0 0 0 18"/>'),
  fitScreen: line('<path d="M4 9V5a1 1 0 0 1 1-1h4M15 4h4a1 1 0 0 1 1 1v4M20 15v4a1 1 0 0 1-1 1h-4M9 20H5a1 1 0 0 1-1-1v-4"/><rect x="8" y="8" width="8" height="8" rx="1"/>'),
  eye: line('<path d="M2 12s3.5-7 10-7 10 7 10 7-3.5 7-10 7S2 12 2 12z"/><circle cx="12" cy="12" r="3"/>'),
  code: line('<path d="m16 18 6-6-6-6M8 6l-6 6 6 6"/>'),
  user: line('<circle cx="12" cy="8" r="4"/><path d="M4 21a8 8 0 0 1 16 0"/>'),
  caretRight: solid('<path d="M9 6.5v11a.6.6 0 0 0 1 .4l6-5.5a.6.6 0 0 0 0-.8l-6-5.5a.6.6 0 0 0-1 .4z"/>'),
  collapseAll: line('<rect x="3" y="3" width="18" height="18" rx="2"/><path d="M8 12h8"/>'),
  chevronUp: line('<path d="m18 15-6-6-6 6"/>'),
  chevronDown: line('<path d="m6 9 6 6 6-6"/>'),
  external: line('<path d="M18 13v6a2 2 0 0 1-2 2H5a2 2 0 0 1-2-2V8a2 2 0 0 1 2-2h6"/><path d="M15 3h6v6M10 14 21 3"/>'),
  search: line('<circle cx="11" cy="11" r="7"/><path d="m21 21-4.3-4.3"/>'),
  chevronLeft: line('<path d="m15 18-6-6 6-6"/>'),
  chevronRight: line('<path d="m9 18 6-6-6-6"/>'),
  paperclip: line('<path d="m21.4 11-9.2 9.2a6 6 0 0 1-8.5-8.5l9.2-9.2a4 4 0 0 1 5.7 5.7l-9.2 9.2a2 2 0 0 1-2.8-2.8l8.5-8.5"/>'),
  sun: line('<circle cx="12" cy="12" r="4"/><path d="M12 2v2M12 20v2M4.9 4.9l1.4 1.4M17.7 17.7l1.4 1.4M2 12h2M20 12h2M4.9 19.1l1.4-1.4M17.7 6.3l1.4-1.4"/>'),
  moon: line('<path d="M21 12.8A9 9 0 1 1 11.2 3a7 7 0 0 0 9.8 9.8z"/>'),
  tools: line('<path d="M14.7 6.3a1 1 0 0 0 0 1.4l1.6 1.6a1 1 0 0 0 1.4 0l3.8-3.8a6 6 0 0 1-7.9 7.9l-6.9 6.9a2.1 2.1 0 0 1-3-3l6.9-6.9a6 6 0 0 1 7.9-7.9z"/>'),
  flask: line('<path d="M9 3h6M10 3v6L4.5 18.5A1.7 1.7 0 0 0 6 21h12a1.7 1.7 0 0 0 1.5-2.5L14 9V3"/><path d="M7 15h10"/>'),
  dot: solid('<circle cx="12" cy="12" r="4"/>'),
  crosshair: line('<circle cx="12" cy="12" r="9"/><path d="M22 12h-4M6 12H2M12 6V2M12 22v-4"/>'),
  handoffIn: line('<path d="M15 3h4a2 2 0 0 1 2 2v14a2 2 0 0 1-2 2h-4"/><path d="m10 17 5-5-5-5M15 12H3"/>'),
  handoffOut: line('<path d="M9 21H5a2 2 0 0 1-2-2V5a2 2 0 0 1 2-2h4"/><path d="m16 17 5-5-5-5M21 12H9"/>'),
  chat: line('<path d="M21 12a8 8 0 0 1-11.8 7L3 21l2-6.2A8 8 0 1 1 21 12z"/>'),
  copy: line('<rect x="9" y="9" width="12" height="12" rx="2"/><path d="M5 15H4a1 1 0 0 1-1-1V4a1 1 0 0 1 1-1h10a1 1 0 0 1 1 1v1"/>'),
  check: line('<path d="M20 6 9 17l-5-5"/>'),
  verified: line('<path d="M12 2.5 14.4 4l2.8-.2 1 2.6 2.4 1.5-.6 2.8 1 2.6-2.1 1.9-.3 2.8-2.8.6L14 21.3l-2-.9-2 .9-1.8-2.2-2.8-.6-.3-2.8L3 13.8l1-2.6-.6-2.8L5.8 7l1-2.6 2.8.2z"/><path d="m8.5 12 2.5 2.5 4.5-5"/>'),
  shield: line('<path d="M12 22s8-4 8-10V5l-8-3-8 3v7c0 6 8 10 8 10z"/>'),
  power: line('<path d="M18.4 6.6a9 9 0 1 1-12.8 0M12 2v10"/>'),
  navBack: line('<path d="M19 12H5M12 19l-7-7 7-7"/>'),
  navHome: line('<circle cx="12" cy="12" r="8"/>'),
  navRecents: line('<rect x="5" y="5" width="14" height="14" rx="2"/>'),
  homeIos: line('<rect x="6" y="2" width="12" height="20" rx="3"/><circle cx="12" cy="18" r="1"/>'),
  rotate: line('<path d="M3 12a9 9 0 1 0 9-9 9.8 9.8 0 0 0-6.7 2.7L3 8"/><path d="M3 3v5h5"/>'),
  camera: line('<path d="M14.5 4h-5L7.5 7H4a2 2 0 0 0-2 2v9a2 2 0 0 0 2 2h16a2 2 0 0 0 2-2V9a2 2 0 0 0-2-2h-3.5z"/><circle cx="12" cy="13" r="3.5"/>'),
  lockScreen: line('<rect x="4" y="11" width="16" height="10" rx="2"/><path d="M8 11V7a4 4 0 0 1 8 0v4"/>'),
  volumeUp: line('<path d="M11 5 6 9H2v6h4l5 4z"/><path d="M15.5 8.5a5 5 0 0 1 0 7M19 5a10 10 0 0 1 0 14"/>'),
  volumeDown: line('<path d="M11 5 6 9H2v6h4l5 4z"/><path d="M15.5 8.5a5 5 0 0 1 0 7"/>'),

  // Brand marks of the agents: filled, no stroke.
  claudeMark: brand('#D97757', '<path d="M12 2.5 13.6 9l6.4-2.9-4.5 5.4L21.5 14l-6.6.3L16 21l-4-5.4L8 21l1.1-6.7-6.6-.3 6-2.5L4 6.1 10.4 9z"/>'),
  codexMark: brand('currentColor', '<path d="M12 2a5 5 0 0 1 4.6 3 5 5 0 0 1 3.9 7.1A5 5 0 0 1 16 19.9 5 5 0 0 1 7.4 19 5 5 0 0 1 3.5 12a5 5 0 0 1 4.1-7A5 5 0 0 1 12 2zm0 2a3 3 0 0 0-3 3v6.2l3 1.7 3-1.7V7a3 3 0 0 0-3-3zm-6.4 5a3 3 0 0 0 .4 4.1l5.4 3.1 3-1.7-5.4-3.1z"/>'),
  geminiMark: brand('#8E75B2', '<path d="M12 2c.6 5.2 4.8 9.4 10 10-5.2.6-9.4 4.8-10 10-.6-5.2-4.8-9.4-10-10 5.2-.6 9.4-4.8 10-10z"/>'),
  cursorMark: brand('currentColor', '<path d="M12 2 21 7v10l-9 5-9-5V7zm0 2.3L5 8.2l7 12.1z"/>'),
  opencodeMark: brand('currentColor', '<path d="M5 3h14a2 2 0 0 1 2 2v14a2 2 0 0 1-2 2H5a2 2 0 0 1-2-2V5a2 2 0 0 1 2-2zm3 5v8h8V8zm2 2h4v4h-4z"/>'),
};

function brand(colour, body) {
  return (opts = {}) => {
    const size = Number.isFinite(opts.size) ? opts.size : 16;
    return `<svg class="ic ic-brand" width="${size}" height="${size}" viewBox="0 0 24 24" fill="${colour}" ` +
      `stroke="none" aria-hidden="true">${body}</svg>`;
  };
}

// Marks of the outside issue providers (the application's own issues have none).
const PROVIDER_MARKS = {
  github: icons.github,
  gitlab: brand('#FC6D26', '<path d="m12 21.5-9.3-6.8a.8.8 0 0 1-.3-.9L3.6 10l2.2-6.8a.4.4 0 0 1 .8 0L8.8 10h6.4l2.2-6.8a.4.4 0 0 1 .8 0l2.2 6.8 1.2 3.8a.8.8 0 0 1-.3.9z"/>'),
  linear: brand('#5E6AD2', '<path d="M2.6 13.8 10.2 21.4A9.6 9.6 0 0 1 2.6 13.8zM2.4 10.6l11 11a9.6 9.6 0 0 0 2.2-.6L3 8.4a9.6 9.6 0 0 0-.6 2.2zM3.9 6.7 17.3 20.1a9.6 9.6 0 0 0 1.6-1.2L5.1 5.1a9.6 9.6 0 0 0-1.2 1.6zM6.5 3.8a9.6 9.6 0 1 1 13.7 13.7z"/>'),
  jira: brand('#2684FF', '<path d="M21.5 11.4 12.6 2.5 12 2 5.3 8.7 2.5 11.4a.8.8 0 0 0 0 1.2l6.1 6.1L12 22l6.7-6.7.1-.1 2.7-2.6a.8.8 0 0 0 0-1.2zM12 15.1 8.9 12 12 8.9l3.1 3.1z"/>'),
  notion: brand('currentColor', '<path d="M4.5 3.6 15.6 2.8c1.4-.1 1.7 0 2.6.6l3.5 2.5c.6.4.8.6.8 1.1v13.4c0 .8-.3 1.3-1.4 1.4L8.2 22.6c-.8 0-1.2-.1-1.6-.6L3.9 18.4c-.5-.6-.7-1.1-.7-1.7V5c0-.7.3-1.3 1.3-1.4zm2.4 3.2v12.6c0 .7.4 1 1.2.9l12.3-.7c.8 0 .9-.5.9-1.1V6.1c0-.6-.2-.9-.7-.9L8 5.9c-.6 0-.9.3-.9.9zm11.3.6c.1.4 0 .8-.4.8l-.6.1v9.3c-.5.3-1 .4-1.4.4-.6 0-.8-.2-1.3-.8l-4-6.3v6.1l1.2.3s0 .7-1 .7l-2.8.2c-.1-.2 0-.6.3-.7l.7-.2V9.1l-1-.1c-.1-.4.1-.9.7-1l3-.2 4.2 6.4V8.5l-1-.1c-.1-.5.3-.8.7-.9z"/>'),
};

// The mark of an outside issue provider ("github", "gitlab", "linear", "jira", "notion"), or null.
export function providerMarkHtml(provider, opts) {
  if (typeof provider !== 'string' || !Object.hasOwn(PROVIDER_MARKS, provider)) return null;
  return PROVIDER_MARKS[provider](opts);
}

const BRAND_MARKS = {
  claude: 'claudeMark', codex: 'codexMark', gemini: 'geminiMark', 'cursor-agent': 'cursorMark', opencode: 'opencodeMark',
};

// The agent's mark, or null for a brand without one (the caller draws its default glyph).
export function agentMarkHtml(brandName, opts) {
  if (typeof brandName !== 'string' || !Object.hasOwn(BRAND_MARKS, brandName)) return null;
  return icons[BRAND_MARKS[brandName]](opts);
}

// A button of class "ic-btn" holding the icon; the title goes in as an attribute, never as markup.
export function iconBtn(name, opts = {}) {
  const btn = document.createElement('button');
  btn.type = 'button';
  btn.className = opts.cls ? `ic-btn ${opts.cls}` : 'ic-btn';
  const draw = Object.hasOwn(icons, name) ? icons[name] : null;
  if (draw) btn.innerHTML = draw(opts);
  if (opts.title) btn.title = String(opts.title);
  if (typeof opts.onClick === 'function') btn.addEventListener('click', opts.onClick);
  return btn;
}
