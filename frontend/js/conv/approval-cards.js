// The approval and question cards of one host element: a pending agent request drawn as a card,
// in the agent's own order of options, and its answer sent. Cards are keyed by request id and
// reused across updates, so typed comments and picks survive every render; a card is rebuilt only
// when its request gained the terminal's own wording (`screen`). Outside text (tool names,
// commands, file names, questions) goes in as text; only a plan goes through the markdown
// renderer, which escapes before it parses.
//
//   const cards = new ApprovalCards(host, { respond: (row, body) => promise, dismiss: (row) => {}, now });
//   cards.update(rows);   // rows: request records (Part of the approvals mirror) or reqToCard records
//   cards.dispose();
import { t } from '../i18n/index.js';
import { userErrorText } from '../core/error-text.js';
import { el } from '../core/dom.js';
import { createDisposer } from '../core/disposer.js';
import { renderMarkdown } from './chat-md.js';
import { fmtRemain, remainMs } from './chat-model.js';
import { OVERLAY } from '../core/overlay-kinds.js';
import {
  OTHER, cardKind, toolTitle, buildAnswers, permissionBody, planBody, mirrorBody, questionBody, allAnswered,
} from './approval-rules.js';

const ERROR_SHOW_MS = 2500;
const TICK_MS = 1000;
const COMMAND_MAX = 4000;
const DIFF_MAX = 8000;

const str = (v) => (typeof v === 'string' ? v : '');
const screenOf = (row) => (row.prompt && row.prompt.screen) || null;

function fold(label, ...content) {
  const d = el('details', 'ap-fold-box');
  d.append(el('summary', 'ap-fold-label', label), ...content);
  return d;
}

function optionRow(n, label, desc, withInput, inputHint) {
  const row = el('div', 'ap-opt');
  row.setAttribute('role', 'button');
  row.tabIndex = 0;
  row.append(el('span', 'ap-num', n + '.'), el('span', 'ap-label', label));
  if (desc) row.append(el('span', 'ap-desc', desc));
  if (withInput) {
    const input = el('input', 'ap-comment');
    input.type = 'text';
    input.placeholder = inputHint;
    row.append(input);
  }
  return row;
}

export class ApprovalCards {
  constructor(host, opts = {}) {
    this.host = host;
    this.respondFn = opts.respond || (async () => {});
    this.dismissFn = opts.dismiss || (() => {});
    this.now = opts.now || (() => Date.now());
    this.cards = new Map();  // id -> card record {el, row, ...local state}
    this.d = createDisposer();
    this.list = el('div', 'ap-cards');
    host.append(this.list);
    this.d.add(() => this.list.remove());
    this.timer = null;
  }

