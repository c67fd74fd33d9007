/*
 * Decides whether a method name may pass for its family, then sends it on as one timed request.
 * relay asks family_allows first, so a refused method never reaches hvn_request_timed. A direct
 * method and one wrapped in e2ee.rpc are both judged by own_test, so for Orch, Auto and Task a
 * prefix added there widens both routes.
 */
#include "daemon/relay.h"

#include <algorithm>

namespace hvn {

namespace {

bool starts(std::string_view s, std::string_view prefix) { return s.starts_with(prefix); }

bool own_test(Family f, std::string_view m) {
  switch (f) {
    case Family::Power: return m == "power.event";
    case Family::Orch: return starts(m, "orch.");
    case Family::Auto: return auto_family(m);
    case Family::Task: return starts(m, "task.") || starts(m, "git.");
    case Family::Chat: {
      constexpr std::string_view names[] = {"chat.open",   "chat.mode",   "chat.since",
                                            "chat.dialog", "chat.screen", "chat.commands"};
      return std::find(std::begin(names), std::end(names), m) != std::end(names);
    }
    case Family::Emulator: return starts(m, "emulator.") || starts(m, "desktop.");
    case Family::Review: return starts(m, "review.");
    case Family::Surface: return starts(m, "surface.");
    case Family::Ports: return m == "net.ports";
    case Family::Agents: return starts(m, "agents.");
    case Family::E2ee: return starts(m, "e2ee.");
  }
  return false;
}

bool takes_wrapped_rpc(Family f) {
  return f == Family::Orch || f == Family::Auto || f == Family::Task;
}

}  // namespace

bool auto_family(std::string_view m) {
  // power.event is left to Family::Power, so Auto refuses it even inside e2ee.rpc.
  return (starts(m, "auto.") || starts(m, "dispatch.") || starts(m, "power.")) &&
         m != "power.event";
}

bool family_allows(Family f, std::string_view method, const json& args) {
  if (own_test(f, method)) return true;
  // Under Task, e2ee.rpc with an inner git.status passes and one with chat.open does not; a second
  // e2ee.rpc inside fails too, as own_test does not unwrap. Under E2ee the wrapper has already
  // matched by prefix, so its args go unread.
  if (method != "e2ee.rpc" || !takes_wrapped_rpc(f) || !args.is_object()) return false;
  auto inner = args.find("method");
  return inner != args.end() && inner->is_string() &&
         own_test(f, inner->get_ref<const std::string&>());
}

int family_timeout_secs(Family f, std::string_view method) {
  switch (f) {
    case Family::Power: return 5;
    case Family::Orch: return 65;
    case Family::Auto:
    case Family::Task: return 35;
    case Family::Emulator: return starts(method, "desktop.") ? 180 : 90;
    default: return 10;
  }
}

Result<json> relay(Family f, std::string_view method, json args) {
  if (!family_allows(f, method, args)) return Result<json>::fail(std::string(kNotAllowed));
  return hvn_request_timed(method, std::move(args), /*code_prefix=*/f != Family::Agents,
                           family_timeout_secs(f, method));
}

}  // namespace hvn
