/*
 * Sends a request through libcurl and follows redirects itself. http_send checks the scheme, then
 * calls perform once per hop until an answer names no further target, a hop fails, the time runs
 * out or the redirect limit is met. perform uses a fresh handle for each hop and returns either a
 * curl error or the status, body and redirect target. An answer with an HTTP error status is still
 * an ok result; callers judge the status and take the wording from failure_description.
 */
#include "backend/http.h"

#include "backend/urls.h"

#include <curl/curl.h>
#include <sys/socket.h>

#include <algorithm>
#include <memory>
#include <mutex>

namespace hvn {

namespace {

using Clock = std::chrono::steady_clock;

struct EasyDeleter {
  void operator()(CURL* h) const { curl_easy_cleanup(h); }
};
struct SlistDeleter {
  void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};
using Easy = std::unique_ptr<CURL, EasyDeleter>;
using Slist = std::unique_ptr<curl_slist, SlistDeleter>;

// libcurl needs its global set-up before other use; call_once makes simultaneous first requests
// wait for a single initialisation.
void global_init() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// libcurl may deliver a body in many pieces, without a closing NUL, so each is appended by length.
// Returning any other count would abort the transfer as a write error.
size_t collect(char* data, size_t size, size_t n, void* user) {
  static_cast<std::string*>(user)->append(data, size * n);
  return size * n;
}

// The client opens its connections close-on-exec, so that no child or re-executed program
// inherits one (the library itself does not).
curl_socket_t open_socket(void*, curlsocktype, curl_sockaddr* addr) {
  return ::socket(addr->family, addr->socktype | SOCK_CLOEXEC, addr->protocol);
}

// An absolute http or https URL. The library would guess a scheme for a server written without
// one and send the token in clear text; such a URL is refused instead.
bool has_http_scheme(std::string_view url) {
  auto starts_with = [url](std::string_view prefix) {
    return url.size() >= prefix.size() &&
           std::equal(prefix.begin(), prefix.end(), url.begin(), [](char p, char c) {
             return p == ((c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c);
           });
  };
  return starts_with("http://") || starts_with("https://");
}

// Folds libcurl's codes into a few phrases; http_send adds the detailed cause after them, so the
// default loses nothing.
std::string_view failure_kind(CURLcode code) {
  switch (code) {
    case CURLE_OPERATION_TIMEDOUT: return "timed out";
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY: return "name resolution failed";
    case CURLE_COULDNT_CONNECT: return "connection failed";
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_SSL_CACERT_BADFILE: return "TLS failed";
    case CURLE_UNSUPPORTED_PROTOCOL:
    case CURLE_URL_MALFORMAT: return "bad URL";
    case CURLE_SEND_ERROR:
    case CURLE_RECV_ERROR:
    case CURLE_GOT_NOTHING:
    case CURLE_WEIRD_SERVER_REPLY:
    case CURLE_PARTIAL_FILE: return "connection broken";
    default: return "request failed";
  }
}

struct Hop {
  CURLcode code = CURLE_OK;
  std::string cause;
  long status = 0;
  std::string body;
  std::optional<std::string> location;  // absolute redirect target, when the answer names one
};

Hop perform(const std::string& method, const std::string& url, const std::optional<std::string>& body,
            const std::string* token, std::chrono::milliseconds budget) {
  Hop hop;
  Easy easy(curl_easy_init());
  if (!easy) {
    hop.code = CURLE_FAILED_INIT;
    hop.cause = curl_easy_strerror(hop.code);
    return hop;
  }
  CURL* h = easy.get();
  char errbuf[CURL_ERROR_SIZE] = {0};
  curl_easy_setopt(h, CURLOPT_ERRORBUFFER, errbuf);
  curl_easy_setopt(h, CURLOPT_URL, url.c_str());
  // Keeps libcurl from using signals for its time-outs, which would be unsafe with requests on
  // several threads.
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(h, CURLOPT_OPENSOCKETFUNCTION, open_socket);
  curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
  // Redirects are left to http_send, which drops the token and may change the method between hops.
  curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L);
  curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, 30'000L);
  // libcurl reads 0 as no limit at all, so the budget is raised to at least 1 ms.
  curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, static_cast<long>(std::max<int64_t>(1, budget.count())));
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, collect);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &hop.body);

  curl_slist* raw = nullptr;
  std::string auth;
  if (token) {
    auth = "Authorization: Bearer " + *token;
    raw = curl_slist_append(raw, auth.c_str());
  }
  raw = curl_slist_append(raw, "Expect:");  // never wait for "100 Continue"
  // These methods carry a body by nature, so without one they are sent with an explicit length of
  // zero.
  const bool sends_body = body || method == "POST" || method == "PUT" || method == "PATCH";
  if (body) {
    raw = curl_slist_append(raw, "Content-Type: application/json");
  } else if (sends_body) {
    // A header name with nothing after the colon removes the header that libcurl would add by
    // itself.
    raw = curl_slist_append(raw, "Content-Type:");  // an empty body carries no content type
  }
  // libcurl keeps only the pointer to the list, so the list has to live until the transfer is
  // over.
  Slist headers(raw);
  curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers.get());

  if (sends_body) {
    const std::string_view text = body ? std::string_view(*body) : std::string_view();
    // The size comes first because COPYPOSTFIELDS copies at once; without it the length would be
    // taken up to the first NUL byte.
    curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(text.size()));
    curl_easy_setopt(h, CURLOPT_COPYPOSTFIELDS, text.data() ? text.data() : "");
  }
  // Setting post fields makes libcurl send POST, so the method name is put in explicitly for
  // PATCH, DELETE and the rest.
  if (method != "GET" || sends_body) {
    curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, method.c_str());
  }

  hop.code = curl_easy_perform(h);
  if (hop.code != CURLE_OK) {
    // The buffer has the more specific text but can stay empty; the general text of the code then
    // steps in.
    hop.cause = errbuf[0] ? errbuf : curl_easy_strerror(hop.code);
    return hop;
  }
  curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &hop.status);
  if (hop.status == 301 || hop.status == 302 || hop.status == 303 || hop.status == 307 ||
      hop.status == 308) {
    char* target = nullptr;
    // libcurl has already resolved a relative target against the request URL. The string belongs
    // to the handle, so it is copied before the handle goes. A redirect status without a target
    // leaves location empty and becomes the final answer.
    if (curl_easy_getinfo(h, CURLINFO_REDIRECT_URL, &target) == CURLE_OK && target) {
      hop.location = target;
    }
  }
  return hop;
}

}  // namespace

