// A remote screen in a pane or tab: a phone, a simulator or an agent PC that the local daemon
// reaches. The daemon does all device work; this view lists the devices, shows the screen (live
// H.264 video decoded in the page, else one still frame per request), sends input as ratios of the
// device screen, and offers the device's buttons, power, capture and a log of notices.
import { api } from '../core/api.js';
import { el } from '../core/dom.js';
import { createDisposer } from '../core/disposer.js';
import { errorText } from '../core/errors.js';
import { userErrorText } from '../core/error-text.js';
import { reportFailure } from '../core/report.js';
import { osOfDeviceId, setDesktopOs } from '../core/desktop-os.js';
import { t } from '../i18n/index.js';
import { icons } from '../theme/icons.js';
import { screenHooks } from './screen-hooks.js';
import { attachName } from '../chat/attach-insert.js';
import {
  CODEC, FIRST_FRAME_TIMEOUT_MS, MOVE_MIN_PX, createStreamGate, createFrameSlot, shouldPaint, liveVideoId, isDesktopId,
  isLandscape, paintAngle, nextWanted, ratioOf, gestureOf, wheelStep, desktopKeyInput, deviceButtons,
  stripSide, pollWidth, transientDesktopError, captureExt, pushNotice,
} from './screen-rules.js';

export const IDLE_STOP_MS = 60000;
export const POLL_GAP_MS = 120;
export const BOOT_WATCH_MS = 150000;
export const BOOT_WATCH_STEP_MS = 2500;
export const CAPS_RETRY_MS = 4000;
export const CAPS_RETRIES = 15;
export const DESK_STATUS_MS = 3000;
export const NOTICE_TOAST_MS = 3600;

const BUTTON_TITLES = {
  back: '뒤로', home: '홈', recents: '최근 앱', rotate: '세로/가로 회전', volumeUp: '볼륨 올리기',
  volumeDown: '볼륨 내리기', lock: '화면 잠금/깨우기', power: '화면 잠금/깨우기',
};
const BUTTON_ICONS = {
  back: 'navBack', home: 'navHome', recents: 'navRecents', rotate: 'rotate', volumeUp: 'volumeUp',
  volumeDown: 'volumeDown', lock: 'lockScreen', power: 'lockScreen',
};

const videoSupported = () => typeof globalThis.VideoDecoder === 'function' && typeof globalThis.EncodedVideoChunk === 'function';

function button(cls, text, title) {
  const b = el('button', cls, text);
  b.type = 'button';
  if (title) b.title = title;
  return b;
}

// A button showing one of our own icons.
function iconButton(cls, icon, title) {
  const b = button(cls, undefined, title);
  b.innerHTML = icons[icon]({ size: 16 });
  return b;
}

export class EmulatorView {
  constructor(host, { deviceId = null, onDeviceChange = null, localPath = '' } = {}) {
    this.host = host;
    this.deviceId = deviceId || null;
    this.onDeviceChange = onDeviceChange;
    this.localPath = localPath || '';
    this.devices = null;
    this.tools = null;
    this.bootingAvd = null;
    this.stream = null;
    this.ws = null;
    this.decoder = null;
    this.gate = null;
    this.videoOn = false;
    this.frameUrl = null;
    this.frameAspect = 0;
    this.visible = true;
    this.lastTouch = Date.now();
    this.wantLandscape = null;
    this.visualRot = 0;
    this.notices = [];
    this.noticeLast = {};
    this.noticeSeen = 0;
    this.deskStatus = null;
    this.deskPaused = false;
    this.touchStreamOff = false;
    this.disposed = false;
    this.videoNote = '';
    this.error = '';
    this._d = createDisposer();
    this._toPaint = createFrameSlot();
    this._paintReq = 0;
    this._pollGen = 0;
    this._polling = false;
    this._capsTries = 0;
    this._capsTimer = null;
    this._prevFrameLandscape = null;
    this._nextNoticeId = 1;
    this._build();
    this._deskTimer = this._d.interval(() => this._deskTick(), DESK_STATUS_MS);
    this.draw();
    this.loadDevices();
    if (this.deviceId) this.startVideo().then((on) => { if (!on) this._startPolling(); });
  }

  // ---- building ------------------------------------------------------------------------------

