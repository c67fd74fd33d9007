// The desktop services pages call through the bridge: the URL opener (with its rule for link
// clicks), the current deep link, notifications and launch at login.
#pragma once

#include "base/json.h"
#include "platform/app.h"

#include <filesystem>
#include <optional>
#include <string>

namespace hvn {

// Whether a link click that would leave the app's pages goes to the system's default handler:
// the primary button, on a link that opens a new window or with Ctrl or Shift held, neither
// Meta nor Alt held, and an http, https, mailto or tel URL. `click` holds url, button (1 =
// primary), ctrl, shift, alt, meta, newWindow.
bool link_click_opens(const json& click);

// Opens a URL of the opener's schemes with the system's default handler; empty on success,
// else the error text.
std::string open_url(const std::string& url);

// The launch-at-login entry: <config>/autostart/com.orbelle.halvane.pc.desktop, where <config>
// is XDG_CONFIG_HOME when it is an absolute path, else ~/.config. nullopt without a home.
std::optional<std::filesystem::path> autostart_file();
// The entry's text for the program `exe`.
std::string autostart_entry(const std::string& exe);
// Each returns an empty text on success, else the error text.
std::string autostart_enable(const std::string& exe);
std::string autostart_disable();
bool autostart_is_enabled();

// Registers the operations above with the desktop layer.
void install_plugins(platform::App& app);

}  // namespace hvn
