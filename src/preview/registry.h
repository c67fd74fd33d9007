// The panes themselves: child web views of the main window, each in a container of its own among
// the window's overlay children. Everything here runs on the main thread.
#pragma once

#include "preview/layout.h"
#include "preview/previews.h"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace hvn::platform {
class App;
}

namespace hvn::preview {

struct Pane {
  std::string id;
  GtkWidget* container = nullptr;  // null once the widget tree went away
  WebKitWebView* view = nullptr;
  std::string url;  // the last URL the pane was created with or told to load
  // Page operations under way: called with true when the pane closes, to answer for the page; with
  // false only to learn whether the operation still waits (the answer).
  std::vector<std::function<bool(bool closing)>> waiting;
};

// The rectangle the front end last asked for, kept on the container for the overlay's layout.
struct PaneRect {
  double x = 0, y = 0, w = 0, h = 0;
  bool visible = false;
};

// Creates the pane in the main window's overlay at `rect`, loading `url`. Answers null with
// `error` set when there is no main window.
Pane* create_pane(platform::App& app, PreviewManager& pm, const std::string& id, const std::string& url,
                  const PaneRect& rect, std::string& error);
// Places the pane anew; a rectangle that did not change costs nothing.
void place_pane(Pane& pane, const PaneRect& rect);
// Closes the pane's view and removes its container.
void destroy_pane(Pane& pane);
// The shield (panes made later follow it): while on, no pane takes input, and the rectangles of
// the page's overlays (`cuts`, in the main view's pixels; nullopt: the whole window) are cut out of
// what the panes show, so that the overlays drawn by the main view below show through.
void set_shield(platform::App& app, bool on, std::optional<std::vector<Frame>> cuts = std::nullopt);
bool shield_on();
// The appearance the theme actions chose last (0 follow the system, 1 dark, 2 light). WebKitGTK
// has no colour scheme per view, so it is kept for the record only.
void set_last_appearance(int appearance);
int last_appearance();

}  // namespace hvn::preview
