#include "preview/previews.h"

namespace hvn {

// No pane is ever created yet, so there is nothing to close or route.
void close_all(PreviewManager&) {}
void install_punch_through(AppHandle&) {}

}  // namespace hvn
