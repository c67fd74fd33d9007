// The front-end command bodies of this subsystem.
#pragma once

#include "app/command.h"

#include <span>

namespace hvn {

std::span<const BodyEntry> preview_bodies();

}  // namespace hvn