  _build() {
    this.root = el('div', 'emu');
    this.listEl = el('div', 'emu-list');
    this.screenEl = el('div', 'emu-screen');
    this.deskBar = el('div', 'emu-deskbar');
    this.main = el('div', 'emu-main');
    this.stage = el('div', 'emu-stage');
    this.stage.tabIndex = 0;
    this.img = el('img', 'emu-frame');
    this.img.alt = '';
    this.img.draggable = false;
    this.canvas = el('canvas', 'emu-frame emu-canvas');
    this.canvas.hidden = true;
    this.stageText = el('div', 'emu-stage-text');
    this.stage.append(this.img, this.canvas, this.stageText);
    this.strip = el('div', 'emu-strip');
    this.main.append(this.stage, this.strip);
    this.bell = iconButton('emu-bell', 'bell', t('알림'));
    this.bellDot = el('span', 'emu-bell-dot');
    this.bell.append(this.bellDot);
    this.noticeList = el('div', 'emu-notices');
    this.noticeList.hidden = true;
    this.toastEl = el('div', 'emu-toast');
    this.toastEl.hidden = true;
    this.screenEl.append(this.deskBar, this.main);
    this.root.append(this.listEl, this.screenEl, this.bell, this.noticeList, this.toastEl);
    this.host.append(this.root);

    const d = this._d;
    d.listen(this.bell, 'click', () => this._toggleNotices());
    d.listen(this.stage, 'pointerdown', (e) => this._pointerDown(e));
    d.listen(this.stage, 'pointermove', (e) => this._pointerMove(e));
    d.listen(this.stage, 'pointerup', (e) => this._pointerUp(e));
    d.listen(this.stage, 'pointerleave', (e) => this._pointerUp(e, true));
    d.listen(this.stage, 'contextmenu', (e) => this._rightClick(e));
    d.listen(this.stage, 'wheel', (e) => this._wheel(e), { passive: false });
    d.listen(this.stage, 'keydown', (e) => this._keyDown(e));
    d.listen(this.stage, 'compositionend', (e) => this._compositionEnd(e));
    if (typeof ResizeObserver === 'function') {
      d.observe(new ResizeObserver(() => this._layout())).observe(this.root);
    }
  }

  get device() {
    return (this.devices || []).find((x) => x && x.id === this.deviceId) || null;
  }

  get isDesktop() {
    const dev = this.device;
    return isDesktopId(this.deviceId) || (dev && dev.kind === 'desktop');
  }

  get desktopOs() {
    return osOfDeviceId(this.deviceId);
  }

  _deviceName() {
    const dev = this.device;
    return dev && typeof dev.name === 'string' ? dev.name : '';
  }

  _report() {
    try { this.onDeviceChange?.(this.deviceId, this._deviceName()); } catch (e) { reportFailure('emulator: device change', e); }
  }

  // ---- drawing -------------------------------------------------------------------------------

  draw() {
    if (this.disposed) return;
    const onList = !this.deviceId;
    this.listEl.hidden = !onList;
    this.screenEl.hidden = onList;
    if (onList) this._drawList(); else this._drawScreen();
    this._drawBell();
  }

  _drawList() {
    const L = this.listEl;
    L.replaceChildren();
    const head = el('div', 'emu-list-head');
    head.append(el('div', 'emu-list-title', t('모바일 화면')));
    const again = button('emu-list-again', t('다시 찾기'));
    again.addEventListener('click', () => this.loadDevices());
    head.append(again);
    L.append(head);
    if (this.error) L.append(el('div', 'emu-list-error', this.error));
    const rows = (this.devices || []).filter((dev) => dev && !isDesktopId(dev.id));
    if (this.devices === null) {
      L.append(el('div', 'emu-list-empty', t('확인 중…')));
      return;
    }
    if (!rows.length) {
      const tools = this.tools || {};
      L.append(el('div', 'emu-list-empty', !tools.adb && !tools.simctl
        ? t('안드로이드 SDK 도 Xcode 도 찾지 못했어요. PC 에 설치하면 여기 나타나요.')
        : t('켜져 있는 기기가 없어요.')));
      return;
    }
    for (const dev of rows) {
      const row = el('div', 'emu-list-row');
      row.dataset.id = String(dev.id);
      const booting = this.bootingAvd && dev.avdName === this.bootingAvd;
      row.append(el('span', 'emu-list-name', String(dev.name ?? dev.id)));
      const stateText = booting ? t('켜는 중…') : dev.state === 'booted' ? t('켜짐') : t('꺼짐');
      row.append(el('span', 'emu-list-state', stateText));
      if (dev.caps && dev.caps.frame && !dev.caps.input) row.append(el('span', 'emu-list-viewonly', t('보기 전용')));
      if (dev.state !== 'booted' && !dev.physical && !booting) {
        const boot = button('emu-list-boot', t('켜기'));
        boot.addEventListener('click', (e) => { e.stopPropagation(); this.power('boot', dev); });
        row.append(boot);
      }
      row.addEventListener('click', () => { if (dev.state === 'booted') this.select(dev.id); });
      L.append(row);
    }
  }

