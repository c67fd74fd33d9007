/*
 * Reads the per-user daemon.json and answers typed questions about it. load_config turns the file
 * into a parsed value and keeps a read error apart from "nothing usable"; read_config drops that
 * difference. The lookups work on a value the caller already holds, so several keys can be taken
 * from one reading. Nothing is cached, so the forms that take no value read the disk again on each
 * call.
 */
#include "daemon/config.h"

#include "base/home.h"
#include "base/os_error.h"
#include "base/text.h"
#include "base/unique_fd.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

namespace hvn {

namespace {

// The whole file; nullopt and `err` 0 when it does not exist, else `err` the failure's errno.
std::optional<std::string> read_whole(const std::filesystem::path& path, int& err) {
  err = 0;
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd) {
    // ENOTDIR means a parent in the path is not a folder, so the file cannot exist and counts as
    // missing, like ENOENT.
    if (errno != ENOENT && errno != ENOTDIR) err = errno;
    return std::nullopt;
  }
  std::string text;
  char buf[8192];
  for (;;) {
    const ssize_t n = ::read(fd.get(), buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      // A folder in the file's place opens without error and fails only here, with EISDIR.
      err = errno;
      return std::nullopt;
    }
    if (n == 0) return text;
    text.append(buf, static_cast<size_t>(n));
  }
}

}  // namespace

Result<std::optional<json>> load_config() {
  using R = Result<std::optional<json>>;
  auto dir = per_user_dir();
  if (!dir) return R::ok(std::nullopt);
  int err = 0;
  auto text = read_whole(*dir / "daemon.json", err);
  // Must come before the look at `text`, which is nullopt both for a missing file and for a failed
  // read.
  if (err != 0) return R::fail(os_error_text(err));
  if (!text || !is_valid_utf8(*text)) return R::ok(std::nullopt);
  return R::ok(parse_exact(*text));
}

std::optional<json> read_config() {
  auto read = load_config();
  return read.ok() ? std::move(read).value() : std::nullopt;
}

const json* config_value(const std::optional<json>& cfg, std::string_view key) {
  // The pointer returned below points into `cfg`, so it is valid only while that value lives
  // unchanged.
  if (!cfg || !cfg->is_object()) return nullptr;
  auto it = cfg->find(key);
  return it == cfg->end() ? nullptr : &*it;
}

std::optional<std::string> config_string(const std::optional<json>& cfg, std::string_view key) {
  const json* v = config_value(cfg, key);
  if (!v || !v->is_string()) return std::nullopt;
  return v->get<std::string>();
}

std::optional<int64_t> config_i64(const std::optional<json>& cfg, std::string_view key) {
  const json* v = config_value(cfg, key);
  if (!v || !v->is_number_integer()) return std::nullopt;
  // The parser stores non-negative integers as unsigned, so the range is checked before the cast:
  // 9223372036854775808 gives nullopt, while -5 skips this branch.
  if (v->is_number_unsigned()) {
    const uint64_t u = v->get<uint64_t>();
    if (u > static_cast<uint64_t>(INT64_MAX)) return std::nullopt;
    return static_cast<int64_t>(u);
  }
  return v->get<int64_t>();
}

bool is_paired(const std::optional<json>& cfg) {
  auto token = config_string(cfg, "deviceToken");
  return token && !token->empty();
}

bool is_paired() { return is_paired(read_config()); }

std::optional<std::string> pairing_refusal(std::string_view not_paired) {
  const auto cfg = load_config();
  if (!cfg.ok()) return cfg.error();
  if (!is_paired(cfg.value())) return std::string(not_paired);
  return std::nullopt;
}

bool is_blank(std::string_view text) { return trim_unicode(text).empty(); }

std::string resolve_server(const std::optional<std::string>& override_url) {
  if (override_url && !is_blank(*override_url)) return *override_url;
  // The file is read only when the override is absent or blank; a read error then ends in the
  // default URL.
  if (auto server = config_string(read_config(), "serverUrl"); server && !is_blank(*server)) {
    return *server;
  }
  return std::string(kDefaultBackendUrl);
}

}  // namespace hvn
