/*
 * Compares pairs of small trees and checks the text of their difference in two forms: marked lines
 * under headers, and delete and set commands. A table of cases runs through both forms of the same
 * call, so an input added there needs both expected texts. Further tests cover a starting path,
 * the errors for trees that can't be compared, and the helpers that shape headers, indentation and
 * command order.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "config_diff.hpp"
#include "config_tree.hpp"
#include "tree_builders.hpp"

namespace {

namespace cd = tovrane1x::config_diff;
namespace ct = tovrane1x::config_tree;
using ct::value_behaviour;
using tovrane1x::util::path;

using tovrane1x::test::tree_of;

// The commands text has two halves, deletions then additions, each ended by a newline. An empty
// half still leaves its newline, so equal trees give "\n\n" and a pure addition starts with "\n".
struct show_case {
  const char* what;
  ct::t left;
  ct::t right;
  std::string unified;
  std::string commands;
};

TEST(ShowDiff, WritesMarkedLinesUnderHeadersOrCommands) {
  const ct::t a1 = tree_of({{{"a", "b"}, {"1"}}});
  const ct::t a2 = tree_of({{{"a", "b"}, {"2"}}});
  // Values shared by both sides are left out: {x, y} against {y, z} reports x and z. A mere change
  // of order yields the header alone. A node comment shows in the marked form but gives no
  // command.
  const show_case cases[] = {
      {"equal trees", a1, a1, "", "\n\n"},
      {"single value replaced", a1, a2, "[a]\n- b \"1\"\n+ b \"2\"\n",
       "delete a b '1'\nset a b '2'\n"},
      {"only an addition", a1, tree_of({{{"a", "b"}, {"1"}}, {{"a", "c"}, {"3"}}}),
       "[a]\n+ c \"3\"\n", "\nset a c '3'\n"},
      {"multi-value leaf", tree_of({{{"a", "l"}, {"x", "y"}}}), tree_of({{{"a", "l"}, {"y", "z"}}}),
       "[a]\n- l \"x\"\n+ l \"z\"\n", "delete a l 'x'\nset a l 'z'\n"},
      {"order of values only", tree_of({{{"a", "l"}, {"y", "x"}}}),
       tree_of({{{"a", "l"}, {"x", "y"}}}), "[a]\n", "\n\n"},
      {"headers follow the parent",
       tree_of({{{"a", "b"}, {"1"}}, {{"a", "c"}, {"1"}}, {{"x", "y"}, {"1"}}, {{"z"}, {"1"}}}),
       tree_of({{{"a", "b"}, {"2"}}, {{"a", "c"}, {"2"}}, {{"x", "y"}, {"2"}}, {{"z"}, {"2"}}}),
       "[a]\n- b \"1\"\n+ b \"2\"\n- c \"1\"\n+ c \"2\"\n[x]\n- y \"1\"\n+ y \"2\"\n[]\n- z "
       "\"1\"\n+ z \"2\"\n",
       "delete a b '1'\ndelete a c '1'\ndelete x y '1'\ndelete z '1'\nset a b '2'\nset a c "
       "'2'\nset x y '2'\nset z '2'\n"},
      {"added subtree", a1,
       ct::set_comment(
           tree_of({{{"a", "b"}, {"1"}}, {{"a", "n", "m"}, {"5"}}, {{"a", "n", "k"}, {}}}),
           {"a", "n", "m"}, "why"),
       "[a]\n+ n {\n+     k\n+     /* why */\n+     m \"5\"\n+ }\n",
       "\nset a n k\nset a n m '5'\n"},
      {"removed subtree", tree_of({{{"a", "b"}, {"1"}}, {{"s", "t"}, {"x y"}}}), a1,
       "- s {\n-     t \"x y\"\n- }\n", "delete s t 'x y'\n\n"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(cd::show_diff({}, c.left, c.right), c.unified) << c.what;
    EXPECT_EQ(cd::show_diff({}, c.left, c.right, true), c.commands) << c.what;
  }
}

// Output is relative to the last path component: for {"a", "n"} the header is [n] and commands
// start at n, without a.
TEST(ShowDiff, AtAPathOnOneSideShowsItsWholeContent) {
  const ct::t left = tree_of({{{"a", "b"}, {"1"}}});
  const ct::t right =
      tree_of({{{"a", "b"}, {"1"}}, {{"a", "n", "m"}, {"5"}}, {{"a", "n", "k"}, {"6"}}});
  EXPECT_EQ(cd::show_diff({"a", "n"}, left, right), "[n]\n+ k \"6\"\n+ m \"5\"\n");
  EXPECT_EQ(cd::show_diff({"a", "n"}, right, left), "[n]\n- k \"6\"\n- m \"5\"\n");
  EXPECT_EQ(cd::show_diff({"a", "n"}, left, right, true), "\nset n k '6'\nset n m '5'\n");
  // A path found in neither tree is an error, unlike one missing on a single side.
  EXPECT_THROW(cd::show_diff({"q"}, left, right), cd::Empty_comparison);
  EXPECT_THROW(cd::show_diff({}, left, ct::make("other")), cd::Incommensurable);
}

TEST(ShowDiff, Helpers) {
  EXPECT_EQ(cd::path_to_string({}), "[]\n");
  EXPECT_EQ(cd::path_to_string({"a", "b c"}), "[a b c]\n");
  EXPECT_EQ(cd::list_but_last(std::vector<std::string>{}), std::vector<std::string>{});
  EXPECT_EQ(cd::list_but_last(std::vector<std::string>{"a", "b"}), std::vector<std::string>{"a"});
  // Deletions move ahead of sets, while the blank line and the comment command are dropped.
  EXPECT_EQ(cd::order_commands("set a\n\ncomment a 'x'\ndelete b\nshow c\n"),
            "delete b\nset a\nshow c\n");
  EXPECT_EQ(cd::marked_render("> ", tree_of({{{"x", "y"}, {"1"}}})), "> x {\n>     y \"1\"\n> }\n");
}

}  // namespace