  _drawScreen() {
    const desk = this.isDesktop;
    this.deskBar.hidden = !desk;
    this.strip.hidden = desk;
    if (desk) this._drawDeskBar(); else this._drawStrip();
    this._drawStageText();
    this._layout();
  }

  _drawStageText() {
    let text = '';
    if (this.isDesktop) {
      const s = this.deskStatus || {};
      if (s.phase === 'starting') {
        text = s.step === 'provision' ? t('처음 켜는 거라 설정하는 중이에요 (1~2분)')
          : s.step === 'reboot' || s.step === 'ax' ? t('설정을 적용하려고 다시 켜는 중…') : t('켜는 중…');
      } else if (this.deskStatus && s.phase !== 'running') {
        text = t('에이전트 PC 가 꺼져 있어요');
      }
    } else if (!this.frameUrl && !this.videoOn) {
      const dev = this.device;
      if (dev && dev.state !== 'booted') text = t('기기가 아직 켜지지 않았어요 — 다 뜨면 바로 조작할 수 있어요');
    }
    this.stageText.textContent = text;
    this.stageText.hidden = !text;
  }

  _drawStrip() {
    this.strip.replaceChildren();
    const back = iconButton('emu-btn emu-btn-list', 'chevronLeft', t('기기 목록'));
    back.addEventListener('click', () => this.select(null));
    this.strip.append(back);
    const dev = this.device;
    for (const key of deviceButtons(dev && dev.caps)) {
      const ios = key === 'home' && dev && dev.kind === 'ios';
      const b = iconButton('emu-btn', ios ? 'homeIos' : BUTTON_ICONS[key], t(BUTTON_TITLES[key]));
      b.dataset.key = key;
      b.addEventListener('click', () => (key === 'rotate' ? this.rotate() : this.sendInput({ type: 'key', key })));
      this.strip.append(b);
    }
    const cap = iconButton('emu-btn emu-btn-capture', 'camera', t('화면 첨부'));
    cap.addEventListener('click', () => this.capture());
    const pow = iconButton('emu-btn emu-btn-power', 'power', t('기기 끄기'));
    pow.addEventListener('click', () => this.power('shutdown'));
    this.strip.append(cap, pow);
  }

  _drawDeskBar() {
    const s = this.deskStatus || {};
    const bar = this.deskBar;
    bar.replaceChildren();
    const reason = s.handoff && s.handoff.reason ? String(s.handoff.reason) : '';
    const label = el('span', 'emu-desk-reason', reason);
    bar.append(label);
    const pause = button('emu-desk-pause', this.deskPaused ? t('다시 진행') : t('일시 정지'));
    pause.addEventListener('click', () => this._deskAction(pause, () => api.desktopPause(!this.deskPaused, this.desktopOs)));
    const cap = button('emu-desk-capture', t('화면 첨부'));
    cap.addEventListener('click', () => this.capture());
    bar.append(pause, cap);
    if (reason) {
      const done = button('emu-desk-handoff', t('넘겨받기 끝내기'));
      done.addEventListener('click', () => this._deskAction(done, () => api.desktopPause(false, this.desktopOs)));
      bar.append(done);
    }
    const running = s.phase === 'running';
    const pow = button('emu-desk-power', running ? t('끄기') : t('켜기'));
    pow.disabled = s.phase === 'starting';
    pow.addEventListener('click', () => this._deskAction(pow, () => (running ? api.desktopStop(this.desktopOs) : api.desktopStart(this.desktopOs))));
    const menu = iconButton('emu-desk-menu', 'dots', t('더 보기'));
    menu.addEventListener('click', () => screenHooks.call('openDesktopSheet', this.desktopOs));
    bar.append(pow, menu);
  }

  async _deskAction(btn, run) {
    btn.disabled = true;
    try {
      await run();
      await this._deskTick(true);
    } catch (e) {
      this._notice('error', userErrorText(e, { where: 'screen' }), 'error');
    } finally {
      if (!this.disposed) btn.disabled = false;
    }
  }

  _layout() {
    if (this.disposed || !this.deviceId) return;
    const r = this.main.getBoundingClientRect?.();
    const aspect = this.frameAspect > 0 ? (this.visualRot ? 1 / this.frameAspect : this.frameAspect) : 0;
    if (r && !this.isDesktop) this.main.dataset.strip = stripSide(r.width, r.height, aspect);
    const rot = this.visualRot;
    for (const target of [this.img, this.canvas]) {
      target.style.transform = rot ? `translate(-50%, -50%) rotate(${rot}deg)` : '';
      target.classList.toggle('emu-rotated', !!rot);
    }
    if (rot) {
      const s = this.stage.getBoundingClientRect?.();
      if (s) {
        // A rotated picture is laid out with width and height swapped, centred in the stage.
        for (const target of [this.img, this.canvas]) {
          target.style.width = `${s.height}px`;
          target.style.height = `${s.width}px`;
        }
      }
    } else {
      for (const target of [this.img, this.canvas]) {
        target.style.width = '';
        target.style.height = '';
      }
    }
  }

