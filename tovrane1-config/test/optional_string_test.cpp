/*
 * Checks that the optional string type tests, compares and converts like
 * std::optional<std::string>.
 */
#include "optional_string.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace {

using tovrane1x::optional_string::t;

TEST(OptionalString, ReadsAndConvertsLikeTheOptional) {
  const t absent = std::nullopt;
  const t empty = std::string();
  const t text = "text";
  EXPECT_FALSE(absent);
  // An empty string still counts as present, so truth tests presence and not length.
  EXPECT_TRUE(empty);
  EXPECT_EQ(*text, "text");
  EXPECT_EQ(text->size(), 4u);
  EXPECT_NE(absent, empty);
  EXPECT_EQ(t(std::optional<std::string>("text")), text);
  EXPECT_EQ(static_cast<std::optional<std::string>>(absent), std::nullopt);
  EXPECT_EQ(static_cast<std::optional<std::string>>(text), "text");
  t copy = text;
  // Assigning to the copy must leave the original's text alone.
  copy = "other";
  EXPECT_EQ(*text, "text");
  copy = absent;
  EXPECT_EQ(copy, absent);
}

}  // namespace
