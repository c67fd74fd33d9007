// The window-event hook: close requests, focus changes (file drags come through the same hook).
#pragma once

#include "platform/app.h"

namespace hvn {

// A close of `main` hides the app; a detached developer-tools window (`dt-*`) really closes;
// any other window is hidden. Focus changes of `main` go to MAIN_FOCUSED and "hvn-focus".
void handle_window_event(platform::App& app, platform::WindowEvent& ev);

}  // namespace hvn
