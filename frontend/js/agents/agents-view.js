// This computer's coding agents: the list with version and integration tier, the integration toggle,
// an installation panel with a terminal the user runs the install command in, and the first-run
// choice of the agents to integrate. The settings screen and the first-run onboarding share it.
import { api } from '../core/api.js';
import { el, markedText } from '../core/dom.js';
import { holdKeyboard } from '../core/modal-keys.js';
import { createDisposer } from '../core/disposer.js';
import { userErrorText } from '../core/error-text.js';
import { reportFailure } from '../core/report.js';
import { state, loadMe } from '../core/store.js';
import { createTermWidget, loadRenderer } from '../terminal/term-widget.js';
import { pasteText } from '../terminal/terminal-input.js';
import { monoFontStack, termTheme, termMinContrast } from '../theme/theme.js';
import { t } from '../i18n/index.js';
import { OVERLAY } from '../core/overlay-kinds.js';

export const TIER = Object.freeze({ full: '완전 연동', partial: '알림+승인 연동', launch: '실행 전용' });
export const tierLabel = (tier) => (Object.hasOwn(TIER, tier) ? t(TIER[tier]) : String(tier ?? ''));

const INSTALL_PANE = 'ag-install';
const ONBOARDED_KEY = (uid) => `hvn.agentsOnboarded.${uid}`;

let cache = { agents: [], onboardedAt: null, at: 0, listed: false };

export function cachedAgents() {
  return cache;
}

// A list, toggle or rescan answer replaces the cache; a missing field keeps the cached value.
export function takeAgents(r) {
  const d = r && typeof r === 'object' && r.data && typeof r.data === 'object' ? r.data : r;
  if (!d || typeof d !== 'object') return cache;
  cache = {
    agents: Array.isArray(d.agents) ? d.agents.filter((a) => a && typeof a === 'object') : cache.agents,
    onboardedAt: 'onboardedAt' in d ? d.onboardedAt : cache.onboardedAt,
    at: Date.now(),
    listed: cache.listed || Array.isArray(d.agents),  // the daemon has named its list once
  };
  return cache;
}

export async function loadAgents(refresh = false) {
  return takeAgents(await api.agentsLocal('agents.list', { refresh: !!refresh }));
}

function mark(agent) {
  return el('span', 'ag-mark', String(agent.name ?? agent.id ?? '?').slice(0, 1).toUpperCase());
}

// ---- the installation panel ---------------------------------------------------------------

let installWin = null;  // the dedicated terminal window, kept for the application's run
let panel = null;       // {agentId, el, dispose}

export function closeAgentPanels() {
  if (!panel) return;
  const p = panel;
  panel = null;
  p.dispose();
}

function copyButton(cmd, d) {
  const b = el('button', 'ag-copy', t('복사'));
  b.type = 'button';
  d.listen(b, 'click', async () => {
    try { await navigator.clipboard.writeText(cmd); } catch (_) { return; }
    b.textContent = t('복사됨');
    d.timeout(() => { b.textContent = t('복사'); }, 1200);
  });
  return b;
}

