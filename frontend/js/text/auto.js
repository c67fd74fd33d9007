// The automation texts: the one-line instruction sheet, its fallback reasons, the keep-awake
// status lines, and the automation family's error codes.
import { t } from '../i18n/index.js';

export const AUTO_TEXT = {
  ko: {
    sheetTitle: '한 줄 지시',
    placeholder: '무엇을 할까요? 한 문장으로 적어 주세요',
    plan: '계획',
    replan: '다시 계획',
    start: '시작',
    auto: '자동',
    noHosts: '연결된 PC 가 없어요',
    collecting: 'PC 정보 수집 중 ({n}/{d})',
    hostFailed: '{name} 정보를 가져오지 못했어요',
    planningWith: '계획 중 · {agent}',
    planning: '계획 중',
    starting: '작업을 만드는 중…',
    simpleMatch: '간단 매칭',
    fallbackNoAgent: '로그인된 에이전트 CLI 가 없어 이름으로 골랐어요',
    fallbackTimeout: '계획이 늦어져 이름으로 골랐어요',
    fallbackFailed: '계획에 실패해 이름으로 골랐어요',
    questions: '확인이 필요해요',
    tasks: '작업',
    pickRepo: '저장소를 골라 주세요',
    prompt: '프롬프트',
    awakeStatus: '지금: 깨어 있음 · 작업 {n}개',
    asleepAllowed: '지금: 잠자기 허용',
    setupPending: 'PC 화면의 암호 창을 확인하세요',
    onBattery: '배터리 전원에서는 덮개 닫힘 유지가 꺼져요',
    powerUnsupported: '이 PC 에서는 지원되지 않아요',
    checking: '확인 중…',
    hostOffline: 'PC 오프라인',
    errPowerSudo: '덮개를 닫은 채 깨어 있으려면 PC 에서 관리자 권한 설정이 필요해요',
  },
};

// Automation codes → field of the table (consulted after the task family's codes).
export const AUTO_ERROR_KEY = Object.freeze({
  POWER_SUDO_MISSING: 'errPowerSudo',
});

// A field in the current language; an unknown field shows the field name itself.
export function at(key, vars) {
  return Object.hasOwn(AUTO_TEXT.ko, key) ? t(AUTO_TEXT.ko[key], vars) : String(key);
}

// The Korean source of a field, or null.
export function autoSrc(key) {
  return Object.hasOwn(AUTO_TEXT.ko, key) ? AUTO_TEXT.ko[key] : null;
}
