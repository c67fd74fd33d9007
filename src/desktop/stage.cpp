#include "desktop/stage.h"

namespace hvn {

// Paths are handed on unchanged until staging lands.
std::vector<std::string> stage(std::vector<std::string> paths) { return paths; }

}  // namespace hvn
