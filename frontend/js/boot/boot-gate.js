// The boot gate painted by index.html before any script runs: its label and bar while the boot
// sequence runs behind it, and its removal once the whole screen was rendered.
import { t } from '../i18n/index.js';

const REMOVE_DELAY_MS = 220;

const clampPct = (p) => Math.max(4, Math.min(100, Number(p) || 0));

export function setBootstrap(label, progress) {
  const text = document.getElementById('bootstrapLabel');
  const bar = document.getElementById('bootstrapBar');
  if (text) text.textContent = label;
  if (bar) bar.style.width = clampPct(progress) + '%';
}

// Resolves once the gate element is gone.
export function finishBootstrap() {
  setBootstrap(t('준비됐어요'), 100);
  const gate = document.getElementById('bootstrapGate');
  if (!gate) return Promise.resolve();
  return new Promise((resolve) => {
    requestAnimationFrame(() => requestAnimationFrame(() => {
      gate.classList.add('done');
      setTimeout(() => {
        gate.remove();
        resolve();
      }, REMOVE_DELAY_MS);
    }));
  });
}
