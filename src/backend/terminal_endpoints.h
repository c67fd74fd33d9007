// Addresses and credentials for the WebSocket connections the front end opens itself: the
// daemon's loopback terminal service, relayed terminals of other devices, and the realtime
// channel.
#pragma once

#include "app/command.h"
#include "base/json.h"

#include <cstdint>
#include <optional>
#include <string>

namespace hvn {

// {port, token, client, device_name} from the daemon configuration; no network.
Reply terminal_local_endpoint();

struct CloudTerminalArgs {
  std::string cwd;
  std::optional<int64_t> host_device_id;
  std::optional<std::string> pane_id;
  std::optional<std::string> client;
  const json* e2ee = nullptr;  // nullptr: not given (or JSON null)
};
// {token, wsBase, e2ee} after the backend started the relayed session.
Reply cloud_terminal_start(const CloudTerminalArgs& args);

// The realtime channel's WebSocket URL with a fresh ticket.
Reply ui_stream_url();

}  // namespace hvn
