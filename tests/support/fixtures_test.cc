// The placeholders of shared descriptions: a value that fills nothing (a
// misspelt name) or a placeholder left without one would otherwise give a
// test other data than it says, silently.

#include "support/fixtures.h"

#include <gtest/gtest.h>

#include <stdexcept>

namespace veskaron {
namespace fixtures {
namespace {

TEST(FixturesFillPlaceholders, GivenValuesThenDefaultsAndNothingElse) {
  const std::string text = "a {x} b {y=2 step 0}\nc {y=2 step 0} {z=}#\n";
  EXPECT_EQ(fill_placeholders(text, {{"x", "1"}}), "a 1 b 2 step 0\nc 2 step 0 #\n");
  EXPECT_EQ(fill_placeholders(text, {{"x", "-1"}, {"y", "7"}, {"z", "0x80"}}),
            "a -1 b 7\nc 7 0x80#\n");
  EXPECT_EQ(fill_placeholders("no placeholder", {}), "no placeholder");

  EXPECT_THROW(fill_placeholders(text, {}), std::invalid_argument);
  EXPECT_THROW(fill_placeholders(text, {{"x", "1"}, {"Y", "7"}}), std::invalid_argument);
  EXPECT_THROW(fill_placeholders("a {x", {{"x", "1"}}), std::invalid_argument);
}

}  // namespace
}  // namespace fixtures
}  // namespace veskaron
