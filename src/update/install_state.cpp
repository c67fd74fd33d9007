#include "update/install_state.h"

namespace hvn {

// The install-state file is not kept yet.
void reconcile_app_install(const std::string&) {}

}  // namespace hvn
