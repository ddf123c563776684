/*
 * Checks an order that compares digit runs by value and other text by byte, then sorts with it
 * although its ties are not transitive.
 */
#include "lexical_numeric_compare.hpp"

#include <gtest/gtest.h>

#include <string>

#include "tovlist.hpp"

namespace {

using tovrane1x::lexical_numeric_compare::compare;

// The expected value is the exact result, -1, 0 or 1, not merely its sign.
struct ordered_case {
  std::string a;
  std::string b;
  int expected;
};

TEST(LexicalNumericCompare, GivesTheOrderOfTheTable) {
  const ordered_case cases[] = {
      {"eth2", "eth10", -1},
      {"a9", "a10", -1},
      {"a1", "ab", -1},
      {"a1", "a1b", -1},
      {"a1", "a01", -1},
      {"1a", "01a", -1},
      {"a01b", "a1b", 1},
      {"a01", "a1b", 0},
      {"", "0", -1},
      {"", "", 0},
      {"x99999999999", "x4294967296", 1},
      {"x4294967296", "x2147483648", 1},
      {"x2147483648", "x9", 1},
      {"x184467440737095516160", "x184467440737095516161", -1},
      {std::string("1\0a", 3), std::string("1\0b", 3), -1},
      {"a\xe9", "az", 1},
      {"abc", "abd", -1},
      {"abc", "ab", 1},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(compare(c.a, c.b), c.expected) << c.a << " vs " << c.b;
    // Swapping the operands must negate the result, and a tie must stay a tie.
    EXPECT_EQ(compare(c.b, c.a), -c.expected) << c.b << " vs " << c.a;
  }
}

TEST(LexicalNumericCompare, StableSortIsSafeWithLeadingZeros) {
  // "a01" equals both "a1b" and "a1c" although "a1b" < "a1c": not a strict weak order.
  std::vector<std::string> names = {"a1c", "a01", "b", "a1b", "a01", "a1", "a001", "a1c"};
  for (int i = 0; i < 50; ++i) names.push_back("a0" + std::to_string(i % 7));
  // std::stable_sort requires a strict weak order, so this comparison must not be passed to it.
  // The checks cover only what holds despite the ties: all 8 + 50 names survive, and "b" sorts
  // last.
  tovrane1x::tovlist::stable_sort(names, compare);
  EXPECT_EQ(names.size(), 58u);
  EXPECT_EQ(names.back(), "b");
}

}  // namespace
