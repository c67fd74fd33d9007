// The desktop clipboard (the CLIPBOARD selection): copied files and a pasted image.
#pragma once

#include "app/command.h"

namespace hvn::clipboard {

// Both run on a worker: the clipboard is asked on the main thread, whose callback hands the
// answer back, and the worker waits a short time for it. The main loop is never nested.
Reply clipboard_paths(const Call& call);
Reply clipboard_image_png(const Call& call);

}  // namespace hvn::clipboard
