// The ports a workspace listens on: read from the daemon of the computer that hosts it, offered as
// a menu that opens one in a preview and as suggestions of the address field.
import { api } from '../core/api.js';
import { el } from '../core/dom.js';
import { holdKeyboard } from '../core/modal-keys.js';
import { createDisposer } from '../core/disposer.js';
import { activeWs, isThisHost } from '../core/store.js';
import { t } from '../i18n/index.js';
import { normalizePorts, portUrl, portSuggestFilter } from './port-rules.js';
import { OVERLAY } from '../core/overlay-kinds.js';

export { portUrl };

// The target is a workspace record or a pane context ({isLocal, localPath, hostDeviceId}); default
// the active workspace.
export async function loadPorts(target) {
  const w = target || activeWs();
  if (!w) return { items: [], others: [] };
  const local = 'isLocal' in w ? !!w.isLocal : isThisHost(w);
  const cwd = String(w.localPath ?? '');
  const r = local ? await api.portsLocal({ cwd }) : await api.previewPortsRemote(cwd, w.hostDeviceId ?? null);
  return normalizePorts(r);
}

export async function portSuggestItems(target, query) {
  try {
    return portSuggestFilter(await loadPorts(target), query);
  } catch (_) {
    return [];
  }
}

let floating = null;  // the open floating menu's disposer

// The port menu: floating under `anchor`, or drawn `into` a parent's submenu panel.
export function openPortsMenu(anchor, { ws = null, onPick, onBlank = null, into = null, onDone = null } = {}) {
  const d = createDisposer();
  const menu = el('div', OVERLAY.portsMenu);
  const finish = () => {
    d.dispose();
    if (floating === d) floating = null;
    onDone?.();
  };
  if (!into) {
    floating?.dispose();
    floating = d;
    d.element(menu);
    document.body.append(menu);
    const r = anchor.getBoundingClientRect();
    const maxH = Math.min(420, Math.round(window.innerHeight * 0.6));
    menu.style.maxHeight = maxH + 'px';
    menu.style.top = Math.round(r.bottom + 4) + 'px';
    const right = Math.max(6, Math.round(window.innerWidth - r.right));
    menu.style.right = right + 'px';
    d.timeout(() => d.listen(document, 'mousedown', (e) => { if (!menu.contains(e.target)) finish(); }, true), 0);
    d.add(holdKeyboard(menu, { close: finish }));
  } else {
    menu.classList.add('ports-into');
    into.replaceChildren(menu);
    d.add(() => menu.remove());
  }
  const row = (cls, text, fn) => {
    const b = el('button', 'ports-row ' + cls);
    b.type = 'button';
    if (text !== undefined) b.textContent = text;
    if (fn) d.listen(b, 'click', () => { fn(); finish(); });
    return b;
  };
  const head = [];
  if (onBlank) head.push(row('ports-blank', t('빈 브라우저'), onBlank), el('div', 'ports-divider'));
  menu.replaceChildren(...head, el('div', 'ports-note', t('확인 중…')));
  loadPorts(ws).then((p) => {
    if (d.disposed) return;
    const parts = [...head];
    if (!p.items.length && !p.others.length) {
      parts.push(el('div', 'ports-note', t('열려 있는 포트가 없어요')), el('div', 'ports-hint', t('개발 서버를 먼저 실행해 주세요.')));
    }
    const portRow = (x) => {
      const b = row('ports-port', undefined, () => onPick?.(x.port));
      b.dataset.port = String(x.port);
      b.append(el('span', 'ports-num', 'localhost:' + x.port), el('span', 'ports-cmd', x.command));
      return b;
    };
    if (p.items.length) {
      parts.push(el('div', 'ports-section', t('이 워크스페이스')), ...p.items.map(portRow));
    }
    if (p.others.length && !p.items.length) {
      // The others are the only list: shown unfolded, with the hint where they come from.
      parts.push(el('div', 'ports-section', t('다른 곳')), el('div', 'ports-hint', t('Docker 처럼 다른 폴더에서 띄운 서버는 여기 있어요.')));
      parts.push(...p.others.map(portRow));
    } else if (p.others.length) {
      // Beside the workspace's own servers the others stay folded under their heading.
      const fold = el('button', 'ports-section ports-fold');
      fold.type = 'button';
      fold.setAttribute('aria-expanded', 'false');
      fold.append(el('span', 'ports-label', t('다른 곳')), el('span', 'ports-count', String(p.others.length)));
      const rest = p.others.map(portRow);
      for (const r of rest) r.hidden = true;
      d.listen(fold, 'click', () => {
        const open = fold.getAttribute('aria-expanded') !== 'true';
        fold.setAttribute('aria-expanded', String(open));
        for (const r of rest) r.hidden = !open;
      });
      parts.push(fold, ...rest);
    }
    menu.replaceChildren(...parts);
  }, () => {
    if (!d.disposed) menu.replaceChildren(...head, el('div', 'ports-note', t('포트를 확인하지 못했어요')));
  });
  return { el: menu, close: finish };
}