  // ---- notices -------------------------------------------------------------------------------

  _notice(source, text, kind = 'info') {
    if (this.isDesktop && source === 'video') return;
    if (this.isDesktop && source === 'error' && this.deskStatus && this.deskStatus.phase !== 'running') return;
    const r = pushNotice(this.notices, this.noticeLast, source, text, kind, Date.now(), this._nextNoticeId);
    this.notices = r.log;
    this.noticeLast = r.last;
    if (!r.pushed) return;
    this._nextNoticeId += 1;
    this.toastEl.textContent = r.pushed.text;
    this.toastEl.hidden = false;
    this.toastEl.classList.toggle('emu-toast-error', r.pushed.kind === 'error');
    clearTimeout(this._toastTimer);
    this._toastTimer = this._d.timeout(() => { this.toastEl.hidden = true; }, NOTICE_TOAST_MS);
    this._drawBell();
    if (!this.noticeList.hidden) this._drawNotices();
  }

  _inputReason() {
    const dev = this.device;
    if (!dev || this.isDesktop || (dev.caps && dev.caps.input)) return '';
    if (dev.caps && dev.caps.inputHint) return String(dev.caps.inputHint);
    if (dev.state !== 'booted') return t('기기가 아직 켜지지 않았어요 — 다 뜨면 바로 조작할 수 있어요');
    if (this._capsTries < CAPS_RETRIES) return t('조작 준비를 기다리는 중이에요…');
    return t('이 기기는 조작을 지원하지 않아요 (보기 전용)');
  }

  _drawBell() {
    const unseen = this.notices.filter((n) => n.id > this.noticeSeen);
    this.bell.hidden = !this.deviceId;
    this.bellDot.hidden = unseen.length === 0;
    this.bellDot.classList.toggle('emu-bell-dot-error', unseen.some((n) => n.kind === 'error'));
  }

  _toggleNotices() {
    const open = this.noticeList.hidden;
    this.noticeList.hidden = !open;
    if (open) {
      this.noticeSeen = this.notices.length ? this.notices[0].id : this.noticeSeen;
      this._drawNotices();
    }
    this._drawBell();
  }

  _drawNotices() {
    const L = this.noticeList;
    L.replaceChildren();
    const clear = button('emu-notices-clear', t('모두 지우기'));
    clear.addEventListener('click', () => { this.notices = []; this._drawNotices(); this._drawBell(); });
    L.append(clear);
    for (const n of this.notices) {
      const row = el('div', n.kind === 'error' ? 'emu-notice emu-notice-error' : 'emu-notice', n.text);
      L.append(row);
    }
  }

  // ---- device list and power -----------------------------------------------------------------

  async loadDevices() {
    let r;
    try {
      r = await api.emulatorList();
    } catch (e) {
      if (this.disposed) return;
      this.devices = [];
      this.error = userErrorText(e, { where: 'device list' });
      this._notice('error', this.error, 'error');
      this.draw();
      return;
    }
    if (this.disposed) return;
    this.error = '';
    this.devices = Array.isArray(r && r.devices) ? r.devices.filter((x) => x && typeof x === 'object') : [];
    this.tools = r && r.tools && typeof r.tools === 'object' ? r.tools : {};
    if (this.isDesktop) {
      const row = this.device;
      if (row && row.desktop) this.deskPaused = !!row.desktop.paused;
    }
    if (this.bootingAvd) {
      const up = this.devices.find((x) => x.avdName === this.bootingAvd && x.state === 'booted');
      if (up) {
        this.bootingAvd = null;
        if (up.id !== this.deviceId) {
          this.select(up.id);
          return;
        }
      }
    }
    this._report();
    this.draw();
    this._notice('input', this._inputReason(), 'info');
    this._retryCaps();
  }

  // While the shown device cannot take input yet, its capabilities are asked again.
  _retryCaps() {
    const dev = this.device;
    if (!dev || this.isDesktop || (dev.caps && dev.caps.input) || this._capsTries >= CAPS_RETRIES || this._capsTimer) return;
    this._capsTimer = this._d.timeout(() => {
      this._capsTimer = null;
      this._capsTries += 1;
      this.loadDevices();
    }, CAPS_RETRY_MS);
  }

