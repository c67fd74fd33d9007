// The path this program was started from, as the system reported it at start-up.
#pragma once

#include <filesystem>

namespace hvn {

// Reads /proc/self/exe on the first call and answers that path from then on (an install that
// replaces the install directory makes /proc/self/exe name the old, removed file, while this
// path names the new program). Call it once early at start-up. "/proc/self/exe" itself when
// the link cannot be read.
const std::filesystem::path& program_path_at_start();

}  // namespace hvn
