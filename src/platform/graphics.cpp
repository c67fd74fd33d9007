/*
 * Decides whether web views composite and sizes the page engine's young heap. The GPU answer comes
 * from the environment and the DRI directory, is kept after the first call, and steers each view's
 * settings. The heap size travels through the process environment.
 */
#include "platform/graphics.h"

#include "base/applog.h"
#include "base/process.h"

#include <webkit2/webkit2.h>

#include <cstdlib>
#include <cstring>
#include <strings.h>
#include <filesystem>
#include <string>
#include <system_error>

namespace hvn::platform {

namespace {

// Unset, empty, "0" and "false" in any letter case are off; other text, "no" included, is on.
bool set_true(const char* v) {
  return v && *v && std::strcmp(v, "0") != 0 && strcasecmp(v, "false") != 0;
}

}  // namespace

bool software_gl_only(const std::string& dri_dir) {
  if (set_true(std::getenv("LIBGL_ALWAYS_SOFTWARE"))) return true;
  std::error_code ec;
  // A directory that cannot be opened sets `ec`, so the loop is skipped and the answer is true.
  for (std::filesystem::directory_iterator it(dri_dir, ec), end; !ec && it != end; it.increment(ec)) {
    if (it->path().filename().string().rfind("renderD", 0) == 0) return false;
  }
  return true;
}

bool draws_with_gpu() {
  static const bool gpu = [] {
    const bool software = software_gl_only();
    if (software) applog("graphics: no GPU for the pages (software GL only); they are drawn without compositing");
    return !software;
  }();
  return gpu;
}

void fit_drawing_to_machine(WebKitSettings* settings) {
  if (!draws_with_gpu()) {
    webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  }
}

void tune_page_engine() {
  static constexpr const char* kNursery = "JSC_gcMaxHeapSize";
  if (std::getenv(kNursery)) return;  // the user's own choice, which their programs share
  ::setenv(kNursery, std::to_string(kPageNurseryBytes).c_str(), 0);
  Env::keep_from_children(kNursery);
}

}  // namespace hvn::platform
