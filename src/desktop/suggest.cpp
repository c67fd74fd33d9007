/*
 * Answers a search query with a list of suggestion strings, using one blocking HTTP request
 * through libcurl. preview_suggest trims and escapes the query, appends it to the current service
 * base, gathers the body under a size cap and picks the strings out of the parsed JSON. The base
 * is shared between calls and guarded by a mutex, so it can be replaced while requests run; a
 * request keeps the copy it took.
 */
#include "desktop/suggest.h"

#include <cstdlib>

#include "base/json.h"
#include "base/text.h"

#include <curl/curl.h>
#include <sys/socket.h>

#include <memory>
#include <mutex>

namespace hvn::suggest {

namespace {

constexpr const char* kDefaultBase = "https://suggestqueries.google.com";
constexpr long kLimitMs = 4000;
// Suggestions are a few hundred bytes; a larger answer is cut off instead of buffered.
constexpr size_t kMaxAnswer = 1 << 20;

// The service can be pointed elsewhere (a test's local server) with HALVANE_SUGGEST_URL.
std::string initial_base() {
  const char* v = std::getenv("HALVANE_SUGGEST_URL");
  return v && *v ? std::string(v) : std::string(kDefaultBase);
}

std::mutex g_base_mu;
// The environment is read once, when the globals are initialised; after that only set_service_base
// changes the base.
std::string g_base = initial_base();  // guarded by g_base_mu

struct EasyDeleter {
  void operator()(CURL* h) const { curl_easy_cleanup(h); }
};
struct CurlFree {
  void operator()(char* p) const { curl_free(p); }
};

struct Answer {
  std::string body;
  bool too_long = false;
};

size_t collect(char* data, size_t size, size_t n, void* user) {
  auto* answer = static_cast<Answer*>(user);
  // Checked before appending, so the body never passes 1048576 bytes: with 1048000 held, a chunk
  // of 1000 is refused whole.
  if (answer->body.size() + size * n > kMaxAnswer) {
    answer->too_long = true;
    return 0;  // ends the transfer
  }
  answer->body.append(data, size * n);
  return size * n;
}

curl_socket_t open_socket(void*, curlsocktype, curl_sockaddr* addr) {
  // Close-on-exec keeps the connection from being inherited by programs the application starts.
  return ::socket(addr->family, addr->socktype | SOCK_CLOEXEC, addr->protocol);
}

}  // namespace

std::string service_base() {
  std::lock_guard lock(g_base_mu);
  return g_base;
}

void set_service_base(std::string base) {
  std::lock_guard lock(g_base_mu);
  g_base = std::move(base);
}

Reply preview_suggest(const Call& call) {
  const std::string q(trim_unicode(call.str("q")));
  if (q.empty()) return Reply::value(json::array());

  static std::once_flag init;
  // libcurl's global setup must come before the first handle; concurrent first calls wait here
  // until it is done.
  std::call_once(init, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
  std::unique_ptr<CURL, EasyDeleter> easy(curl_easy_init());
  if (!easy) return Reply::error(std::string("추천 조회 실패: ") + curl_easy_strerror(CURLE_FAILED_INIT));
  CURL* h = easy.get();
  std::unique_ptr<char, CurlFree> escaped(curl_easy_escape(h, q.data(), static_cast<int>(q.size())));
  const std::string url = service_base() + "/complete/search?client=firefox&ie=utf-8&oe=utf-8&q=" +
                          (escaped ? escaped.get() : "");
  Answer answer;
  char errbuf[CURL_ERROR_SIZE] = {0};
  curl_easy_setopt(h, CURLOPT_URL, url.c_str());
  curl_easy_setopt(h, CURLOPT_ERRORBUFFER, errbuf);
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(h, CURLOPT_OPENSOCKETFUNCTION, open_socket);
  curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L);
  curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, kLimitMs);
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, collect);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &answer);
  curl_easy_setopt(h, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(kMaxAnswer));
  const CURLcode code = curl_easy_perform(h);
  // Tested before the transfer code, because a refused chunk makes libcurl report only a general
  // write error.
  if (answer.too_long) return Reply::error(std::string("추천 조회 실패: ") + curl_easy_strerror(CURLE_FILESIZE_EXCEEDED));
  if (code != CURLE_OK) {
    return Reply::error(std::string("추천 조회 실패: ") + (errbuf[0] ? errbuf : curl_easy_strerror(code)));
  }
  long status = 0;
  curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
  if (status >= 400) {
    return Reply::error("추천 조회 실패: status code " + std::to_string(status));
  }

  std::string why;
  const auto value = parse_exact(answer.body, &why);
  if (!value) return Reply::error("응답 파싱 실패: " + why);
  json out = json::array();
  // ["ca", ["cat", 7, "car"]] gives ["cat", "car"]; valid JSON of another shape gives an empty
  // list, not an error.
  if (value->is_array() && value->size() >= 2 && (*value)[1].is_array()) {
    for (const auto& item : (*value)[1]) {
      if (item.is_string()) out.push_back(item);
    }
  }
  return Reply::value(out);
}

}  // namespace hvn::suggest
