#include "preview/commands.h"

namespace hvn {

std::span<const BodyEntry> preview_bodies() { return {}; }

}  // namespace hvn
