// Whether pages are drawn with the GPU: a render node says there is one, unless Mesa is told to
// render in software.
#include "platform/graphics.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace hvn {
namespace {

namespace fs = std::filesystem;

TEST(Graphics, SoftwareOnlyWithoutARenderNodeOrWhenMesaIsToldSo) {
  const fs::path root = fs::temp_directory_path() / ("hvn-dri-" + std::to_string(::getpid()));
  struct Case {
    std::vector<const char*> nodes;  // nullptr: no folder at all
    const char* always_software;     // LIBGL_ALWAYS_SOFTWARE, nullptr: unset
    bool software;
  };
  const Case cases[] = {
      {{nullptr}, nullptr, true},                   // no /dev/dri: a machine without a GPU
      {{}, nullptr, true},                          // the folder, empty
      {{"card0"}, nullptr, true},                   // a display device with nothing to render on
      {{"card0", "renderD128"}, nullptr, false},
      {{"renderD129"}, "", false},
      {{"renderD128"}, "0", false},
      {{"renderD128"}, "false", false},
      {{"renderD128"}, "1", true},
      {{"renderD128"}, "true", true},
  };
  for (const auto& c : cases) {
    fs::remove_all(root);
    if (c.nodes.empty() || c.nodes[0]) fs::create_directories(root);
    for (const char* n : c.nodes)
      if (n) std::ofstream(root / n).put('\n');
    if (c.always_software) ::setenv("LIBGL_ALWAYS_SOFTWARE", c.always_software, 1);
    else ::unsetenv("LIBGL_ALWAYS_SOFTWARE");
    const std::string what = (c.nodes.empty() ? std::string("empty") : c.nodes[0] ? c.nodes.back() : "none") +
                             " / " + (c.always_software ? c.always_software : "unset");
    EXPECT_EQ(platform::software_gl_only(root.string()), c.software) << what;
  }
  ::unsetenv("LIBGL_ALWAYS_SOFTWARE");
  fs::remove_all(root);
}

}  // namespace
}  // namespace hvn
