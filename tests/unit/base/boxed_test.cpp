// A boxed value: used like an optional, and copied as a value.
#include "base/boxed.h"

#include <gtest/gtest.h>

#include <string>

namespace tunrig {
namespace {

TEST(Boxed, HoldsAValueOrNoneAndCopiesTheValue) {
  Boxed<std::string> none = std::nullopt;
  EXPECT_FALSE(none.has_value());
  EXPECT_FALSE(none);
  Boxed<std::string> one = std::string("host");
  ASSERT_TRUE(one);
  EXPECT_EQ(*one, "host");
  EXPECT_EQ(one->size(), 4u);

  Boxed<std::string> copy = one;  // its own value, not a second holder of one
  *copy = "other";
  EXPECT_EQ(*one, "host");
  none = one;
  EXPECT_EQ(*none, "host");
  none = Boxed<std::string>();
  EXPECT_FALSE(none);

  one = std::string("again");
  EXPECT_EQ(*one, "again");
  Boxed<std::string> moved = std::move(one);
  EXPECT_EQ(*moved, "again");
  moved.reset();
  EXPECT_FALSE(moved);
  EXPECT_EQ(sizeof(Boxed<std::string>), sizeof(void*));
}

}  // namespace
}  // namespace tunrig
