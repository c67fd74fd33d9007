/*
 * Lists, creates and changes workspaces through the backend, and browses or creates folders on a
 * host device. Calls on one workspace share `ws_call`, which checks the credentials and the id
 * before sending. A successful listing is saved to a per-user cache file, and a later listing that
 * fails for a reason other than a 401 or 403 is answered from it, marked as stale. The cache is
 * keyed by server and token, so reading and writing must compute the fingerprint from the same two
 * values.
 */
#include "backend/workspaces.h"

#include "backend/api.h"
#include "backend/texts.h"
#include "backend/urls.h"
#include "base/files.h"
#include "base/home.h"
#include "base/process.h"
#include "base/text.h"

#include <chrono>
#include <vector>

namespace hvn {

using namespace std::chrono_literals;

namespace {

constexpr std::string_view kListOp = "워크스페이스 조회 실패";

uint64_t now_millis() {
  // A system clock set before 1970 gives a negative count, which becomes 0 instead of wrapping to
  // a huge number.
  const auto since = std::chrono::system_clock::now().time_since_epoch();
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(since).count();
  return ms > 0 ? static_cast<uint64_t>(ms) : 0;
}

// Best effort: without a path or a directory nothing is written, and a failed write is not
// reported, so the fresh listing still reaches the caller.
void write_ws_cache(const std::string& server, const std::string& token, const json& data) {
  auto path = ws_cache_path();
  if (!path || !ensure_per_user_dir()) return;
  json record = {{"at", now_millis()}, {"data", data}, {"fp", ws_cache_fingerprint(server, token)},
                 {"v", 1}};
  // Account data: the temporary file is owner-only from its creation, then renamed over.
  write_file_atomic(*path, to_text(record), 0600);
}

// A file that is absent, unparsable or lacks "data" simply means that there is no cache.
std::optional<json> read_ws_cache(const std::string& server, const std::string& token) {
  auto path = ws_cache_path();
  if (!path) return std::nullopt;
  auto text = read_file(*path);
  if (!text) return std::nullopt;
  auto cache = parse_exact(*text);
  if (!cache || !cache->is_object()) return std::nullopt;
  // A cache made with another server or token is ignored, so one account's listing is not shown to
  // another.
  auto fp = cache->find("fp");
  if (fp == cache->end() || !fp->is_string() ||
      fp->get_ref<const std::string&>() != ws_cache_fingerprint(server, token)) {
    return std::nullopt;
  }
  uint64_t at = 0;
  if (auto a = cache->find("at"); a != cache->end() && a->is_number_integer()) {
    // The sign is tested before the conversion, since a negative time would turn into a huge
    // unsigned one. Such a time leaves `at` at 0.
    if (a->is_number_unsigned() || a->get<int64_t>() >= 0) at = a->get<uint64_t>();
  }
  auto data = cache->find("data");
  if (data == cache->end()) return std::nullopt;
  return stale_answer(*data, at);
}

// A workspace id as a path segment: encoded, and never "." or "..", which would climb out.
std::optional<std::string> ws_path(std::string_view ws_id, std::string_view tail) {
  if (ws_id == "." || ws_id == "..") return std::nullopt;
  // `tail` is added unencoded because it carries real separators, as in "/claim".
  return "/api/daemon/workspaces/" + urlencoding_min(ws_id) + std::string(tail);
}

// One call on a single workspace.
Reply ws_call(std::string_view no_token, std::string_view method, const std::string& ws_id,
              std::string_view tail, const json* body, std::chrono::seconds timeout,
              std::string_view op) {
  const Credentials creds = read_credentials();
  if (!creds.usable()) return creds.refusal(no_token);
  auto path = ws_path(ws_id, tail);
  if (!path) return Reply::error(std::string(op) + ": " + std::string(kPathRefused));
  return to_reply(call_endpoint(creds, {method, *path, body, timeout, op}));
}

// A path split into its components the way the comparison with the home directory needs:
// "/" first for an absolute path, empty and inner "." components dropped.
struct Component {
  // A view into the path that was split; that string must outlive the component.
  std::string_view text;
  size_t begin, end;  // byte range in the path
};

// "/home//a/./b" gives "/", "home", "a", "b". A ".." is kept for the caller to judge, and a "." is
// kept only as the very first component of a relative path.
std::vector<Component> components(std::string_view p) {
  std::vector<Component> out;
  size_t i = 0;
  if (!p.empty() && p[0] == '/') {
    out.push_back({p.substr(0, 1), 0, 1});
    i = 1;
  }
  while (i < p.size()) {
    size_t j = p.find('/', i);
    if (j == std::string_view::npos) j = p.size();
    const std::string_view seg = p.substr(i, j - i);
    if (!seg.empty() && !(seg == "." && !out.empty())) out.push_back({seg, i, j});
    i = j + 1;
  }
  return out;
}

// Empty when git fails, for instance because the folder is no repository or has no "origin";
// creating the workspace goes on regardless. The output is made valid UTF-8 because it ends up in
// JSON, and trimmed because git ends it with a line break.
std::string git_origin(const std::string& folder) {
  SpawnSpec spec;
  spec.program = "git";
  spec.args = {"-C", folder, "remote", "get-url", "origin"};
  const RunResult r = run_process(std::move(spec));
  if (!r.ok()) return "";
  return std::string(trim_unicode(to_valid_utf8(r.out)));
}

json host_id_or_null(std::optional<int64_t> id) { return id ? json(*id) : json(nullptr); }

}  // namespace

std::optional<std::filesystem::path> ws_cache_path() {
  auto dir = per_user_dir();
  if (!dir) return std::nullopt;
  return *dir / "pc-ws-cache.json";
}

// Each byte is XORed in and the result multiplied, in 64-bit arithmetic that wraps. The value is
// compared with the one stored in the file, so a change to this computation makes existing caches
// count as foreign.
std::string ws_cache_fingerprint(std::string_view server_url, std::string_view token) {
  uint64_t h = 0xcbf29ce484222325ULL;
  auto feed = [&h](std::string_view bytes) {
    for (unsigned char c : bytes) {
      h ^= c;
      h *= 0x100000001b3ULL;
    }
  };
  feed(server_url);
  // The separator keeps the boundary significant: "ab" with "c" differs from "a" with "bc".
  feed("|");
  feed(token);
  // Sixteen zero-padded hexadecimal digits and the terminating NUL.
  char buf[17];
  std::snprintf(buf, sizeof buf, "%016llx", static_cast<unsigned long long>(h));
  return buf;
}

// A bare list is wrapped under "workspaces", since the two marks can only be added to an object.
// Marks of the same name already in the data are overwritten.
json stale_answer(const json& data, uint64_t at) {
  json out = data.is_object() ? data : json{{"workspaces", data}};
  out["stale"] = true;
  out["cachedAt"] = at;
  return out;
}

Reply fetch_workspaces() {
  const Credentials creds = read_credentials();
  if (!creds.usable()) return creds.refusal(kNeedPairing);
  const std::string server = server_url(creds.cfg);
  CallOutcome out = call_endpoint(creds, {"GET", "/api/daemon/workspaces", nullptr, 10s, kListOp});
  if (out.answer.ok()) {
    write_ws_cache(server, creds.token, out.answer.value());
    return Reply::value(out.answer.value());
  }
  // The backend has refused these credentials, so the cached listing is withheld. Other failures
  // go on to the cache, and the call's own error is returned only when that has nothing to offer.
  if (out.status == 401 || out.status == 403) {
    return Reply::error(std::string(kListOp) + ": HTTP " + std::to_string(out.status));
  }
  if (auto stale = read_ws_cache(server, creds.token)) return Reply::value(*stale);
  return Reply::error(out.answer.error());
}

Reply create_workspace(const std::string& abs_path) {
  const Credentials creds = read_credentials();
  if (!creds.usable()) return creds.refusal(kNeedPairing);
  const auto home = home_dir();
  if (!home) return Reply::error("홈 디렉토리 해석 실패");

  const std::string folder(trim_unicode(abs_path));
  // Both texts are held in named strings because the components below are views into them.
  const std::string home_text = home->string();
  const auto home_parts = components(home_text);
  const auto parts = components(folder);
  // Whole components are compared, not a string prefix: "/home/me2" is not inside "/home/me".
  bool inside = parts.size() >= home_parts.size();
  for (size_t i = 0; inside && i < home_parts.size(); ++i) {
    inside = parts[i].text == home_parts[i].text;
  }
  // A ".." below home could lead back out of it, as in "/home/me/../other", so one anywhere in the
  // rest refuses the path.
  for (size_t i = home_parts.size(); inside && i < parts.size(); ++i) {
    inside = parts[i].text != "..";
  }
  if (!inside) return Reply::error("홈 디렉토리 안의 폴더만 워크스페이스로 열 수 있어요.");
  // With the prefix already matched, equal length means home itself. This also guarantees that the
  // component at index `home_parts.size()` exists below.
  if (parts.size() == home_parts.size()) return Reply::error("홈 루트는 워크스페이스로 열 수 없어요.");

  // From the first component below home to the end of the last: no "/" at either end.
  const size_t begin = parts[home_parts.size()].begin, end = parts.back().end;
  // For home "/home/me" and folder "/home/me/a/b/", `begin` is 9 and `end` is 12, which gives the
  // local path "a/b" and the name "b".
  const json body = {{"compute", "local"},
                     {"localPath", folder.substr(begin, end - begin)},
                     {"name", std::string(parts.back().text)},
                     {"remoteUrl", git_origin(folder)}};
  return to_reply(
      call_endpoint(creds, {"POST", "/api/daemon/workspaces", &body, 10s, "워크스페이스 생성 실패"}));
}

Reply remote_ws_create(const std::string& path, std::optional<int64_t> host_device_id) {
  const Credentials creds = read_credentials();
  if (!creds.usable()) return creds.refusal(kNeedLogin);
  // The path is taken as relative to the host's home, so slashes at both ends go: "/docs/site/"
  // becomes "docs/site" with the name "site". Nothing but slashes means the home root and is
  // refused.
  std::string_view cleaned = strip_trailing(trim_unicode(path), '/');
  while (!cleaned.empty() && cleaned.front() == '/') cleaned.remove_prefix(1);
  if (cleaned.empty()) return Reply::error("홈 루트는 워크스페이스로 지정할 수 없어요.");
  const auto slash = cleaned.rfind('/');
  const std::string_view name = slash == std::string_view::npos ? cleaned : cleaned.substr(slash + 1);
  const json body = {{"compute", "local"},
                     {"hostDeviceId", host_id_or_null(host_device_id)},
                     {"localPath", std::string(cleaned)},
                     {"name", std::string(name)}};
  return to_reply(
      call_endpoint(creds, {"POST", "/api/daemon/workspaces", &body, 20s, "워크스페이스 지정 실패"}));
}

Reply claim_workspace(const std::string& ws_id) {
  return ws_call(kNeedLogin, "POST", ws_id, "/claim", nullptr, 10s, "워크스페이스 귀속 실패");
}

// The empty tail addresses the workspace itself.
Reply ws_delete(const std::string& ws_id) {
  return ws_call(kNeedLogin, "DELETE", ws_id, "", nullptr, 15s, "워크스페이스 삭제 실패");
}

Reply project_attach(const std::string& ws_id, const std::string& target_ws_id) {
  // The target id travels in the body, so only `ws_id` passes through the path check. The body is
  // handed over by pointer and must live until the call returns.
  const json body = {{"targetWorkspaceId", target_ws_id}};
  return ws_call(kNeedLogin, "POST", ws_id, "/project/attach", &body, 10s, "프로젝트 합치기 실패");
}

Reply project_detach(const std::string& ws_id) {
  return ws_call(kNeedLogin, "POST", ws_id, "/project/detach", nullptr, 10s, "프로젝트 분리 실패");
}

Reply save_ws_session(const std::string& ws_id, const json& session) {
  const json body = {{"session", session}, {"updatedBy", "pc"}};
  return ws_call(kNeedPairing, "PUT", ws_id, "/session", &body, 10s, "세션 저장 실패");
}

Reply fetch_ws_session(const std::string& ws_id) {
  return ws_call(kNeedPairing, "GET", ws_id, "/session", nullptr, 10s, "세션 조회 실패");
}

Reply remote_fs_list(const std::string& path, std::optional<int64_t> host_device_id) {
  // The path is encoded so that a "&" or "#" in a folder name stays part of the value.
  std::string target = "/api/daemon/fs/list?path=" + urlencoding_min(path);
  if (host_device_id) target += "&hostDeviceId=" + std::to_string(*host_device_id);
  return call_or(kNeedLogin, {"GET", target, nullptr, 15s, "폴더 조회 실패"});
}

Reply remote_fs_mkdir(const std::string& path, std::optional<int64_t> host_device_id) {
  // An absent host id is sent as an explicit null here, whereas the listing leaves the parameter
  // out.
  const json body = {{"hostDeviceId", host_id_or_null(host_device_id)}, {"path", path}};
  return call_or(kNeedLogin, {"POST", "/api/daemon/fs/mkdir", &body, 15s, "폴더 생성 실패"});
}

}  // namespace hvn
