#include "regex.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <random>
#include <string>
#include <vector>

namespace {

namespace regex = tovrane1x::regex;

// What a search gives, or the compile error.
template <class Compile>
std::string outcome(Compile&& compile, const std::string& subject) {
  try {
    const auto found = compile()->first_match(subject);
    if (!found) return "no match";
    return std::to_string(found->offset) + "+" + std::to_string(found->length);
  } catch (const regex::Error& e) {
    return std::string("error: ") + e.what();
  }
}

// Over seeded sequences drawn from more patterns than the cache holds, every answer is what a
// pattern compiled afresh gives, and the cache never holds more than its capacity.
TEST(PatternCache, AnswersAsAFreshCompileWhateverItKeeps) {
  const std::vector<std::string> texts{"^a+$", "^[0-9]{1,3}$", "b|c", "^(ab)*$", "x.y", "^$",
                                       "(",    "[z-a]",        "^y",  "a$"};
  const std::vector<regex::options> option_sets{{}, {.multiline = true}, {.dot_all = true}};
  const std::string alphabet = "abcxy019\n";
  for (const std::size_t capacity : {0u, 1u, 4u}) {
    SCOPED_TRACE("capacity " + std::to_string(capacity));
    regex::pattern_cache cache(capacity);
    std::mt19937 random(static_cast<unsigned>(16 + capacity));
    auto below = [&](std::size_t n) {
      return std::uniform_int_distribution<std::size_t>(0, n - 1)(random);
    };
    for (int step = 0; step < 2000; ++step) {
      const std::string& text = texts[below(texts.size())];
      const regex::options opts = option_sets[below(option_sets.size())];
      std::string subject;
      for (std::size_t n = below(7); n > 0; --n) subject += alphabet[below(alphabet.size())];
      SCOPED_TRACE(text + " on " + subject);
      EXPECT_EQ(
          outcome([&] { return cache.get(text, opts); }, subject),
          outcome([&] { return std::make_shared<const regex::pattern>(text, opts); }, subject));
      EXPECT_LE(cache.size(), capacity);
    }
  }
}

TEST(PatternCache, KeepsPatternsAndDropsTheOneUsedLongestAgo) {
  regex::pattern_cache cache(2);
  const auto a = cache.get("a");
  EXPECT_EQ(cache.get("a"), a);
  EXPECT_NE(cache.get("a", {.multiline = true}), a);
  cache.get("b");  // drops "a", the one used longest ago
  EXPECT_EQ(cache.size(), 2u);
  EXPECT_NE(cache.get("a"), a);
  // A pattern handed out stays usable after it left the cache.
  EXPECT_EQ(a->first_match("xa")->offset, 1u);
  EXPECT_EQ(regex::compiled("^[a-z]+$"), regex::compiled("^[a-z]+$"));
}

}  // namespace
