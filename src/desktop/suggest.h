// Search suggestions for a preview pane's address bar, fetched natively from a public
// suggestion service.
#pragma once

#include "app/command.h"

#include <string>

namespace hvn::suggest {

Reply preview_suggest(const Call& call);

// The service's origin ("https://host"), which tests point at a local server.
std::string service_base();
void set_service_base(std::string base);

}  // namespace hvn::suggest
