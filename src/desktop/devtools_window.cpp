#include "desktop/devtools_window.h"

#include "base/text.h"
#include "frontend/config.h"

namespace hvn {

std::string devtools_label(std::string_view pv) {
  std::string label = "dt-";
  for (size_t pos = 0; pos < pv.size();) {
    const char c = pv[pos];
    const bool kept = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
                      c == '_';
    label += kept ? c : '-';
    decode_utf8(pv, pos);  // one "-" for a whole character, however many bytes it takes
  }
  return label;
}

std::string devtools_page(std::string_view pv) {
  return "devtools-frame.html?ws=hvn&can_dock=true&win=1&pv=" + urlencoding_min(pv);
}

Reply devtools_window(const Call& call) {
  const std::string& pv = call.str("pv");
  const std::string label = devtools_label(pv);
  AppHandle& app = call.app();
  if (!call.flag("open")) {
    app.close_window(label);  // nothing to close is no failure
    return Reply::null();
  }
  if (app.focus_window(label)) return Reply::null();
  // The tools parse what the inspected page sends them: their window gets only the relay to the
  // main window, on an origin of its own, bound to its pane: it emits that pane's event only.
  const AppHandle::ExtraWindow spec{.label = label,
                                    .title = "개발자 도구",
                                    .page = devtools_page(pv),
                                    .width = 1100,
                                    .height = 720,
                                    .relay = AppHandle::Relay{.host = std::string(config::kToolsHost),
                                                              .emits = "hvn-dt-out-" + pv,
                                                              .hears = "hvn-dt-in-" + pv}};
  std::string error = app.open_window(spec, [&app, pv] { app.emit("hvn-dt-closed", to_text(json(pv))); });
  if (!error.empty()) return Reply::error(std::move(error));
  return Reply::null();
}

}  // namespace hvn