function openPanel(agent, rowEl, rerender, onChange) {
  closeAgentPanels();
  const d = createDisposer();
  const box = el('div', 'ag-panel');
  box.dataset.agent = String(agent.id);
  const methods = Array.isArray(agent.install) ? agent.install.filter((m) => m && typeof m.cmd === 'string') : [];
  box.append(el('div', 'ag-step', t('1. 설치 명령')));
  for (const m of methods) {
    const line = el('div', 'ag-method');
    line.append(el('span', 'ag-method-label', String(m.label ?? '')), el('code', 'ag-method-cmd', m.cmd), copyButton(m.cmd, d));
    box.append(line);
  }
  const docs = el('div', 'ag-docs');
  docs.append(...markedText(t('설치 방법은 바뀔 수 있어요 — 잘 안 되면 {a}공식 문서{/a}를 확인하세요.'), { a: 'a' }));
  const link = docs.querySelector('a');
  if (link) {
    link.href = '#';
    d.listen(link, 'click', (e) => {
      e.preventDefault();
      if (typeof agent.docs === 'string' && /^https?:\/\//i.test(agent.docs)) api.openExternal(agent.docs).catch(() => {});
    });
  }
  box.append(docs);

  box.append(el('div', 'ag-step', t('2. 터미널에서 실행')));
  const termHost = el('div', 'ag-term');
  const termNote = el('div', 'ag-term-note');
  const run = el('button', 'ag-run', t('첫 번째 명령 실행'));
  run.type = 'button';
  run.disabled = !methods.length;
  box.append(termHost, termNote, run);

  box.append(el('div', 'ag-step', t('3. Halvane 연동')));
  const verify = el('button', 'ag-verify', t('설치 확인하고 연동'));
  verify.type = 'button';
  const verdict = el('div', 'ag-verdict');
  box.append(verify, verdict);
  rowEl.after(box);

  let term = null;
  let opened = false;
  const start = async () => {
    if (typeof globalThis.Terminal !== 'function') {
      termNote.textContent = t('터미널을 열 수 없어요 — 명령을 복사해 직접 실행해 주세요.');
      return;
    }
    try {
      const w = createTermWidget({ fontSize: 12, fontFamily: monoFontStack(), theme: termTheme(), minimumContrastRatio: termMinContrast(), scrollback: 4000, onLink: () => {} });
      term = w.term;
      term.open(termHost);
      loadRenderer(term);
      try { w.fit.fit(); } catch (_) { /* measured later */ }
      d.add(() => { try { term.dispose(); } catch (_) { /* gone */ } });
      if (installWin === null) {
        const r = await api.newWindow('', INSTALL_PANE);
        const idx = Number(r && (r.winIndex ?? r.index ?? r));
        installWin = Number.isInteger(idx) ? idx : null;
      }
      if (d.disposed) return;
      const unData = await api.onPtyData((p) => {
        if (!p || p.paneId !== INSTALL_PANE || !term) return;
        const bin = atob(String(p.b64 ?? ''));
        term.write(Uint8Array.from(bin, (c) => c.charCodeAt(0)));
      });
      d.add(() => { try { unData(); } catch (_) { /* gone */ } });
      const unExit = await api.onPtyExit((p) => {
        if (p && p.paneId === INSTALL_PANE && term) term.write('\r\n\x1b[2m' + t('[터미널이 종료됐어요]') + '\x1b[0m\r\n');
      });
      d.add(() => { try { unExit(); } catch (_) { /* gone */ } });
      const cols = term.cols > 1 ? term.cols : 80;
      const rows = term.rows > 1 ? term.rows : 12;
      const r = await api.ptyOpen(INSTALL_PANE, '', installWin, cols, rows, true);
      const idx = Number(r && r.winIndex);
      if (Number.isInteger(idx)) installWin = idx;
      if (d.disposed) return;
      opened = true;
      box.dataset.ready = '1';
      d.add(() => { api.ptyClose(INSTALL_PANE).catch(() => {}); });
      term.onData((data) => { api.ptyWrite(INSTALL_PANE, data).catch(() => {}); });
      // A paste is cleaned as in every terminal (no controls, no end of the bracketed paste inside
      // it) before the widget, which would send it as it is, sees it.
      d.listen(termHost, 'paste', (e) => {
        e.preventDefault();
        e.stopImmediatePropagation();
        const text = e.clipboardData ? e.clipboardData.getData('text/plain') : '';
        if (text) api.ptyWrite(INSTALL_PANE, pasteText(text, !!term.modes?.bracketedPasteMode)).catch(() => {});
      }, true);
    } catch (e) {
      termNote.textContent = t('터미널을 열 수 없어요: {error}', { error: userErrorText(e, { where: 'agent install terminal' }) });
    }
  };
  start();
  d.listen(run, 'click', () => {
    if (!opened || !methods.length) return;
    api.ptyWrite(INSTALL_PANE, methods[0].cmd + '\r').catch(() => {});
    term?.focus();
  });
  d.listen(verify, 'click', async () => {
    verify.disabled = true;
    verdict.textContent = '';
    try {
      const c = takeAgents(await api.agentsLocal('agents.rescan', {}));
      const now = c.agents.find((a) => a.id === agent.id);
      if (now && now.installed) {
        closeAgentPanels();
        rerender();
        onChange?.();
        return;
      }
      const bin = String(agent.bin || agent.id || '');
      verdict.textContent = t('아직 못 찾았어요. 설치가 끝났는데도 이러면 새 터미널에서 {cmd} 을 확인해 주세요.', { cmd: bin + ' --version' });
    } catch (e) {
      verdict.textContent = userErrorText(e, { where: 'agent rescan' });
    }
    if (!d.disposed) verify.disabled = false;
  });
  panel = {
    agentId: agent.id,
    el: box,
    dispose: () => { d.dispose(); box.remove(); },
  };
}

// ---- the list ---------------------------------------------------------------------------

export function renderAgentList(container, { onChange } = {}) {
  const rerender = () => renderAgentList(container, { onChange });
  const keep = panel && panel.el.isConnected ? panel : null;
  if (keep) keep.el.remove();
  container.replaceChildren();
  const agents = cache.agents;
  if (!agents.length) {
    container.append(el('div', 'ag-empty', cache.listed ? t('이 PC에서 찾은 에이전트가 없어요') : t('에이전트를 확인하는 중…')));
    return;
  }
  for (const agent of agents) {
    const row = el('div', 'ag-row');
    row.dataset.agent = String(agent.id);
    row.append(mark(agent), el('span', 'ag-name', String(agent.name ?? agent.id)));
    const meta = el('span', 'ag-meta');
    if (agent.installed) {
      if (agent.version) meta.append(el('span', 'ag-version', String(agent.version)));
    } else {
      meta.append(el('span', 'ag-missing', t('미설치')));
    }
    meta.append(el('span', 'ag-tier', tierLabel(agent.tier)));
    row.append(meta);
    const err = el('div', 'ag-error');
    if (agent.installed && agent.wirable) {
      const toggle = el('input', 'ag-toggle');
      toggle.type = 'checkbox';
      toggle.checked = !!agent.wired;
      toggle.title = t('연동 켜기/끄기');
      toggle.addEventListener('change', async () => {
        const want = toggle.checked;
        toggle.disabled = true;
        err.textContent = '';
        try {
          takeAgents(await api.agentsLocal('agents.wire', { id: agent.id, on: want }));
          rerender();
          onChange?.();
        } catch (e) {
          toggle.checked = !want;  // never pretends to be on
          toggle.disabled = false;
          err.textContent = userErrorText(e, { where: 'agent wiring' });
        }
      });
      row.append(toggle);
    } else if (!agent.installed) {
      const open = keep && keep.agentId === agent.id;
      const b = el('button', 'ag-install', open ? t('닫기') : t('설치'));
      b.type = 'button';
      b.addEventListener('click', () => {
        if (panel && panel.agentId === agent.id) closeAgentPanels();
        else openPanel(agent, row, rerender, onChange);
        rerender();
      });
      row.append(b);
    }
    container.append(row, err);
    if (keep && keep.agentId === agent.id) err.after(keep.el);
  }
}

// ---- first run ----------------------------------------------------------------------------

let onboardingOpen = false;

export async function maybeShowOnboarding(force = false) {
  if (onboardingOpen) return false;
  if (!state.me) {
    try { await loadMe(); } catch (_) { /* still unknown */ }
  }
  const uid = state.me && (state.me.id ?? state.me.userId);
  if (uid === undefined || uid === null) return false;
  const key = ONBOARDED_KEY(uid);
  if (!force && localStorage.getItem(key) === '1') return false;
  let c;
  try { c = await loadAgents(true); } catch (_) { return false; }
  const options = c.agents.filter((a) => a.installed && a.wirable);
  const finish = async () => {
    localStorage.setItem(key, '1');
    try { takeAgents(await api.agentsLocal('agents.rescan', { markOnboarded: true })); } catch (e) { reportFailure('agents onboarding', e); }
  };
  if (!options.length) {
    await finish();
    return false;
  }
  onboardingOpen = true;
  const d = createDisposer();
  const wired = options.filter((a) => a.wired).map((a) => a.id);
  const chosen = new Set(wired.length ? wired : options.map((a) => a.id));
  const backdrop = d.element(el('div', `${OVERLAY.modal} ag-onboard-backdrop`));
  const modal = el('div', 'modal ag-onboard');
  modal.setAttribute('role', 'dialog');
  modal.append(el('h2', 'modal-title', t('사용할 AI 에이전트를 선택하세요')), el('p', 'modal-text', t('이 PC에서 발견된 에이전트예요.')));
  const list = el('div', 'ag-onboard-list');
  const count = el('span', 'ag-onboard-count');
  const apply = el('button', 'btn primary', t('선택한 에이전트 연동'));
  apply.type = 'button';
  const status = el('div', 'ag-onboard-status');
  const draw = () => {
    list.replaceChildren();
    for (const a of options) {
      const opt = el('button', chosen.has(a.id) ? 'ag-option selected' : 'ag-option');
      opt.type = 'button';
      opt.dataset.agent = String(a.id);
      opt.append(mark(a), el('span', 'ag-name', String(a.name ?? a.id)), el('span', 'ag-version', String(a.version ?? '')),
        el('span', 'ag-tier', tierLabel(a.tier)), el('span', 'ag-check', chosen.has(a.id) ? '✓' : ''));
      opt.addEventListener('click', () => { if (chosen.has(a.id)) chosen.delete(a.id); else chosen.add(a.id); draw(); });
      list.append(opt);
    }
    count.textContent = t('{n}개 선택', { n: chosen.size });
    apply.disabled = chosen.size === 0;
  };
  draw();
  const foot = el('div', 'modal-actions');
  foot.append(count, apply);
  modal.append(list, status, foot);
  backdrop.append(modal);
  document.body.append(backdrop);
  return new Promise((resolve) => {
    // Escape puts the choice off: the key stays unset, so the selection comes back at the next start.
    d.add(holdKeyboard(modal, {
      close: () => {
        onboardingOpen = false;
        d.dispose();
        resolve(false);
      },
    }));
    d.listen(apply, 'click', async () => {
      apply.disabled = true;
      status.textContent = t('연동하는 중…');
      try {
        for (const a of options) takeAgents(await api.agentsLocal('agents.wire', { id: a.id, on: chosen.has(a.id) }));
      } catch (_) {
        status.textContent = t('연동하지 못했어요. 다시 시도해 주세요.');
        apply.textContent = t('다시 시도');
        apply.disabled = false;
        return;
      }
      status.textContent = t('연동됐어요 ✓');
      d.timeout(async () => {
        await finish();
        try { await loadAgents(false); } catch (_) { /* the cache stays */ }
        onboardingOpen = false;
        d.dispose();
        resolve(true);
      }, 450);
    });
  });
}

// The settings screen's agents section: the cached list at once, the fresh one when it comes;
// answers the clean-up that closes an open installation panel.
export function mountAgentList(container) {
  let gone = false;
  const draw = () => { if (!gone) renderAgentList(container, { onChange: () => {} }); };
  draw();
  loadAgents(false).then(draw, (e) => {
    if (gone) return;
    container.replaceChildren(el('div', 'ag-error', userErrorText(e, { where: 'agent list' })));
  });
  return () => {
    gone = true;
    closeAgentPanels();
  };
}
