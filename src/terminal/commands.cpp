#include "terminal/commands.h"

namespace hvn {

std::span<const BodyEntry> terminal_bodies() { return {}; }

}  // namespace hvn