  update(rows) {
    if (this.d.disposed) return;
    const wanted = new Map((Array.isArray(rows) ? rows : []).filter((r) => r && r.id !== undefined).map((r) => [String(r.id), r]));
    for (const [id, card] of this.cards) {
      if (!wanted.has(id)) {
        card.el.remove();
        this.cards.delete(id);
      }
    }
    let prevEl = null;
    for (const [id, row] of wanted) {
      let card = this.cards.get(id);
      if (card && !screenOf(card.row) && screenOf(row)) {
        card.el.remove();
        card = null;
      }
      if (!card) {
        card = this.#build(row);
        this.cards.set(id, card);
      }
      card.row = row;
      if (row._busy !== undefined) card.busy = !!row._busy;
      if (row._err) this.#showError(card, row._err);
      card.el.classList.toggle('busy', !!card.busy);
      card.el.classList.toggle('blocking', !card.expired);
      // Keep the order of the rows.
      const want = prevEl ? prevEl.nextSibling : this.list.firstChild;
      if (want !== card.el) this.list.insertBefore(card.el, want);
      prevEl = card.el;
    }
    this.#tick();
    const needsTick = [...this.cards.values()].some((c) => Number(c.row.deadlineAt) > 0 && !c.expired);
    if (needsTick && this.timer === null) this.timer = this.d.interval(() => this.#tick(), TICK_MS);
  }

  dispose() {
    this.cards.clear();
    this.d.dispose();
  }

  // ---- building ----------------------------------------------------------------------------

  #build(row) {
    const kind = cardKind(row);
    const card = {
      row, kind, busy: false, expired: false, step: 0, folded: false,
      picks: new Map(), etcs: new Map(), errTimer: null,
    };
    // "approval-card" keeps the preview panes from taking clicks while a card is shown.
    const root = el('div', `${OVERLAY.approvalCard} ap-card ap-` + kind);
    root.dataset.id = String(row.id);
    const head = el('div', 'ap-head');
    card.title = el('span', 'ap-title');
    card.timerEl = el('span', 'ap-timer');
    head.append(card.title, card.timerEl);
    card.body = el('div', 'ap-body');
    card.opts = el('div', 'ap-opts');
    card.err = el('div', 'ap-err');
    card.err.hidden = true;
    root.append(head, card.body, card.opts, card.err);
    card.el = root;
    card.head = head;
    this.d.listen(root, 'click', (e) => this.#onClick(card, e));
    this.d.listen(root, 'keydown', (e) => this.#onKey(card, e));
    if (kind === 'permission') this.#buildPermission(card);
    else if (kind === 'plan') this.#buildPlan(card);
    else if (kind === 'mirror') this.#buildMirror(card);
    else this.#buildQuestion(card);
    return card;
  }

  #closeButton(card) {
    const b = el('button', 'ap-close', '×');
    b.type = 'button';
    b.dataset.act = 'close';
    b.title = t('닫기');
    card.head.append(b);
  }

  #buildPermission(card) {
    const row = card.row;
    const screen = screenOf(row);
    card.title.textContent = screen && str(screen.title) ? screen.title : toolTitle(row.tool);
    if (screen) {
      const body = str(screen.body);
      const ask = str(screen.ask);
      const bodyEl = body && body !== ask ? el('div', 'ap-screen mono', body) : null;
      const askEl = ask ? el('div', 'ap-ask', ask) : null;
      const parts = screen.askFirst ? [askEl, bodyEl] : [bodyEl, askEl];
      for (const p of parts) if (p) card.body.append(p);
    } else if (row.prompt && str(row.prompt.plan)) {
      const md = el('div', 'ap-plan md');
      md.innerHTML = renderMarkdown(row.prompt.plan);
      card.body.append(md);
    } else {
      const target = str(row.summary) || str(row.relPath);
      if (target) card.body.append(el('div', 'ap-target' + (row.tool === 'Bash' ? ' mono' : ''), target));
      if (str(row.relPath) && row.relPath !== target) card.body.append(el('div', 'ap-path', row.relPath));
      if (str(row.detail)) card.body.append(el('div', 'ap-detail', row.detail));
    }
    const full = str(row.inputPreview && row.inputPreview.command);
    if (full && full.length > str(row.summary).length) {
      card.body.append(fold(t('전체 명령'), el('pre', 'ap-command mono', full.slice(0, COMMAND_MAX))));
    }
    if (row.diff && typeof row.diff === 'object') {
      const parts = [];
      if (str(row.diff.oldContent)) parts.push(el('pre', 'ap-diff-old mono', row.diff.oldContent.slice(0, DIFF_MAX)));
      parts.push(el('pre', 'ap-diff-new mono', str(row.diff.newContent).slice(0, DIFF_MAX)));
      if (row.diff.truncated) parts.push(el('div', 'ap-note', t('내용이 길어 일부만 표시됩니다')));
      card.body.append(fold(row.diff.kind === 'write' ? t('파일 내용') : t('변경 내용'), ...parts));
    }
    const options = [];
    if (screen && Array.isArray(screen.options) && screen.options.length) {
      for (const o of screen.options) options.push({ act: o.act === 'always' || o.act === 'deny' ? o.act : 'allow', label: str(o.label), input: !!o.input });
    } else {
      options.push({ act: 'allow', label: t('허용') });
      if (str(row.alwaysLabel)) options.push({ act: 'always', label: t('허용하고 다음부터 묻지 않기'), desc: row.alwaysLabel });
      options.push({ act: 'deny', label: t('거절') });
    }
    options.forEach((o, i) => {
      const r = optionRow(i + 1, o.label, o.desc, o.input, t('코멘트 입력…'));
      r.dataset.act = 'perm';
      r.dataset.choice = o.act;
      card.opts.append(r);
    });
  }

