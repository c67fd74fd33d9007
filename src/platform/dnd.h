// File drags over a window's web view, reported as window events. Private to the desktop layer.
#pragma once

#include "platform/app.h"

#include <gtk/gtk.h>

#include <functional>
#include <string>

namespace hvn::platform {

// Reports drags that carry local files over `view` to `sink` as DragEnter (with the paths),
// DragOver, DragLeave and DragDrop (with the paths) events for the window `label`, and keeps
// them from the page. Other drags (text, links, the page's own drags) stay with the view.
void install_file_drag(GtkWidget* view, std::string label, std::function<void(WindowEvent&)> sink);

}  // namespace hvn::platform
