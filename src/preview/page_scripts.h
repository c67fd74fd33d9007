// The scripts that preview pages carry: the capture of console output and network requests that
// every pane runs at the start of each document, and the dark colour filter.
#pragma once

namespace hvn::preview {

extern const char* const kPaneInitJs;
extern const char* const kDarkFilterJs;
extern const char* const kDarkFilterRemoveJs;

}  // namespace hvn::preview
