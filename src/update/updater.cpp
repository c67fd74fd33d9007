/*
 * Finds out whether a newer release is offered and downloads its package. Updater::check fills in
 * the endpoint, fetches the manifest and lets read_manifest choose the entry for this platform;
 * Updater::download fetches the package named there and returns its bytes only after verify
 * accepts them. Both go through fetch, which limits protocol, size and time, and which shares a
 * Transfer with the write callback on_data. Errors travel back as texts in a Result, while an
 * empty optional means that there is nothing newer.
 */
#include "update/updater.h"

#include "base/base64.h"
#include "base/json.h"
#include "base/text.h"
#include "backend/urls.h"
#include "frontend/config.h"

#include <curl/curl.h>
#include <sys/socket.h>
#include <sys/utsname.h>

#include <atomic>
#include <cctype>
#include <memory>
#include <mutex>

namespace hvn {

namespace {

std::string user_agent() { return "halvane-update/" + std::string(config::kVersion); }

// RFC 3339 date-time: YYYY-MM-DDTHH:MM:SS[.frac](Z|±HH:MM).
bool is_rfc3339(std::string_view s) {
  auto digits = [&](size_t at, size_t n, int& out) {
    if (at + n > s.size()) return false;
    out = 0;
    for (size_t i = at; i < at + n; ++i) {
      if (s[i] < '0' || s[i] > '9') return false;
      out = out * 10 + (s[i] - '0');
    }
    return true;
  };
  int y, mo, d, h, mi, sec;
  // The length test comes before the fixed positions are indexed; the last of them, the seconds,
  // ends at index 18.
  if (!digits(0, 4, y) || s.size() < 19 || s[4] != '-' || !digits(5, 2, mo) || s[7] != '-' ||
      !digits(8, 2, d) || (s[10] != 'T' && s[10] != 't' && s[10] != ' ') || !digits(11, 2, h) ||
      s[13] != ':' || !digits(14, 2, mi) || s[16] != ':' || !digits(17, 2, sec)) {
    return false;
  }
  static constexpr int kDays[] = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  const bool leap = (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
  // The month is checked before it indexes the table. February has 29 days there, and the leap
  // test takes the last one away: 2000-02-29 passes, 1900-02-29 does not.
  if (mo < 1 || mo > 12 || d < 1 || d > kDays[mo - 1] || (mo == 2 && d == 29 && !leap)) return false;
  // Second 60 is allowed for leap seconds.
  if (h > 23 || mi > 59 || sec > 60) return false;
  size_t i = 19;
  if (i < s.size() && s[i] == '.') {
    const size_t start = ++i;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9') ++i;
    if (i == start) return false;
  }
  if (i < s.size() && (s[i] == 'Z' || s[i] == 'z')) return i + 1 == s.size();
  int oh, om;
  // An offset such as "+09:00" must be exactly the last six characters.
  return i + 6 == s.size() && (s[i] == '+' || s[i] == '-') && digits(i + 1, 2, oh) &&
         s[i + 3] == ':' && digits(i + 4, 2, om) && oh <= 23 && om <= 59;
}

// The pointer refers into `obj` and is good only as long as the document lives. A member of
// another type counts as missing.
const json* text_member(const json& obj, std::string_view key) {
  auto it = obj.find(key);
  return it != obj.end() && it->is_string() ? &*it : nullptr;
}

// ---- transfers ----

struct EasyDeleter {
  void operator()(CURL* h) const { curl_easy_cleanup(h); }
};
struct SlistDeleter {
  void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};

// Close-on-exec keeps the sockets of a transfer from being inherited by programs started
// meanwhile.
curl_socket_t open_socket(void*, curlsocktype, curl_sockaddr* addr) {
  return ::socket(addr->family, addr->socktype | SOCK_CLOEXEC, addr->protocol);
}

// State shared by fetch and on_data for one transfer. It lives on fetch's stack and borrows the
// handle and the progress callback, so both must last until curl_easy_perform returns.
struct Transfer {
  CURL* h = nullptr;
  std::string body;
  const Updater::Progress* progress = nullptr;
  uint64_t max = 0;
  std::atomic<uint64_t> received{0};
  bool started = false;
  bool counting = false;  // a 2xx answer's body is the package
  // Why the write callback stopped the transfer (set without allocating).
  enum class Stop { None, TooLarge, OutOfMemory, Failed } stop = Stop::None;
};

// Uses the largest unit that divides evenly: 536870912 gives "512 MiB", 2048 gives "2 KiB" and
// 1500 stays "1500 bytes".
std::string size_text(uint64_t bytes) {
  if (bytes % (1 << 20) == 0) return std::to_string(bytes >> 20) + " MiB";
  if (bytes % (1 << 10) == 0) return std::to_string(bytes >> 10) + " KiB";
  return std::to_string(bytes) + " bytes";
}

// libcurl's write callback: nothing may be thrown through it (an allocation failure included),
// and a body past its cap ends the transfer.
size_t on_data(char* data, size_t size, size_t n, void* user) noexcept {
  auto* t = static_cast<Transfer*>(user);
  const size_t len = size * n;
  try {
    // Stays -1 when the server declares no length, in which case progress is reported without a
    // total.
    curl_off_t length = -1;
    curl_easy_getinfo(t->h, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
    if (!t->started) {
      t->started = true;
      long status = 0;
      curl_easy_getinfo(t->h, CURLINFO_RESPONSE_CODE, &status);
      t->counting = status >= 200 && status < 300 && t->progress;
      // Memory is reserved ahead only for a declared length within the cap, so a header alone
      // cannot demand more.
      if (t->counting && length > 0 && uint64_t(length) <= t->max) t->body.reserve(size_t(length));
    }
    // The body never grows past the cap, so the subtraction cannot wrap. With a cap of 100 and 90
    // bytes held, a chunk of 10 fits and one of 11 stops the transfer. Returning 0 for a chunk
    // that has data makes libcurl abort.
    if (len > t->max - t->body.size()) {
      t->stop = Transfer::Stop::TooLarge;
      return 0;
    }
    t->body.append(data, len);
    if (t->counting) {
      const uint64_t total = t->received += len;
      (*t->progress)(total, length >= 0 ? std::optional<uint64_t>(uint64_t(length)) : std::nullopt);
    }
    return len;
  } catch (const std::bad_alloc&) {
    t->stop = Transfer::Stop::OutOfMemory;
  } catch (...) {
    t->stop = Transfer::Stop::Failed;
  }
  return 0;
}

struct Answer {
  long status = 0;
  std::string body;
};

// What differs between the manifest and the package request. `what` is worded to fit into the
// middle of the error texts.
struct Request {
  const char* what;  // "the update manifest", "the update package"
  const char* accept;
  std::chrono::seconds deadline;
  uint64_t max;
  const Updater::Progress* progress = nullptr;
};

// Success means that an HTTP answer arrived, whatever its status; check and download judge the
// status themselves.
Result<Answer> fetch(const std::string& url, const UpdaterConfig& cfg, const Request& req) {
  static std::once_flag once;
  // The global set-up has to precede the first handle and run once, even when several threads
  // fetch at the same time.
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
  if (!transport_allowed(cfg, url)) {
    return Result<Answer>::fail(url + ": " + req.what + " must be fetched over https");
  }
  std::unique_ptr<CURL, EasyDeleter> easy(curl_easy_init());
  if (!easy) return Result<Answer>::fail(url + ": the HTTP client could not be set up");
  Transfer t;
  t.h = easy.get();
  t.progress = req.progress;
  t.max = req.max;
  CURL* h = easy.get();
  const TransferLimits& limits = cfg.limits;
  const char* protocols = transport_allowed(cfg, "http://") ? "http,https" : "https";
  char errbuf[CURL_ERROR_SIZE] = {0};
  const std::string agent = user_agent();
  curl_easy_setopt(h, CURLOPT_ERRORBUFFER, errbuf);
  curl_easy_setopt(h, CURLOPT_URL, url.c_str());
  // Keeps libcurl from using signals for its timeouts, which would disturb a program with several
  // threads.
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(h, CURLOPT_OPENSOCKETFUNCTION, open_socket);
  curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, protocols);
  curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, protocols);
  curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(h, CURLOPT_MAXREDIRS, 5L);
  curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L);
  // The value 2 requires the certificate to name the host being contacted.
  curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L);
  if (!cfg.ca_file.empty()) curl_easy_setopt(h, CURLOPT_CAINFO, cfg.ca_file.c_str());
  curl_easy_setopt(h, CURLOPT_USERAGENT, agent.c_str());
  curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, long(limits.connect.count()));
  // A transfer slower than this many bytes per second for the whole low-speed time is given up, so
  // a stalled server is noticed well before a long deadline.
  curl_easy_setopt(h, CURLOPT_LOW_SPEED_LIMIT, limits.low_speed_bytes);
  curl_easy_setopt(h, CURLOPT_LOW_SPEED_TIME, long(limits.low_speed_time.count()));
  // This limit covers the whole transfer, connecting and redirects included; a deadline of 30
  // seconds is passed as 30000.
  curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, long(req.deadline.count() * 1000));
  // A Content-Length above the cap is refused before the body is read.
  curl_easy_setopt(h, CURLOPT_MAXFILESIZE_LARGE, curl_off_t(req.max));
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, on_data);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &t);
  const std::string accept_header = std::string("Accept: ") + req.accept;
  // libcurl does not copy the list, so its owner must outlive the transfer.
  std::unique_ptr<curl_slist, SlistDeleter> headers(curl_slist_append(nullptr, accept_header.c_str()));
  curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers.get());

  const CURLcode code = curl_easy_perform(h);
  // libcurl's own refusal of a declared length is reported with the same text as a body that
  // outgrew the cap.
  if (code == CURLE_FILESIZE_EXCEEDED) t.stop = Transfer::Stop::TooLarge;
  // Looked at before the result code, because a stop by the callback reaches libcurl as a mere
  // write error that hides the cause.
  switch (t.stop) {
    case Transfer::Stop::TooLarge:
      return Result<Answer>::fail(url + ": " + req.what + " is larger than " + size_text(req.max));
    case Transfer::Stop::OutOfMemory:
      // The partial body is released first, so that there is memory for building the error text.
      t.body = std::string();
      return Result<Answer>::fail(url + ": " + req.what + " cannot be received: out of memory");
    case Transfer::Stop::Failed:
      return Result<Answer>::fail(url + ": " + req.what + " cannot be received");
    case Transfer::Stop::None: break;
  }
  if (code != CURLE_OK) {
    // The buffer holds the more detailed message but may be empty, and then the general text for
    // the code is used.
    return Result<Answer>::fail(url + ": " + (errbuf[0] ? errbuf : curl_easy_strerror(code)));
  }
  Answer a;
  curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &a.status);
  a.body = std::move(t.body);
  return Result<Answer>::ok(std::move(a));
}

