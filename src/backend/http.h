// One authorised HTTP exchange with the backend: a fresh client per call, one overall time-out,
// certificate verification always on, and redirects followed here (at most 5) so that the
// bearer token never reaches a redirect target and the first and final URLs are known.
#pragma once

#include "base/result.h"

#include <chrono>
#include <optional>
#include <string>

namespace hvn {

struct HttpRequest {
  std::string method;               // sent as given
  std::string url;                  // read by request_url before it is sent
  std::optional<std::string> body;  // JSON text, sent with Content-Type: application/json
  std::string token;                // "Authorization: Bearer <token>" on the first hop only
  std::chrono::milliseconds timeout{25'000};
};

struct HttpResponse {
  long status = 0;
  std::string body;
  std::string url;  // the URL that gave the final answer
  std::string first_url;
  int redirects = 0;
};

inline constexpr int kMaxRedirects = 5;

// The answer, or why there was none at all: "<url>: <kind>: <cause>".
Result<HttpResponse> http_send(const HttpRequest& req);

// The client's description of an answered error status:
// "<url>: status code <n>", then " (redirected from <first url>)" after a redirect.
std::string status_description(const HttpResponse& resp);

// The client's description of any failure: the status description for an answer, else the
// error text.
std::string failure_description(const Result<HttpResponse>& resp);

}  // namespace hvn
