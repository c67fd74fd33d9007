// Staging of dropped files that live in temporary folders.
#pragma once

#include <string>
#include <vector>

namespace hvn {

// Returns the paths in the same order, each temporary file replaced by a staged copy under
// <per-user dir>/drops. Never fails.
std::vector<std::string> stage(std::vector<std::string> paths);

}  // namespace hvn
