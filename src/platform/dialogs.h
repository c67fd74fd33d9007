// Native dialogs for pages: the pages' own alert/confirm/prompt, and the dialog operations of the
// page bridge (message, ask, confirm, open, save). Private to the desktop layer.
#pragma once

#include "base/json.h"
#include "platform/app.h"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <string>

namespace hvn::platform {

// Answers the view's script dialogs with GTK dialogs over `window`: alert shows a message and
// lets the page go on at once; confirm and prompt hold the page until the user answers.
void install_script_dialogs(WebKitWebView* view, GtkWindow* window);

// Runs a "dialog.*" operation over `parent` and answers through `respond` once the user has
// chosen. Returns false when `op` is not a dialog operation.
bool dialog_op(GtkWindow* parent, const std::string& op, const json& args, const std::string& default_title,
               const PageResponder& respond);

}  // namespace hvn::platform
