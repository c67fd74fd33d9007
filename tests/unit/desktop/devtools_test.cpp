// The developer-tools window's label and page for a pane id.
#include "desktop/devtools_window.h"

#include <gtest/gtest.h>

namespace hvn {
namespace {

TEST(DevtoolsWindow, LabelAndPageForPaneIds) {
  struct Case {
    const char* pv;
    const char* label;
    const char* query_pv;
  };
  const Case cases[] = {
      {"p1", "dt-p1", "p1"},
      {"pane 2/x", "dt-pane-2-x", "pane%202%2Fx"},
      {"a_b-c.d~", "dt-a_b-c-d-", "a_b-c.d~"},
      {"미리", "dt---", "%EB%AF%B8%EB%A6%AC"},  // one "-" per Hangul character, three bytes each
      {"x😀", "dt-x-", "x%F0%9F%98%80"},
      {"", "dt-", ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(devtools_label(c.pv), c.label) << c.pv;
    EXPECT_EQ(devtools_page(c.pv), std::string("devtools-frame.html?ws=hvn&can_dock=true&win=1&pv=") + c.query_pv)
        << c.pv;
  }
}

}  // namespace
}  // namespace hvn
