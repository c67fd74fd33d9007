#include "preview/commands.h"

#include "platform/app.h"
#include "preview/layout.h"
#include "preview/page_async.h"
#include "preview/page_ops.h"
#include "preview/registry.h"

namespace hvn {

namespace {

using preview::Pane;
using preview::PaneRect;

platform::App* desktop_app(const Call& call) { return dynamic_cast<platform::App*>(&call.app()); }

Reply preview_sync(const Call& call) {
  auto& pm = call.state<PreviewManager>();
  const std::string& id = call.str("paneId");
  const std::string& url = call.str("url");
  const PaneRect rect{call.f64("x"), call.f64("y"), call.f64("w"), call.f64("h"), call.flag("visible")};
  std::lock_guard lock(pm.mu);
  if (auto it = pm.panes.find(id); it != pm.panes.end()) {
    Pane& pane = *it->second;
    preview::place_pane(pane, rect);
    // The same URL never reloads (the front end calls this every frame while a layout moves).
    if (url.empty() || url == pane.url || !preview::loadable_url(url)) return Reply::null();
    if (pane.view) webkit_web_view_load_uri(pane.view, url.c_str());
    pane.url = url;
    return Reply::null();
  }
  if (url.empty()) return Reply::null();
  if (!preview::loadable_url(url)) return Reply::error("잘못된 URL");
  platform::App* app = desktop_app(call);
  std::string error = "메인 창 없음";
  if (!app || !preview::create_pane(*app, pm, id, url, rect, error)) return Reply::error(error);
  return Reply::null();
}

Reply preview_close(const Call& call) {
  auto& pm = call.state<PreviewManager>();
  std::unique_ptr<Pane> pane;
  {
    std::lock_guard lock(pm.mu);
    auto it = pm.panes.find(call.str("paneId"));
    if (it == pm.panes.end()) return Reply::null();
    pane = std::move(it->second);
    pm.panes.erase(it);
  }
  preview::destroy_pane(*pane);
  return Reply::null();
}

// The shield is one for the whole process and follows the main window's overlays: a page in any
// other window (a developer-tools window, or a second copy of the front end there) never moves it.
// `rects` lists the open overlays' rectangles in the page's pixels; without it the overlays count
// as covering the whole window.
Reply preview_shield(const Call& call) {
  if (call.window() != "main") return Reply::null();
  platform::App* app = desktop_app(call);
  if (!app) return Reply::null();
  auto* main_view = static_cast<WebKitWebView*>(app->native_view("main"));
  const double zoom = main_view ? webkit_web_view_get_zoom_level(main_view) : 1.0;
  preview::set_shield(*app, call.flag("on"), preview::shield_cuts(call.value("rects"), zoom));
  return Reply::null();
}

Reply window_set_bg(const Call& call) {
  const preview::BgColour colour = preview::parse_bg_hex(call.str("hex"));
  if (!colour.rgb) return Reply::error(colour.error);
  platform::App* app = desktop_app(call);
  const auto [r, g, b] = *colour.rgb;
  if (!app || !app->set_window_background("main", r / 255.0, g / 255.0, b / 255.0))
    return Reply::error("메인 창 없음");
  return Reply::null();
}

const BodyEntry kBodies[] = {
    {"preview_sync", preview_sync},
    {"preview_close", preview_close},
    {"preview_shield", preview_shield},
    {"window_set_bg", window_set_bg},
    {"preview_navigate", preview::preview_navigate},
    {"preview_info", preview::preview_info},
    {"preview_zoom", preview::preview_zoom},
    {"preview_wheel", preview::preview_wheel},
    {"preview_control", preview::preview_control},
    {"preview_eval", preview::preview_eval},
    {"preview_cookies", preview::preview_cookies},
    {"preview_set_cookies", preview::preview_set_cookies},
    {"preview_screenshot", preview::preview_screenshot},
};

}  // namespace

std::span<const BodyEntry> preview_bodies() { return kBodies; }

}  // namespace hvn