  async power(action, row) {
    const dev = row || this.device;
    const id = dev ? dev.id : this.deviceId;
    if (!id) return false;
    if (action === 'shutdown') {
      try {
        await api.emulatorPower(id, 'shutdown');
      } catch (e) {
        this._notice('error', userErrorText(e, { where: 'screen' }), 'error');
        return false;
      }
      if (!this.isDesktop) this.select(null);
      return true;
    }
    let r;
    try {
      r = await api.emulatorPower(id, 'boot');
    } catch (e) {
      this._notice('error', userErrorText(e, { where: 'screen' }), 'error');
      this.draw();
      return false;
    }
    const avd = (r && r.avdName) || (dev && dev.avdName) || (this.device && this.device.avdName) || null;
    this.bootingAvd = avd;
    this.draw();
    this._watchBoot(avd, Date.now());
    return true;
  }

  _watchBoot(avd, since) {
    if (!avd || this.disposed) return;
    this._d.timeout(async () => {
      if (this.bootingAvd !== avd) return;
      await this.loadDevices();
      if (this.bootingAvd === avd && Date.now() - since < BOOT_WATCH_MS) this._watchBoot(avd, since);
      else if (this.bootingAvd === avd) { this.bootingAvd = null; this.draw(); }
    }, BOOT_WATCH_STEP_MS);
  }

  // ---- choosing and visibility ---------------------------------------------------------------

  select(id) {
    this.stopVideo(false);
    this._pollGen += 1;
    this._polling = false;
    this.deviceId = id || null;
    this.frameUrl = null;
    this.frameAspect = 0;
    this.img.removeAttribute('src');
    this.wantLandscape = null;
    this.visualRot = 0;
    this._prevFrameLandscape = null;
    this._capsTries = 0;
    this.touchStreamOff = false;
    this.deskStatus = null;
    this._report();
    this.draw();
    if (this.deviceId) {
      if (this.isDesktop) this._deskTick(true);
      this.startVideo().then((on) => { if (!on) this._startPolling(); });
    }
  }

  setVisible(on) {
    const v = !!on;
    if (v === this.visible) return;
    this.visible = v;
    if (!v) {
      this.stopVideo(false);
      this._pollGen += 1;
      this._polling = false;
      return;
    }
    this.lastTouch = Date.now();
    this.loadDevices();
    if (this.deviceId) this.startVideo().then((ok) => { if (!ok) this._startPolling(); });
  }

  dispose() {
    if (this.disposed) return;
    this.stopVideo(false);
    this.disposed = true;
    this._pollGen += 1;
    this._d.dispose();
    this.root.remove();
  }

  // ---- live video ----------------------------------------------------------------------------

  async startVideo() {
    if (this.videoOn || this.disposed || !this.deviceId || !liveVideoId(this.deviceId) || !this.visible) return false;
    if (this.isDesktop && this.deskStatus && this.deskStatus.phase !== 'running') return false;
    if (!videoSupported()) {
      this.videoNote = t('이 창은 영상 디코딩을 지원하지 않아 화면을 한 장씩 받아요.');
      this._notice('video', this.videoNote);
      return false;
    }
    const id = this.deviceId;
    this.videoOn = true;  // held while the stream starts, so polling and a second start wait
    let s;
    try {
      s = await api.emulatorStreamStart(id);
    } catch (e) {
      this.videoOn = false;
      this._notice('video', userErrorText(e, { where: 'video' }));
      return false;
    }
    if (this.disposed || this.deviceId !== id || !this.visible) {
      if (s && s.streamId) api.emulatorStreamStop(s.streamId).catch(() => {});
      this.videoOn = false;
      return false;
    }
    if (!s || typeof s.url !== 'string' || !/^wss?:\/\/(127\.0\.0\.1|localhost|\[::1\])[:/]/.test(s.url)) {
      // The daemon's stream is a local socket; anything else is not followed.
      if (s && s.streamId) api.emulatorStreamStop(s.streamId).catch(() => {});
      this.videoOn = false;
      return false;
    }
    this.stream = s;
    this.wantLandscape = String(s.orientation || '').startsWith('landscape');
    if (s.width > 0 && s.height > 0) this.frameAspect = s.width / s.height;
    this.img.hidden = true;
    this.canvas.hidden = false;
    this.gate = createStreamGate();
    this._queue = [];
    this._lastPaint = 0;
    this._gotMessage = false;
    let decoder;
    try {
      decoder = new VideoDecoder({
        output: (frame) => this._onDecoded(frame),
        error: () => this._fallback(t('영상을 그리지 못해 한 장씩 받는 방식으로 돌아갔어요.')),
      });
      decoder.configure({ codec: CODEC, optimizeForLatency: true });
    } catch (e) {
      this._fallback(t('영상을 그리지 못해 한 장씩 받는 방식으로 돌아갔어요.'));
      return true;
    }
    this.decoder = decoder;
    const ws = new WebSocket(s.url);
    ws.binaryType = 'arraybuffer';
    this.ws = ws;
    ws.onmessage = (ev) => this._onMessage(ev.data);
    ws.onclose = () => {
      if (this.ws === ws && this.videoOn) this._fallback(t('영상 연결이 끊겨 한 장씩 받는 방식으로 돌아갔어요.'));
    };
    ws.onerror = () => {};
    this._firstTimer = this._d.timeout(() => {
      if (this.ws === ws && !this._gotMessage) this._fallback(t('화면이 오지 않아 한 장씩 받는 방식으로 돌아갔어요.'));
    }, FIRST_FRAME_TIMEOUT_MS);
    this._layout();
    return true;
  }

