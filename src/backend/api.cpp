/*
 * Makes the authorised backend calls and turns each outcome into a Reply. Fixed endpoints run
 * through read_credentials, call_endpoint and to_reply, with call_or joining the three. back_api
 * gets its method and path from the caller, so it checks both before anything is sent. Both ways
 * share http_send and parse_answer but word HTTP errors differently: back_api quotes the code and
 * message of the answer, call_endpoint puts the operation text in front.
 */
#include "backend/api.h"

#include "backend/http.h"
#include "backend/texts.h"
#include "backend/urls.h"
#include "daemon/config.h"

#include <algorithm>

namespace hvn {

namespace {

constexpr std::string_view kDaemonPrefix = "/api/daemon/";
constexpr std::string_view kApiKeysPrefix = "/api/daemon/api-keys/";
constexpr std::string_view kFixedPaths[] = {
    "/api/subscription/me",
    "/api/billing/lemonsqueezy/portal",
    "/api/billing/lemonsqueezy/checkout",
};

bool equals_ascii_ci(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           auto low = [](char c) { return (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c; };
           return low(x) == low(y);
         });
}

// A segment that names "." or ".." once percent-decoding of the dots is done.
bool is_dot_segment(std::string_view seg) {
  // Counts dots in either spelling: ".", "%2E." and "%2e%2e" match, "..." fails at its third dot,
  // ".a" at the letter, and an empty segment because it has none.
  int dots = 0;
  for (size_t i = 0; i < seg.size();) {
    if (seg[i] == '.') {
      ++i;
    } else if (equals_ascii_ci(seg.substr(i, 3), "%2e")) {
      i += 3;
    } else {
      return false;
    }
    if (++dots > 2) return false;
  }
  return dots == 1 || dots == 2;
}

// The length of a separator at `i`: "/" or an encoded "/" or "\"; 0 when there is none.
size_t separator_at(std::string_view path, size_t i) {
  if (path[i] == '/') return 1;
  const std::string_view three = path.substr(i, 3);
  if (equals_ascii_ci(three, "%2f") || equals_ascii_ci(three, "%5c")) return 3;
  return 0;
}

// Tests the text between separators, treating the end of the path as one more separator so that
// the last segment is judged too. In "/a/%2e%2e" the segments are "", "a" and "%2e%2e", and the
// third makes it true.
bool has_dot_segment(std::string_view path) {
  size_t start = 0;
  for (size_t i = 0; i <= path.size();) {
    const size_t sep = i < path.size() ? separator_at(path, i) : 1;
    if (sep == 0) {
      ++i;
      continue;
    }
    if (is_dot_segment(path.substr(start, i - start))) return true;
    i += sep;
    start = i;
  }
  return false;
}

}  // namespace

bool back_api_path_allowed(std::string_view path) {
  // The fixed paths must match whole, so one of them with a query added is refused.
  const bool fixed = std::find(std::begin(kFixedPaths), std::end(kFixedPaths), path) !=
                     std::end(kFixedPaths);
  if (!fixed && !path.starts_with(kDaemonPrefix)) return false;
  if (path.find('\\') != std::string_view::npos) return false;
  // Only the part before the query or fragment is judged, so a value such as "?dir=../x" does not
  // cause a refusal.
  return !has_dot_segment(path.substr(0, path.find_first_of("?#")));
}

bool back_api_method_allowed(std::string_view method, std::string_view path) {
  if (method == "GET" || method == "POST" || method == "PATCH") return true;
  if (method != "DELETE" || !path.starts_with(kApiKeysPrefix)) return false;
  const std::string_view id = path.substr(kApiKeysPrefix.size());
  // One non-empty segment: "k1" after the prefix passes, while "", "k1/x" and "k1?x=1" do not.
  return !id.empty() && id.find_first_of("/?#") == std::string_view::npos;
}

std::chrono::seconds back_api_timeout(std::optional<uint64_t> timeout_secs) {
  if (!timeout_secs) return std::chrono::seconds(25);
  // Out-of-range values are moved to the nearest bound instead of refused: 0 becomes 1 s and 5000
  // becomes 900 s.
  return std::chrono::seconds(std::clamp<uint64_t>(*timeout_secs, 1, 900));
}

