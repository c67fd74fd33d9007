// The issue view's texts: statuses, priorities, providers, start modes and the daemon's error codes.
import { t } from '../i18n/index.js';
import { tx } from './index.js';
import { KNOWN_CODES } from '../core/error-text.js';

export const ISSUES_TEXT = tx({
  ko: {
    status: { todo: '할 일', in_progress: '진행 중', in_review: '리뷰 중', done: '완료' },
    priority: { none: '없음', low: '낮음', medium: '보통', high: '높음', urgent: '긴급' },
    provider: { halvane: 'Halvane', github: 'GitHub', gitlab: 'GitLab', linear: 'Linear', jira: 'Jira', notion: 'Notion' },
    mode: { task: '새 브랜치에서', terminal: '지금 폴더에서', orch: '여러 에이전트로 나눠서' },
    error: {
      GH_AUTH: 'GitHub 로그인이 필요해요(gh auth login)',
      GH_MISSING: 'gh 가 설치되어 있지 않아요',
      ISSUES_DISABLED: '이 저장소는 이슈를 쓰지 않아요',
      NOT_GITHUB: 'GitHub 저장소가 아니에요',
      DAEMON_OFFLINE: 'PC 가 연결되어 있지 않아요',
      START_FAILED: '시작하지 못했어요',
    },
  },
});

// The text of a failure code: the table above, then the codes that mean the same everywhere (a
// daemon without the issue methods, a server without the relay, a time-out); any other code gives
// the generic text.
export function issueErrorText(code) {
  const key = String(code ?? '');
  if (Object.hasOwn(ISSUES_TEXT.error, key)) return ISSUES_TEXT.error[key];
  if (Object.hasOwn(KNOWN_CODES, key)) return t(KNOWN_CODES[key]);
  return t('문제가 생겼어요. 다시 시도해 주세요');
}
