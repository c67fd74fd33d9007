#include "frontend/config.h"

#include "base/url.h"

#include <algorithm>

namespace hvn::config {

bool capability_covers(std::string_view label) {
  return label == "main" || label.substr(0, 3) == "dt-";
}

namespace {

// The desktop-layer operations pages may use, by area. The self-update component has none:
// updates go through the application's own commands.
constexpr std::string_view kAllowedOps[] = {
    // application
    "app.name", "app.version", "app.identifier",
    // events (listening is the page's own business)
    "event.emit", "event.emitTo",
    // windows: read-only queries and the listed actions
    "window.position", "window.size", "window.innerSize", "window.outerSize", "window.scaleFactor",
    "window.monitors", "window.currentMonitor", "window.cursorPosition", "window.theme",
    "window.title", "window.isFocused", "window.isVisible", "window.isMaximized",
    "window.isMinimized", "window.isFullscreen", "window.isDecorated", "window.isResizable",
    "window.isMaximizable", "window.isMinimizable", "window.isClosable", "window.isEnabled",
    "window.isAlwaysOnTop", "window.close", "window.hide", "window.show", "window.setFocus",
    "window.startDragging", "window.toggleMaximize",
    // web views
    "webview.list", "webview.toggleDevtools",
    // opener (URL patterns checked separately)
    "opener.open", "opener.reveal",
    // deep links
    "deepLink.getCurrent",
    // dialogs
    "dialog.message", "dialog.ask", "dialog.confirm", "dialog.open", "dialog.save",
    // notifications
    "notification.isPermissionGranted", "notification.requestPermission", "notification.notify",
    // launch at login
    "autostart.enable", "autostart.disable", "autostart.isEnabled",
};

}  // namespace

bool framework_op_allowed(std::string_view window_label, std::string_view op) {
  if (!capability_covers(window_label)) return false;
  if (window_label != "main") return op == "event.emit";
  return std::find(std::begin(kAllowedOps), std::end(kAllowedOps), op) != std::end(kAllowedOps);
}

bool opener_url_allowed(std::string_view url) {
  auto starts = [&](std::string_view p) { return url.substr(0, p.size()) == p; };
  // A mail link passes the same check as on every other road to the mail program.
  if (starts("mailto:")) return mail_link(url) == std::string(url);
  return starts("tel:") || starts("http://") || starts("https://");
}

}  // namespace hvn::config
