/*
 * Plays the server side of a browser-approved device sign-in, in memory, for tests. Opening a
 * session yields a short code and a secret; the browser shows a form for the code and posts it
 * back to confirm; the client claims with code and secret, and gets a device token once the
 * session is confirmed. The handlers meet in one session map keyed by code and guarded by one
 * mutex. A session yields at most one token.
 */
#include "fake_backend/device_login.h"

#include <nlohmann/json.hpp>

#include <ctime>
#include <random>

namespace hvn::test {

namespace {

using nlohmann::json;

// The generator is shared by every caller, so it has its own lock. claim() calls this while
// holding mu_; that order cannot deadlock because nothing here takes mu_.
std::string random_text(const std::string& alphabet, size_t n) {
  static std::mutex mu;
  static std::mt19937_64 rng{std::random_device{}()};
  std::lock_guard lock(mu);
  // Both bounds are inclusive, hence the minus one; the alphabet must not be empty.
  std::uniform_int_distribution<size_t> pick(0, alphabet.size() - 1);
  std::string out;
  for (size_t i = 0; i < n; ++i) out += alphabet[pick(rng)];
  return out;
}

std::string iso_utc(std::chrono::system_clock::time_point t) {
  const std::time_t secs = std::chrono::system_clock::to_time_t(t);
  std::tm tm{};
  gmtime_r(&secs, &tm);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%SZ", &tm);
  return buf;
}

// The doubled braces around "code" make detail an object; a single pair would make it a
// two-element array.
FakeResponse failure(int status, const std::string& code, const std::string& message) {
  return FakeResponse::json(status, json{{"message", message}, {"detail", {{"code", code}}}}.dump());
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// One value of a form-encoded text ("a=1&b=2"), decoded; empty when absent.
std::string form_value(const std::string& form, const std::string& name) {
  // Names are compared undecoded and the first match wins. For name "code", "x=1&code=A%2DB+C"
  // skips the first pair, then decodes to "A-B C".
  size_t pos = 0;
  while (pos <= form.size()) {
    size_t end = form.find('&', pos);
    if (end == std::string::npos) end = form.size();
    const std::string pair = form.substr(pos, end - pos);
    const size_t eq = pair.find('=');
    if (pair.substr(0, eq) == name) {
      std::string raw = eq == std::string::npos ? "" : pair.substr(eq + 1), out;
      for (size_t i = 0; i < raw.size(); ++i) {
        if (raw[i] == '+') {
          out += ' ';
        } else if (raw[i] == '%' && i + 2 < raw.size() && hex_value(raw[i + 1]) >= 0 && hex_value(raw[i + 2]) >= 0) {
          // "%2D" gives 2 * 16 + 13 = 45, a "-". A percent sign without two hex digits after it is
          // kept as it stands.
          out += static_cast<char>(hex_value(raw[i + 1]) * 16 + hex_value(raw[i + 2]));
          i += 2;
        } else {
          out += raw[i];
        }
      }
      return out;
    }
    pos = end + 1;
  }
  return "";
}

std::string html_text(const std::string& s) {
  std::string out;
  for (char c : s) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      default: out += c;
    }
  }
  return out;
}

FakeResponse html(int status, const std::string& body) {
  FakeResponse r = FakeResponse::raw(status, "<!doctype html><meta charset=\"utf-8\">" + body);
  r.headers.emplace_back("Content-Type", "text/html; charset=utf-8");
  return r;
}

json body_json(const RecordedRequest& req) {
  json v = json::parse(req.body, nullptr, false);
  // Malformed JSON and non-object values become an empty object, since value() throws on anything
  // else. A claim with such a body then ends as an unknown code.
  return v.is_object() ? v : json::object();
}

}  // namespace

std::shared_ptr<DeviceLogin> DeviceLogin::install(FakeBackend& server, DeviceLoginOptions options) {
  // Each handler captures this pointer, so the sessions outlive the caller's own copy for as long
  // as a handler exists.
  std::shared_ptr<DeviceLogin> self(new DeviceLogin(std::move(options)));
  server.handle("POST", "/api/daemon/pair/session", [self](const RecordedRequest&) { return self->open_session(); });
  server.handle("GET", "/desktop-login", [self](const RecordedRequest& r) { return self->page(r); });
  server.handle("POST", "/desktop-login/confirm", [self](const RecordedRequest& r) { return self->confirm(r); });
  server.handle("POST", "/api/daemon/pair/claim", [self](const RecordedRequest& r) { return self->claim(r); });
  return self;
}

FakeResponse DeviceLogin::open_session() {
  // The alphabet leaves out I, L, O, 0 and 1, which are easily misread.
  const std::string code = random_text("ABCDEFGHJKMNPQRSTUVWXYZ23456789", 8);
  Session s;
  s.secret = random_text("0123456789abcdef", 32);
  s.expires = std::chrono::system_clock::now() + options_.ttl;
  // Built before the session is moved into the map, while its secret is still readable.
  const json out = {{"code", code}, {"sessionSecret", s.secret}, {"expiresAt", iso_utc(s.expires)}};
  std::lock_guard lock(mu_);
  sessions_[code] = std::move(s);
  return FakeResponse::json(200, out.dump());
}

FakeResponse DeviceLogin::page(const RecordedRequest& req) {
  const std::string code = form_value(req.query(), "code");
  std::lock_guard lock(mu_);
  // Expiry is not checked here: an expired code still gets the form, and confirm() answers 410.
  if (!sessions_.contains(code)) return html(404, "<p>unknown sign-in code</p>");
  return html(200, "<form method=\"post\" action=\"/desktop-login/confirm\">"
                   "<input type=\"hidden\" name=\"code\" value=\"" + html_text(code) + "\">"
                   "<button type=\"submit\">connect this computer</button></form>");
}

FakeResponse DeviceLogin::confirm(const RecordedRequest& req) {
  const std::string code = form_value(req.body, "code");
  std::lock_guard lock(mu_);
  auto it = sessions_.find(code);
  if (it == sessions_.end()) return html(404, "<p>unknown sign-in code</p>");
  if (std::chrono::system_clock::now() > it->second.expires) return html(410, "<p>expired</p>");
  it->second.confirmed = true;
  return html(200, "<p>connected</p>");
}

FakeResponse DeviceLogin::claim(const RecordedRequest& req) {
  const json in = body_json(req);
  const std::string code = in.value("code", std::string());
  const std::string secret = in.value("secret", std::string());
  std::lock_guard lock(mu_);
  auto it = sessions_.find(code);
  if (it == sessions_.end()) return failure(404, "NOT_FOUND", "no such sign-in session");
  Session& s = it->second;
  // The secret is checked before any state is revealed. Claimed comes before expired, so a used
  // session keeps answering 409 after its time runs out.
  if (secret != s.secret) return failure(403, "BAD_SECRET", "the session secret does not match");
  if (s.claimed) return failure(409, "ALREADY_CLAIMED", "the session was claimed");
  if (std::chrono::system_clock::now() > s.expires) return failure(410, "EXPIRED", "the session expired");
  // Not an error: the session is left unchanged, so the client can ask again until the browser
  // confirms or the time runs out.
  if (!s.confirmed) return FakeResponse::json(200, R"({"paired":false})");
  s.claimed = true;
  const json out = {{"paired", true},
                    {"deviceToken", options_.token_prefix + std::to_string(++issued_) + "-" + random_text("0123456789abcdef", 12)},
                    {"deviceId", options_.device_id},
                    {"deviceName", options_.device_name}};
  return FakeResponse::json(200, out.dump());
}

}  // namespace hvn::test
