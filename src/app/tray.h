// The tray icon and its menu: reopen the window, open the settings or the update check, quit.
#pragma once

#include "platform/handle.h"

#include <string>
#include <string_view>

namespace hvn {

struct TrayItem {
  std::string_view id;
  std::string_view label;
};

// The tray menu in its order; a separator stands before `quit`.
inline constexpr TrayItem kTrayItems[] = {
    {"open", "Halvane 열기"},
    {"settings", "설정…"},
    {"check_update", "업데이트 확인…"},
    {"quit", "종료"},
};

// A chosen tray item. `quit` is the program's own quit: held while the editor has unsaved
// changes (the window is shown and "hvn-quit-guard" "tray" sent), else the daemon is stopped
// without waiting and the app exits with code 0. Unknown ids do nothing.
void tray_menu_action(AppHandle& app, std::string_view id);

// Creates the tray icon with its menu (main thread). Returns an error text when the menu or the
// icon cannot be built; a desktop without a tray host is logged and is no error. From then on
// the tray host's coming and going on the session bus is followed.
std::string setup_tray(AppHandle& app);

// Whether a tray host shows the icon now (main thread).
bool tray_host_present();

}  // namespace hvn
