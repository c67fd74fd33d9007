/*
 * Offers the account and device endpoints as short calls that differ in method, path, time limit
 * and failure text. Reads go through read_call, which answers null where signing in is what is
 * lacking. Changes go through call_or, where a 401 stays an error like other failures.
 */
#include "backend/account.h"

#include "backend/api.h"
#include "backend/texts.h"

namespace hvn {

using namespace std::chrono_literals;

namespace {

// A reading call: null without a token or on 401.
Reply read_call(std::string path, std::chrono::seconds timeout, std::string_view op) {
  const Credentials creds = read_credentials();
  // Tested before usable(), which is false in this case too; otherwise an unreadable configuration
  // would look like a signed-out device.
  if (!creds.error.empty()) return Reply::error(creds.error);
  if (!creds.usable()) return Reply::null();
  const CallOutcome out = call_endpoint(creds, {"GET", std::move(path), nullptr, timeout, op});
  if (out.status == 401) return Reply::null();
  return to_reply(out);
}

}  // namespace

Reply fetch_me() { return read_call("/api/daemon/me", 10s, "계정 조회 실패"); }

Reply update_nickname(const std::string& nickname) {
  // Endpoint holds only a pointer to the body, so it must live until call_or returns.
  const json body = {{"nickname", nickname}};
  return call_or(kNeedLogin, {"PATCH", "/api/daemon/me", &body, 10s, "프로필 수정 실패"});
}

Reply update_appearance(const json& appearance) {
  const json body = {{"appearance", appearance}};
  return call_or(kNeedLogin, {"PATCH", "/api/daemon/me", &body, 10s, "모양 설정 저장 실패"});
}

Reply delete_account() {
  return call_or(kNeedLogin, {"DELETE", "/api/daemon/account", nullptr, 15s, "회원 탈퇴 실패"});
}

Reply fetch_devices() { return read_call("/api/daemon/devices", 10s, "기기 목록 조회 실패"); }

Reply revoke_device(int64_t device_id) {
  return call_or(kNeedLogin, {"POST", "/api/daemon/devices/" + std::to_string(device_id) + "/revoke",
                              nullptr, 10s, "기기 삭제 실패"});
}

Reply fetch_ui_clients() { return read_call("/api/daemon/ui/clients", 8s, "화면 목록 조회 실패"); }

}  // namespace hvn
