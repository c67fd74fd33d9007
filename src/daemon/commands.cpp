#include "daemon/commands.h"

namespace hvn {

std::span<const BodyEntry> daemon_bodies() { return {}; }

}  // namespace hvn
