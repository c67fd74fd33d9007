// Whether this program runs from an installed (or built) application layout.
#pragma once

namespace hvn {

// True when the running executable lies in `<R>/bin/` beside an existing resource directory
// `<R>/lib/halvane`; false otherwise, also when the executable's path cannot be read.
bool running_in_app_bundle();

}  // namespace hvn
