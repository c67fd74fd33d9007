// The controls of a conversation in the composer's bottom row: the agent pill (new conversations
// only), the permission-mode pill, the model and effort buttons and the usage ring. For a new
// conversation a choice is kept and goes with the first message; for a thread it is applied at
// once with `conv.set`, and a failed change puts the previous value back.
import { t } from '../i18n/index.js';
import { el } from '../core/dom.js';
import { reportFailure } from '../core/report.js';
import { openMenu } from './menu.js';
import { agentDisplayName, statusDetail } from '../conv/chat-model.js';
import {
  convModeLabel, convModeChoices, agentChoices, agentCaps, modelChoices, modelSplit, modelLabel,
  effortLabel, usageStatus,
} from './controls-model.js';

export const MODE_KEY = 'hvn.conv.mode.v1';
export const AGENT_KEY = 'hvn.conv.agent.v1';
const BANNER_MS = 4000;
const RING_R = 7.5;

function stored(key, fallback) {
  try {
    return globalThis.localStorage?.getItem(key) || fallback;
  } catch (_) {
    return fallback;
  }
}

function store(key, value) {
  try { globalThis.localStorage?.setItem(key, value); } catch (_) { /* private mode: the choice lives for the view */ }
}

// opts: caps(), thread() (null for a new conversation), threadId(), call(method, params) → promise,
// applyHint(thread), resync(), banner(text, ms), errorCode(err), errorText(code), host() (the tab's
// element, for the menus), changed({agent}) after a choice that the view must redraw for, focusBack().
export class ConvControls {
  constructor(opts) {
    this.o = opts;
    this.choice = { mode: stored(MODE_KEY, 'default'), agent: stored(AGENT_KEY, ''), model: '', effort: '' };
    this.mode = '';          // the thread's mode as shown
    this.modeBusy = false;
    this.model = null;       // a model change in flight: the value shown meanwhile
    this.effort = null;
    this.setBusy = false;    // model and effort changes share one flag
    this._ringKey = '';
    this.left = el('div', 'cv-ctl-left');
    this.right = el('div', 'cv-ctl-right');
    this.agentBtn = this._pill('cv-pill cv-agent', () => this._agentMenu());
    this.modeBtn = this._pill('cv-pill cv-mode', () => this._modeMenu());
    this.modelBtn = this._pill('cv-pill cv-model', () => this._modelMenu());
    this.effortBtn = this._pill('cv-pill cv-effort', () => this._effortMenu());
    this.ring = el('button', 'cv-ring');
    this.ring.type = 'button';
    this.ring.addEventListener('click', () => this._usageMenu());
    this.left.append(this.agentBtn, this.modeBtn);
    this.right.append(this.modelBtn, this.effortBtn, this.ring);
  }

  _pill(cls, onClick) {
    const b = el('button', cls);
    b.type = 'button';
    b.addEventListener('mousedown', (e) => e.preventDefault());
    b.addEventListener('click', () => onClick());
    return b;
  }

  _call(name, ...args) {
    const fn = this.o[name];
    if (typeof fn !== 'function') return undefined;
    try { return fn(...args); } catch (e) { reportFailure(`conv controls ${name}`, e); return undefined; }
  }

  get caps() { return this._call('caps') || null; }
  get thread() { return this._call('thread') || null; }
  get isNew() { return !this._call('threadId'); }

  // The agent of the tab: the thread's; for a new conversation the chosen one when offered, else
  // the first offered, else "claude".
  agentId() {
    const th = this.thread;
    if (!this.isNew && th?.agent) return th.agent;
    const offered = (this.caps?.agents || []).filter((a) => a && a.id && a.available).map((a) => a.id);
    if (this.choice.agent && offered.includes(this.choice.agent)) return this.choice.agent;
    return offered[0] || 'claude';
  }

  agentOffered(id) {
    return (this.caps?.agents || []).some((a) => a && a.id === id && a.available);
  }

  currentMode() {
    if (this.isNew) return this.choice.mode || 'default';
    return this.mode || 'default';
  }

  currentModel() {
    if (this.isNew) return this.choice.model;
    if (this.model !== null) return this.model;
    const th = this.thread;
    return th?.model || th?.usage?.model || '';
  }

  currentEffort() {
    if (this.isNew) return this.choice.effort;
    if (this.effort !== null) return this.effort;
    return this.thread?.effort || '';
  }

  // What a new conversation sends with `conv.create`.
  createParams() {
    const p = {};
    if (this.choice.mode && this.choice.mode !== 'default') p.mode = this.choice.mode;
    const agent = this.agentId();
    if (this.agentOffered(agent)) p.agent = agent;
    if (this.choice.model && modelChoices(this.caps, agent, '').length) p.model = this.choice.model;
    if (this.choice.effort) p.effort = this.choice.effort;
    return p;
  }

