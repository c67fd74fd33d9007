// The desktop clipboard (the CLIPBOARD selection): copied files and a pasted image.
#pragma once

#include "app/command.h"

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

namespace hvn::clipboard {

// Both run on a worker: the clipboard is asked on the main thread, whose callback hands the
// answer back, and the worker waits a short time for it. The main loop is never nested.
Reply clipboard_paths(const Call& call);
Reply clipboard_image_png(const Call& call);
// The text of the PRIMARY selection (what was last selected, the middle button's paste), or null.
Reply clipboard_primary_text(const Call& call);

// Writes a pasted image to a new file "hvn-paste-<seconds>-<microseconds, 6 digits>.png" of the
// temporary folder, named from `now`: created only if the name is free (never through a link),
// readable by the user only. Its path, or nullopt when it could not be written.
std::optional<std::string> write_paste_file(std::string_view png, std::chrono::system_clock::time_point now);

}  // namespace hvn::clipboard