// The scheme of `url`, lower-cased; empty when it has none.
std::string scheme_of(std::string_view url) {
  const auto colon = url.find(':');
  if (colon == std::string_view::npos || colon == 0) return {};
  std::string scheme;
  for (char c : url.substr(0, colon)) {
    // A character that no scheme may contain means there is none: "/a:b" gives an empty text,
    // "HTTPS:" gives "https".
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '+' && c != '-' && c != '.') return {};
    scheme += char(std::tolower(static_cast<unsigned char>(c)));
  }
  return scheme;
}

}  // namespace

// Brings different names for one architecture to a single spelling, since the result may become
// part of a manifest's platform key. Other names pass unchanged, and a failed uname gives an empty
// text.
std::string machine_arch() {
  utsname u{};
  if (::uname(&u) != 0) return {};
  const std::string m = u.machine;
  if (m == "arm64" || m == "armv8l") return "aarch64";
  if (m == "amd64") return "x86_64";
  return m;
}

bool transport_allowed(const UpdaterConfig& cfg, std::string_view url) {
  const std::string scheme = scheme_of(url);
  if (scheme == "https") return true;
  // Plain http is accepted only when the configured endpoint is itself http. The endpoint is
  // trimmed because surrounding blanks would otherwise hide its scheme.
  return scheme == "http" && scheme_of(trim_unicode(cfg.endpoint)) == "http";
}