  // A new thread or a reset: the shown mode is taken from the record again.
  reset() {
    this.mode = '';
    this.modeBusy = false;
    this.model = null;
    this.effort = null;
    this.setBusy = false;
  }

  update() {
    const th = this.thread;
    if (!this.modeBusy && th?.mode) this.mode = th.mode;
    const caps = this.caps;
    const agent = this.agentId();
    const agents = agentChoices(caps);
    this.agentBtn.hidden = !(this.isNew && agents.length);
    if (!this.agentBtn.hidden) this._label(this.agentBtn, agentDisplayName(agent) || agents.find((a) => a.id === agent)?.label || agent);
    this._label(this.modeBtn, convModeLabel(this.currentMode()));
    this.modeBtn.classList.toggle('busy', this.modeBusy);
    const models = modelChoices(caps, agent, this.currentModel());
    this.modelBtn.hidden = !models.length;
    if (models.length) {
      const cur = this.currentModel();
      this._label(this.modelBtn, cur ? modelLabel(cur, caps, agent) : t('기본 모델'));
    }
    const efforts = agentCaps(caps, agent)?.efforts;
    this.effortBtn.hidden = !(Array.isArray(efforts) && efforts.length);
    if (!this.effortBtn.hidden) this._label(this.effortBtn, effortLabel(this.currentEffort()) || t('기본값'));
    this.modelBtn.classList.toggle('busy', this.setBusy && this.model !== null);
    this.effortBtn.classList.toggle('busy', this.setBusy && this.effort !== null);
    this._drawRing(this.isNew ? null : usageStatus(th), caps, agent);
  }

  _label(btn, text) {
    if (btn.textContent !== text) btn.textContent = text;
  }

  _drawRing(st, caps, agent) {
    const show = !!st && (st.contextPct !== undefined || st.limits.length > 0);
    this.ring.hidden = !show;
    this.usage = st ? { ...st, model: st.model ? modelLabel(st.model, caps, agent) : '' } : null;
    if (!show) return;
    const pct = st.contextPct ?? 0;
    const key = `${pct}|${st.contextPct === undefined}`;
    if (key === this._ringKey) return;
    this._ringKey = key;
    const c = 2 * Math.PI * RING_R;
    const warn = pct >= 90 ? ' warn' : '';
    this.ring.innerHTML = `<svg width="18" height="18" viewBox="0 0 18 18" aria-hidden="true">` +
      `<circle cx="9" cy="9" r="${RING_R}" class="cv-ring-bg"/>` +
      `<circle cx="9" cy="9" r="${RING_R}" class="cv-ring-arc${warn}" stroke-dasharray="${(c * pct / 100).toFixed(2)} ${c.toFixed(2)}" transform="rotate(-90 9 9)"/></svg>`;
    this.ring.title = st.contextPct !== undefined ? t('컨텍스트 {n}%', { n: st.contextPct }) : t('사용량');
  }

  _menu(anchor, extra) {
    return openMenu({ anchor, host: this._call('host') || document.body, focusBack: () => this._call('focusBack'), ...extra });
  }

  _agentMenu() {
    const agent = this.agentId();
    this._menu(this.agentBtn, {
      rows: agentChoices(this.caps).map((a) => ({ ...a, on: a.id === agent })),
      onPick: (row) => {
        this.choice.agent = row.id;
        store(AGENT_KEY, row.id);
        this.update();
        this._call('changed', { agent: true });
      },
    });
  }

  _modeMenu() {
    const cur = this.currentMode();
    this._menu(this.modeBtn, {
      heading: t('모드'),
      rows: convModeChoices(cur, this.caps?.modes),
      onPick: (row) => this.pickMode(row.id),
    });
  }

  _failText(err, fallback) {
    const code = this._call('errorCode', err) || '';
    if (code === 'CONTROL_TIMEOUT' || code === 'CONTROL_FAILED') return this._call('errorText', code) || fallback;
    return fallback;
  }

  async pickMode(id) {
    if (this.isNew) {
      this.choice.mode = id;
      store(MODE_KEY, id);
      this.update();
      return;
    }
    if (this.modeBusy || id === this.currentMode()) return;
    const prev = this.currentMode();
    const threadId = this._call('threadId');
    this.mode = id;
    this.modeBusy = true;
    this.update();
    try {
      const r = await this._call('call', 'conv.set', { threadId, mode: id });
      if (this._call('threadId') !== threadId) return;
      this.mode = r?.thread?.mode || id;
      this._call('applyHint', { ...(r?.thread || {}), mode: this.mode });
      store(MODE_KEY, this.mode);
    } catch (err) {
      if (this._call('threadId') !== threadId) return;
      this.mode = prev;
      this._call('banner', this._failText(err, t('모드를 바꾸지 못했어요 — 잠시 후 다시 시도해 주세요.')), BANNER_MS);
    } finally {
      if (this._call('threadId') === threadId) {
        this.modeBusy = false;
        this.update();
      }
    }
  }

