// The screen's places in render order. Each place is mounted once on its element and updated
// on every render; the views that fill them register here, so that the entry module renders
// them in a fixed order whether or not a view has been built yet.
const PLACES = ['sidebar', 'settings', 'workspace', 'tasks', 'issues', 'vm', 'approvals'];

const views = new Map(PLACES.map((name) => [name, { mount() {}, update() {}, focus() {} }]));

export function registerPlace(name, view) {
  if (!views.has(name)) throw new Error('unknown place ' + name);
  views.set(name, { mount() {}, update() {}, focus() {}, ...view });
}

export function mountPlace(name, el) {
  views.get(name).mount(el);
}

export function updatePlace(name, s) {
  views.get(name).update(s);
}

// Gives the keyboard to the place's current element (the workspace's focused pane).
export function focusPlace(name) {
  views.get(name).focus();
}
