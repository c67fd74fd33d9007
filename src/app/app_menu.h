// The application menu: "Halvane" (About, Hide, Hide Others, Show All, Quit), "편집" (Cut, Copy,
// Paste, Select All) and "윈도우" (Minimize), set on the application as a menu model. No window
// shows it as a menu bar and no entry has a keyboard accelerator: the keys belong to the page's
// terminals and editors.
#pragma once

#include "platform/app.h"

#include <string>
#include <string_view>
#include <vector>

namespace hvn {

struct AppMenuEntry {
  std::string label;   // empty for a separator
  std::string action;  // an action of the application ("app.quit")
};

struct AppMenuSection {
  std::string title;
  std::vector<AppMenuEntry> entries;
};

// The menu's submenus and entries in their order, for the product `name`.
std::vector<AppMenuSection> app_menu_layout(std::string_view name);

// Builds the menu model from the layout (separators become sections). Returns a GMenuModel*
// with one reference for the caller.
void* build_app_menu_model(std::string_view name);

// Adds the menu's actions to the application and sets the menu on it (main thread). Returns an
// error text when the menu cannot be built or set.
std::string install_app_menu(platform::App& app);

}  // namespace hvn