std::string fill_endpoint(const UpdaterConfig& cfg) {
  std::string url = cfg.endpoint;
  const std::pair<std::string_view, const std::string*> fills[] = {
      {"target", &cfg.target},
      {"arch", &cfg.arch},
      {"current_version", &cfg.current_version},
      {"bundle_type", &cfg.bundle_type}};
  // With target "linux" and arch "x86_64", "/{{target}}/{{arch}}" becomes "/linux/x86_64". The
  // braces are also recognised in percent-encoded form, with upper-case or lower-case hex digits.
  for (const auto& [name, value] : fills) {
    const std::string n(name);
    url = replace_all(std::move(url), "{{" + n + "}}", *value);
    url = replace_all(std::move(url), "%7B%7B" + n + "%7D%7D", *value);
    url = replace_all(std::move(url), "%7b%7b" + n + "%7d%7d", *value);
  }
  return request_url(url);
}

// The manifest is checked completely before the versions are compared, so a malformed one is an
// error even when it offers nothing newer.
Result<std::optional<UpdateInfo>> read_manifest(std::string_view body, const UpdaterConfig& cfg) {
  using R = Result<std::optional<UpdateInfo>>;
  std::string why;
  const auto doc = parse_exact(body, &why);
  if (!doc) return R::fail("the update manifest is not JSON: " + why);
  if (!doc->is_object()) return R::fail("the update manifest is not a JSON object");

  const json* version = text_member(*doc, "version");
  if (!version) version = text_member(*doc, "name");
  if (!version) return R::fail("the update manifest has no version");
  // A view into the document. Leading "v" letters are dropped, so "v1.4.0" becomes "1.4.0", and
  // this shortened form is what the trusted comment of the package must name.
  std::string_view v = version->get_ref<const std::string&>();
  while (!v.empty() && v.front() == 'v') v.remove_prefix(1);
  const auto offered = parse_semver(v);
  if (!offered) return R::fail("the update manifest's version is not a semantic version: " + std::string(v));

  // The date is only validated, not kept; null counts as absent.
  if (auto it = doc->find("pub_date"); it != doc->end() && !it->is_null()) {
    if (!it->is_string() || !is_rfc3339(it->get_ref<const std::string&>())) {
      return R::fail("the update manifest's pub_date is not an RFC 3339 date and time");
    }
  }

  UpdateInfo info;
  info.version = std::string(v);
  if (const json* notes = text_member(*doc, "notes")) info.notes = *notes;

  // Without a platforms member the url and signature are taken from the top level of the manifest.
  const json* source = &*doc;
  if (auto platforms = doc->find("platforms"); platforms != doc->end() && !platforms->is_null()) {
    if (!platforms->is_object()) return R::fail("the update manifest's platforms is not an object");
    const std::string key = cfg.target + "-" + cfg.arch;
    source = nullptr;
    // The more specific key is tried first: "linux-x86_64-deb", then "linux-x86_64". The first one
    // present decides, so an entry that lacks a url is an error and does not fall back to the
    // other.
    for (const std::string& k : {cfg.bundle_type.empty() ? std::string() : key + "-" + cfg.bundle_type, key}) {
      if (k.empty()) continue;
      if (auto m = platforms->find(k); m != platforms->end()) {
        if (!m->is_object()) return R::fail("the update manifest's platform " + k + " is not an object");
        source = &*m;
        break;
      }
    }
    if (!source) return R::fail("the update manifest offers nothing for the platform " + key);
  }
  const json* url = text_member(*source, "url");
  const json* signature = text_member(*source, "signature");
  if (!url) return R::fail("the update manifest names no package url");
  if (!signature) return R::fail("the update manifest has no package signature");
  // The member wraps a whole signature file in base64; the decoded text is what minisign_verify
  // splits into lines.
  const auto sig_text = base64_decode(signature->get_ref<const std::string&>());
  if (!sig_text) return R::fail("the update manifest's signature is not base64");
  info.url = *url;
  info.signature = *sig_text;

  const auto running = parse_semver(cfg.current_version);
  // An equal or older version is no update: running 1.4.0, an offer of 1.4.0 or 1.4.0-rc.1 gives
  // an empty optional.
  if (running && compare_semver(*offered, *running) <= 0) return R::ok(std::nullopt);
  return R::ok(std::move(info));
}

