// The screen's places in render order. Each place is mounted once on its element and updated
// on every render; the views that fill them register here, so that the entry module renders
// them in a fixed order whether or not a view has been built yet.
//
// A place's element is hidden unless one of its views is current (`state.view`): an empty place
// left on screen would lie over the others and take their clicks. The settings are a modal over
// the workspace, which stays under them; the sidebar and the approval cards belong to every view.
import { reportFailure } from './report.js';

const SHOWN_FOR = Object.freeze({
  sidebar: null,
  settings: ['settings'],
  workspace: ['workspace', 'settings'],
  tasks: ['tasks'],
  issues: ['issues'],
  vm: ['vm'],
  approvals: null,
});

// The places in render order.
export const PLACES = Object.freeze(Object.keys(SHOWN_FOR));

const EMPTY = { mount() {}, update() {}, focus() {} };
const views = new Map(PLACES.map((name) => [name, EMPTY]));
const elements = new Map();

function known(name) {
  if (!views.has(name)) throw new Error('unknown place ' + name);
}

export function registerPlace(name, view) {
  known(name);
  views.set(name, { ...EMPTY, ...view });
}

// Whether a view was registered for the place (a view the screen can draw).
export function placeBuilt(name) {
  known(name);
  return views.get(name) !== EMPTY;
}

// Whether the place's element is shown while `view` is current.
export function placeShown(name, view) {
  known(name);
  const shownFor = SHOWN_FOR[name];
  return shownFor === null || shownFor.includes(view);
}

export function mountPlace(name, el) {
  known(name);
  elements.set(name, el);
  try {
    views.get(name).mount(el);
  } catch (e) {
    reportFailure(`place ${name} mount`, e);
  }
}

// Shows or hides the place's element for the current view, then lets its view draw. A view that
// throws is reported and leaves the other places drawn.
export function updatePlace(name, s) {
  known(name);
  const el = elements.get(name);
  if (el && SHOWN_FOR[name] !== null) el.hidden = !placeShown(name, s.view);
  try {
    views.get(name).update(s);
  } catch (e) {
    reportFailure(`place ${name}`, e);
  }
}

// Gives the keyboard to the place's current element (the workspace's focused pane).
export function focusPlace(name) {
  known(name);
  try {
    views.get(name).focus();
  } catch (e) {
    reportFailure(`place ${name} focus`, e);
  }
}
