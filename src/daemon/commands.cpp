/*
 * Maps command names to the functions that carry them out and hands the table out through
 * daemon_bodies(). A body reads its arguments from the Call, passes them to the daemon, pairing,
 * relay or UI channel code, and packs the outcome into a Reply, often through answer(). Command
 * families forward a "cmd" and "args" taken from the call; the fixed requests name their method
 * here and build its arguments themselves, under one shared time limit. The bodies keep no state
 * of their own.
 */
#include "daemon/commands.h"

#include "daemon/config.h"
#include "daemon/daemon.h"
#include "daemon/pairing.h"
#include "daemon/relay.h"
#include "daemon/ui_channel.h"

namespace hvn {

namespace {

// Carries a Result over to a Reply: the value on success, otherwise the error text, so a body can
// pass on a fallible call in one line.
template <class T>
Reply answer(Result<T> o) {
  return o.ok() ? Reply::value(o.value()) : Reply::error(o.error());
}

// --- status, start and stop ---

Reply daemon_status_cmd(const Call& c) { return Reply::value(daemon_status(c.state<Daemon>())); }

Reply daemon_start_cmd(const Call& c) {
  Daemon& d = c.state<Daemon>();
  // start_run reports failure as a non-empty text; the status is read after it, so the reply shows
  // the state once it has run.
  if (std::string err = start_run(c.app(), d); !err.empty()) return Reply::error(err);
  return Reply::value(daemon_status(d));
}

Reply daemon_stop_cmd(const Call& c) { return Reply::value(daemon_stop(c.app(), c.state<Daemon>())); }

// --- pairing ---

Reply daemon_pair_cmd(const Call& c) {
  return answer(daemon_pair(c.app(), c.state<Daemon>(), c.str("code"), c.opt_str("server")));
}

Reply daemon_pair_session_cmd(const Call& c) {
  return answer(daemon_pair_session(c.app(), c.opt_str("server")));
}

Reply daemon_pair_poll_cmd(const Call& c) {
  return answer(daemon_pair_poll(c.app(), c.state<Daemon>(), c.opt_str("server"), c.str("code"),
                                 c.str("secret")));
}

Reply daemon_unpair_cmd(const Call& c) { return answer(daemon_unpair(c.app(), c.state<Daemon>())); }

// --- command families ---

// The request runs on the calling worker.
template <Family F>
Reply family(const Call& c) {
  // F is a template argument so that each family becomes a plain function of the kind kBodies
  // lists.
  return answer(relay(F, c.str("cmd"), c.value("args")));
}

// The families that wait on the blocking pool. Our async bodies already run on a pool thread
// that may block, so the job runs right here; a job that ends without an outcome still answers
// with its own text.
template <Family F>
Reply pooled_family(const Call& c) {
  // Covers the reading of arguments as well as the relay, as both happen inside family<F>; the
  // families listed in kBodies without this wrapper let an exception pass to their caller.
  try {
    return family<F>(c);
  } catch (const std::exception& e) {
    return Reply::error(std::string("요청 실행 실패: ") + e.what());
  }
}

// --- fixed requests ---

constexpr int kFixedTimeoutSecs = 10;

Reply fixed(std::string_view method, json args) {
  return answer(hvn_request_timed(method, std::move(args), /*code_prefix=*/false, kFixedTimeoutSecs));
}

Reply sync_checkpoint(const Call& c) {
  json args = json::object();
  // A missing or blank cwd is left out of the request altogether, while a missing reason becomes
  // "periodic".
  if (auto cwd = c.opt_str("cwd"); cwd && !is_blank(*cwd)) args["cwd"] = *cwd;
  args["reason"] = c.opt_str("reason").value_or("periodic");
  args["workspaceId"] = c.str("wsId");
  return fixed("sync.checkpoint", std::move(args));
}

Reply lan_rpc(const Call& c) {
  return fixed("lan.rpc", json{{"hostDeviceId", c.i64("hostDeviceId")},
                               {"method", c.str("method")},
                               {"params", c.value("params")}});
}

Reply lan_status(const Call& c) {
  return fixed("lan.status", json{{"hostDeviceId", c.i64("hostDeviceId")}});
}

Reply lan_probe(const Call& c) {
  return fixed("lan.probe", json{{"hostDeviceId", c.i64("hostDeviceId")}});
}

Reply mode_poke(const Call& c) {
  return fixed("status.poke", json{{"cwd", c.str("cwd")}, {"tid", c.i64("tid")}});
}

Reply forward_stop(const Call& c) { return fixed("forward.stop", json{{"port", c.u64("port")}}); }

Reply forward_start(const Call& c) {
  json args = json{{"port", c.u64("port")}, {"token", c.str("token")}};
  // Optional keys are copied as they came and only when present, so an absent one is not sent as a
  // null.
  for (const char* key : {"e2ee", "upstream"}) {
    if (c.has(key)) args[key] = c.value(key);
  }
  return fixed("forward.start", std::move(args));
}

// --- local UI channel ---

Reply ui_local_start(const Call& c) {
  ui_channel(c.app()).start(c.app(), c.value("args"));
  return Reply::null();
}

Reply ui_local_send(const Call& c) {
  if (auto err = ui_channel(c.app()).send(c.value("frame"))) return Reply::error(*err);
  return Reply::null();
}

// daemon_bodies() exposes this table alone, so a new body also needs an entry here.
constexpr BodyEntry kBodies[] = {
    {"daemon_status", daemon_status_cmd},
    {"daemon_pair", daemon_pair_cmd},
    {"daemon_pair_session", daemon_pair_session_cmd},
    {"daemon_pair_poll", daemon_pair_poll_cmd},
    {"daemon_start", daemon_start_cmd},
    {"daemon_stop", daemon_stop_cmd},
    {"daemon_unpair", daemon_unpair_cmd},
    {"ui_local_send", ui_local_send},
    {"ui_local_start", ui_local_start},
    {"sync_checkpoint", sync_checkpoint},
    {"lan_rpc", lan_rpc},
    {"lan_status", lan_status},
    {"lan_probe", lan_probe},
    {"power_local", pooled_family<Family::Power>},
    {"orch_local", pooled_family<Family::Orch>},
    {"auto_local", pooled_family<Family::Auto>},
    {"task_local", pooled_family<Family::Task>},
    {"chat_local", family<Family::Chat>},
    {"mode_poke", mode_poke},
    {"emulator_local", pooled_family<Family::Emulator>},
    {"review_local", family<Family::Review>},
    {"surface_local", family<Family::Surface>},
    {"ports_local", family<Family::Ports>},
    {"agents_local", family<Family::Agents>},
    {"e2ee_local", family<Family::E2ee>},
    {"forward_stop", forward_stop},
    {"forward_start", forward_start},
};

}  // namespace

// The span points at a constexpr array of static storage duration, so it stays valid for the whole
// run.
std::span<const BodyEntry> daemon_bodies() { return kBodies; }

}  // namespace hvn
