#include "backend/commands.h"

namespace hvn {

std::span<const BodyEntry> backend_bodies() { return {}; }

}  // namespace hvn
