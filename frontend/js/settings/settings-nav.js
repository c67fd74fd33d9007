// The settings' navigation table and its search. Labels, groups and keywords are i18n keys; the
// keywords are searched, never shown. Pure: the translation is given.

const row = (key, label, group, icon, keywords) => Object.freeze({ key, label, group, icon, keywords });

export const NAV = Object.freeze([
  row('agents', '에이전트', '작업 환경', 'terminal', 'AI CLI Claude Codex Gemini 설치 연결'),
  row('appearance', '모양', '작업 환경', 'palette', '테마 다크 라이트 글꼴 폰트 터미널 스타일 언어 language locale 다국어 영어 english 日本語 中文 화면 편집'),
  row('shortcuts', '단축키', '작업 환경', 'keyboard', '키보드 keyboard shortcut 키 조합 팔레트 command palette 재바인딩 rebind'),
  row('notifications', '알림', '작업 환경', 'bell', '완료 승인 요청 데스크톱 권한 알림음'),
  row('connection', '계정', '계정 및 기기', 'user', '프로필 닉네임 로그인 암호화 PC 기기 로그아웃 탈퇴'),
  row('mobile', '연결', '계정 및 기기', 'smartphone', '휴대폰 태블릿 모바일 Android iOS QR 인증 코드'),
  row('supporter', 'Supporter', '계정 및 기기', 'verified', '후원 구독 결제 플랜 관리'),
  row('external', '외부 연동', '앱', 'terminal', 'API 키 key SDK MCP 다른 서비스 연동 integration'),
  row('system', '시스템', '앱', 'monitor', '자동 실행 시작 로그인 권한 다운로드 데스크탑 문서 폴더 접근'),
  row('lab', '실험실', '앱', 'flask', '베타 beta 실험 experimental 미리보기 신기능'),
  row('about', '앱 정보', '앱', 'info', '버전 업데이트'),
]);

// The rows shown for a search query, in table order: a row matches when the lower-cased text of
// its label, group and keywords, translated and as written, holds the
// lower-cased query (so a reader of another language can still type Korean).
export function navRows(query, tr) {
  const q = String(query ?? '').trim().toLowerCase();
  if (!q) return NAV.slice();
  return NAV.filter((r) => [tr(r.label), tr(r.group), r.label, r.group, tr(r.keywords), r.keywords].join(' ').toLowerCase().includes(q));
}
