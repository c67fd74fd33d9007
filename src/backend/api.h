// The general authorised backend call (`back_api`) and the conventions every fixed-endpoint
// call of this subsystem shares: URL, bearer token, one time-out, and how an answer becomes a
// value or an error text.
#pragma once

#include "app/command.h"
#include "base/json.h"
#include "base/result.h"

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace hvn {

// The general door: method and path checked against the allow-lists, then one call with the
// device token. `body` nullptr or JSON null: no body. `timeout_secs` absent: 25 s; else 1..900.
Reply back_api(const std::string& method, const std::string& path, const json* body,
               std::optional<uint64_t> timeout_secs);

// The path allow-list of `back_api`: the fixed account paths exactly, or anything under
// "/api/daemon/" without a backslash and without a "." or ".." segment (plain or
// percent-encoded; "%2F" and "%5C" count as separators) before the query.
bool back_api_path_allowed(std::string_view path);

// GET, POST and PATCH; DELETE only for "/api/daemon/api-keys/<one segment>".
bool back_api_method_allowed(std::string_view method, std::string_view path);

// The time-out of a `back_api` call.
std::chrono::seconds back_api_timeout(std::optional<uint64_t> timeout_secs);

// The configuration as read once for one call, and the device token it holds.
struct Credentials {
  std::optional<json> cfg;
  std::string token;  // empty when the device has no token
  std::string error;  // the operating system's text when daemon.json could not be read

  bool usable() const { return error.empty() && !token.empty(); }
  // The answer of a call that cannot be made: the read failure, else `no_token`.
  Reply refusal(std::string_view no_token) const;
};
Credentials read_credentials();

// One fixed-endpoint call.
struct Endpoint {
  std::string_view method;
  std::string path;              // after the backend base URL, already encoded
  const json* body = nullptr;    // nullptr: no body
  std::chrono::seconds timeout;
  std::string_view op;           // the operation text of its failures
};

// A call's outcome, and beside it the answered error status that some callers act on (401, 403).
struct CallOutcome {
  Result<json> answer;  // the parsed answer of a success status, or the error text
  long status = 0;      // the answered error status, 0 when there is none
};

// Sends the call to the backend base URL of `cfg` with `token` and judges the answer:
// a success status parsed as JSON, else "<op>: <the client's description>", or the parse text.
CallOutcome call_endpoint(const Credentials& creds, const Endpoint& ep);

Reply to_reply(const CallOutcome& outcome);

// The common case: `no_token` without a device token (the read failure when daemon.json could
// not be read), else the call's value or error text.
Reply call_or(std::string_view no_token, const Endpoint& ep);

// Parses an answer body; the error text "응답 파싱 실패: <cause>" when it is not JSON.
Result<json> parse_answer(const std::string& body);

}  // namespace hvn
