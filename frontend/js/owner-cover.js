// The size-owner cover of a terminal pane: what to show while another device decides the
// terminal's grid. This part holds the decisions (phase, text, the choices that change them);
// it touches no page at import.
import { t } from './i18n/index.js';

export const OWNER_COVER_SETTLE_MS = 350;

export function ownerCoverState() {
  return { viewer: false, name: '', key: null, confirmedKey: null, visible: true, peekKey: null };
}

// 'hidden', 'cover' (dimmed body with the claim button) or 'peek' (only the corner button).
export function ownerCoverPhase(s) {
  if (!s.viewer || !s.visible) return 'hidden';
  if (s.key == null || s.key !== s.confirmedKey) return 'hidden';
  return s.peekKey === s.key ? 'peek' : 'cover';
}

export function ownerCoverText(name) {
  return name ? t('{name} 크기로 보는 중', { name }) : t('다른 기기 크기로 보는 중');
}

// An owner decision for the terminal shown (the stream's owner and snapshot frames).
export function coverSetOwner(s, { viewer, name }) {
  s.viewer = !!viewer;
  s.name = typeof name === 'string' ? name : '';
  s.confirmedKey = s.key;
  if (!s.viewer) s.peekKey = null;  // the next time this device is a viewer, the cover shows again
}

// The terminal shown or the body's visibility changed; a new terminal stays hidden until its
// owner decision arrives.
export function coverSetContext(s, { key, visible }) {
  if (key !== undefined) s.key = key;
  if (visible !== undefined) s.visible = !!visible;
}

// "View as is": only the corner button stays for this terminal.
export function coverPeek(s) {
  s.peekKey = s.key;
}

// How the element follows a phase change: 'hide' at once, 'switch' at once between the visible
// phases, 'settle' (show the phase computed OWNER_COVER_SETTLE_MS later) from hidden, or 'none'.
export function coverTransition(from, to) {
  if (from === to) return 'none';
  if (to === 'hidden') return 'hide';
  if (from === 'hidden') return 'settle';
  return 'switch';
}
