// The scripts that preview pages carry: the capture of console output and network requests that
// every pane runs at the start of each document, and the dark colour filter.
#pragma once

namespace hvn::preview {

extern const char* const kPaneInitJs;
// The script world of the app's own tools in a page: they share the page's document but none of
// its script globals, so nothing the page defines can stand in for them.
extern const char* const kToolsWorld;
extern const char* const kDarkFilterJs;
extern const char* const kDarkFilterRemoveJs;

}  // namespace hvn::preview
