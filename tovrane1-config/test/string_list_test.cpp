/*
 * Checks the string list against a std::vector<std::string> used as a model. Each step applies one
 * random edit to both, then compares contents, size, conversion and end elements. Because the
 * model takes the same edit with the same string, any difference points to the list.
 */
#include "string_list.hpp"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

namespace {

using tovrane1x::string_list::t;
using strings = std::vector<std::string>;

strings contents(const t& list) {
  return strings(list.begin(), list.end());
}

// Random edits of a list and of a std::vector side by side, through the list's in-place and
// outside states: the two hold the same strings after every step.
TEST(StringList, BehavesAsAVectorOfStrings) {
  // The fixed seed repeats the same edits on each run, so the round and step printed on failure
  // can be reproduced.
  std::mt19937 random(5);
  for (int round = 0; round < 200; ++round) {
    t list;
    strings model;
    for (int step = 0; step < 12; ++step) {
      // Long enough not to fit a string's own buffer.
      const std::string s = std::to_string(random() % 100) + std::string(random() % 2 * 20, 'x');
      switch (random() % 7) {
        case 0:
          list.push_back(s);
          model.push_back(s);
          break;
        case 1:
          list.emplace_back(s);
          model.emplace_back(s);
          break;
        case 2: {
          // Zero to two copies, so inserting an empty range is covered too.
          const strings more(random() % 3, s);
          list.insert(list.end(), more.begin(), more.end());
          model.insert(model.end(), more.begin(), more.end());
          break;
        }
        case 3:
          // Guards the modulo below, which is undefined for a size of zero.
          if (!model.empty()) {
            const std::size_t at = random() % model.size();
            list.erase(list.begin() + at);
            model.erase(model.begin() + static_cast<std::ptrdiff_t>(at));
          }
          break;
        case 4: {
          const t copy = list;
          list = copy;
          EXPECT_EQ(copy, list);
          break;
        }
        case 5: {
          t moved = std::move(list);
          // Stricter than the usual promise for moved-from objects: the source must be empty, and
          // must accept an assignment afterwards.
          EXPECT_TRUE(list.empty());
          list = std::move(moved);
          break;
        }
        default:
          list = t(model);
          break;
      }
      // Stops at the first mismatch, since later steps would build on states that already differ.
      ASSERT_EQ(contents(list), model) << round << " " << step;
      ASSERT_EQ(list.size(), model.size());
      ASSERT_EQ(static_cast<strings>(list), model);
      if (!model.empty()) {
        EXPECT_EQ(list.front(), model.front());
        EXPECT_EQ(list.back(), model.back());
      }
    }
  }
  EXPECT_EQ(t({"a", "b"}), t(strings{"a", "b"}));
  EXPECT_NE(t({"a"}), t({"a", "a"}));
}

}  // namespace
