// Pairing this computer through the daemon's sub-commands `pair`, `pair-session`, `pair-claim`
// and `unpair`. The core keeps no pairing state between calls.
#pragma once

#include "base/json.h"
#include "base/result.h"
#include "daemon/daemon.h"

#include <optional>
#include <string>

namespace hvn {

// Runs `pair` with the trimmed code, then starts the daemon; answers the status.
Result<ordered_json> daemon_pair(AppHandle& app, Daemon& daemon, const std::string& code,
                                 const std::optional<std::string>& server);
// Runs `pair-session`; answers its JSON output.
Result<json> daemon_pair_session(AppHandle& app, const std::optional<std::string>& server);
// Runs `pair-claim`; once it answers `paired` true, restarts the daemon. Answers the output.
Result<json> daemon_pair_poll(AppHandle& app, Daemon& daemon,
                              const std::optional<std::string>& server, const std::string& code,
                              const std::string& secret);
// Stops the daemon (as daemon_stop), runs `unpair` (its outcome ignored); answers the status.
Result<ordered_json> daemon_unpair(AppHandle& app, Daemon& daemon);

}  // namespace hvn
