// The orchestration view's texts: worker states, the run sheet, folder statuses and error codes.
import { t } from '../i18n/index.js';

export const ORCH_TEXT = {
  ko: {
    wStarting: '시작하는 중',
    wWorking: '작업 중',
    wAsking: '질문 중',
    wBlocked: '막힘',
    wNeedsInput: '입력 대기',
    wIdleNoReport: '보고 없이 멈춤',
    wExited: '종료됨(보고 없음)',
    wSucceeded: '완료',
    wFailed: '실패',
    wStopped: '멈춤',
    wAbandoned: '포기함',
    wUnknown: '알 수 없음',
    sheetTitle: '오케스트레이션',
    workers: '워커 {n}개',
    live: '진행 {n}',
    attention: '확인 필요 {n}',
    ok: '완료 {n}',
    failed: '실패 {n}',
    openCoordinator: '코디네이터 터미널 열기',
    gateTitle: '결정이 필요해요',
    sent: '보냈어요',
    worker: '워커',
    sameFolder: '같은 폴더',
    ownFolder: '전용 작업 폴더',
    question: '질문',
    replyPlaceholder: '워커에게 보낼 답',
    reply: '답하기',
    result: '결과',
    openTerminal: '터미널 열기',
    stop: '멈추기',
    stopped: '멈췄어요',
    mergeRelease: '머지하고 정리',
    release: '정리',
    released: '정리했어요',
    tasks: '일',
    tPending: '대기',
    tReady: '시작 가능',
    tDispatched: '진행 중',
    tCompleted: '완료',
    tFailed: '실패',
    tBlocked: '막힘',
    closeRun: '묶음 닫기',
    closeRunArmed: '워커를 멈추고 닫기',
    closeRunTip: '아직 일하는 워커가 {n}개 있어요. 멈추고 닫을까요?',
    runClosed: '묶음을 닫았어요',
    close: '닫기',
    errMergeFailed: '머지하지 못했어요. 충돌이 있는지 확인해 주세요',
    errDispatchActive: '아직 일하는 워커예요',
    errOffline: 'PC 가 연결되어 있지 않아요',
    errGeneric: '문제가 생겼어요. 다시 시도해 주세요',
    stTodo: '할 일',
    stInProgress: '진행 중',
    stInReview: '리뷰 중',
    stCompleted: '완료',
    phReading: '읽는 중',
    phThinking: '생각하는 중',
    phPlanning: '계획 중',
    phEditing: '수정하는 중',
    phTesting: '테스트하는 중',
    phBuilding: '빌드하는 중',
    phReviewing: '검토하는 중',
    phCommitting: '커밋하는 중',
    phMerging: '머지 중',
  },
};

const ERROR_KEY = Object.freeze({
  MERGE_FAILED: 'errMergeFailed',
  DISPATCH_ACTIVE: 'errDispatchActive',
  DAEMON_OFFLINE: 'errOffline',
});

const STATUS_KEY = Object.freeze({
  todo: 'stTodo', 'in-progress': 'stInProgress', 'in-review': 'stInReview', completed: 'stCompleted',
});

// The phases a worker reports while it works, by the word the daemon sends.
const PHASE_KEY = Object.freeze({
  reading: 'phReading', thinking: 'phThinking', planning: 'phPlanning', editing: 'phEditing', testing: 'phTesting',
  building: 'phBuilding', reviewing: 'phReviewing', committing: 'phCommitting', merging: 'phMerging',
});

// A field of the table in the current language with `{n}` and `{name}` filled; an unknown field
// gives the generic error text.
export function ot(key, vars) {
  const src = Object.hasOwn(ORCH_TEXT.ko, key) ? ORCH_TEXT.ko[key] : ORCH_TEXT.ko.errGeneric;
  return t(src, vars);
}

export function orchErrText(code) {
  return ot(Object.hasOwn(ERROR_KEY, code) ? ERROR_KEY[code] : 'errGeneric');
}

export function wsStatusText(status) {
  return Object.hasOwn(STATUS_KEY, status) ? ot(STATUS_KEY[status]) : '';
}

// A worker's phase in the current language; a word this version does not know (a newer daemon's)
// is shown as written.
export function workerPhaseText(phase) {
  const word = String(phase ?? '');
  return Object.hasOwn(PHASE_KEY, word) ? ot(PHASE_KEY[word]) : word;
}
