#include "app/window_events.h"

#include "app/lifecycle.h"
#include "app/tray.h"
#include "base/json.h"
#include "base/text.h"
#include "desktop/stage.h"

#include <gtk/gtk.h>

#include <thread>

namespace hvn {

std::string drag_payload(platform::WindowEventKind kind, const std::vector<std::string>& paths, double x, double y) {
  using Kind = platform::WindowEventKind;
  ordered_json p;
  p["kind"] = kind == Kind::DragEnter ? "enter" : kind == Kind::DragOver ? "over" : kind == Kind::DragDrop ? "drop" : "leave";
  if (kind == Kind::DragEnter || kind == Kind::DragDrop) p["paths"] = paths;
  if (kind == Kind::DragEnter || kind == Kind::DragOver || kind == Kind::DragDrop) {
    p["x"] = x;
    p["y"] = y;
  }
  return to_text(p);
}

void handle_window_event(platform::App& app, platform::WindowEvent& ev) {
  using Kind = platform::WindowEventKind;
  switch (ev.kind) {
    case Kind::CloseRequested:
      if (ev.label.rfind("dt-", 0) == 0) return;  // detached developer tools really close
      ev.prevent_close = true;
      if (ev.label == "main") {
        // The tray is the way back and the way out; without a tray host a close asks to exit
        // (held by the quit guard like any other request without code).
        if (tray_host_present()) app.hide_app();
        else app.request_exit(std::nullopt);
      } else if (auto* w = static_cast<GtkWidget*>(app.native_window(ev.label))) {
        gtk_widget_hide(w);
      }
      return;
    case Kind::Focused:
    case Kind::Unfocused:
      if (ev.label != "main") return;
      MAIN_FOCUSED.store(ev.kind == Kind::Focused, std::memory_order_relaxed);
      app.emit("hvn-focus", ev.kind == Kind::Focused ? "true" : "false");
      return;
    case Kind::DragEnter:
    case Kind::DragOver:
    case Kind::DragLeave:
    case Kind::DragDrop: {
      if (ev.label != "main") return;
      std::vector<std::string> texts;
      for (const auto& p : ev.paths) texts.push_back(to_valid_utf8(p));
      if (ev.kind != Kind::DragDrop) {
        app.emit("hvn-drag", drag_payload(ev.kind, texts, ev.x, ev.y));
        return;
      }
      // Staging copies files and may take long: never on the main thread.
      AppHandle& handle = app;
      std::thread([&handle, texts = std::move(texts), x = ev.x, y = ev.y]() mutable {
        const auto staged = stage(std::move(texts));
        handle.emit("hvn-drag", drag_payload(Kind::DragDrop, staged, x, y));
      }).detach();
      return;
    }
    case Kind::Destroyed:
      return;
  }
}

}  // namespace hvn
