// The application's embedded configuration: identity, the main window, the deep-link scheme,
// the update endpoint and key, and what pages may call of the desktop layer.
#pragma once

#include <string_view>

namespace hvn::config {

inline constexpr std::string_view kProductName = "Halvane";
// A build may answer as another version (CMake setting HVN_APP_VERSION).
#ifdef HVN_APP_VERSION
inline constexpr std::string_view kVersion = HVN_APP_VERSION;
#else
inline constexpr std::string_view kVersion = "0.1.422";
#endif
inline constexpr std::string_view kIdentifier = "com.orbelle.halvane.pc";
inline constexpr std::string_view kBundleIcons[] = {
    "icons/32x32.png", "icons/128x128.png", "icons/128x128@2x.png", "icons/icon.icns", "icons/icon.ico"};

struct WindowConfig {
  std::string_view label;
  std::string_view page;
  std::string_view title;
  int width, height;
  int min_width, min_height;
  bool centered;
  bool resizable;
  bool file_drop;
};
inline constexpr WindowConfig kMainWindow{"main", "index.html", kProductName, 1200, 800, 720, 480,
                                          true, true, true};

inline constexpr std::string_view kDeepLinkSchemes[] = {"halvane-pc"};

// The pages' own URL scheme: halvane://app/<path>.
inline constexpr std::string_view kAssetScheme = "halvane";
inline constexpr std::string_view kAssetOrigin = "halvane://app";
// The developer tools' pages are served from an origin of their own on the same scheme
// (halvane://devtools/<path>), apart from the app's pages and their bridge.
inline constexpr std::string_view kToolsHost = "devtools";

// Self-update: the backend host of the built-in backend URL, with the component's placeholders.
// A build may ask another endpoint (CMake setting HVN_UPDATE_ENDPOINT).
#ifdef HVN_UPDATE_ENDPOINT
inline constexpr std::string_view kUpdateEndpoint = HVN_UPDATE_ENDPOINT;
#else
inline constexpr std::string_view kUpdateEndpoint =
    "https://halvane-back.example.com/api/pc/update/{{target}}/{{arch}}/{{current_version}}";
#endif
// Base64 of the release signing public key file (minisign format). A release build embeds the
// key of its signing key pair (CMake setting HVN_UPDATE_PUBLIC_KEY).
#ifdef HVN_UPDATE_PUBLIC_KEY
inline constexpr std::string_view kUpdatePublicKey = HVN_UPDATE_PUBLIC_KEY;
#else
inline constexpr std::string_view kUpdatePublicKey =
    "dW50cnVzdGVkIGNvbW1lbnQ6IG1pbmlzaWduIHB1YmxpYyBrZXkgRDAzRDg4MDkwNkE3MUFEMApSV1RRR3FjR0NZZzkwT0ZBUUJzaXowVlNiR084NnF5dmZRQTJvZlhnczF0NlhUU3FvVDl5TXpndQo=";
#endif

// Which windows the desktop-layer capability covers: "main" and "dt-*".
bool capability_covers(std::string_view window_label);

// Whether a desktop-layer operation of the page bridge is allowed to the window's pages
// ("event.emit", "window.hide", "opener.open", ...): the main window's pages have the whole list;
// a developer-tools window's page only emits its relay's event (the window is made with that
// relay, which also keeps application commands from it).
bool framework_op_allowed(std::string_view window_label, std::string_view op);

// URL patterns the opener accepts: tel:*, http://*, https://*, and a mail link that `mail_link`
// lets through as it is (only the fields that compose a message).
bool opener_url_allowed(std::string_view url);

}  // namespace hvn::config
