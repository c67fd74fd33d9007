// The lease value, the lease test and the input timing rules.
#include "terminal/lease.h"

#include <gtest/gtest.h>

namespace hvn {
namespace {

// Pins the lease text to a holder and an expiry 15000 ms ahead, then checks whether a stored lease
// lets pc act and when input is due to renew or re-assert.
TEST(Lease, ValueAndTest) {
  EXPECT_EQ(lease_value("pc", 0), "pc:15000");
  EXPECT_EQ(lease_value("pc", 1'700'000'000'000), "pc:1700000015000");

  const Millis now = 1000;
  struct Case {
    std::string option;
    bool allows;
  };
  // The last colon splits holder from expiry: ext:pc:5000 is held by ext:pc and blocks. An expiry
  // equal to now has run out, and one above 2^128-1 is unreadable, so both allow.
  const Case cases[] = {
      {"", true},
      {"nocolon", true},
      {"pc:99999", true},
      {"pc:1", true},
      {"ext:5000", false},
      {" ext:5000 \n", false},
      {"ext:+5000", false},
      {"ext:1000", true},
      {"ext:999", true},
      {"ext:12a", true},
      {"ext:", true},
      {"ext:+", true},
      {"ext:-5", true},
      {"ext:pc:5000", false},
      {"pc:ext:5000", false},
      {"ext:340282366920938463463374607431768211455", false},
      {"ext:340282366920938463463374607431768211456", true},
  };
  for (const auto& c : cases) EXPECT_EQ(lease_allows(c.option, now), c.allows) << c.option;
}

TEST(Lease, InputTimingRules) {
  EXPECT_TRUE(renewal_due(20'000, 0));
  // 5000 ms is enough to renew and 4999 is not, while idling needs more than 500 ms: 501 passes,
  // 500 fails.
  EXPECT_TRUE(renewal_due(20'000, 15'000));
  EXPECT_FALSE(renewal_due(20'000, 15'001));
  EXPECT_FALSE(renewal_due(20'000, 30'000));  // a later stored time counts as no time passed
  EXPECT_TRUE(idle_due(20'000, 0));
  EXPECT_TRUE(idle_due(20'000, 19'499));
  EXPECT_FALSE(idle_due(20'000, 19'500));
  EXPECT_FALSE(idle_due(20'000, 25'000));
}

}  // namespace
}  // namespace hvn
