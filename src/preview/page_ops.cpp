/*
 * Commands that touch a pane hold the manager's lock from the lookup by id through their last
 * WebKit call. A registered pane can have a null view, because its container's destroy handler
 * clears the pointer, so the view is tested before use. Loads and scripts are only started here,
 * and their outcome is not part of the reply.
 */
#include "preview/page_ops.h"

#include "base/text.h"
#include "preview/layout.h"
#include "preview/page_scripts.h"
#include "preview/registry.h"

#include <algorithm>

namespace hvn::preview {

namespace {

// Length -1 means the script ends at its null byte, and the null world name selects the page's own
// script world. With no callback, a result or a script error is dropped.
void run_script(WebKitWebView* view, const char* js) {
  webkit_web_view_evaluate_javascript(view, js, -1, nullptr, nullptr, nullptr, nullptr, nullptr);
}

}  // namespace

// An unknown pane or a refused URL also answers null and leaves the stored url as it was.
Reply preview_navigate(const Call& call) {
  auto& pm = call.state<PreviewManager>();
  const std::string& url = call.str("url");
  std::lock_guard lock(pm.mu);
  auto it = pm.panes.find(call.str("paneId"));
  if (it == pm.panes.end() || !loadable_url(url)) return Reply::null();
  // Unlike preview_sync, the same URL loads again.
  if (it->second->view) webkit_web_view_load_uri(it->second->view, url.c_str());
  it->second->url = url;
  return Reply::null();
}

// The address comes from the view, not the pane's stored url, so it follows links the user
// clicked. Without a view the reply holds empty strings and false flags.
Reply preview_info(const Call& call) {
  auto& pm = call.state<PreviewManager>();
  std::lock_guard lock(pm.mu);
  auto it = pm.panes.find(call.str("paneId"));
  if (it == pm.panes.end()) return Reply::error("프리뷰 없음");
  WebKitWebView* view = it->second->view;
  const char* uri = view ? webkit_web_view_get_uri(view) : nullptr;
  const char* title = view ? webkit_web_view_get_title(view) : nullptr;
  ordered_json info;
  info["url"] = to_valid_utf8(uri ? uri : "");
  info["title"] = to_valid_utf8(title ? title : "");
  info["can_back"] = view && webkit_web_view_can_go_back(view);
  info["can_fwd"] = view && webkit_web_view_can_go_forward(view);
  return Reply::value(info);
}

Reply preview_zoom(const Call& call) {
  auto& pm = call.state<PreviewManager>();
  std::lock_guard lock(pm.mu);
  // The id is read from "pane" here, not "paneId" as elsewhere.
  auto it = pm.panes.find(call.str("pane"));
  // Out-of-range factors are clamped: 0 becomes 0.05 and 8 becomes 5.
  if (it != pm.panes.end() && it->second->view)
    webkit_web_view_set_zoom_level(it->second->view, std::clamp(call.f64("zoom"), 0.05, 5.0));
  return Reply::null();
}

// The pane scrolls by itself; the command only takes its arguments.
Reply preview_wheel(const Call&) { return Reply::null(); }

Reply preview_control(const Call& call) {
  auto& pm = call.state<PreviewManager>();
  std::lock_guard lock(pm.mu);
  auto it = pm.panes.find(call.str("paneId"));
  if (it == pm.panes.end()) return Reply::error("프리뷰 없음");
  WebKitWebView* view = it->second->view;
  // Returning here means a theme choice is not kept either when the view is gone.
  if (!view) return Reply::null();
  const std::string& action = call.str("action");  // compared byte for byte
  if (action == "back") {
    webkit_web_view_go_back(view);
  } else if (action == "forward") {
    webkit_web_view_go_forward(view);
  } else if (action == "reload") {
    webkit_web_view_reload(view);
  } else if (action == "devtools") {
    // The inspector needs developer extras enabled before it can show.
    webkit_settings_set_enable_developer_extras(webkit_web_view_get_settings(view), TRUE);
    webkit_web_inspector_show(webkit_web_view_get_inspector(view));
  } else if (action == "devtools_fit") {
    // WebKitGTK's inspector docks by itself and offers no dock side to set: nothing to do.
  } else if (action == "theme_dark" || action == "theme_light" || action == "theme_system") {
    // WebKitGTK has no colour scheme per view: only the choice is kept, and the filter goes.
    set_last_appearance(action == "theme_dark" ? 1 : action == "theme_light" ? 2 : 0);
    run_script(view, kDarkFilterRemoveJs);
  } else if (action == "theme_on") {
    run_script(view, kDarkFilterJs);
  } else {
    // Any action not listed above ends here and removes the filter.
    run_script(view, kDarkFilterRemoveJs);
  }
  return Reply::null();
}

}  // namespace hvn::preview
