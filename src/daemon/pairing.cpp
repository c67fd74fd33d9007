#include "daemon/pairing.h"

#include "base/os_error.h"
#include "base/text.h"
#include "daemon/config.h"

namespace hvn {

namespace {

// What the commands answer: the daemon's status record, or a sub-command's JSON output.
using Status = Result<ordered_json>;
using Output = Result<json>;

Status status_of(Daemon& daemon) { return Status::ok(daemon_status(daemon)); }

std::string trimmed(std::string_view text) { return std::string(trim_unicode(text)); }

// Runs a sub-command to its end with stdin on the null device and both outputs captured.
RunResult run_sub(const DaemonCommand& cmd, std::vector<std::string> args) {
  return run_process(cmd.spawn_spec(std::move(args)));
}

// Reads a sub-command's standard output as one JSON value. `unparsable` and `failed` are the
// texts for output that is not JSON and for an `error` member that is not a text.
Output json_output(const RunResult& r, std::string_view unparsable, std::string_view failed) {
  if (r.spawn_error != 0) return Output::fail("데몬 실행 실패: " + os_error_text(r.spawn_error));
  const std::string out = trimmed(to_valid_utf8(r.out));
  auto value = parse_exact(out);
  if (!value) return Output::fail(std::string(unparsable) + ": " + out);
  if (value->is_object()) {
    if (auto e = value->find("error"); e != value->end()) {
      return Output::fail(e->is_string() ? e->get<std::string>() : std::string(failed));
    }
  }
  return Output::ok(std::move(*value));
}

}  // namespace

Status daemon_pair(AppHandle& app, Daemon& daemon, const std::string& code,
                   const std::optional<std::string>& server) {
  const std::string url = resolve_server(server);
  Result<DaemonCommand> built = build_command(app);
  if (!built.ok()) return Status::fail(built.error());
  const RunResult r = run_sub(built.value(), {"pair", "--code", trimmed(code), "--server", url});
  if (r.spawn_error != 0) return Status::fail("데몬 실행 실패: " + os_error_text(r.spawn_error));
  if (!r.ok()) {
    std::string text = to_valid_utf8(r.err);
    if (is_blank(text)) text = to_valid_utf8(r.out);
    return Status::fail("페어링 실패: " + trimmed(text));
  }
  if (std::string err = start_run(app, daemon); !err.empty()) return Status::fail(err);
  return status_of(daemon);
}

Output daemon_pair_session(AppHandle& app, const std::optional<std::string>& server) {
  const std::string url = resolve_server(server);
  Result<DaemonCommand> built = build_command(app);
  if (!built.ok()) return Output::fail(built.error());
  return json_output(run_sub(built.value(), {"pair-session", "--server", url}),
                     "세션 생성 실패", "세션 생성 실패");
}

Output daemon_pair_poll(AppHandle& app, Daemon& daemon, const std::optional<std::string>& server,
                        const std::string& code, const std::string& secret) {
  const std::string url = resolve_server(server);
  Result<DaemonCommand> built = build_command(app);
  if (!built.ok()) return Output::fail(built.error());
  Output o = json_output(
      run_sub(built.value(),
              {"pair-claim", "--server", url, "--code", trimmed(code), "--secret", trimmed(secret)}),
      "연결 확인 실패", "연결 실패");
  if (!o.ok()) return o;
  if (const json& out = o.value(); out.is_object()) {
    auto paired = out.find("paired");
    if (paired != out.end() && paired->is_boolean() && paired->get<bool>()) {
      // The running daemon still holds the old identity: restart it with the new pairing.
      kill_child_and_wait(daemon);
      if (std::string err = start_run(app, daemon); !err.empty()) return Output::fail(err);
    }
  }
  return o;
}

Status daemon_unpair(AppHandle& app, Daemon& daemon) {
  daemon_stop(app, daemon);
  Result<DaemonCommand> built = build_command(app);
  if (!built.ok()) return Status::fail(built.error());
  run_sub(built.value(), {"unpair"});
  return status_of(daemon);
}

}  // namespace hvn
