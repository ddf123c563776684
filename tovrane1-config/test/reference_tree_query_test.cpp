/*
 * Exercises the queries that match configuration paths against a reference tree: validation,
 * splitting, classification and lookup of inherited data. The tests share sample_tree, in which a
 * tag node, several kinds of leaf and different constraints sit under one plain node. A
 * configuration path holds tag values and leaf values, such as [a t red l 5], while a reference
 * path names only tree nodes, such as [a t l]; the functions differ in which form they take.
 * Validation reports through exceptions, which the fixture turns into optional messages so that
 * cases can be listed in tables.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "config_tree.hpp"
#include "reference_tree.hpp"
#include "regex.hpp"

namespace {

namespace rt = tovrane1x::reference_tree;
namespace vc = tovrane1x::value_checker;
namespace config_tree = tovrane1x::config_tree;
using tovrane1x::util::path;

// Passed to validate_path as the directory of the validator programs. It is also part of the
// expected texts, because a validator that cannot run is reported with its full path.
const std::string validators = std::string(TOV_FIXTURES_DIR) + "/validators";

// Fields not set here keep their defaults, which is why the expected messages below contain
// "Invalid value" unless a node sets its own text.
rt::ref_node_data node(rt::node_type type, std::vector<vc::value_constraint> constraints = {}) {
  rt::ref_node_data d;
  d.node_type = type;
  d.constraints = std::move(constraints);
  return d;
}

// Root -> a (plain) -> t (tag, lower-case names) -> l (leaf), f (valueless leaf), m (multi
// leaf); a also holds leaves whose values are checked by a pattern, by validators, by a
// pattern that does not compile and by one that backtracks without bound.
rt::t sample_tree() {
  using tovrane1x::tovtree::Append;
  using tovrane1x::tovtree::insert;
  rt::t tree = rt::empty_tree();
  // insert hands back the changed tree, so the lambda captures the variable by reference and
  // assigns the result. Parents are added before their children.
  const auto add = [&tree](const path& p, rt::ref_node_data d) {
    tree = insert(tree, p, std::move(d), Append{});
  };
  add({"a"}, node(rt::node_type::Other));
  add({"a", "t"}, node(rt::node_type::Tag, {vc::Regex{"[a-z0-9]+"}}));
  add({"a", "t", "l"}, node(rt::node_type::Leaf));
  rt::ref_node_data valueless = node(rt::node_type::Leaf);
  valueless.valueless = true;
  add({"a", "t", "f"}, valueless);
  rt::ref_node_data multi = node(rt::node_type::Leaf);
  multi.multi = true;
  add({"a", "t", "m"}, multi);
  rt::ref_node_data port = node(rt::node_type::Leaf, {vc::Regex{"[0-9]+"}});
  port.constraint_error_message = "Must be a number";
  add({"a", "port"}, port);
  // The names reject and missing separate two outcomes: a validator that runs and refuses the
  // value with output, and one that cannot be executed at all.
  add({"a", "checked"}, node(rt::node_type::Leaf, {vc::Exec{"reject", std::nullopt}}));
  add({"a", "broken"}, node(rt::node_type::Leaf, {vc::Exec{"missing", std::nullopt}}));
  add({"a", "bad_pattern"}, node(rt::node_type::Leaf, {vc::Regex{"("}}));
  // A run of a's can be split between the two alternatives in many ways; "aaa" already has three:
  // a a a, a aa and aa a.
  add({"a", "backtracking"}, node(rt::node_type::Leaf, {vc::Regex{"(a|aa)+"}}));
  add({"a", "names"}, node(rt::node_type::Tag, {vc::Exec{"reject", std::nullopt}}));
  add({"top"}, node(rt::node_type::Tag));
  return tree;
}

class ReferenceTreeQuery : public ::testing::Test {
 protected:
  // Gives the message of a Validation_error, or nothing when the path is accepted. Other exception
  // types pass through and fail the test, so a broken pattern cannot be mistaken for a refused
  // value.
  std::optional<std::string> validation_error(const path& p) const {
    try {
      rt::validate_path(validators, tree, p);
      return std::nullopt;
    } catch (const rt::Validation_error& e) {
      return *e.message();
    }
  }
  // GoogleTest builds a new fixture object for each test, so each starts from its own tree. It is
  // const, and tests that need other data work on a changed copy.
  const rt::t tree = sample_tree();
};

struct validation_case {
  path p;
  std::optional<std::string> error;  // absent: accepted
};

TEST_F(ReferenceTreeQuery, ValidatePathWalksTheTreeWithExactMessages) {
  // In [a t red l 5 6], red is taken as the tag value and 5 as the leaf value, which leaves 6
  // over, so the path is too long. Tag values are judged on the way down: Red is refused with or
  // without a valid leaf behind it. Their characters are checked before their constraints, so "r
  // d" gets the character message although the pattern would refuse it too. A bad leaf value is
  // reported with its path first, a bad tag value with its node last.
  const validation_case cases[] = {
      {{}, std::nullopt},
      {{"a"}, std::nullopt},
      {{"x"}, "Path [] is incomplete"},
      {{"a", "x"}, "Path [a] is incomplete"},
      {{"a", "t"}, "Configuration path [a t] requires a value"},
      {{"a", "t", "red"}, std::nullopt},
      {{"a", "t", "red", "x"}, "Node [a t] has no child x"},
      {{"a", "t", "red", "l"}, "Configuration path [a t red l] requires a value"},
      {{"a", "t", "red", "l", "5"}, std::nullopt},
      {{"a", "t", "red", "l", "5", "6"}, "Path [a t red l] is too long"},
      {{"a", "t", "red", "f"}, std::nullopt},
      {{"a", "t", "red", "f", "1"}, "Node [a t red f] cannot have a value"},
      {{"a", "t", "red", "f", "1", "2"}, "Path [a t red f] is too long"},
      {{"a", "t", "red", "m", "1"}, std::nullopt},
      // Leaf values may hold anything their constraints accept.
      {{"a", "t", "red", "l", "x y 'z' #{}"}, std::nullopt},
      {{"a", "t", "Red"}, "Invalid value\nRed is not a valid child name for node [a t]\n\n"},
      {{"a", "t", "Red", "l", "5"},
       "Invalid value\nRed is not a valid child name for node [a t]\n\n"},
      {{"a", "t", "r d"}, "Illegal character \" \" in node name \"r d\""},
      {{"a", "t", "x#y{"}, "Illegal character \"#\" in node name \"x#y{\""},
      {{"a", "port", "80"}, std::nullopt},
      {{"a", "port", "http"}, "[a port http]\nMust be a number\n\n"},
      {{"a", "checked", "v"}, "[a checked v]\nbad value\n\nInvalid value\n\n"},
      {{"a", "broken", "v"},
       "[a broken v]\nCould not execute validator " + validators + "/missing\nInvalid value\n\n"},
      {{"a", "names", "n1"},
       "bad value\n\nInvalid value\nn1 is not a valid child name for node "
       "[a names]\n\n"},
      // A tag node without constraints accepts every legal name.
      {{"top", "Any-Name"}, std::nullopt},
      {{"top"}, "Configuration path [top] requires a value"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(validation_error(c.p), c.error) << tovrane1x::util::string_of_list(c.p);
}

TEST_F(ReferenceTreeQuery, ValuesNoCheckCanJudgeAreRejected) {
  const std::string cannot_run = "Could not execute validator " + validators + "/reject";
  // The explicit length keeps the NUL inside the string; without it the constructor would stop
  // after x. A program argument ends at a NUL, so such a value cannot be handed to a validator
  // whole.
  const std::string nul("x\0y", 3);
  // On Linux with 4 KiB pages a single program argument is limited to 131072 bytes, which 200000
  // exceeds. The value must be refused instead of passing unchecked.
  const std::string huge(200000, 'x');
  // The final "!" makes each way of splitting the sixty a's fail, and there are over two trillion
  // of them. The expected result is an ordinary refusal, while "aaa" is still accepted by the same
  // pattern.
  const std::string backtracking = std::string(60, 'a') + "!";
  const validation_case cases[] = {
      {{"a", "checked", nul}, "[a checked " + nul + "]\n" + cannot_run + "\nInvalid value\n\n"},
      {{"a", "checked", huge}, "[a checked " + huge + "]\n" + cannot_run + "\nInvalid value\n\n"},
      {{"a", "names", nul},
       cannot_run + "\nInvalid value\n" + nul +
           " is not a valid child name for node [a names]\n\n"},
      {{"a", "backtracking", backtracking},
       "[a backtracking " + backtracking + "]\nInvalid value\n\n"},
      {{"a", "backtracking", "aaa"}, std::nullopt},
  };
  // Prints only the length of the value, as the values may be huge or hold a NUL.
  for (const auto& c : cases) EXPECT_EQ(validation_error(c.p), c.error) << c.p.back().size();
}

TEST_F(ReferenceTreeQuery, PatternThatDoesNotCompileIsNoValidationError) {
  // A pattern that cannot compile is a mistake in the definition and not in the value, so it
  // arrives as a different exception type. The call bypasses validation_error for that reason.
  EXPECT_THROW(rt::validate_path(validators, tree, {"a", "bad_pattern", "v"}),
               tovrane1x::regex::Error);
}

TEST(ReferenceTreeHelpers, IllegalCharactersAndFormatOut) {
  // The result is the first illegal character by position: "#1 a" gives "#" and not the later
  // space. Bytes outside ASCII, such as 0xa0, are accepted, and so is the empty word.
  const std::pair<std::string, std::optional<std::string>> words[] = {
      {"eth0", std::nullopt},
      {"", std::nullopt},
      {"a b", " "},
      {"a\tb", "\t"},
      {"a\nb", "\n"},
      {"\v", "\v"},
      {"\f", "\f"},
      {"\r", "\r"},
      {"{", "{"},
      {"}", "}"},
      {"x[1]", "["},
      {"]", "]"},
      {"\"", "\""},
      {"it's", "'"},
      {"#1 a", "#"},
      {"a\xa0", std::nullopt},
      {"a-b_c.d/e:f@g", std::nullopt},
  };
  for (const auto& [word, first] : words) EXPECT_EQ(rt::has_illegal_characters(word), first);

  // Empty parts are dropped, the rest are joined by newlines, and two newlines end the text even
  // when nothing is left. A part that ends in a newline keeps it, so "out\n" followed by "msg" has
  // a blank line between them.
  EXPECT_EQ(rt::format_out({}), "\n\n");
  EXPECT_EQ(rt::format_out({"", ""}), "\n\n");
  EXPECT_EQ(rt::format_out({"a", "", "b"}), "a\nb\n\n");
  EXPECT_EQ(rt::format_out({"out\n", "msg"}), "out\n\nmsg\n\n");
}

TEST_F(ReferenceTreeQuery, SplitPathSeparatesNodePathAndValue) {
  // A value is returned only when exactly one word follows a leaf: [a port 80] gives 80, but with
  // 5 and 6 after l neither is returned. When the word after a tag value is no child, the tag
  // value is dropped too, so [a t red x] gives [a t].
  const std::pair<path, std::pair<path, std::optional<std::string>>> cases[] = {
      {{"a", "t", "red", "l", "5"}, {{"a", "t", "red", "l"}, "5"}},
      {{"a", "t", "red", "x"}, {{"a", "t"}, std::nullopt}},
      {{"a", "t", "red"}, {{"a", "t", "red"}, std::nullopt}},
      {{"a", "t"}, {{"a", "t"}, std::nullopt}},
      {{"a", "t", "red", "l", "5", "6"}, {{"a", "t", "red", "l"}, std::nullopt}},
      {{"a", "x", "y"}, {{"a"}, std::nullopt}},
      {{"a", "port", "80"}, {{"a", "port"}, "80"}},
      {{}, {{}, std::nullopt}},
  };
  for (const auto& [p, expected] : cases) EXPECT_EQ(rt::split_path(tree, p), expected);
}

TEST_F(ReferenceTreeQuery, RefpathDropsTagValues) {
  // Tag values are left out, so [a t red l] becomes [a t l]. A leaf value or an unknown word
  // empties the whole result instead of shortening it, so callers cannot tell these from the empty
  // path.
  const std::pair<path, path> cases[] = {
      {{"a", "t", "red", "l"}, {"a", "t", "l"}},
      {{"a", "t", "red", "l", "5"}, {}},
      {{"a", "t", "red"}, {"a", "t"}},
      {{"a", "t"}, {"a", "t"}},
      {{"a"}, {"a"}},
      {{"a", "t", "red", "x"}, {}},
      {{"x"}, {}},
      {{}, {}},
      {{"top", "v"}, {"top"}},
  };
  for (const auto& [p, r] : cases) EXPECT_EQ(rt::refpath(tree, p), r);
}

TEST_F(ReferenceTreeQuery, PathTypesAndTheirWords) {
  struct type_case {
    path p;
    rt::path_type type;
    std::string name;
    std::string legacy;
  };
  using pt = rt::path_type;
  // The optional third argument selects a smaller set of words. There a tag value counts as
  // non-leaf, and both a leaf value and an invalid path give "leaf", so that form cannot be used
  // to detect a bad path.
  const type_case cases[] = {
      {{}, pt::Other, "other", "non-leaf"},
      {{"a"}, pt::Other, "other", "non-leaf"},
      {{"a", "t"}, pt::Tag, "tag", "tag"},
      {{"a", "t", "red"}, pt::Tag_value, "tag_value", "non-leaf"},
      {{"a", "t", "red", "l"}, pt::Leaf, "leaf", "leaf"},
      {{"a", "t", "red", "l", "5"}, pt::Leaf_value, "leaf_value", "leaf"},
      {{"a", "t", "red", "m"}, pt::Multi, "multi", "multi"},
      {{"x"}, pt::Invalid, "invalid", "leaf"},
  };
  for (const auto& c : cases) {
    const auto shown = tovrane1x::util::string_of_list(c.p);
    EXPECT_EQ(rt::get_path_type(tree, c.p), c.type) << shown;
    EXPECT_EQ(rt::get_path_type_str(tree, c.p), c.name) << shown;
    EXPECT_EQ(rt::get_path_type_str(tree, c.p, true), c.legacy) << shown;
  }
}

TEST_F(ReferenceTreeQuery, PotentialValuesAndExistence) {
  EXPECT_TRUE(rt::potential_leaf_value(tree, {"a", "t", "red", "l", "5"}));
  EXPECT_FALSE(rt::potential_leaf_value(tree, {"a", "t", "red", "l"}));
  EXPECT_FALSE(rt::potential_leaf_value(tree, {"a"}));
  EXPECT_TRUE(rt::potential_tag_value(tree, {"a", "t", "red"}));
  EXPECT_FALSE(rt::potential_tag_value(tree, {"a", "t"}));
  EXPECT_FALSE(rt::potential_tag_value(tree, {"a", "t", "red", "l"}));
  // top is itself a tag node; a tag value needs a tag node in front of it.
  EXPECT_FALSE(rt::potential_tag_value(tree, {"top"}));

  EXPECT_TRUE(rt::reference_path_exists(tree, {"a", "t", "red", "l", "5"}));
  EXPECT_TRUE(rt::reference_path_exists(tree, {"a", "t", "red"}));
  EXPECT_FALSE(rt::reference_path_exists(tree, {"x"}));
  // The empty path does not count as existing, although get_path_type classes it as Other.
  EXPECT_FALSE(rt::reference_path_exists(tree, {}));
}

TEST_F(ReferenceTreeQuery, AllowedEditLevel) {
  // Editing is allowed at plain nodes, tag values and multi leaves. A tag node needs a value
  // first, and a plain leaf or its value has nothing below it to edit.
  const std::pair<path, std::optional<std::string>> cases[] = {
      {{"a", "t", "red"}, std::nullopt},
      {{"a"}, std::nullopt},
      {{"a", "t", "red", "m"}, std::nullopt},
      {{}, "The \"edit\" command cannot be issued at an empty path"},
      {{"a", "t"}, "The \"edit\" command cannot be issued at the level of tag node"},
      {{"a", "t", "red", "l"}, "The \"edit\" command cannot be issued at the level of leaf node"},
      {{"a", "t", "red", "l", "5"},
       "The \"edit\" command cannot be issued at the level of leaf value"},
      {{"x"}, "The \"edit\" command cannot be issued at a non-existent path of the reference tree"},
  };
  for (const auto& [p, error] : cases) {
    const auto r = rt::allowed_edit_level(tree, p);
    if (error) {
      ASSERT_FALSE(r) << tovrane1x::util::string_of_list(p);
      EXPECT_EQ(r.error(), *error);
    } else {
      EXPECT_TRUE(r) << tovrane1x::util::string_of_list(p);
    }
  }
}

TEST_F(ReferenceTreeQuery, SetTagDataMarksOnlyTagNodes) {
  const path p = {"a", "t", "red", "l"};
  config_tree::t config = config_tree::set(config_tree::empty_tree(), p, std::string("5"),
                                           config_tree::value_behaviour::ReplaceValue);
  const config_tree::t marked = rt::set_tag_data(tree, config, p);
  // The mark has to appear at [a t] and at none of the other paths that flag yields, so the tag
  // value red and the leaf l stay unmarked.
  for (const path& q : tovrane1x::util::flag(p))
    EXPECT_EQ(config_tree::is_tag(marked, q), (q == path{"a", "t"}))
        << tovrane1x::util::string_of_list(q);
  // A path the configuration does not hold changes nothing.
  EXPECT_TRUE(rt::set_tag_data(tree, config, {"a", "t", "blue"}).same_node(config));

  const config_tree::t created =
      config_tree::create_node(config_tree::empty_tree(), {"a", "t", "red", "l"});
  const config_tree::t leafed = rt::set_leaf_data(tree, created, p);
  EXPECT_TRUE(config_tree::is_leaf(leafed, p));
  // [a t] is no leaf in the reference tree, so set_leaf_data leaves it without the leaf mark.
  EXPECT_FALSE(config_tree::is_leaf(rt::set_leaf_data(tree, created, {"a", "t"}), {"a", "t"}));
}

TEST_F(ReferenceTreeQuery, CeilDataIsTheLastPresentValueAlongThePath) {
  // The lambda is called on the spot to build the new data. Only a has an owner now, so the nodes
  // below it inherit "a.py".
  rt::t owned = tovrane1x::tovtree::update(tree, {"a"}, [] {
    rt::ref_node_data d;
    d.owner = "a.py";
    return d;
  }());
  const auto owner = [](const rt::ref_node_data& d) { return d.owner; };
  EXPECT_EQ(rt::get_ceil_data(owner, owned, {"a", "t", "red", "l"}), "a.py");
  owned = tovrane1x::tovtree::update(owned, {"a", "t"}, [] {
    // update is given complete data, so the Tag type has to be stated again for red to remain a
    // tag value. The owner set here is nearer to the leaf and wins over the one from a.
    rt::ref_node_data d = node(rt::node_type::Tag);
    d.owner = "t.py";
    return d;
  }());
  EXPECT_EQ(rt::get_ceil_data(owner, owned, {"a", "t", "red", "l"}), "t.py");
  EXPECT_EQ(rt::get_ceil_data(owner, owned, {"x"}), std::nullopt);
}

TEST_F(ReferenceTreeQuery, AccessorsTakeReferencePaths) {
  EXPECT_TRUE(rt::is_tag(tree, {"a", "t"}));
  // These accessors expect paths without tag values: [a t l] works, while [a t red l] throws
  // Nonexistent_path because red is no node. The empty path throws Empty_path.
  EXPECT_TRUE(rt::is_leaf(tree, {"a", "t", "l"}));
  EXPECT_TRUE(rt::is_multi(tree, {"a", "t", "m"}));
  EXPECT_TRUE(rt::is_valueless(tree, {"a", "t", "f"}));
  EXPECT_FALSE(rt::is_hidden(tree, {"a"}));
  EXPECT_FALSE(rt::is_secret(tree, {"a"}));
  EXPECT_EQ(rt::get_owner(tree, {"a"}), std::nullopt);
  EXPECT_EQ(rt::get_priority(tree, {"a"}), std::nullopt);
  EXPECT_EQ(rt::get_default_value(tree, {"a"}), std::nullopt);
  EXPECT_EQ(rt::get_help_string(tree, {"a"}), "No help available");
  EXPECT_TRUE(rt::get_value_help(tree, {"a"}).empty());
  EXPECT_THROW(rt::is_leaf(tree, {}), tovrane1x::tovtree::Empty_path);
  EXPECT_THROW(rt::is_leaf(tree, {"a", "t", "red", "l"}), tovrane1x::tovtree::Nonexistent_path);
}

}  // namespace
