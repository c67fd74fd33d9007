// The keyboard hold of modals, sheets and menus on a small fixture page, driven with real keys: a
// "terminal" (a text area whose keys a capturing document listener forwards, as a pane does) keeps
// the focus until an overlay opens; the overlay then holds Tab, answers Escape wherever the focus
// is (the overlay opened last first), and gives the keyboard back to what had it.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { ViewHarness } from './harness.mjs';

const SHIFT = '\uE008';
const TAB = '\uE004';
const ESC = '\uE00C';

let view;
before(async () => { view = await ViewHarness.start(); });
after(async () => { if (view) await view.stop(); });

// The page: `#term` with its forwarded keys in `window.sent`; `openOv(name, fields)` builds an overlay
// of that many text fields (none: two buttons) and holds the keyboard in it; `window.shut` lists
// the overlays Escape closed, in order.
const FIXTURE = `
  const { holdKeyboard, keyboardHeld } = await import('/js/core/modal-keys.js');
  document.body.replaceChildren();
  const term = document.createElement('textarea');
  term.id = 'term';
  document.body.append(term);
  window.sent = [];
  document.addEventListener('keydown', (e) => {
    if (e.target !== term) return;
    window.sent.push(e.key);
    e.preventDefault();
    e.stopImmediatePropagation();
  }, true);
  window.shut = [];
  window.overlays = {};
  window.keyboardHeld = keyboardHeld;
  window.openOv = (name, fields) => {
    const box = document.createElement('div');
    box.className = 'ov ov-' + name;
    box.dataset.name = name;
    if (fields) {
      for (let i = 0; i < fields; i++) {
        const f = document.createElement('input');
        f.className = 'f' + i;
        box.append(f);
      }
    } else {
      for (const n of ['a', 'b']) {
        const b = document.createElement('button');
        b.className = 'b-' + n;
        b.textContent = n;
        box.append(b);
      }
    }
    document.body.append(box);
    const close = () => { window.shut.push(name); box.remove(); release(); };
    const release = holdKeyboard(box, { close });
    window.overlays[name] = { box, close };
  };
  term.focus();
  return true;`;

const focused = () => view.execute(`const a = document.activeElement;
  if (!a || a === document.body) return 'body';
  if (a.id) return '#' + a.id;
  const ov = a.closest('.ov');
  return (ov ? ov.dataset.name + ':' : '') + a.className.split(' ')[0];`);

async function page() {
  await view.open('/__test__/blank.html');
  await view.run(FIXTURE);
  assert.equal(await focused(), '#term');
}

test('an overlay takes the keyboard from the terminal, keeps Tab inside and gives it back on Escape', async () => {
  await page();
  await view.execute('window.openOv("sheet", 3)');
  assert.equal(await focused(), 'sheet:f0', 'the first field has the keyboard');

  await view.keys('ab', TAB, TAB, TAB);
  assert.equal(await focused(), 'sheet:f0', 'Tab from the last field wraps to the first');
  await view.keys([SHIFT, TAB]);
  assert.equal(await focused(), 'sheet:f2', 'Shift+Tab from the first field wraps to the last');
  assert.equal(await view.execute('return document.querySelector(".ov-sheet .f0").value'), 'ab');

  // Focus pulled back to the terminal by code while the sheet is open: typed keys, Tab and
  // Escape do not reach it; the first key brings the keyboard back into the sheet.
  await view.execute('document.getElementById("term").focus()');
  await view.keys('x', TAB);
  assert.deepEqual(await view.execute('return window.sent'), [], 'nothing reached the terminal');
  assert.match(await focused(), /^sheet:/);

  await view.execute('document.activeElement.blur()');
  await view.keys(ESC);
  assert.deepEqual(await view.execute('return window.shut'), ['sheet'], 'Escape closes from anywhere');
  assert.equal(await focused(), '#term', 'the terminal has the keyboard again');
  assert.equal(await view.execute('return window.keyboardHeld()'), false);
  await view.keys('ok');
  assert.deepEqual(await view.execute('return window.sent'), ['o', 'k']);
  assert.equal(await view.execute('return window.keyboardHeld()'), false);
});

