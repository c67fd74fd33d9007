// The desktop's light/dark preference for the app's widgets and web views.
#pragma once

namespace hvn::platform {

// WebKitGTK answers a page's `prefers-color-scheme` from GTK's prefer-dark setting, which GTK 3
// does not take from the desktop. This reads the desktop's choice from the settings portal
// (`org.freedesktop.appearance` `color-scheme`: 1 dark, 2 light, 0 none) into that setting and
// follows its changes while the app runs. Until an answer comes, and when none does (no portal,
// no preference), the app is dark. Main thread; call once before the first window.
void follow_system_color_scheme();

}  // namespace hvn::platform
