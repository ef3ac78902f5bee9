// A short list: one item in place, more on the heap, copied and moved as a value.
#include "base/shortlist.h"

#include <gtest/gtest.h>

#include <numeric>
#include <span>
#include <utility>
#include <vector>

namespace tunrig {
namespace {

std::vector<int> items(std::span<const int> list) {
  return {list.begin(), list.end()};
}

TEST(ShortList, GrowsFromOneInPlaceToManyAndKeepsTheOrder) {
  for (int count : {0, 1, 2, 3, 17}) {
    ShortList<int> list;
    std::vector<int> expected(static_cast<size_t>(count));
    std::iota(expected.begin(), expected.end(), 10);
    for (int v : expected) list.push_back(v);
    EXPECT_EQ(list.size(), expected.size());
    EXPECT_EQ(list.empty(), count == 0);
    EXPECT_EQ(items(list), expected);

    ShortList<int> copy = list;  // its own items
    if (count > 0) copy.front() = -1;
    EXPECT_EQ(items(list), expected);
    copy = list;
    EXPECT_TRUE(copy == list);

    ShortList<int> moved = std::move(copy);
    EXPECT_EQ(items(moved), expected);
    EXPECT_TRUE(copy.empty());
    copy = std::move(moved);
    EXPECT_EQ(items(copy), expected);
    copy.push_back(99);
    EXPECT_FALSE(copy == list);
    EXPECT_EQ(copy.back(), 99);
    copy.clear();
    EXPECT_TRUE(copy.empty());
  }
  ShortList<int> listed = {4, 5, 6};
  EXPECT_EQ(items(listed), (std::vector<int>{4, 5, 6}));
  EXPECT_EQ(listed[1], 5);
  // One item in place and the count: no bigger than a vector's three words for a small item.
  EXPECT_LE(sizeof(ShortList<int>), 3 * sizeof(void*));
}

}  // namespace
}  // namespace tunrig