  _modelMenu(sub = false) {
    const agent = this.agentId();
    const { top, more } = modelSplit(modelChoices(this.caps, agent, this.currentModel()), this.caps, agent);
    const rows = sub
      ? [{ id: '__back', label: t('뒤로'), unnumbered: true }, ...more.map((r) => ({ ...r, unnumbered: true }))]
      : [...top, ...(more.length ? [{ id: '__more', label: t('더 많은 모델'), sub: true }] : [])];
    this._menu(this.modelBtn, {
      rows,
      onPick: (row) => {
        if (row.id === '__more') { this._modelMenu(true); return; }
        if (row.id === '__back') { this._modelMenu(false); return; }
        this._pickSetting('model', row.id);
      },
    });
  }

  _effortMenu() {
    const agent = this.agentId();
    const ac = agentCaps(this.caps, agent);
    const levels = Array.isArray(ac?.efforts) ? ac.efforts.map((e) => (typeof e === 'string' ? e : e?.id)).filter(Boolean) : [];
    const def = typeof ac?.defaultEffort === 'string' ? ac.defaultEffort : '';
    const cur = this.currentEffort();
    let at = levels.indexOf(cur);
    if (at < 0) at = Math.max(0, levels.indexOf(def));
    this._menu(this.effortBtn, {
      numbered: false,
      build: (menu, state) => {
        menu.classList.add('cv-effort');
        const head = el('div', 'cv-menu-head');
        const name = el('span', 'cv-effort-cur', effortLabel(levels[at]) || t('기본값'));
        head.append(el('span', '', t('노력')), name);
        const slider = el('input', 'cv-effort-slider');
        slider.type = 'range';
        slider.min = '0';
        slider.max = String(Math.max(0, levels.length - 1));
        slider.step = '1';
        slider.value = String(at);
        slider.addEventListener('input', () => { name.textContent = effortLabel(levels[Number(slider.value)]); });
        slider.addEventListener('change', () => { state.close(false); this._pickSetting('effort', levels[Number(slider.value)]); });
        const ends = el('div', 'cv-effort-ends');
        ends.append(el('span', '', t('더 빠르게')), el('span', '', t('더 스마트하게')));
        const reset = el('button', 'cv-effort-reset',
          def ? t('기본값 ({name})', { name: effortLabel(def) }) : t('기본값'));
        reset.type = 'button';
        reset.addEventListener('click', () => { state.close(false); this._pickSetting('effort', ''); });
        menu.append(head, slider, ends, reset);
      },
    });
  }

  async _pickSetting(kind, value) {
    if (this.isNew) {
      this.choice[kind] = value || '';
      this.update();
      return;
    }
    const cur = kind === 'model' ? this.currentModel() : this.currentEffort();
    if (this.setBusy || (value || '') === (cur || '')) return;
    const threadId = this._call('threadId');
    this.setBusy = true;
    this[kind] = value || '';
    this.update();
    try {
      const r = await this._call('call', 'conv.set', { threadId, [kind]: value || '' });
      if (this._call('threadId') !== threadId) return;
      if (r?.thread) this._call('applyHint', r.thread);
      this[kind] = null;
      this._call('resync');
    } catch (err) {
      if (this._call('threadId') !== threadId) return;
      this[kind] = null;
      const fallback = kind === 'model'
        ? t('모델을 바꾸지 못했어요 — 잠시 후 다시 시도해 주세요.')
        : t('추론 강도를 바꾸지 못했어요 — 잠시 후 다시 시도해 주세요.');
      this._call('banner', this._failText(err, fallback), BANNER_MS);
    } finally {
      if (this._call('threadId') === threadId) {
        this.setBusy = false;
        this.update();
      }
    }
  }

  _usageMenu() {
    const u = this.usage;
    const rows = u ? statusDetail({ used: u.contextUsed, max: u.contextMax, pct: u.contextPct, limits: u.limits, costUsd: u.costUsd }, Date.now()) : [];
    this._menu(this.ring, {
      heading: t('사용량'),
      numbered: false,
      build: (menu) => {
        menu.classList.add('cv-usage');
        if (!rows.length) { menu.append(el('div', 'cv-menu-note', t('아직 표시할 사용량이 없어요'))); return; }
        for (const r of rows) {
          const line = el('div', 'cv-usage-row');
          line.append(el('span', 'cv-usage-label', r.label), el('span', 'cv-usage-value', r.value));
          if (r.sub) line.append(el('span', 'cv-usage-sub', r.sub));
          menu.append(line);
        }
      },
    });
  }
}

