// The agent-PC settings sheet: power, the image download, the folders shared with the guest,
// memory and processors, idle power-off, snapshots and deletion. Repainted every 2 seconds while
// open, only when what it shows changed.
import { api } from '../core/api.js';
import { el } from '../core/dom.js';
import { holdKeyboard } from '../core/modal-keys.js';
import { createDisposer } from '../core/disposer.js';
import { userErrorText } from '../core/error-text.js';
import { state, isThisHost } from '../core/store.js';
import { t } from '../i18n/index.js';
import { memoryChoices, cpuChoices, IDLE_OFF_CHOICES, runningSummary } from './screen-rules.js';
import { vmLabel } from './vm-view.js';
import { OVERLAY } from '../core/overlay-kinds.js';

export const SHEET_REPAINT_MS = 2000;

const PHASE_TEXT = {
  unsupported: '사용할 수 없음', 'no-tool': '도구 없음', 'no-image': '준비 안 됨', pulling: '내려받는 중',
  stopped: '정지', starting: '켜는 중…', running: '실행 중',
};
const IDLE_TEXT = { 0: '끄지 않음', 30: '30분', 60: '1시간', 180: '3시간' };

const gb = (bytes) => (Number(bytes) / 1e9).toFixed(1) + ' GB';

let sheet = null;

export function close() {
  sheet?.dispose();
  sheet = null;
}

