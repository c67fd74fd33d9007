// A preview pane's developer tools in a window of their own.
#pragma once

#include "app/command.h"

#include <string>
#include <string_view>

namespace hvn {

// The window's label for a pane: "dt-" and the pane id with every character other than an ASCII
// letter, digit, "-" or "_" replaced by one "-".
std::string devtools_label(std::string_view pv);
// The page the window shows, with the pane id percent-encoded in its query.
std::string devtools_page(std::string_view pv);

// devtools_window {pv, open}: opens (or focuses) the window, or closes it as its close button
// does. Its destruction sends hvn-dt-closed with `pv`.
Reply devtools_window(const Call& call);

}  // namespace hvn