Result<json> parse_answer(const std::string& body) {
  std::string cause;
  auto value = parse_exact(body, &cause);
  if (!value) return Result<json>::fail(std::string(kParseFailed) + cause);
  return Result<json>::ok(std::move(*value));
}

Reply back_api(const std::string& method, const std::string& path, const json* body,
               std::optional<uint64_t> timeout_secs) {
  const Credentials creds = read_credentials();
  if (!creds.usable()) return creds.refusal(kNeedPairing);
  // The checks judge the path both as given and as it goes out on the request line.
  const std::string target = request_target(path);
  if (!back_api_path_allowed(path) || !back_api_path_allowed(target)) {
    return Reply::error(std::string(kPathRefused));
  }
  // Built from the checked target and not from path, so what was judged is also what is sent.
  const std::string url = request_base(creds.cfg) + target;
  if (!back_api_method_allowed(method, target)) return Reply::error("허용되지 않은 메서드입니다.");

  HttpRequest req;
  req.method = method;
  req.url = url;
  if (body && !body->is_null()) req.body = to_text(*body);
  req.token = creds.token;
  req.timeout = back_api_timeout(timeout_secs);
  const Result<HttpResponse> sent = http_send(req);
  if (!sent.ok()) return Reply::error("요청 실패: " + sent.error());
  const HttpResponse& resp = sent.value();
  // The status below 400 is not passed on; a body that is not JSON still ends as an error here.
  if (resp.status < 400) return to_reply({parse_answer(resp.body)});
  // Adds whatever the error body offers: {"detail":{"code":"limit"},"message":"Too many"} with
  // status 403 gives "HTTP 403 limit: Too many". Missing, empty or wrongly typed parts are left
  // out, and a body that is no JSON object leaves just "HTTP 403".
  std::string text = "HTTP " + std::to_string(resp.status);
  if (auto answer = parse_exact(resp.body); answer && answer->is_object()) {
    auto detail = answer->find("detail");
    if (detail != answer->end() && detail->is_object()) {
      auto code = detail->find("code");
      if (code != detail->end() && code->is_string() && !code->get_ref<const std::string&>().empty()) {
        text += " " + code->get<std::string>();
      }
    }
    auto message = answer->find("message");
    if (message != answer->end() && message->is_string() &&
        !message->get_ref<const std::string&>().empty()) {
      text += ": " + message->get<std::string>();
    }
  }
  return Reply::error(std::move(text));
}

Credentials read_credentials() {
  auto cfg = load_config();
  Credentials creds;
  if (cfg.ok()) {
    creds.cfg = std::move(cfg).value();
  } else {
    creds.error = cfg.error();
  }
  // Runs after a failed read as well, with cfg still empty; usable() stays false then because
  // error is set, whatever the token is.
  if (auto token = device_token(creds.cfg)) creds.token = std::move(*token);
  return creds;
}

Reply Credentials::refusal(std::string_view no_token) const {
  return Reply::error(error.empty() ? std::string(no_token) : error);
}

CallOutcome call_endpoint(const Credentials& creds, const Endpoint& ep) {
  HttpRequest req;
  req.method = std::string(ep.method);
  req.url = request_base(creds.cfg) + ep.path;
  if (ep.body) req.body = to_text(*ep.body);
  req.token = creds.token;
  req.timeout = ep.timeout;
  const Result<HttpResponse> resp = http_send(req);

  // 0 stands for a request that got no answer, so a caller looking for 401 cannot mistake a
  // transport failure for one.
  const long status = resp.ok() ? resp.value().status : 0;
  if (resp.ok() && status < 400) return {parse_answer(resp.value().body)};
  // failure_description covers both ways to get here: the transport error, or the status line of
  // an answer of 400 or above.
  return {Result<json>::fail(std::string(ep.op) + ": " + failure_description(resp)), status};
}

Reply to_reply(const CallOutcome& outcome) {
  const Result<json>& answer = outcome.answer;
  return answer.ok() ? Reply::value(answer.value()) : Reply::error(answer.error());
}

Reply call_or(std::string_view no_token, const Endpoint& ep) {
  const Credentials creds = read_credentials();
  // False for a failed read and for a missing token alike; refusal picks the text that fits.
  if (!creds.usable()) return creds.refusal(no_token);
  return to_reply(call_endpoint(creds, ep));
}

}  // namespace hvn
