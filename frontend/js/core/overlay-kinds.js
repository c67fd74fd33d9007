// The overlays our views draw over the page, one entry per kind: the class a view gives the
// element of an open overlay (a backdrop, a menu, a pop-up), and, where the element stays in the
// document while closed, the selector that matches it only while it is open. Views take their
// class from here; the preview shield builds its selector from the same list, so that every
// overlay keeps the native preview pages from taking its clicks. A kind drawn on the body is a
// state of the whole page (a drag, a resize).
const KINDS = [
  // name, class, selector while open (default: the class)
  ['bootGate', 'bootstrap-gate'],
  ['loginGate', 'login-gate', '.login-gate:not(.hidden)'],
  ['settings', 'st-backdrop', '.settings-place:not([hidden]) .st-backdrop'],
  ['palette', 'palette-backdrop'],
  ['prefixHelp', 'prefix-help'],
  ['modal', 'modal-backdrop'],
  ['ask', 'hvn-ask-backdrop'],
  ['sidebarDialog', 'sb-dialog-backdrop'],
  ['workspaceSheet', 'wv-sheet-overlay'],
  ['taskSheet', 'tk-overlay'],
  ['issueSheet', 'iss-sheet-backdrop'],
  ['menu', 'ctx-menu'],
  ['paneTabMenu', 'pane-tab-menu'],
  ['portsMenu', 'ports-menu'],
  ['vmImportMenu', 'vm-import-menu'],
  ['previewMenu', 'pv-menu'],
  ['previewSuggest', 'pv-suggest'],
  ['notifPanel', 'notif-panel', '.notif-panel:not(.hidden)'],
  ['convPop', 'conv-pop'],
  ['lightbox', 'chat-lightbox'],
  ['approvalCard', 'approval-card'],
  ['dragOverlay', 'drag-overlay'],
  ['tasksView', 'tasks-view', '.tasks-view:not([hidden])'],
  ['issuesView', 'issues-view', '.issues-view:not([hidden])'],
  ['tabDragging', 'tab-dragging', 'body.tab-dragging'],
  ['resizingCol', 'resizing-col', 'body.resizing-col'],
  ['resizingRow', 'resizing-row', 'body.resizing-row'],
  ['osDragging', 'os-dragging', 'body.os-dragging'],
];

// name → class, for the views that draw them.
export const OVERLAY = Object.freeze(Object.fromEntries(KINDS.map(([name, cls]) => [name, cls])));

// Every kind: { name, cls, open } (open: the selector that matches it while open).
export const OVERLAY_KINDS = Object.freeze(KINDS.map(([name, cls, open]) => Object.freeze({ name, cls, open: open ?? '.' + cls })));

// One selector that matches while any overlay is open.
export const OVERLAY_SELECTOR = OVERLAY_KINDS.map((k) => k.open).join(', ');

// Marks that views draw beside an open overlay, outside its element, which must show above the
// previews as the overlay does: a dragged pane's ghost and its drop marks (under the drag overlay).
// `ring`: only its border shows above a preview (its tint would hide the page under it).
const MARKS = [
  // name, class, selector while shown, ring
  ['dragGhost', 'wv-drag-ghost'],
  ['dropLine', 'wv-drop-line', '.wv-drop-line:not([hidden])'],
  ['dropBox', 'wv-drop-box', '.wv-drop-box:not([hidden])', true],
];

// Every mark: { name, cls, open, ring }.
export const OVERLAY_MARKS = Object.freeze(MARKS.map(([name, cls, open, ring]) => Object.freeze({ name, cls, open: open ?? '.' + cls, ring: !!ring })));
