// Routes one front-end invocation to its command: exact name match, supplied values, then
// arguments in the row's order, then the body (on the calling thread for sync commands, on the
// async runner for async ones). Holds no state between invocations.
#pragma once

#include "app/command.h"

#include <functional>
#include <map>
#include <span>
#include <string>

namespace hvn {

using Responder = std::function<void(Reply)>;
using AsyncRunner = std::function<void(std::function<void()>)>;

class Dispatcher {
 public:
  Dispatcher(std::span<const CommandRow> rows, std::span<const BodyEntry> bodies, AppHandle& app,
             AsyncRunner run_async);

  // True when `name` is a wired command; the responder then gets exactly one reply (before
  // return for sync commands). False for an unknown name: the responder is dropped unanswered.
  // `bytes_payload`: the arguments arrived as raw bytes instead of a JSON object; `window`: the
  // label of the calling page's window (empty when no page called).
  bool dispatch(const std::string& name, json args, Responder respond, bool bytes_payload = false,
                std::string window = {});

  // Blocking convenience for tests and benchmarks: waits for the reply; an unknown name
  // answers the framework's not-found text as an error.
  Reply call(const std::string& name, json args);

  // The row of a wired command, or nullptr.
  const CommandRow* find(std::string_view name) const;

 private:
  struct Wired {
    const CommandRow* row;
    CommandBody body;
  };
  std::map<std::string, Wired, std::less<>> wired_;
  AppHandle& app_;
  AsyncRunner run_async_;
};

// The text the framework answers for an unknown command.
std::string not_found_text(std::string_view name);

// Checks the supplied values and reads the arguments of `row` from `args`; the error text on
// the first failure, nullopt when the call may run.
std::optional<std::string> check_invocation(const CommandRow& row, const json& args,
                                            const StateRegistry& states, bool bytes_payload);

}  // namespace hvn
