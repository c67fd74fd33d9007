// File drags over a window's web view, reported as window events. Private to the desktop layer.
#pragma once

#include "platform/app.h"

#include <gtk/gtk.h>

#include <functional>
#include <string>

namespace hvn::platform {

// Reports drags from outside the app that carry local files over `view` to `sink` as
// DragEnter (with the paths), DragOver, DragLeave and DragDrop (with the paths) events for the
// window `label`, and keeps them from the page. Other drags (text, links, and every drag that
// began in this process, a page's own included) stay with the view.
void install_file_drag(GtkWidget* view, std::string label, std::function<void(WindowEvent&)> sink);

}  // namespace hvn::platform