  _onMessage(data) {
    if (!this.videoOn || !this.decoder || !(data instanceof ArrayBuffer)) return;
    this._gotMessage = true;
    const chunk = this.gate.take(new Uint8Array(data));
    if (!chunk || this.decoder.state !== 'configured') return;
    try {
      this._queue.push(chunk.catchUp);
      this.decoder.decode(new EncodedVideoChunk({ type: chunk.type, timestamp: chunk.timestamp, data: chunk.data }));
    } catch (_) {
      this._queue.pop();  // a chunk that fails to decode is skipped; the next key frame recovers
    }
  }

  // A decoded frame is closed at once unless it is to be painted; the one to paint is held until
  // the next animation frame (a newer one replaces it, closing it), so the decoder's output is never
  // held up by painting and at most one frame is painted per screen refresh.
  _onDecoded(frame) {
    const catchUp = this._queue.length ? this._queue.shift() : false;
    let held = false;
    try {
      if (!this.videoOn || this.disposed) return;
      const w = frame.displayWidth;
      const h = frame.displayHeight;
      if (this.canvas.width !== w || this.canvas.height !== h) {
        const wasLandscape = this.canvas.width > 0 ? isLandscape(this.canvas.width, this.canvas.height) : null;
        this.canvas.width = w;
        this.canvas.height = h;
        this.frameAspect = w / h;
        if (wasLandscape !== isLandscape(w, h)) this._frameShape(isLandscape(w, h));
      }
      const now = performance.now();
      if (shouldPaint({ catchUp, queued: this._queue.length, now, lastPaint: this._lastPaint })) {
        this._lastPaint = now;
        this._toPaint.hold(frame);
        held = true;
        this._paintReq ||= requestAnimationFrame(() => this._paint());
      }
      this.decodedFrames = (this.decodedFrames || 0) + 1;
    } finally {
      if (!held) frame.close();
    }
  }

  _paint() {
    this._paintReq = 0;
    const frame = this._toPaint.take();
    if (!frame) return;
    try {
      if (!this.videoOn || this.disposed) return;
      this._ctx2d = this._ctx2d || this.canvas.getContext('2d');
      this._ctx2d.drawImage(frame, 0, 0);
      this.paintedFrames = (this.paintedFrames || 0) + 1;
    } finally {
      frame.close();
    }
  }

  _dropPaint() {
    if (this._paintReq) cancelAnimationFrame(this._paintReq);
    this._paintReq = 0;
    this._toPaint.drop();
  }

  _frameShape(landscape) {
    this.wantLandscape = nextWanted(this.wantLandscape, this._prevFrameLandscape, landscape);
    this._prevFrameLandscape = landscape;
    this.visualRot = paintAngle(landscape, this.wantLandscape);
    this._layout();
  }

  _fallback(note) {
    if (!this.videoOn) return;
    this.stopVideo(true);
    this.videoNote = note;
    this._notice('video', note);
    this._startPolling();
  }

  stopVideo(keepNote) {
    const wasOn = this.videoOn;
    this.videoOn = false;
    const ws = this.ws;
    this.ws = null;
    if (ws) {
      ws.onmessage = null;
      ws.onclose = null;
      try { ws.close(); } catch (_) { /* already closed */ }
    }
    const dec = this.decoder;
    this.decoder = null;
    this._dropPaint();
    if (dec && dec.state !== 'closed') {
      try { dec.close(); } catch (_) { /* already closed */ }
    }
    const s = this.stream;
    this.stream = null;
    if (s && s.streamId) api.emulatorStreamStop(s.streamId).catch(() => {});
    if (wasOn && !this.disposed) {
      this.canvas.hidden = true;
      this.img.hidden = false;
    }
    if (!keepNote) this.videoNote = '';
  }

