/*
 * Implements the shell's commands as functions from a Call to a Reply, listed in one table for the
 * dispatcher. The saved UI state passes through helpers that take the directory as a parameter,
 * while the commands supply the per-user one. The unsaved-changes flag set here is read by
 * hold_exit_request when an exit is asked for.
 */
#include "app/shell_commands.h"

#include "base/applog.h"
#include "base/files.h"
#include "base/home.h"
#include "daemon/daemon.h"

#include <sys/stat.h>

#include <cstdio>
#include <system_error>

namespace hvn {

std::string ui_state_text(const json& state) {
  // The replace handler writes U+FFFD for bytes that are not valid UTF-8; the default one would
  // throw and the save would fail.
  return state.dump(2, ' ', false, json::error_handler_t::replace);
}

std::string ui_state_save_to(const std::filesystem::path& per_user_dir, const json& state) {
  std::error_code ec;
  if (!std::filesystem::exists(per_user_dir, ec)) {
    // Parents get the default mode, and only the last directory is made with 0700. One that
    // already exists keeps its mode.
    std::filesystem::create_directories(per_user_dir.parent_path(), ec);
    ::mkdir(per_user_dir.c_str(), 0700);
  }
  const std::string text = ui_state_text(state);
  // Replaced through a temporary file so a failed save never leaves a truncated file behind.
  const auto target = per_user_dir / "pc-ui.json";
  // The umask narrows 0666: with 022 the file gets 0644.
  const std::string err = write_file_atomic(target, text, 0666, /*apply_umask=*/true);
  if (!err.empty()) return "저장 실패: " + err;
  return {};
}

json ui_state_load_from(const std::filesystem::path& per_user_dir) {
  auto text = read_file(per_user_dir / "pc-ui.json");
  if (!text) return nullptr;
  auto v = parse_exact(*text);  // the parser rejects text that is not valid UTF-8
  return v ? *v : json(nullptr);
}

namespace {

Reply debug_log(const Call& c) {
  const std::string line = "[ui] " + c.str("msg");
  // Written whole: a message may hold a NUL character.
  std::fwrite(line.data(), 1, line.size(), stderr);
  std::fputc('\n', stderr);
  applog(line);
  return Reply::null();
}

Reply set_ide_dirty(const Call& c) {
  // Relaxed order is enough because the flag stands alone and publishes no other data.
  c.state<IdeDirty>().value.store(c.flag("dirty"), std::memory_order_relaxed);
  return Reply::null();
}

Reply quit_app(const Call& c) {
  // The daemon is told to stop before the exit is requested; stop_for_exit follows in
  // exit_cleanup. The request carries code 0, and hold_exit_request holds only those without a
  // code.
  if (auto* d = c.app().states().try_get<Daemon>()) stop_no_wait(*d);
  c.app().request_exit(0);
  return Reply::null();
}

Reply app_version(const Call& c) { return Reply::value(json(c.app().version())); }

Reply ui_state_save(const Call& c) {
  auto dir = per_user_dir();
  if (!dir) return Reply::error("경로 해석 실패");
  const std::string err = ui_state_save_to(*dir, c.value("state"));
  if (!err.empty()) return Reply::error(err);
  return Reply::null();
}

Reply ui_state_load(const Call&) {
  auto dir = per_user_dir();
  // Without a directory, loading answers null as it does for a missing file, whereas saving
  // reports an error.
  if (!dir) return Reply::null();
  return Reply::value(ui_state_load_from(*dir));
}

const BodyEntry kBodies[] = {
    {"debug_log", debug_log},       {"set_ide_dirty", set_ide_dirty},
    {"quit_app", quit_app},         {"app_version", app_version},
    {"ui_state_save", ui_state_save}, {"ui_state_load", ui_state_load},
};

}  // namespace

// The span points into a static array, so it stays valid after the call.
std::span<const BodyEntry> shell_bodies() { return kBodies; }

}  // namespace hvn