export function openDesktopSheet(os) {
  close();
  const d = createDisposer();
  const backdrop = d.element(el('div', `${OVERLAY.modal} desk-sheet-backdrop`));
  const box = el('div', 'modal desk-sheet');
  box.setAttribute('role', 'dialog');
  const body = el('div', 'desk-sheet-body');
  const failure = el('div', 'desk-sheet-error');
  const closeBtn = el('button', 'btn desk-sheet-close', t('닫기'));
  closeBtn.type = 'button';
  box.append(el('h2', 'modal-title', vmLabel(os)), body, failure, closeBtn);
  backdrop.append(box);
  document.body.append(backdrop);
  d.listen(closeBtn, 'click', close);
  d.listen(backdrop, 'click', (e) => { if (e.target === backdrop) close(); });
  d.add(holdKeyboard(box, { close, initial: closeBtn }));
  let sig = '';
  let data = { status: {}, settings: {}, snaps: [] };

  const act = async (btn, run) => {
    btn.disabled = true;
    failure.textContent = '';
    try {
      await run();
    } catch (e) {
      failure.textContent = userErrorText(e, { where: 'agent pc' });
    }
    if (!d.disposed) { btn.disabled = false; refresh(true); }
  };
  const btn = (text, cls, run) => {
    const b = el('button', 'btn ' + cls, text);
    b.type = 'button';
    b.addEventListener('click', () => act(b, run));
    return b;
  };

  const draw = () => {
    const s = data.status;
    const c = data.settings;
    const phase = String(s.phase ?? '');
    body.replaceChildren();
    const phaseLine = el('div', 'desk-phase');
    phaseLine.append(el('span', 'desk-phase-text', Object.hasOwn(PHASE_TEXT, phase) ? t(PHASE_TEXT[phase]) : phase));
    const meta = phase === 'running' ? runningSummary(s, c) : '';
    if (meta) phaseLine.append(el('span', 'desk-phase-meta', meta));
    body.append(phaseLine);
    const limited = phase === 'unsupported' || phase === 'no-tool';
    if (limited && s.reason) body.append(el('div', 'desk-reason', String(s.reason)));
    if (phase === 'no-image') {
      const size = os === 'macos' ? t('약 21 GB') : t('약 5GB');
      body.append(el('div', 'desk-image', String(s.image ?? '') + ' · ' + size));
      if (s.reason && !/이미지가 없어요/.test(String(s.reason))) body.append(el('div', 'desk-reason', String(s.reason)));
      if (os === 'macos') body.append(btn(t('준비 (내려받기)'), 'desk-pull', () => api.desktopPull(os)));
      else body.append(el('div', 'desk-hint', t('첫 켜기 때 이미지를 준비해요(몇 분).')), btn(t('지금 켜기'), 'desk-start', () => api.desktopStart(os)));
    } else if (phase === 'pulling') {
      const p = s.pull || {};
      body.append(el('div', 'desk-pull-bytes', `${gb(p.bytes ?? 0)} / ${gb(p.totalBytes ?? 0)} · ${Math.round(Number(p.elapsed) || 0)}s`));
      const bar = el('progress', 'desk-pull-bar');
      bar.max = Number(p.total) > 0 ? Number(p.total) : 1;
      bar.value = Number(p.done) || 0;
      body.append(bar);
    } else if (phase === 'running') {
      body.append(btn(t('끄기'), 'desk-stop', () => api.desktopStop(os)),
        btn(t('다시 시작'), 'desk-restart', async () => { await api.desktopStop(os); await api.desktopStart(os); }));
    } else if (phase === 'stopped') {
      body.append(btn(t('지금 켜기'), 'desk-start', () => api.desktopStart(os)));
    }

    // Shared folders.
    body.append(el('h3', 'desk-section', t('연결된 워크스페이스')));
    const shared = new Set([...(Array.isArray(c.sharedDirs) ? c.sharedDirs : []), ...(Array.isArray(c.sharedIds) ? c.sharedIds : [])].map(String));
    for (const w of state.workspaces.filter((x) => x && x.localPath && isThisHost(x))) {
      const row = el('label', 'desk-share');
      const box2 = el('input');
      box2.type = 'checkbox';
      box2.disabled = limited;
      box2.checked = shared.has(String(w.localPath)) || shared.has(String(w.id));
      box2.addEventListener('change', () => act(box2, async () => {
        const dirs = new Set((Array.isArray(c.sharedDirs) ? c.sharedDirs : []).map(String));
        if (box2.checked) dirs.add(String(w.localPath)); else dirs.delete(String(w.localPath));
        await api.desktopSettingsSet({ sharedDirs: [...dirs] }, os);
        if (data.status.phase === 'running'
          && window.confirm(t('연결을 반영하려면 에이전트 PC 를 다시 시작해야 해요. 지금 다시 시작할까요?'))) {
          await api.desktopStop(os);
          await api.desktopStart(os);
        }
      }));
      row.append(box2, el('span', '', String(w.name ?? w.localPath)));
      body.append(row);
    }

    // Resources and idle power-off.
    body.append(el('h3', 'desk-section', t('자원')));
    const select = (cls, values, current, label, onPick) => {
      const sel = el('select', cls);
      for (const v of values) {
        const o = el('option', '', label(v));
        o.value = String(v);
        o.selected = Number(current) === v;
        sel.append(o);
      }
      sel.addEventListener('change', () => act(sel, () => onPick(Number(sel.value))));
      return sel;
    };
    body.append(select('desk-mem', memoryChoices(s.hostGB), c.memGB, (v) => `${v} GB`, (v) => api.desktopSettingsSet({ memGB: v, cpu: Number(c.cpu) || 4 }, os)),
      select('desk-cpu', cpuChoices(s.cpu), c.cpu, (v) => `${v} CPU`, (v) => api.desktopSettingsSet({ memGB: Number(c.memGB) || 8, cpu: v }, os)),
      select('desk-idle', IDLE_OFF_CHOICES, c.idleOffMin ?? 60, (v) => t(IDLE_TEXT[v]), (v) => api.desktopSettingsSet({ idleOffMin: v }, os)));

    // Snapshots.
    if (phase === 'running' || phase === 'stopped') {
      body.append(el('h3', 'desk-section', t('스냅샷')));
      for (const sn of data.snaps) {
        const row = el('div', 'desk-snap');
        row.append(el('span', 'desk-snap-at', String(sn.at ?? '')), el('span', 'desk-snap-label', String(sn.label ?? sn.name ?? '')));
        row.append(btn(t('되돌리기'), 'desk-snap-restore', async () => {
          if (!window.confirm(t('이 스냅샷으로 되돌릴까요? 그 뒤에 에이전트 PC 안에서 바뀐 것은 사라집니다.'))) return;
          await api.desktopRestore(sn.name, os);
        }), btn(t('삭제'), 'desk-snap-delete', () => api.desktopSnapshotDelete(sn.name, os)));
        body.append(row);
      }
      const name = el('input', 'desk-snap-name');
      name.placeholder = t('이름 (선택)');
      body.append(name, btn(t('지금 상태 저장'), 'desk-snap-save', () => api.desktopSnapshot(name.value.trim(), os)));
    }
    if (!['unsupported', 'no-tool', 'no-image', 'pulling'].includes(phase) && phase) {
      const alloc = s.diskSize && s.diskSize.allocated ? gb(s.diskSize.allocated) : '';
      body.append(el('h3', 'desk-section', t('에이전트 PC 삭제')), el('div', 'desk-hint', alloc),
        btn(t('에이전트 PC 삭제'), 'danger desk-delete', async () => {
          if (!window.confirm(t('에이전트 PC 를 삭제할까요? 그 안에 설치한 것과 바꾼 설정이 사라집니다. 공유 폴더의 코드는 영향받지 않습니다.'))) return;
          await api.desktopDelete(os);
        }));
    }
  };

  const refresh = async (force = false) => {
    let status;
    let settings;
    try {
      [status, settings] = await Promise.all([api.desktopStatus(os), api.desktopSettings(os)]);
    } catch (e) {
      if (!d.disposed) failure.textContent = userErrorText(e, { where: 'agent pc status' });
      return;
    }
    let snaps = [];
    if (status && (status.phase === 'running' || status.phase === 'stopped')) {
      try { const r = await api.desktopSnapshots(os); snaps = Array.isArray(r && r.snapshots) ? r.snapshots : []; } catch (_) { /* none shown */ }
    }
    if (d.disposed) return;
    data = { status: status || {}, settings: settings || {}, snaps };
    const s = data.status;
    const c = data.settings;
    const next = JSON.stringify([s.phase, s.paused, s.pull && s.pull.bytes, s.ip, c.sharedDirs, c.memGB, c.cpu, c.idleOffMin, c.osKind, s.screen, snaps.map((x) => x.name)]);
    if (!force && next === sig) return;
    sig = next;
    draw();
  };
  d.interval(() => refresh(false), SHEET_REPAINT_MS);
  refresh(true);
  sheet = d;
  return { close };
}
