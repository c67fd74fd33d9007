/*
 * Answers the front end with what it needs to open a WebSocket. The local endpoint is read from
 * the daemon configuration alone. The cloud terminal and the UI stream take one credentials
 * snapshot, refuse when it is not usable, POST to the backend and pick fields out of the JSON
 * answer. That same snapshot goes to the request and to `ws_base`.
 */
#include "backend/terminal_endpoints.h"

#include "backend/api.h"
#include "backend/texts.h"
#include "backend/urls.h"
#include "daemon/config.h"

namespace hvn {

using namespace std::chrono_literals;

namespace {

// "pc-<deviceId>" for an integer id within the signed 64-bit range, else "pc".
std::string client_id(const std::optional<json>& cfg) {
  if (auto id = config_i64(cfg, "deviceId")) return "pc-" + std::to_string(*id);
  return "pc";
}

// Gives nullptr both for a value that is not an object and for an absent key, but a valid pointer
// for a key holding JSON null. The pointer refers into `obj`, which must outlive it.
const json* member(const json& obj, std::string_view key) {
  if (!obj.is_object()) return nullptr;
  auto it = obj.find(key);
  return it == obj.end() ? nullptr : &*it;
}

}  // namespace

Reply terminal_local_endpoint() {
  // A configuration that fails to load and one that does not exist are told apart, so the user is
  // asked to pair only in the second case.
  const auto read = load_config();
  if (!read.ok()) return Reply::error(read.error());
  const auto& cfg = read.value();
  if (!cfg) return Reply::error("데몬 설정이 없습니다(페어링 필요)");
  const json* listener = config_value(cfg, "terminalLocal");
  if (!listener) return Reply::error("데몬이 로컬 터미널 리스너를 아직 열지 않았습니다");
  const json* port = member(*listener, "port");
  // The type is checked before the value is read: a string, a fraction or a negative number is
  // refused, 65535 passes and 65536 does not.
  if (!port || !port->is_number_unsigned() || port->get<uint64_t>() > 0xFFFF) {
    return Reply::error("포트 없음");
  }
  const json* token = member(*listener, "token");
  if (!token || !token->is_string()) return Reply::error("토큰 없음");
  ordered_json out;
  out["port"] = port->get<uint64_t>();
  out["token"] = token->get<std::string>();
  out["client"] = client_id(cfg);
  out["device_name"] = config_string(cfg, "deviceName").value_or("");
  return Reply::value(out);
}

Reply cloud_terminal_start(const CloudTerminalArgs& args) {
  const Credentials creds = read_credentials();
  if (!creds.usable()) return creds.refusal(kNeedPairing);
  json body = {
      {"client", args.client && !args.client->empty() ? *args.client : client_id(creds.cfg)},
      {"cwd", args.cwd},
      {"deviceName", config_string(creds.cfg, "deviceName").value_or("")},
      {"hostDeviceId", args.host_device_id ? json(*args.host_device_id) : json(nullptr)},
      {"paneId", args.pane_id.value_or("")},
      {"terminalProtocol", 3},
  };
  // Without a value the key is left out of the body altogether, not sent as null.
  if (args.e2ee && !args.e2ee->is_null()) body["e2ee"] = *args.e2ee;
  CallOutcome out = call_endpoint(
      creds, {"POST", "/api/daemon/terminal/device-start", &body, 10s, "터미널 시작 실패"});
  if (!out.answer.ok()) return Reply::error(out.answer.error());
  const json* token = member(out.answer.value(), "token");
  if (!token || !token->is_string()) return Reply::error("토큰 없음");
  const json* e2ee = member(out.answer.value(), "e2ee");
  ordered_json result;
  result["token"] = token->get<std::string>();
  result["wsBase"] = ws_base(creds.cfg);
  // Passed on unchecked in whatever shape the backend gave it; null when the key is absent.
  result["e2ee"] = e2ee ? ordered_json(*e2ee) : ordered_json(nullptr);
  return Reply::value(result);
}

Reply ui_stream_url() {
  const Credentials creds = read_credentials();
  if (!creds.usable()) return creds.refusal(kNeedPairing);
  static const json kEmpty = json::object();
  CallOutcome out = call_endpoint(
      creds, {"POST", "/api/daemon/ui/ticket", &kEmpty, 10s, "UI 채널 티켓 발급 실패"});
  if (!out.answer.ok()) return Reply::error(out.answer.error());
  const json* source = &out.answer.value();
  // The ticket may sit at the top level or under "data". "data" is chosen only when it has a
  // ticket, and `wsUrl` is then read from that same object.
  if (const json* data = member(*source, "data"); data && member(*data, "ticket")) source = data;
  const json* ticket = member(*source, "ticket");
  if (!ticket || !ticket->is_string() || ticket->get_ref<const std::string&>().empty()) {
    return Reply::error("티켓 없음");
  }
  std::string url;
  if (const json* ws = member(*source, "wsUrl"); ws && ws->is_string() &&
                                                 !is_blank(ws->get_ref<const std::string&>())) {
    url = ws->get<std::string>();
  } else {
    url = ws_base(creds.cfg) + "/api/daemon/agent/stream";
  }
  // A URL that already carries a ticket is returned untouched, so neither the ticket nor
  // `client=pc` is added to it.
  if (url.find("ticket=") != std::string::npos) return Reply::value(json(url));
  // "/s" continues as "/s?ticket=…", while "/s?v=1" continues as "/s?v=1&ticket=…".
  url += url.find('?') != std::string::npos ? "&" : "?";
  url += "ticket=" + urlencoding_min(ticket->get_ref<const std::string&>()) + "&client=pc";
  return Reply::value(json(url));
}

}  // namespace hvn
