/*
 * Runs configurations through the reference tree's validation and checks both results: the message
 * text and the tree left once failing nodes and values are cut out. Configurations are built from
 * leaf lists, marked as tag nodes where needed, and compared as short text pictures. A table fixes
 * exact outcomes, and one test takes its configuration from a loaded file. Two generated series
 * then compare the filter with plain_filter, a slower model that looks nodes up from the root and
 * calls validate_tree_at_path for them. The generated inputs depend only on the loop counter, so a
 * failing seed printed by gtest reproduces its case.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "config_file.hpp"
#include "config_tree.hpp"
#include "file_fixture.hpp"
#include "reference_tree.hpp"
#include "tree_builders.hpp"

namespace {

namespace ct = tovrane1x::config_tree;
namespace rt = tovrane1x::reference_tree;
namespace tt = tovrane1x::tovtree;
using tovrane1x::util::path;
using tovrane1x::value_checker::Exec;
using tovrane1x::value_checker::Regex;

// Fields not passed here keep what default_data gives them. The constraints judge a leaf's values,
// but on a Tag node they judge the tag values below it.
rt::t node(std::string name, rt::node_type type, std::vector<rt::t> children = {},
           std::vector<tovrane1x::value_checker::value_constraint> constraints = {},
           bool multi = false, bool valueless = false) {
  rt::ref_node_data d = rt::default_data();
  d.node_type = type;
  d.constraints = std::move(constraints);
  d.multi = multi;
  d.valueless = valueless;
  return rt::t(std::move(name), std::move(d), std::move(children));
}

// a { t <[a-z0-9]+> { l; m (multi, [0-9]+); f (valueless); n ([0-9]+); v (missing validator) } }
const rt::t reference = node(
    "", rt::node_type::Other,
    {node("a", rt::node_type::Other,
          {node("t", rt::node_type::Tag,
                {node("l", rt::node_type::Leaf),
                 node("m", rt::node_type::Leaf, {}, {Regex{"[0-9]+"}}, true),
                 node("f", rt::node_type::Leaf, {}, {}, false, true),
                 node("n", rt::node_type::Leaf, {}, {Regex{"[0-9]+"}}),
                 node("v", rt::node_type::Leaf, {}, {Exec{"no-such-validator", std::nullopt}})},
                {Regex{"[a-z0-9]+"}})})});

// A directory that does not exist, so the Exec constraint on v can never start its program. The
// expected messages contain this path.
const std::string validators = "/nonexistent/validators";

using tovrane1x::test::children_shape;
using tovrane1x::test::leaf;

// Tag values are set under [a t], which is then marked as a tag node.
ct::t config_of(const std::vector<leaf>& leaves) {
  // The exists check is needed because a list may hold nothing under [a t], as in config_of({}).
  ct::t c = tovrane1x::test::tree_of(leaves);
  if (tt::exists(c, {"a", "t"})) c = ct::set_tag(c, {"a", "t"}, true);
  return c;
}

// One table row. messages is compared as a whole, so order and line breaks count; kept is the
// picture of the root's children, which leaves the nameless root out.
struct filter_case {
  const char* what;
  ct::t config;
  std::string messages;
  std::string kept;
};

// Removing the last tag value takes t away with it and leaves a, while removing the last leaf
// under red leaves red in place.
TEST(ValidateTreeFilter, PrunesWhatFailsAndCollectsMessages) {
  // The leaf is added after config_of has run on an empty list, so config_of does not mark [a t]
  // as a tag node here. The expected message still treats red as a tag value, because the
  // reference tree says so.
  const ct::t red_k =
      ct::set(config_of({}), {"a", "t", "red", "k"}, "1", ct::value_behaviour::AddValue);
  // Values are judged against what is left at that moment. With 1, 2 and 3 on l, checking 1 finds
  // three values and drops it, checking 2 finds two and drops it, and 3 is then alone and stays:
  // two messages and l:3. In the walk order row f is reported before m although m was set first.
  const filter_case cases[] = {
      {"leaf without a value", config_of({{{"a", "t", "red", "l"}, {}}}),
       "Configuration path [a t red l] requires a value\n", "a {t {red}}"},
      {"node outside the reference tree",
       config_of({{{"z", "y", "x"}, {"1"}}, {{"a", "t", "red", "l"}, {"1"}}}),
       "Path [z] is not in reference tree\n", "a {t {red {l:1}}}"},
      {"tag node without tag values",
       ct::set_tag(ct::create_node(ct::empty_tree(), {"a", "t"}), {"a", "t"}, true),
       "Configuration path [a t] requires a tag value\n", "a"},
      {"only tag value rejected", config_of({{{"a", "t", "Red", "l"}, {"1"}}}),
       "[a t Red]\nInvalid value\n\n", "a"},
      {"one of two tag values rejected",
       config_of({{{"a", "t", "Red", "l"}, {"1"}}, {{"a", "t", "red", "l"}, {"2"}}}),
       "[a t Red]\nInvalid value\n\n", "a {t {red {l:2}}}"},
      {"several values on a non-multi leaf", config_of({{{"a", "t", "red", "l"}, {"1", "2", "3"}}}),
       "Multiple values for non-multi node [a t red l]\nMultiple values for non-multi node [a t "
       "red l]\n",
       "a {t {red {l:3}}}"},
      {"rejected value of a multi leaf", config_of({{{"a", "t", "red", "m"}, {"1", "x"}}}),
       "[a t red m x]\nInvalid value\n\n", "a {t {red {m:1}}}"},
      {"valueless leaf with a value", config_of({{{"a", "t", "red", "f"}, {"1"}}}),
       "Path at valueless leaf [a t red f] has values\n", "a {t {red}}"},
      {"rejected single value of a non-multi leaf",
       config_of({{{"a", "t", "red", "n"}, {"x"}}, {{"a", "t", "red", "l"}, {"1"}}}),
       "[a t red n x]\nInvalid value\n\n", "a {t {red {l:1}}}"},
      {"validator that cannot run", config_of({{{"a", "t", "red", "v"}, {"1"}}}),
       "[a t red v 1]\nCould not execute validator /nonexistent/validators/no-such-validator\n"
       "Invalid value\n\n",
       "a {t {red}}"},
      {"messages in walk order",
       config_of({{{"a", "t", "red", "m"}, {"x"}}, {{"a", "t", "red", "f"}, {"1"}}, {{"b"}, {}}}),
       "Path at valueless leaf [a t red f] has values\n[a t red m x]\nInvalid value\n\nPath [b] "
       "is not in reference tree\n",
       "a {t {red}}"},
      {"node not in the reference tree under a tag value", red_k,
       "Path [a t red k] is not in reference tree\n", "a {t {red}}"},
  };
  for (const auto& c : cases) {
    const auto [pruned, messages] = rt::validate_tree_filter(validators, reference, c.config);
    EXPECT_EQ(messages, c.messages) << c.what;
    EXPECT_EQ(children_shape(pruned), c.kept) << c.what;
    // validate_tree has to give the same text as the filter, so a change to the messages of one
    // must be made in both.
    EXPECT_EQ(rt::validate_tree(validators, reference, c.config), c.messages) << c.what;
  }
}

using LoadedFile = file_test;

// Three values fail for different reasons: p runs into the regex match limit, v holds a NUL byte
// and w is too long for one program argument. The accept validator would pass v and w if it could
// be started, so their rejection comes from the failed start. The leaf ok shows that a neighbour
// that passes survives.
TEST_F(LoadedFile, ValuesNoCheckCanJudgeArePrunedWithTheirMessages) {
  const std::string fixtures = std::string(TOV_FIXTURES_DIR) + "/validators";
  const rt::t checked = node("", rt::node_type::Other,
                             {node("v", rt::node_type::Leaf, {}, {Exec{"accept", std::nullopt}}),
                              node("w", rt::node_type::Leaf, {}, {Exec{"accept", std::nullopt}}),
                              node("p", rt::node_type::Leaf, {}, {Regex{"(a|aa)+"}}),
                              node("ok", rt::node_type::Leaf, {}, {Exec{"accept", std::nullopt}})});
  // The explicit length keeps all three bytes; built from the literal alone the string would end
  // at the NUL and be just x.
  const std::string nul("x\0y", 3);
  // Linux limits a single program argument to 128 KiB with 4 KiB pages, and 200000 bytes is beyond
  // that.
  const std::string huge(200000, 'x');
  // Sixty a's can be split into pieces of one and two in about 2.5 trillion ways, and the final
  // "!" makes each of them fail, so a backtracking matcher cannot finish the search.
  const std::string backtracking = std::string(60, 'a') + "!";
  write(path("c"), "ok fine\np " + backtracking + "\nv \"" + nul + "\"\nw " + huge + "\n");
  const auto loaded = tovrane1x::config_file::load_config(path("c"));
  // Stops the test here on a failed load, since *loaded below needs a value.
  ASSERT_TRUE(loaded.ok()) << loaded.error();
  const auto [pruned, messages] = rt::validate_tree_filter(fixtures, checked, *loaded);
  const std::string cannot_run = "Could not execute validator " + fixtures + "/accept";
  // A rejection is written as the path with the value in brackets, then the validator's
  // explanation if there is one, then "Invalid value" and a blank line. The pattern on p gives no
  // explanation, so its second line is missing. The NUL byte appears unescaped in the message for
  // v.
  EXPECT_EQ(messages, "[p " + backtracking + "]\nInvalid value\n\n[v " + nul + "]\n" + cannot_run +
                          "\nInvalid value\n\n[w " + huge + "]\n" + cannot_run +
                          "\nInvalid value\n\n");
  EXPECT_EQ(children_shape(pruned), "ok:fine");
}

// Uses the leaf forms that can pass: one value on l, several on the multi leaf m, none on the
// valueless f and a number on n. The leaf v is left out because its validator cannot start.
TEST(ValidateTreeFilter, GivesAPassingConfigurationBackUnchanged) {
  const ct::t good = config_of({{{"a", "t", "red", "l"}, {"1"}},
                                {{"a", "t", "red", "m"}, {"1", "2"}},
                                {{"a", "t", "red", "f"}, {}},
                                {{"a", "t", "blue", "n"}, {"7"}}});
  const auto [pruned, messages] = rt::validate_tree_filter(validators, reference, good);
  EXPECT_EQ(messages, "");
  // Asks for the same node rather than an equal picture, so a filter that rebuilt an equal tree
  // would not meet this.
  EXPECT_TRUE(pruned.same_node(good));
}

// The walk as plainly stated: every node looked up from the root in the pruned tree.
std::pair<ct::t, std::string> plain_filter(const ct::t& original,
                                           const rt::t& against = reference) {
  using state = std::pair<ct::t, std::string>;
  // The fold hands over the path with the deepest name first, so it is turned round before any
  // lookup. The walk goes over the original tree while pruned shrinks beside it.
  auto step = [&against](std::pair<path, state> at, const ct::t& node) {
    const path q(at.first.rbegin(), at.first.rend());
    auto& [pruned, messages] = at.second;
    // The root has nothing to check. A node whose ancestor was already cut is no longer in pruned
    // and must stay silent: once Red is rejected, the leaves below it add no messages.
    if (q.empty() || !tt::exists(pruned, q)) return at;
    auto check = [&](const std::optional<std::string>& value) {
      try {
        // Checks against pruned, not original, so a value sees the removals made for the values
        // before it.
        rt::validate_tree_at_path(validators, against, pruned, q, value);
      } catch (const rt::Validation_error& e) {
        // Stored back into the accumulator, which is how later values and later nodes come to see
        // the cut.
        pruned = ct::prune_delete(ct::delete_(pruned, q, value), q);
        messages += *e.message();
      }
    };
    // A node without values is still checked once, with no value; otherwise a leaf that lacks its
    // value would go unreported. The loop reads the original node, so cutting values from pruned
    // does not disturb it.
    if (node.data().values.empty()) check(std::nullopt);
    for (const auto& v : node.data().values) check(v);
    return at;
  };
  return tt::fold_tree_with_path(step, std::pair<path, state>({}, state(original, "")), original)
      .second;
}

TEST(ValidateTreeFilter, AgreesWithTheWalkFromTheRoot) {
  // Only red and b1 match [a-z0-9]+; the capitals in Red and B2 and the hyphen in x-y make those
  // tag values fail.
  const std::vector<std::string> tags = {"red", "Red", "b1", "B2", "x-y"};
  // Each leaf name with the value lists it may get.
  const std::vector<std::pair<std::string, std::vector<std::vector<std::string>>>> leaves = {
      {"l", {{"1", "2"}, {}, {"3"}}},
      {"m", {{"1", "x", "2"}, {"4"}}},
      {"f", {{}, {"1"}}},
      {"n", {{"5"}, {"q"}}},
      {"k", {{"1"}}}};
  for (std::size_t seed = 0; seed < 40; ++seed) {
    std::vector<leaf> config;
    for (std::size_t i = 0; i < tags.size(); ++i)
      for (std::size_t j = 0; j < leaves.size(); ++j) {
        // A pick from 0 to 4 selects a value list, and a pick past the end leaves the leaf out.
        // With seed 0, Red (i = 1) and m (j = 1) give (7 + 3) % 5 = 0, so m gets 1, x and 2.
        const std::size_t pick = (i * 7 + j * 3 + seed) % 5;
        const auto& variants = leaves[j].second;
        if (pick < variants.size())
          config.push_back({{"a", "t", tags[i], leaves[j].first}, variants[pick]});
      }
    // Adds a subtree outside the reference tree on every third seed. As the picks repeat after 5
    // seeds, 15 seeds run through all combinations.
    if (seed % 3 == 0) config.push_back({{"z", "w"}, {"1"}});
    const ct::t c = config_of(config);
    const auto fast = rt::validate_tree_filter(validators, reference, c);
    const auto plain = plain_filter(c);
    EXPECT_EQ(fast.second, plain.second) << seed;
    EXPECT_EQ(children_shape(fast.first), children_shape(plain.first)) << seed;
  }
}

// With a tag node below a tag value, a cut can empty u while the value above it stays valid: W is
// the only u value offered under b2, and it fails [0-9]+.
TEST(ValidateTreeFilter, AgreesWithTheWalkFromTheRootOnNestedTagNodes) {
  // a { t <[a-z0-9]+> { u <[0-9]+> { x }; l } }
  const rt::t nested = node(
      "", rt::node_type::Other,
      {node(
          "a", rt::node_type::Other,
          {node("t", rt::node_type::Tag,
                {node("u", rt::node_type::Tag, {node("x", rt::node_type::Leaf)}, {Regex{"[0-9]+"}}),
                 node("l", rt::node_type::Leaf)},
                {Regex{"[a-z0-9]+"}})})});
  const std::vector<leaf> candidates = {{{"a", "t", "red", "u", "1", "x"}, {"v"}},
                                        {{"a", "t", "red", "u", "Q", "x"}, {"v"}},
                                        {{"a", "t", "red", "u", "2", "x"}, {}},
                                        {{"a", "t", "red", "l"}, {"1", "2"}},
                                        {{"a", "t", "Red", "u", "3", "x"}, {"v"}},
                                        {{"a", "t", "b2", "u", "W", "x"}, {"v"}},
                                        {{"a", "t", "b2", "l"}, {}},
                                        {{"a", "t", "b3", "u", "4", "x"}, {"v"}}};
  // Tag flags also on tag values and on nodes that are no tag nodes, as a loaded file may
  // carry them.
  const std::vector<path> flagged = {{"a", "t", "red", "u"}, {"a", "t", "b2", "u"},
                                     {"a", "t", "b3", "u"},  {"a", "t", "red"},
                                     {"a", "t", "b2"},       {"a", "t", "red", "l"}};
  for (std::size_t seed = 0; seed < 64; ++seed) {
    std::vector<leaf> config;
    // For seed 0 this keeps candidates 0, 1, 3, 5 and 7.
    for (std::size_t i = 0; i < candidates.size(); ++i)
      if ((seed * 5 + i * 3) % 7 < 4) config.push_back(candidates[i]);
    ct::t c = config_of(config);
    // Bit i of the seed decides about flagged[i], so 64 seeds cover each combination of the six
    // flags. Seed 5 is binary 101 and flags u under red and under b3, provided the chosen
    // candidates created them.
    for (std::size_t i = 0; i < flagged.size(); ++i)
      if (((seed >> (i % 6)) & 1) && tt::exists(c, flagged[i]))
        c = ct::set_tag(c, flagged[i], true);
    const auto fast = rt::validate_tree_filter(validators, nested, c);
    const auto plain = plain_filter(c, nested);
    EXPECT_EQ(fast.second, plain.second) << seed;
    EXPECT_EQ(children_shape(fast.first), children_shape(plain.first)) << seed;
  }
}

TEST(ValidateTreeAtPath, ChecksOneNodeOrValue) {
  const ct::t c = config_of({{{"a", "t", "red", "m"}, {"1", "x"}}});
  // Validation reports failure by throwing, so the empty string stands for a check that returned
  // normally.
  auto message_of = [&](const path& p, const std::optional<std::string>& value) -> std::string {
    try {
      rt::validate_tree_at_path(validators, reference, c, p, value);
      return "";
    } catch (const rt::Validation_error& e) {
      return *e.message();
    }
  };
  EXPECT_EQ(message_of({}, std::nullopt), "");
  EXPECT_EQ(message_of({"a", "t", "red", "m"}, "1"), "");
  // Without a value the stored values are not judged: this passes although m also holds x, which
  // is rejected when it is named.
  EXPECT_EQ(message_of({"a", "t", "red", "m"}, std::nullopt), "");
  EXPECT_EQ(message_of({"a", "t", "red", "m"}, "x"), "[a t red m x]\nInvalid value\n\n");
  EXPECT_EQ(message_of({"a", "t", "red", "l"}, std::nullopt),
            "Path [a t red l] is not in config file\n");
  // q is missing from both trees, and the reference tree is the one reported, so that check comes
  // before the lookup in the configuration.
  EXPECT_EQ(message_of({"q"}, std::nullopt), "Path [q] is not in reference tree\n");
  EXPECT_EQ(message_of({"a", "t", "red"}, std::nullopt), "");
}

}  // namespace
