// The window-event hook: close requests, focus changes and file drags over the main window.
#pragma once

#include "platform/app.h"

#include <string>
#include <vector>

namespace hvn {

// A close of `main` hides the app while a tray host is present, else it is an exit request
// without code; a detached developer-tools window (`dt-*`) really closes;
// any other window is hidden. Focus changes of `main` go to MAIN_FOCUSED and "hvn-focus". File
// drags over `main` go to the page as "hvn-drag"; a drop's files are staged on a thread of their
// own first.
void handle_window_event(platform::App& app, platform::WindowEvent& ev);

// The "hvn-drag" payloads: {kind, paths, x, y} with the keys each kind has.
std::string drag_payload(platform::WindowEventKind kind, const std::vector<std::string>& paths, double x, double y);

}  // namespace hvn
