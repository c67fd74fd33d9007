#include "desktop/commands.h"

namespace hvn {

std::span<const BodyEntry> desktop_bodies() { return {}; }

}  // namespace hvn