// The version and the key are checked here, so a bad configuration shows up before any request is
// made.
Result<Updater> Updater::create(UpdaterConfig config) {
  if (!parse_semver(config.current_version)) {
    return Result<Updater>::fail("the running version is not a semantic version: " + config.current_version);
  }
  auto key = parse_minisign_key(config.public_key);
  if (!key.ok()) return Result<Updater>::fail(key.error());
  return Result<Updater>::ok(Updater(std::move(config), key.value()));
}

Result<std::optional<UpdateInfo>> Updater::check() const {
  using R = Result<std::optional<UpdateInfo>>;
  // An installation that cannot install an update is told so before the network is used.
  if (!config_.cannot_install.empty()) return R::fail(config_.cannot_install);
  const std::string url = fill_endpoint(config_);
  auto answer = fetch(url, config_, {"the update manifest", "application/json", config_.limits.check_total,
                                    config_.limits.manifest_max});
  if (!answer.ok()) return R::fail(answer.error());
  const long status = answer.value().status;
  // Status 204 is the server's way of saying that there is no update; it has no body to parse.
  if (status == 204) return R::ok(std::nullopt);
  if (status < 200 || status > 299) {
    return R::fail(url + ": the update server answered status " + std::to_string(status));
  }
  return read_manifest(answer.value().body, config_);
}

Result<std::string> Updater::download(const UpdateInfo& update, const Progress& progress) const {
  using R = Result<std::string>;
  const std::string url = request_url(update.url);
  auto answer = fetch(url, config_, {"the update package", "application/octet-stream",
                                    config_.limits.download_total, config_.limits.package_max, &progress});
  if (!answer.ok()) return R::fail(answer.error());
  const long status = answer.value().status;
  if (status < 200 || status > 299) {
    return R::fail(url + ": the download answered status " + std::to_string(status));
  }
  // The whole body is checked before it is returned, so progress can reach the end and the
  // download still fail.
  if (std::string why = verify(answer.value().body, update); !why.empty()) return R::fail(why);
  return R::ok(std::move(answer.value().body));
}

std::string Updater::verify(std::string_view bytes, const UpdateInfo& update) const {
  // The manifest itself is not signed, so its version counts only if the signed trusted comment
  // names the same one.
  return verify_release(key_, bytes, update.signature, update.version);
}

}  // namespace hvn
