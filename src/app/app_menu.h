// The application menu: "Halvane" (About, Hide, Hide Others, Show All, Quit), Edit (Cut, Copy,
// Paste, Select All) and Window (Minimize), set on the application as a menu model, in the
// system's language (Korean or English). No window shows it as a menu bar. Only Quit has a key,
// Ctrl+Shift+Q: Ctrl alone belongs to the terminals, and the page's own commands, the terminals
// and the editors handle the other keys (a native accelerator would take a key before the page).
#pragma once

#include "platform/app.h"

#include <string>
#include <string_view>
#include <vector>

namespace hvn {

struct AppMenuEntry {
  std::string label;   // empty for a separator
  std::string action;  // an action of the application ("app.quit")
  std::string accel{};  // its key in GTK's accelerator form, or empty
};

struct AppMenuSection {
  std::string title;
  std::vector<AppMenuEntry> entries;
};

// The key of the Quit entry: an exit request without code, held while the editor has unsaved
// changes.
inline constexpr const char* kQuitAccel = "<Primary><Shift>q";

// The menu's language from the system's first language (LANGUAGE, LC_ALL, LC_MESSAGES, LANG, as
// GLib reads them): "ko" for Korean, "en" for anything else.
std::string app_menu_language();

// The menu's submenus and entries in their order, for the product `name` in the language `lang`
// ("ko" or "en"; anything else is English).
std::vector<AppMenuSection> app_menu_layout(std::string_view name, std::string_view lang);

// Builds the menu model from the layout (separators become sections, a key becomes the entry's
// "accel" attribute). Returns a GMenuModel* with one reference for the caller.
void* build_app_menu_model(std::string_view name, std::string_view lang);

// Adds the menu's actions and keys to the application and sets the menu, in the system's
// language, on it (main thread). Returns an error text when the menu cannot be built or set.
std::string install_app_menu(platform::App& app);

}  // namespace hvn