  // ---- polling -------------------------------------------------------------------------------

  _startPolling() {
    if (this._polling || this.disposed || !this.visible || !this.deviceId || this.videoOn) return;
    this._polling = true;
    const gen = ++this._pollGen;
    this._pollLoop(gen);
  }

  async _pollLoop(gen) {
    const alive = () => gen === this._pollGen && !this.disposed && this.visible && !!this.deviceId && !this.videoOn;
    let last = 0;
    while (alive()) {
      const desk = this.isDesktop;
      const idle = !desk && Date.now() - this.lastTouch > IDLE_STOP_MS;
      const off = desk && (!this.deskStatus || this.deskStatus.phase !== 'running');
      if (idle || off) {
        await this._sleep(1000);
        continue;
      }
      const gap = POLL_GAP_MS - (Date.now() - last);
      if (gap > 0) await this._sleep(gap);
      if (!alive()) break;
      last = Date.now();
      const id = this.deviceId;
      const width = pollWidth(this.stage.clientWidth, globalThis.devicePixelRatio);
      try {
        const r = await api.emulatorFrame(id, { maxWidth: width, quality: 72 });
        if (!alive() || this.deviceId !== id) break;
        this._showFrame(r);
      } catch (e) {
        if (!alive()) break;
        const text = errorText(e);
        if (!(desk && transientDesktopError(text))) this._notice('error', userErrorText(e, { where: 'screen frame' }), 'error');
        await this._sleep(2000);
      }
    }
    if (gen === this._pollGen) this._polling = false;
  }

  _sleep(ms) {
    return new Promise((resolve) => { this._d.timeout(resolve, ms) ?? resolve(); });
  }

  _showFrame(r) {
    if (!r || typeof r.base64 !== 'string') return;
    const mime = /^image\/[a-z+.-]+$/i.test(String(r.mime || '')) ? r.mime : 'image/jpeg';
    this.frameUrl = `data:${mime};base64,${r.base64}`;
    this.img.src = this.frameUrl;
    this.polledFrames = (this.polledFrames || 0) + 1;
    if (r.width > 0 && r.height > 0) {
      const landscape = isLandscape(r.width, r.height);
      const changed = this.frameAspect !== r.width / r.height;
      this.frameAspect = r.width / r.height;
      if (changed || this._prevFrameLandscape === null) this._frameShape(landscape);
    }
    this._drawStageText();
  }

  // ---- rotation ------------------------------------------------------------------------------

  async rotate() {
    const before = this.wantLandscape;
    const frameLandscape = this.frameAspect > 0 ? this.frameAspect > 1 : false;
    this.wantLandscape = !(before ?? frameLandscape);
    this.visualRot = paintAngle(frameLandscape, this.wantLandscape);
    this._layout();
    const ok = await this.sendInput({ type: 'rotate', orientation: this.wantLandscape ? 'landscape' : 'portrait' });
    if (!ok) {
      this.wantLandscape = before;
      this.visualRot = paintAngle(frameLandscape, before);
      this._layout();
    }
    return ok;
  }

  // ---- input ---------------------------------------------------------------------------------

  async sendInput(body) {
    if (!this.deviceId) return false;
    this.lastTouch = Date.now();
    const msg = { id: this.deviceId, ...body };
    if (this.videoOn && this.canvas.width > 0) {
      msg.videoWidth = this.canvas.width;
      msg.videoHeight = this.canvas.height;
    }
    try {
      await api.emulatorInput(msg);
      return true;
    } catch (e) {
      this._notice('error', userErrorText(e, { where: 'screen' }), 'error');
      return false;
    }
  }

  _canInput() {
    const dev = this.device;
    return !!(dev && dev.caps && dev.caps.input) || this.isDesktop;
  }

  _ratio(e) {
    return ratioOf({ x: e.clientX, y: e.clientY }, this.stage.getBoundingClientRect(), this.frameAspect, this.visualRot);
  }

  _pointerDown(e) {
    if (e.button !== 0 || !this._canInput()) return;
    if (this.isDesktop) this.stage.focus();
    const p = this._ratio(e);
    if (!p) return;
    e.preventDefault();
    this._press = { start: { ...p, px: e.clientX, py: e.clientY }, last: { ...p, px: e.clientX, py: e.clientY }, at: Date.now(), busy: false };
    if (!this.touchStreamOff) {
      const press = this._press;
      press.busy = true;
      this.sendInput({ type: 'touch', phase: 'begin', x: p.x, y: p.y }).then((ok) => {
        press.busy = false;
        if (!ok) { this.touchStreamOff = true; press.legacy = true; }
      });
    } else {
      this._press.legacy = true;
    }
  }

