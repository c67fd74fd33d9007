// The conversation's error and notice texts by code. A daemon error picks its text by code alone
// (the daemon's own message is never shown for it); a notice of an unknown code shows the daemon's
// text as it came.
export const CONV_TEXT = {
  ko: {
    errors: {
      DAEMON_OFFLINE: 'PC가 꺼져 있거나 연결이 끊겼어요.',
      TIMEOUT: 'PC의 응답이 늦어요. 잠시 후 다시 시도해 주세요.',
      NETWORK: '네트워크에 연결할 수 없어요.',
      CONV_DISABLED: '지금은 채팅을 쓸 수 없어요.',
      SERVER_NEEDS_UPDATE: '서버가 아직 채팅을 지원하지 않아요.',
      AGENT_UNAVAILABLE: '이 PC에 에이전트가 설치되어 있지 않아요.',
      AGENT_NOT_LOGGED_IN: 'PC에서 에이전트에 먼저 로그인해 주세요.',
      THREAD_NOT_FOUND: '대화를 찾을 수 없어요.',
      THREAD_BUSY: '작업이 끝난 뒤에 할 수 있어요.',
      THREAD_BUSY_IN_TERMINAL: '이 대화는 터미널에서 사용 중이에요.',
      REQ_NOT_PENDING: '이미 처리된 요청이에요.',
      TOO_MANY_LIVE: '동시에 진행 중인 대화가 너무 많아요. 하나가 끝난 뒤 다시 시도해 주세요.',
      START_FAILED: '에이전트를 시작하지 못했어요.',
      ADOPT_FAILED: '터미널의 에이전트를 끝내지 못해 가져오지 못했어요.',
      CONTROL_TIMEOUT: '에이전트가 응답하지 않아요. 잠시 후 다시 시도해 주세요.',
      CONTROL_FAILED: '에이전트가 요청을 받아들이지 않았어요.',
      TERMINAL_ONLY_COMMAND: '이 명령은 터미널에서만 쓸 수 있어요.',
      BAD_REQUEST: '요청이 올바르지 않아요.',
    },
    errGeneric: '요청을 처리하지 못했어요.',
    notices: {
      TERMINAL_ONLY_COMMAND: '이 명령은 터미널에서만 쓸 수 있어요.',
      PROCESS_EXIT: '에이전트가 예기치 않게 종료됐어요.',
      START_FAILED: '에이전트를 시작하지 못했어요.',
      TURN_FAILED: '작업을 끝내지 못했어요.',
      AGENT_NOT_LOGGED_IN: 'PC에서 에이전트에 먼저 로그인해 주세요.',
      RATE_LIMITED: '사용 한도에 걸렸어요. 잠시 후 다시 시도해 주세요.',
      IMPORT_TRUNCATED: '대화가 길어 최근 부분만 가져왔어요.',
      MODEL_NEXT_START: '모델 변경은 다음 시작부터 적용돼요.',
    },
  },
};
