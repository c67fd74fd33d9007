/*
 * Maps workspace paths to tmux session names and reads tmux's listings back into terminals and
 * windows. A path becomes a namespace, a namespace and an id become a session name, and the target
 * functions turn that name into what tmux takes after -t. The listing functions run tmux with a
 * tab-separated format and pass the output to a parser that expects the same field order.
 * resolve_tid joins both halves to choose the terminal for a view.
 */
#include "terminal/naming.h"

#include "base/home.h"
#include "base/text.h"
#include "terminal/numbers.h"
#include "terminal/tmux.h"

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <set>

namespace hvn {

namespace {

bool is_ns_char(char32_t cp) {
  return (cp >= 'A' && cp <= 'Z') || (cp >= 'a' && cp <= 'z') || (cp >= '0' && cp <= '9') ||
         cp == '_' || cp == '-';
}

std::string field_or_empty(const std::vector<std::string_view>& f, size_t i) {
  return i < f.size() ? std::string(trim_unicode(f[i])) : std::string();
}

}  // namespace

// Characters outside ASCII letters, digits, "_" and "-" fold into hyphens. "/work/my app!/" is
// trimmed to "work/my app!", folded to "work-my-app-", and ends as namespace "hvn-work-my-app"
// with the directory "work/my app!" under home.
Workspace session_for(std::string_view local_path, const std::filesystem::path& home) {
  std::string_view p = trim_unicode(local_path);
  while (!p.empty() && p.front() == '/') p.remove_prefix(1);
  while (!p.empty() && p.back() == '/') p.remove_suffix(1);
  if (p.empty()) return {"halvane", home};

  std::string name;
  bool in_run = false;
  size_t pos = 0;
  while (pos < p.size()) {
    if (is_ns_char(decode_utf8(p, pos))) {
      // decode_utf8 has moved pos past the character, and an accepted one is a single byte, so it
      // lies at pos - 1.
      name += p[pos - 1];
      in_run = false;
    } else if (!in_run) {
      // A run of other characters gives one hyphen, but a hyphen of the path itself is kept: "a
      // -b" becomes "a--b".
      name += '-';
      in_run = true;
    }
  }
  const size_t first = name.find_first_not_of('-');
  if (first == std::string::npos) {
    // Nothing but hyphens is left, as for a folder named wholly in Hangul.
    name = "ws";
  } else {
    name = name.substr(first, name.find_last_not_of('-') - first + 1);
  }
  // The directory comes from the trimmed path, not from the folded name, which could not be turned
  // back into it.
  return {"hvn-" + name, home / std::filesystem::path(std::string(p))};
}

Workspace session_for(std::string_view local_path) {
  return session_for(local_path, home_dir().value_or("/"));
}

int64_t new_tid_from(uint64_t subsec_nanos, uint64_t pid) {
  // The product stays below 2^64, as the nanoseconds are under 10^9. With 0 ns and pid 1 the mix
  // is 65,536 and the id 1,065,536; the largest remainder gives 2,146,483,646, which still fits a
  // signed 32-bit integer.
  const uint64_t mixed = (subsec_nanos * 2654435761ULL) ^ (pid << 16);
  return static_cast<int64_t>(mixed % static_cast<uint64_t>(kTidSpan)) + kTidFloor;
}

int64_t new_tid() {
  using namespace std::chrono;
  const auto ns = duration_cast<nanoseconds>(system_clock::now().time_since_epoch()).count();
  const uint64_t subsec = ns < 0 ? 0 : static_cast<uint64_t>(ns) % 1'000'000'000ULL;
  return new_tid_from(subsec, static_cast<uint64_t>(::getpid()));
}

std::string session_name(std::string_view ns, int64_t tid) {
  return std::string(ns) + "--t-" + std::to_string(tid);
}
// The "=" asks tmux for an exact name. Without it a prefix could match too, and a target ending in
// "--t-12" might reach the session ending in "--t-123".
std::string session_target(std::string_view session) { return "=" + std::string(session); }
std::string window0_target(std::string_view session) { return "=" + std::string(session) + ":0"; }
std::string window_target(std::string_view session, int64_t index) {
  return "=" + std::string(session) + ":" + std::to_string(index);
}

ordered_json to_json(const WindowInfo& w) {
  ordered_json j = ordered_json::object();
  j["index"] = w.index;
  j["active"] = w.active;
  j["name"] = w.name;
  j["command"] = w.command;
  j["id"] = w.id;
  return j;
}

ordered_json to_json(const std::vector<WindowInfo>& list) {
  ordered_json arr = ordered_json::array();
  for (const auto& w : list) arr.push_back(to_json(w));
  return arr;
}

// The lines are views into `out`, so the text must outlive them.
std::vector<std::string_view> output_lines(std::string_view out) {
  std::vector<std::string_view> lines;
  while (!out.empty()) {
    const size_t nl = out.find('\n');
    std::string_view line = out.substr(0, nl);
    if (nl != std::string_view::npos) {
      if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
      out.remove_prefix(nl + 1);
    } else {
      out = {};
    }
    if (!trim_unicode(line).empty()) lines.push_back(line);
  }
  return lines;
}

// With max 3, "a", "b", "c", "d" joined by tabs give "a", "b" and "c", tab, "d". At least one
// field comes back even for an empty line, so callers may read f[0] unchecked.
std::vector<std::string_view> split_fields(std::string_view line, size_t max) {
  std::vector<std::string_view> fields;
  while (fields.size() + 1 < max) {
    const size_t tab = line.find('\t');
    if (tab == std::string_view::npos) break;
    fields.push_back(line.substr(0, tab));
    line.remove_prefix(tab + 1);
  }
  fields.push_back(line);
  return fields;
}

std::vector<WindowInfo> parse_terminals(std::string_view output, std::string_view ns) {
  const std::string prefix = std::string(ns) + "--t-";
  struct Found {
    int64_t created;
    WindowInfo info;
  };
  std::vector<Found> found;
  std::set<std::string_view> seen;
  for (std::string_view line : output_lines(output)) {
    const auto f = split_fields(line, 4);
    const std::string_view session = f[0];
    if (session.substr(0, prefix.size()) != prefix) continue;
    // The listing has a line for each window, so a session with several windows repeats; its first
    // line supplies the name and command. The set's views point into `output`, not into the
    // temporary line list.
    if (!seen.insert(session).second) continue;
    const auto tid = parse_i64(session.substr(prefix.size()));
    // A session that shares the prefix but has no number after it is not a terminal of this pool.
    if (!tid) continue;
    const auto created = f.size() > 1 ? parse_i64(trim_unicode(f[1])) : std::nullopt;
    found.push_back({created.value_or(0),
                     {*tid, false, field_or_empty(f, 2), field_or_empty(f, 3), std::string(session)}});
  }
  // tmux gives creation times in whole seconds, so ties are likely; the lower id then comes first
  // and the order stays the same from call to call. resolve_tid relies on the oldest being in
  // front.
  std::stable_sort(found.begin(), found.end(), [](const Found& a, const Found& b) {
    if (a.created != b.created) return a.created < b.created;
    return a.info.index < b.info.index;
  });
  std::vector<WindowInfo> out;
  out.reserve(found.size());
  for (auto& f : found) out.push_back(std::move(f.info));
  return out;
}

std::vector<WindowInfo> parse_windows(std::string_view output) {
  std::vector<WindowInfo> out;
  for (std::string_view line : output_lines(output)) {
    // The count and order of fields match the format in list_windows; both must change together.
    // The command comes last, so a tab in it does no harm to the other fields.
    const auto f = split_fields(line, 5);
    WindowInfo w;
    w.index = parse_i64(trim_unicode(f[0])).value_or(0);
    w.active = f.size() > 1 && f[1] == "1";
    w.id = field_or_empty(f, 2);
    w.name = field_or_empty(f, 3);
    w.command = field_or_empty(f, 4);
    out.push_back(std::move(w));
  }
  return out;
}

Result<std::vector<WindowInfo>> list_terminals(const TmuxCtx& ctx, std::string_view ns) {
  auto r = tmux::run(ctx, {"list-windows", "-a", "-F",
                           "#{session_name}\t#{session_created}\t#{window_name}\t#{pane_current_command}"});
  if (!r.ok()) {
    // tmux reports an error when no server runs, which here only means that no terminal has been
    // opened; other errors are passed on.
    if (tmux::no_server(r.error())) return Result<std::vector<WindowInfo>>::ok({});
    return Result<std::vector<WindowInfo>>::fail(r.error());
  }
  return Result<std::vector<WindowInfo>>::ok(parse_terminals(r.value(), ns));
}

std::vector<WindowInfo> list_windows(const TmuxCtx& ctx, std::string_view session) {
  auto r = tmux::run(ctx, {"list-windows", "-t", session_target(session), "-F",
                           "#{window_index}\t#{window_active}\t#{window_id}\t#{window_name}\t#{pane_current_command}"});
  if (!r.ok()) return {};
  return parse_windows(r.value());
}

Result<int64_t> resolve_tid(const TmuxCtx& ctx, std::string_view ns, int64_t wanted) {
  // An id of 0 or less names no terminal and goes straight to the fallback, without a tmux call.
  // The fallback fails when the listing fails or the pool is empty.
  if (wanted > 0 &&
      tmux::run(ctx, {"has-session", "-t", session_target(session_name(ns, wanted))}).ok()) {
    return Result<int64_t>::ok(wanted);
  }
  auto list = list_terminals(ctx, ns);
  if (!list.ok()) return Result<int64_t>::fail(list.error());
  if (list.value().empty()) return Result<int64_t>::fail("열린 터미널이 없습니다");
  return Result<int64_t>::ok(list.value().front().index);
}

}  // namespace hvn
