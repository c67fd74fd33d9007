// The size-owner cover of a terminal pane: what to show while another device decides the
// terminal's grid. This part holds the decisions (phase, text, the choices that change them);
// it touches no page at import.
import { t } from '../i18n/index.js';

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

const HIDE_AFTER_MS = 160;

// The cover element of one terminal body. `guardEl` is the terminal: while the cover shows, focus
// entering it moves to the claim button, so typing never reaches the shell unseen.
export function createOwnerCover({ onClaim, onPeek, guardEl, settleMs = OWNER_COVER_SETTLE_MS } = {}) {
  const s = ownerCoverState();
  let shown = 'hidden';
  let settleTimer = null;
  let hideTimer = null;
  let frame = 0;

  const el = document.createElement('div');
  el.className = 'owner-cover';
  el.hidden = true;
  const card = document.createElement('div');
  card.className = 'owner-cover-card';
  const button = (cls, text) => {
    const b = document.createElement('button');
    b.type = 'button';
    b.className = cls;
    b.textContent = text;
    return b;
  };
  const claimLabel = t('이 기기에 맞추기');
  const claimBtn = button('owner-cover-claim', claimLabel);
  const line = document.createElement('div');
  line.className = 'owner-cover-text';
  const peekBtn = button('owner-cover-peek', t('그대로 보기'));
  card.append(claimBtn, line, peekBtn);
  const corner = button('owner-cover-corner', claimLabel);
  el.append(card, corner);

  const claim = () => { if (shown !== 'hidden') onClaim?.(); };
  const peek = () => {
    if (shown !== 'cover') return;
    coverPeek(s);
    update();
    onPeek?.();
  };

  function paintText() {
    const text = ownerCoverText(s.name);
    line.textContent = text;
    corner.title = `${text} · ${claimLabel}`;
  }

  function focusInside() {
    const a = document.activeElement;
    return !!a && (el.contains(a) || (guardEl && guardEl.contains(a)));
  }

  function show(phase) {
    const wasHidden = shown === 'hidden';
    const takeFocus = phase === 'cover' && focusInside();
    shown = phase;
    el.dataset.phase = phase;
    paintText();
    if (hideTimer !== null) { clearTimeout(hideTimer); hideTimer = null; }
    el.hidden = false;
    if (wasHidden) {
      cancelAnimationFrame(frame);
      frame = requestAnimationFrame(() => { if (shown !== 'hidden') el.classList.add('on'); });
    } else {
      el.classList.add('on');
    }
    if (takeFocus) claimBtn.focus();
  }

  function hide() {
    if (settleTimer !== null) { clearTimeout(settleTimer); settleTimer = null; }
    if (shown === 'hidden') return;
    shown = 'hidden';
    el.dataset.phase = 'hidden';
    el.classList.remove('on');
    cancelAnimationFrame(frame);
    if (hideTimer !== null) clearTimeout(hideTimer);
    hideTimer = setTimeout(() => { hideTimer = null; if (shown === 'hidden') el.hidden = true; }, HIDE_AFTER_MS);
  }

  function update() {
    const to = ownerCoverPhase(s);
    switch (coverTransition(shown, to)) {
      case 'hide':
        hide();
        break;
      case 'switch':
        show(to);
        break;
      case 'settle':
        if (settleTimer === null) {
          settleTimer = setTimeout(() => {
            settleTimer = null;
            const now = ownerCoverPhase(s);
            if (now !== 'hidden') show(now);
          }, settleMs);
        }
        break;
      default:
        if (shown !== 'hidden') paintText();
        if (to === 'hidden' && settleTimer !== null) { clearTimeout(settleTimer); settleTimer = null; }
        break;
    }
  }

  el.addEventListener('click', (e) => {
    if (shown !== 'cover') return;
    if (e.target === peekBtn) return;
    e.stopPropagation();
    claim();
  });
  peekBtn.addEventListener('click', (e) => { e.stopPropagation(); peek(); });
  corner.addEventListener('click', (e) => { e.stopPropagation(); claim(); });
  el.addEventListener('keydown', (e) => {
    if (shown !== 'cover' || e.metaKey || e.ctrlKey || e.altKey) return;
    if (e.key === 'Escape') {
      e.preventDefault();
      e.stopPropagation();
      peek();
    }
  });
  const onGuardFocus = () => { if (shown === 'cover') claimBtn.focus(); };
  guardEl?.addEventListener('focusin', onGuardFocus);

  return {
    el,
    setOwner(o) { coverSetOwner(s, o || {}); update(); },
    setContext(c) { coverSetContext(s, c || {}); update(); },
    phase: () => shown,
    dispose() {
      if (settleTimer !== null) clearTimeout(settleTimer);
      if (hideTimer !== null) clearTimeout(hideTimer);
      cancelAnimationFrame(frame);
      guardEl?.removeEventListener('focusin', onGuardFocus);
      el.remove();
    },
  };
}
