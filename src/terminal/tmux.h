// One short-lived tmux command on the private server, and how its failures read.
#pragma once

#include "base/process.h"
#include "base/result.h"
#include "terminal/context.h"

#include <string>
#include <string_view>
#include <vector>

namespace hvn::tmux {

// The private server's socket name; "-L" and this come first in every tmux command line.
inline constexpr std::string_view kServer = "halvane";

// Runs `tmux -L halvane <args...>` and waits for it. Success carries standard output (invalid
// UTF-8 replaced, not trimmed); failure carries standard error, trimmed (possibly empty), or
// "tmux 실행 실패: ..." when the program could not be started.
Result<std::string> run(const TmuxCtx& ctx, const std::vector<std::string>& args);

// The environment of a tmux command child, built from the application's environment.
Env command_env(Env app_env);

// True when an error text says that the private server is not there: "no server running", or
// "error connecting to ... (No such file or directory)" when its socket never existed.
bool no_server(std::string_view error);

// Lower-case ASCII copy.
std::string lower(std::string_view text);

}  // namespace hvn::tmux
