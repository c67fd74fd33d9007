// The rules of the approval and question cards: which card a request becomes, its title, which
// requests belong to a terminal, and the bodies the answers send. Pure.
import { t } from '../i18n/index.js';

const str = (v) => (typeof v === 'string' ? v : '');

// The "기타" (other) choice of a question: a marker no label can equal.
export const OTHER = Symbol('other');

// Said when a question card is sent without any answer.
export const SKIPPED_MESSAGE = '원격 기기에서 건너뛰었습니다';

const TOOL_TITLES = {
  Bash: '명령 실행', Write: '파일 쓰기', Edit: '파일 수정', MultiEdit: '파일 여러 곳 수정',
  NotebookEdit: '노트북 수정', Read: '파일 읽기', WebFetch: '웹 가져오기', WebSearch: '웹 검색',
};

export function toolTitle(tool) {
  const name = str(tool);
  if (Object.hasOwn(TOOL_TITLES, name)) return t(TOOL_TITLES[name]);
  return name || 'Tool';
}

const questionsOf = (row) => (row && row.prompt && Array.isArray(row.prompt.questions) ? row.prompt.questions : []);

// "mirror", "question", "plan" or "permission".
export function cardKind(row) {
  const p = (row && row.prompt) || {};
  const kind = p.kind || (row && row.kind);
  const qs = questionsOf(row);
  if (p.kind === 'choice' && qs.length && p.mirror) return 'mirror';
  if (kind === 'choice' && qs.length) return 'question';
  if (kind === 'choice') return 'plan';
  return 'permission';
}

export function isChoiceApproval(row) {
  return !!row && ((row.prompt && row.prompt.kind) || row.kind) === 'choice';
}

const sameText = (a, b) => a !== undefined && a !== null && b !== undefined && b !== null && String(a) === String(b);

// The requests of exactly one terminal: same `cwd` and `win`; one without either belongs to none.
export function forPaneOf(rows, cwd, win) {
  return (Array.isArray(rows) ? rows : []).filter((r) => r && str(r.cwd) !== '' && r.win !== undefined && r.win !== null &&
    r.win !== '' && r.cwd === cwd && sameText(r.win, win));
}

export function answerable(row, now) {
  return !(Number(row && row.deadlineAt) > 0) || Number(row.deadlineAt) > now;
}

export function approvalForNotifOf(rows, n) {
  if (!n || n.kind !== 'approval_request') return null;
  const list = Array.isArray(rows) ? rows : [];
  return list.find((r) => r.notifId !== undefined && r.notifId !== null && sameText(r.notifId, n.id)) ||
    list.find((r) => sameText(r.cwd, n.cwd) && sameText(r.win, n.win)) || null;
}

// The wire answers of a question card: per question index in ascending order with a pick; "기타"
// gives its trimmed free text (left out when blank), labels give the labels. Skipped questions are
// left out.
//   picks: Map index -> labels (or OTHER); etcs: Map index -> free text
export function buildAnswers(picks, etcs) {
  const out = [];
  const idx = [...(picks || new Map()).keys()].map(Number).sort((a, b) => a - b);
  for (const i of idx) {
    const pick = picks.get(i) || [];
    if (!pick.length) continue;
    if (pick.includes(OTHER)) {
      const text = str(etcs && etcs.get(i)).trim();
      if (text) out.push({ questionIndex: i, labels: [], text });
      continue;
    }
    out.push({ questionIndex: i, labels: pick.filter((l) => typeof l === 'string') });
  }
  return out;
}

// Bodies of the answers.
export function permissionBody(act, comment) {
  const c = str(comment).trim();
  if (act === 'always') return { decision: 'allow', always: true };
  const body = { decision: act === 'deny' ? 'deny' : 'allow' };
  if (c) body.message = c;
  return body;
}

export function planBody(follow, comment) {
  const c = str(comment).trim();
  if (!follow) return c ? { decision: 'deny', message: c } : { decision: 'deny' };
  return c ? { decision: 'answer', answers: [{ questionIndex: 0, labels: [], text: c }] } : { decision: 'allow' };
}

export function mirrorBody(label, comment) {
  const a = { questionIndex: 0, labels: [str(label)] };
  const c = str(comment).trim();
  if (c) a.text = c;
  return { decision: 'answer', answers: [a] };
}

export function questionBody(answers) {
  if (!answers.length) return { decision: 'deny', message: SKIPPED_MESSAGE };
  return { decision: 'answer', answers };
}

// Whether every question of a fallback card has an answer.
export function allAnswered(questions, answers) {
  const have = new Set(answers.map((a) => a.questionIndex));
  return questions.every((_, i) => have.has(i));
}

// The per-question answers of a fallback card, for the terminal's own dialog.
export function fallbackAnswers(questions, answers) {
  const byIndex = new Map(answers.map((a) => [a.questionIndex, a]));
  return questions.map((q, i) => {
    const a = byIndex.get(i) || { labels: [] };
    const options = Array.isArray(q.options) ? q.options : [];
    const multiSelect = !!q.multiSelect;
    if (str(a.text)) return { optionIndexes: [], text: a.text, multiSelect, optionCount: options.length };
    const optionIndexes = a.labels.map((l) => options.findIndex((o) => o && o.label === l) + 1).filter((n) => n > 0);
    return { optionIndexes, multiSelect, optionCount: options.length };
  });
}

export function fallbackErrorText(err) {
  const text = String((err && err.message) || err || '');
  if (text.includes('QUESTION_NOT_ON_SCREEN')) return t('터미널에 질문 다이얼로그가 떠 있지 않아요 — TUI 를 확인해 주세요');
  if (text.includes('QUESTION_MISMATCH')) return t('화면의 질문이 바뀌었어요 — 잠시 후 다시 시도해 주세요');
  return t('답변을 전달하지 못했어요 — 다시 시도해 주세요');
}
