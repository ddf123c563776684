/*
 * Exercises list helpers that take a predicate or a three-way comparison and return their result
 * by value, apart from the sort, which works in place. The inputs hold repeated or tagged
 * elements, so that the tests show which of several equal elements was affected. Failure to match
 * is checked per helper, as some return the input unchanged and others throw.
 */
#include "tovlist.hpp"

#include <gtest/gtest.h>

namespace {

using namespace tovrane1x;
using ints = std::vector<int>;

auto equals(int v) {
  return [v](int x) { return x == v; };
}

TEST(Tovlist, FirstMatchOperations) {
  EXPECT_EQ(tovlist::find(equals(2), ints{1, 2, 2}), 2);
  EXPECT_EQ(tovlist::find(equals(5), ints{1, 2}), std::nullopt);
  EXPECT_EQ(tovlist::remove(equals(2), ints{1, 2, 3, 2}), (ints{1, 3, 2}));
  EXPECT_EQ(tovlist::remove(equals(9), ints{1, 2}), (ints{1, 2}));
  EXPECT_EQ(tovlist::replace(equals(2), 7, ints{1, 2, 2}), (ints{1, 7, 2}));
  // With the last argument true, a missing match puts the new element at the front instead of
  // throwing.
  EXPECT_EQ(tovlist::replace(equals(9), 7, ints{1, 2}, true), (ints{7, 1, 2}));
  EXPECT_THROW(tovlist::replace(equals(9), 7, ints{1, 2}), Not_found);
  EXPECT_EQ(tovlist::insert_before(equals(2), 7, ints{1, 2}), (ints{1, 7, 2}));
  EXPECT_EQ(tovlist::insert_after(equals(1), 7, ints{1, 2}), (ints{1, 7, 2}));
  EXPECT_THROW(tovlist::insert_before(equals(9), 7, ints{1}), Not_found);
  EXPECT_THROW(tovlist::insert_after(equals(9), 7, ints{1}), Not_found);
  EXPECT_TRUE(tovlist::in_list(ints{1, 2}, 2));
  EXPECT_FALSE(tovlist::in_list(ints{}, 2));
}

TEST(Tovlist, InsertCompareGoesFirstAmongEquals) {
  // Tag each element so the new 3 can be told apart.
  using tagged = std::pair<int, char>;
  // Negative, zero or positive by the number alone, so the letter never affects the order.
  // Subtraction can't overflow with values this small.
  auto cmp = [](const tagged& a, const tagged& b) { return a.first - b.first; };
  const auto out = tovlist::insert_compare(cmp, tagged{3, 'n'}, {{1, 'o'}, {3, 'o'}, {3, 'o'}});
  EXPECT_EQ(out, (std::vector<tagged>{{1, 'o'}, {3, 'n'}, {3, 'o'}, {3, 'o'}}));
  EXPECT_EQ(tovlist::insert_compare(cmp, tagged{9, 'n'}, {{1, 'o'}}).back(), (tagged{9, 'n'}));
}

// The longer list may be on either side. The result is empty both for equal lists and when neither
// contains the other, as with {1, 9}.
TEST(Tovlist, Complement) {
  EXPECT_EQ(tovlist::complement(ints{1, 2}, ints{1, 2, 3, 4}), (ints{3, 4}));
  EXPECT_EQ(tovlist::complement(ints{1, 2, 3, 4}, ints{1, 2}), (ints{3, 4}));
  EXPECT_EQ(tovlist::complement(ints{1, 9}, ints{1, 2, 3}), ints{});
  EXPECT_EQ(tovlist::complement(ints{1, 2}, ints{1, 2}), ints{});
}

TEST(Tovlist, StableSortKeepsEqualElementsInOrder) {
  using tagged = std::pair<int, int>;
  std::vector<tagged> items;
  // The keys cycle through 0, 2, 4, 1, 3, and the second member records the original position, so
  // within equal keys it must rise strictly.
  for (int i = 0; i < 37; ++i) items.push_back({(i * 7) % 5, i});
  tovlist::stable_sort(items, [](const tagged& a, const tagged& b) { return a.first - b.first; });
  for (std::size_t i = 1; i < items.size(); ++i) {
    ASSERT_LE(items[i - 1].first, items[i].first);
    if (items[i - 1].first == items[i].first) {
      EXPECT_LT(items[i - 1].second, items[i].second);
    }
  }
}

}  // namespace
