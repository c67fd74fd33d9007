// On Linux a middle-button click pastes the primary selection (what was last selected), not the
// clipboard. The engine reports that click's paste as an ordinary paste event, so the pane marks a
// middle press and the paste that follows it reads the primary selection instead. A key press in
// between, or a paste long after the press, is an ordinary paste again.

export const MIDDLE_PASTE_MS = 1_500;

export function createMiddlePaste({ now = () => performance.now() } = {}) {
  let pressedAt = null;
  return {
    // A mouse button went down on the terminal.
    press(e) {
      pressedAt = e && e.button === 1 ? now() : null;
    },
    // A key went down in the terminal.
    key() {
      pressedAt = null;
    },
    // Whether the paste now starting follows a middle press (answered once per press).
    take() {
      const at = pressedAt;
      pressedAt = null;
      return at !== null && now() - at <= MIDDLE_PASTE_MS;
    },
  };
}
