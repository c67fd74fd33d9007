// Sleep and wake: the login manager's PrepareForSleep signal on the system bus, forwarded to
// the page as "hvn-power" and written to standard error.
#pragma once

#include "platform/handle.h"

#include <string>
#include <string_view>

namespace hvn::power {

// "willSleep" when the system is about to sleep, "didWake" when it has woken.
std::string_view kind_for(bool going_to_sleep);

// The "hvn-power" payload {"kind": kind}.
std::string payload(std::string_view kind);

// Subscribes to PrepareForSleep for the life of the process; signals are handled on the main
// loop. Without a system bus nothing is installed and nothing is said. Call it once.
void install(AppHandle& app);

}  // namespace hvn::power