Result<HttpResponse> http_send(const HttpRequest& req) {
  using R = Result<HttpResponse>;
  global_init();
  HttpResponse resp;
  resp.first_url = request_url(req.url);
  resp.url = resp.first_url;
  if (!has_http_scheme(resp.url)) {
    return R::fail(resp.url + ": bad URL: it names no http or https scheme");
  }
  // One deadline covers the whole chain: with a 10 s limit and a first hop of 4 s, the second gets
  // about 6 s.
  const auto deadline = Clock::now() + req.timeout;
  std::string method = req.method;
  std::optional<std::string> body = req.body;
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    if (left.count() <= 0) {
      return R::fail(resp.url + ": timed out: the time limit passed during redirects");
    }
    // Only the first hop carries the token, since a redirect can lead to another host.
    Hop hop = perform(method, resp.url, body, resp.redirects == 0 ? &req.token : nullptr, left);
    if (hop.code != CURLE_OK) {
      return R::fail(resp.url + ": " + std::string(failure_kind(hop.code)) + ": " + hop.cause);
    }
    if (!hop.location) {
      resp.status = hop.status;
      resp.body = std::move(hop.body);
      return R::ok(std::move(resp));
    }
    // Checked before the next hop is taken, so exactly kMaxRedirects redirects are followed and
    // one more fails.
    if (resp.redirects == kMaxRedirects) {
      return R::fail(resp.url + ": too many redirects: more than " + std::to_string(kMaxRedirects));
    }
    // 301/302/303 continue as a GET without a body; 307/308 repeat the request as sent.
    if (hop.status <= 303) {
      body.reset();
      method = "GET";
    }
    resp.url = request_url(*hop.location);
    ++resp.redirects;
  }
}

std::string status_description(const HttpResponse& resp) {
  std::string text = resp.url + ": status code " + std::to_string(resp.status);
  if (resp.redirects > 0) text += " (redirected from " + resp.first_url + ")";
  return text;
}

std::string failure_description(const Result<HttpResponse>& resp) {
  return resp.ok() ? status_description(resp.value()) : resp.error();
}

}  // namespace hvn