  _pointerMove(e) {
    const press = this._press;
    if (!press) return;
    const p = this._ratio(e);
    if (!p) return;
    const moved = Math.hypot(e.clientX - press.last.px, e.clientY - press.last.py);
    const at = { ...p, px: e.clientX, py: e.clientY };
    if (press.legacy || this.touchStreamOff) { press.last = at; return; }
    if (moved < MOVE_MIN_PX || press.busy) return;  // absolute coordinates: a dropped move does not drift
    press.last = at;
    press.busy = true;
    this.sendInput({ type: 'touch', phase: 'move', x: p.x, y: p.y }).then(() => { press.busy = false; });
  }

  _pointerUp(e, leaving = false) {
    const press = this._press;
    if (!press) return;
    this._press = null;
    const p = leaving ? null : this._ratio(e);
    const end = p ? { ...p, px: e.clientX, py: e.clientY } : press.last;
    if (press.legacy || this.touchStreamOff) {
      this.sendInput(gestureOf(press.start, end, Date.now() - press.at));
      return;
    }
    this.sendInput({ type: 'touch', phase: 'end', x: end.x, y: end.y });
  }

  _rightClick(e) {
    if (!this.isDesktop) return;
    e.preventDefault();
    const p = this._ratio(e);
    if (p) this.sendInput({ type: 'tap', x: p.x, y: p.y, button: 'right' });
  }

  _wheel(e) {
    if (!this.isDesktop) return;
    e.preventDefault();
    const p = this._ratio(e);
    if (!p) return;
    this._wheelSum = (this._wheelSum || 0) + e.deltaY;
    this._wheelAt = p;
    if (this._wheelTimer) return;
    this._wheelTimer = this._d.timeout(() => {
      this._wheelTimer = null;
      const dy = wheelStep(this._wheelSum);
      this._wheelSum = 0;
      if (dy) this.sendInput({ type: 'scroll', x: this._wheelAt.x, y: this._wheelAt.y, dy });
    }, 60);
  }

  _keyDown(e) {
    if (!this.isDesktop) return;
    const input = desktopKeyInput(e);
    if (!input) return;
    e.preventDefault();
    this.sendInput(input);
  }

  _compositionEnd(e) {
    if (this.isDesktop && e.data) this.sendInput({ type: 'text', text: e.data });
  }

  // ---- capture -------------------------------------------------------------------------------

  async capture() {
    if (!this.deviceId) return null;
    let r;
    try {
      r = await api.emulatorFrame(this.deviceId, { maxWidth: 1080, quality: 85 });
    } catch (e) {
      r = null;
    }
    if (!r || typeof r.base64 !== 'string' || !r.base64) {
      this._notice('error', t('화면을 받지 못했어요'), 'error');
      return null;
    }
    const base = this.localPath ? this.localPath.replace(/\/+$/, '') + '/' : '';
    const rel = `${base}.halvane/attachments/${attachName('emu-', captureExt(r.mime))}`;
    try {
      await api.fsWriteB64(rel, r.base64);
    } catch (e) {
      this._notice('error', userErrorText(e, { where: 'screen' }), 'error');
      return null;
    }
    const where = await screenHooks.call('attachCapture', { rel, name: this._deviceName() || this.deviceId });
    const text = where === 'chat' ? t('화면을 채팅에 첨부했어요')
      : where === 'terminal' ? t('화면을 터미널에 첨부했어요')
        : t('터미널이 없어 파일만 저장했어요: {path}', { path: rel });
    this._notice('capture', text);
    return rel;
  }

  // ---- agent PC status -----------------------------------------------------------------------

  async _deskTick(force = false) {
    if (!this.isDesktop || this.disposed || (!this.visible && !force)) return;
    const os = this.desktopOs;
    let s;
    try {
      s = await api.desktopStatus(os);
    } catch (e) {
      this._notice('error', userErrorText(e, { where: 'screen' }), 'error');
      return;
    }
    if (this.disposed || !s || typeof s !== 'object') return;
    const wasRunning = this.deskStatus ? this.deskStatus.phase === 'running' : null;
    this.deskStatus = s;
    this.deskPaused = !!s.paused;
    if (typeof s.osKind === 'string' && s.osKind && this.deviceId) {
      if (setDesktopOs(s.osKind)) this._report();
    }
    this._notice('handoff', s.handoff && s.handoff.reason ? String(s.handoff.reason) : '');
    const running = s.phase === 'running';
    this._drawScreen();
    if (wasRunning !== running) {
      if (running) {
        await this.loadDevices();
        this.startVideo().then((on) => { if (!on) this._startPolling(); });
      } else {
        this.stopVideo(false);
      }
    }
  }
}
