#include "app/window_events.h"

#include "app/lifecycle.h"

#include <gtk/gtk.h>

namespace hvn {

void handle_window_event(platform::App& app, platform::WindowEvent& ev) {
  using Kind = platform::WindowEventKind;
  switch (ev.kind) {
    case Kind::CloseRequested:
      if (ev.label.rfind("dt-", 0) == 0) return;  // detached developer tools really close
      ev.prevent_close = true;
      if (ev.label == "main") {
        for (const auto& label : app.window_labels()) {
          if (auto* w = static_cast<GtkWidget*>(app.native_window(label))) gtk_widget_hide(w);
        }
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
    case Kind::Destroyed:
      return;
  }
}

}  // namespace hvn