test('the overlay opened last answers Escape first; each gives the keyboard back to what had it', async () => {
  await page();
  await view.execute('window.openOv("sheet", 2)');
  await view.keys(TAB);
  assert.equal(await focused(), 'sheet:f1');
  await view.execute('window.openOv("menu", 0)');
  assert.equal(await focused(), 'menu:ov', 'a menu without fields takes the keyboard itself');
  await view.keys(TAB);
  assert.equal(await focused(), 'menu:b-a');
  await view.keys(TAB, TAB);
  assert.equal(await focused(), 'menu:b-a', 'Tab stays in the menu, not in the sheet under it');

  // Escape with the focus in the sheet under the menu still closes the menu first.
  await view.execute('document.querySelector(".ov-sheet .f0").focus()');
  await view.keys(ESC);
  assert.deepEqual(await view.execute('return window.shut'), ['menu']);
  await view.keys(ESC);
  assert.deepEqual(await view.execute('return window.shut'), ['menu', 'sheet']);
  assert.equal(await focused(), '#term');

  // Closed from its own Escape, the menu gives the keyboard back to the sheet's field that had it.
  await view.execute('window.shut = []; window.openOv("sheet2", 2)');
  await view.keys(TAB);
  await view.execute('window.openOv("menu2", 0)');
  await view.keys(ESC);
  assert.deepEqual(await view.execute('return window.shut'), ['menu2']);
  assert.equal(await focused(), 'sheet2:f1');
  await view.keys(ESC);
  assert.equal(await focused(), '#term');
});

test('a control that answers Escape itself keeps its overlay open; an empty overlay holds the keyboard itself', async () => {
  await page();
  await view.execute(`window.openOv("sheet", 1);
    document.querySelector('.ov-sheet .f0').addEventListener('keydown', (e) => {
      if (e.key === 'Escape') { e.preventDefault(); e.target.value = 'restored'; }
    });`);
  await view.keys(ESC);
  assert.deepEqual(await view.execute('return window.shut'), []);
  assert.equal(await view.execute('return document.querySelector(".ov-sheet .f0").value'), 'restored');
  await view.execute('document.activeElement.blur()');
  await view.keys(ESC);
  assert.deepEqual(await view.execute('return window.shut'), ['sheet'], 'from outside the field the sheet closes');

  // Nothing to focus inside: the overlay itself takes the keyboard, and Tab stays on it.
  await view.run(`const box = document.createElement('div'); box.className = 'ov ov-empty'; box.dataset.name = 'empty';
    box.textContent = '…'; document.body.append(box);
    const { holdKeyboard } = await import('/js/core/modal-keys.js');
    const release = holdKeyboard(box, { close: () => { box.remove(); release(); window.shut.push('empty'); } });
    return true;`);
  await view.keys(TAB, 'z');
  assert.equal(await view.execute('return document.activeElement?.classList.contains("ov-empty")'), true);
  assert.deepEqual(await view.execute('return window.sent'), []);
  await view.keys(ESC);
  assert.equal(await focused(), '#term');
});

test('an overlay opened by a click on a button gives the keyboard back to what had it before the click', async () => {
  await page();
  // The press focuses the button; one overlay opens from the click, the other a moment later (a
  // view drawn on the next store update).
  await view.run(`
    const { trackPointerFocus } = await import('/js/core/modal-keys.js');
    trackPointerFocus();
    for (const [id, later] of [['now', false], ['later', true]]) {
      const b = document.createElement('button');
      b.id = id;
      b.textContent = id;
      b.addEventListener('click', () => (later ? setTimeout(() => window.openOv(id, 0), 50) : window.openOv(id, 0)));
      document.body.append(b);
    }
    return true;`);
  for (const id of ['now', 'later']) {
    await view.execute('document.getElementById("term").focus()');
    await view.clickOn('#' + id);
    await view.waitFor(async () => (await focused()) === `${id}:ov`);
    await view.keys(ESC);
    assert.equal(await focused(), '#term', `closing the overlay opened by "${id}"`);
    await view.keys('k');
    assert.deepEqual(await view.execute('const s = window.sent; window.sent = []; return s'), ['k']);
  }
});

test('Tab visits the summary of a closed section, skips what it hides and shows its focus ring', async () => {
  await page();
  await view.run(`
    const { holdKeyboard } = await import('/js/core/modal-keys.js');
    const box = document.createElement('div');
    box.className = 'ov';
    box.dataset.name = 'sheet';
    box.innerHTML = '<button class="first">a</button><details><summary class="more">more</summary>'
      + '<label><input type="checkbox" class="hid"> x</label></details><textarea class="prompt"></textarea><button class="go">go</button>';
    document.body.append(box);
    holdKeyboard(box, { close: () => {} });
    return true;`);
  assert.equal(await focused(), 'sheet:prompt');
  // From a button the pointer pressed (no ring there), the key's move shows the ring.
  await view.clickOn('.ov .first');
  const order = [];
  for (let i = 0; i < 4; i++) {
    await view.keys(TAB);
    order.push(await focused());
    assert.equal(await view.execute('return document.activeElement.matches(":focus-visible")'), true, `${order.at(-1)} shows its focus ring`);
  }
  assert.deepEqual(order, ['sheet:more', 'sheet:prompt', 'sheet:go', 'sheet:first']);
  await view.keys(TAB, TAB, [SHIFT, TAB]);
  assert.equal(await focused(), 'sheet:more', 'Shift+Tab leaves the prompt backwards');
  // Opened, the section's own fields are stops too.
  await view.keys(' ', TAB);
  assert.equal(await focused(), 'sheet:hid');
});