  #buildPlan(card) {
    card.title.textContent = toolTitle(card.row.tool);
    const md = el('div', 'ap-plan md');
    md.innerHTML = renderMarkdown(str(card.row.prompt && card.row.prompt.plan));
    card.comment = el('textarea', 'ap-plan-comment');
    card.comment.placeholder = t('의견 남기기(선택)…');
    card.body.append(md, card.comment);
    [[t('계획대로 진행'), 'follow'], [t('거절'), 'deny']].forEach(([label, act], i) => {
      const r = optionRow(i + 1, label);
      r.dataset.act = 'plan';
      r.dataset.choice = act;
      card.opts.append(r);
    });
  }

  #buildMirror(card) {
    const q = card.row.prompt.questions[0] || {};
    card.title.textContent = str(q.header) || toolTitle(card.row.tool);
    this.#closeButton(card);
    const text = el('div', 'ap-question', str(q.question));
    const ask = str(q.ask) ? el('div', 'ap-ask', q.ask) : null;
    const parts = q.askFirst ? [ask, text] : [text, ask];
    for (const p of parts) if (p) card.body.append(p);
    (Array.isArray(q.options) ? q.options : []).forEach((o, i) => {
      const label = str(o && o.label) || t('선택 {n}', { n: i + 1 });
      const r = optionRow(i + 1, label, '', !!(o && o.input), t('코멘트 입력…'));
      r.dataset.act = 'mirror';
      r.dataset.label = str(o && o.label);
      card.opts.append(r);
    });
  }

  #buildQuestion(card) {
    card.questions = card.row.prompt.questions;
    card.counter = el('span', 'ap-step');
    card.title.before(card.counter);
    const foldBtn = el('button', 'ap-fold', '⌄');
    foldBtn.type = 'button';
    foldBtn.dataset.act = 'fold';
    foldBtn.title = t('접기');
    card.head.append(foldBtn);
    this.#closeButton(card);
    card.foot = el('div', 'ap-foot');
    card.el.insertBefore(card.foot, card.err);
    this.#drawQuestion(card);
  }

  // One question of a question card, with its picks and free answer as they are.
  #drawQuestion(card) {
    const qs = card.questions;
    const i = card.step;
    const q = qs[i] || {};
    card.counter.textContent = qs.length > 1 ? `${i + 1}/${qs.length}` : '';
    card.title.textContent = str(q.question) || str(q.header);
    card.body.replaceChildren();
    card.opts.replaceChildren();
    card.el.classList.toggle('folded', card.folded);
    const pick = card.picks.get(i) || [];
    const options = Array.isArray(q.options) ? q.options : [];
    options.forEach((o, k) => {
      const r = optionRow(k + 1, str(o && o.label), str(o && o.description));
      r.dataset.act = 'pick';
      r.dataset.index = String(k);
      r.classList.toggle('picked', pick.includes(str(o && o.label)));
      card.opts.append(r);
    });
    const other = optionRow(options.length + 1, t('기타'));
    other.dataset.act = 'pick';
    other.dataset.index = 'other';
    const otherOn = pick.includes(OTHER);
    other.classList.toggle('picked', otherOn);
    card.opts.append(other);
    if (otherOn) {
      const input = el('input', 'ap-etc');
      input.type = 'text';
      input.placeholder = t('여기에 답변을 입력하세요');
      input.value = card.etcs.get(i) || '';
      input.addEventListener('input', () => {
        card.etcs.set(i, input.value);
        this.#drawFoot(card);
      });
      card.opts.append(input);
    }
    if (q.multiSelect) card.opts.append(el('div', 'ap-hint', t('여러 개 고를 수 있어요')));
    this.#drawFoot(card);
  }

  #answered(card, i) {
    const pick = card.picks.get(i) || [];
    if (pick.includes(OTHER)) return str(card.etcs.get(i)).trim() !== '';
    return pick.length > 0;
  }

  #drawFoot(card) {
    const qs = card.questions;
    const i = card.step;
    const last = i === qs.length - 1;
    const button = (label, act, disabled) => {
      const b = el('button', 'ap-btn ap-' + act, label);
      b.type = 'button';
      b.dataset.act = act;
      b.disabled = !!disabled;
      return b;
    };
    const fallback = !!card.row._fallback;
    let canGo = this.#answered(card, i);
    if (last && fallback) canGo = allAnswered(qs, this.#answers(card));
    const parts = [button(t('뒤로'), 'back', i === 0)];
    if (!fallback) parts.push(button(t('건너뛰기'), 'skip'));
    parts.push(button((last ? t('보내기') : t('다음')) + ' ↵', last ? 'send' : 'next', !canGo));
    card.foot.replaceChildren(...parts);
  }

  #answers(card) {
    return buildAnswers(card.picks, card.etcs);
  }

  // ---- acting ------------------------------------------------------------------------------

  #onClick(card, e) {
    const target = e.target;
    if (!(target instanceof Element)) return;
    const hit = target.closest('[data-act]');
    if (!hit || !card.el.contains(hit)) return;
    // A click in a comment input types, it does not choose.
    if (target.closest('input, textarea') && hit.classList.contains('ap-opt')) return;
    this.#act(card, hit);
  }

  #onKey(card, e) {
    if (e.key !== 'Enter' || e.isComposing) return;
    const target = e.target;
    if (!(target instanceof Element)) return;
    if (target.classList.contains('ap-etc')) {
      e.preventDefault();
      this.#advance(card);
      return;
    }
    const hit = target.closest('.ap-opt');
    if (hit && target.tagName !== 'TEXTAREA') {
      e.preventDefault();
      this.#act(card, hit);
    }
  }

  #act(card, hit) {
    const act = hit.dataset.act;
    if (act === 'close' || act === 'ok') {
      this.dismissFn(card.row);
      return;
    }
    if (act === 'fold') {
      card.folded = !card.folded;
      card.el.classList.toggle('folded', card.folded);
      return;
    }
    if (card.expired) return;
    const comment = () => str(hit.querySelector('.ap-comment')?.value);
    if (act === 'perm') this.#send(card, permissionBody(hit.dataset.choice, comment()));
    else if (act === 'plan') this.#send(card, planBody(hit.dataset.choice === 'follow', card.comment.value));
    else if (act === 'mirror') this.#send(card, mirrorBody(hit.dataset.label, comment()));
    else if (act === 'pick') this.#pick(card, hit.dataset.index);
    else if (act === 'back') this.#move(card, card.step - 1);
    else if (act === 'next' || act === 'send') this.#advance(card);
    else if (act === 'skip') {
      card.picks.delete(card.step);
      card.etcs.delete(card.step);
      if (card.step === card.questions.length - 1) this.#sendQuestions(card);
      else this.#move(card, card.step + 1);
    }
  }

  // Picking only selects: a single choice toggles between that label and nothing, a multiple one
  // toggles the label; "기타" is exclusive with the options.
  #pick(card, index) {
    const i = card.step;
    const q = card.questions[i] || {};
    let pick = card.picks.get(i) || [];
    if (index === 'other') {
      pick = pick.includes(OTHER) ? [] : [OTHER];
    } else {
      const label = str((q.options || [])[Number(index)]?.label);
      if (q.multiSelect) {
        pick = pick.filter((l) => l !== OTHER);
        pick = pick.includes(label) ? pick.filter((l) => l !== label) : [...pick, label];
      } else {
        pick = pick.length === 1 && pick[0] === label ? [] : [label];
      }
    }
    card.picks.set(i, pick);
    this.#drawQuestion(card);
    if (index === 'other' && pick.length) card.opts.querySelector('.ap-etc')?.focus();
  }

  #move(card, step) {
    card.step = Math.max(0, Math.min(card.questions.length - 1, step));
    this.#drawQuestion(card);
  }

  #advance(card) {
    const last = card.step === card.questions.length - 1;
    if (!this.#answered(card, card.step) && !(last && card.row._fallback)) return;
    if (last) this.#sendQuestions(card);
    else this.#move(card, card.step + 1);
  }

  #sendQuestions(card) {
    const answers = this.#answers(card);
    if (card.row._fallback) {
      if (!allAnswered(card.questions, answers)) {
        this.#showError(card, t('모든 질문에 답해야 보낼 수 있어요'));
        return;
      }
      this.#send(card, { decision: 'answer', answers });
      return;
    }
    this.#send(card, questionBody(answers));
  }

  async #send(card, body) {
    if (card.busy) return;
    card.busy = true;
    card.el.classList.add('busy');
    let r;
    try {
      r = await this.respondFn(card.row, body);
    } catch (e) {
      r = { ok: false, error: e };
    }
    if (this.d.disposed) return;
    card.busy = false;
    card.el.classList.remove('busy');
    if (r && r.ok === false) {
      const msg = str(r.message) || (r.error ? userErrorText(r.error, { where: 'approval card' }) : '') ||
        t('답변을 전달하지 못했어요 — 다시 시도해 주세요');
      this.#showError(card, msg);
    }
  }

  #showError(card, text) {
    card.err.textContent = text;
    card.err.hidden = false;
    if (card.errTimer !== null) clearTimeout(card.errTimer);
    card.errTimer = this.d.timeout(() => {
      card.err.hidden = true;
      card.errTimer = null;
    }, ERROR_SHOW_MS);
  }

  // The countdown of the cards that were handed back to the terminal.
  #tick() {
    const now = this.now();
    for (const card of this.cards.values()) {
      const deadline = Number(card.row.deadlineAt);
      if (!(deadline > 0)) {
        card.timerEl.textContent = '';
        continue;
      }
      const left = remainMs(deadline, now);
      card.timerEl.textContent = left > 0 ? fmtRemain(left) : t('종료');
      if (left > 0 || card.expired) continue;
      card.expired = true;
      card.el.classList.remove('blocking');
      card.el.classList.add('expired');
      const ok = el('button', 'ap-btn ap-ok', t('확인'));
      ok.type = 'button';
      ok.dataset.act = 'ok';
      card.opts.replaceChildren(el('div', 'ap-expired', t('이 요청은 종료됐어요 — PC 터미널에서 답해주세요')), ok);
      card.foot?.replaceChildren();
    }
    if (this.timer !== null && ![...this.cards.values()].some((c) => Number(c.row.deadlineAt) > 0 && !c.expired)) {
      clearInterval(this.timer);
      this.timer = null;
    }
  }
}
