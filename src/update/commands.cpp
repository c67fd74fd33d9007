#include "update/commands.h"

namespace hvn {

std::span<const BodyEntry> update_bodies() { return {}; }

}  // namespace hvn
