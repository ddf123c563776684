/*
 * Exercises the comparison, cloning, union, merging and masking of configuration trees. Inputs are
 * built from lists of paths with values, and results are compared either as short strings such as
 * "a {b:1 c:3}" or as rendered JSON. The expectations are partly hand-written tables and partly
 * reference trees made by plain one-by-one sorted insertion, which the real functions have to
 * match in content and child order. The random tests use fixed seeds and draw from few names, so
 * that edits often meet existing nodes.
 */
#include "config_diff.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "config_tree.hpp"
#include "lexical_numeric_compare.hpp"
#include "tovlist.hpp"
#include "tree_alg.hpp"
#include "tree_builders.hpp"

namespace {

namespace cd = tovrane1x::config_diff;
namespace ct = tovrane1x::config_tree;
namespace tt = tovrane1x::tovtree;
using ct::value_behaviour;
using tovrane1x::util::path;

using tovrane1x::test::children_shape;
using tovrane1x::test::shape;
using tovrane1x::test::tree_of;

// Gives back a new tree with the node at p marked as a tag node; the caller's tree is left as it
// was.
ct::t tagged(ct::t tree, const path& p) {
  return ct::set_tag(tree, p, true);
}

// Shows one of the result's top-level sections by its children alone, so the section name does not
// appear and an empty section gives "".
std::string part(const ct::t& diff, const std::string& name) {
  return children_shape(tt::get(diff, {name}));
}

// The four strings are the expected sections in the notation of children_shape; what is printed
// when a row fails.
struct diff_case {
  const char* what;
  ct::t left;
  ct::t right;
  std::string add, sub, del, inter;
};

TEST(DiffTree, RecordsEachKindOfChange) {
  const ct::t ab = tree_of({{{"a", "b"}, {"1"}}, {{"a", "c"}, {"3"}}});
  // Two values under a tag node, so that a removal shows the difference between "sub", which
  // spells the removed part out, and "del", which stops at its top.
  const ct::t ethernet = tagged(tree_of({{{"interfaces", "ethernet", "eth0", "mtu"}, {"1500"}},
                                         {{"interfaces", "ethernet", "eth1", "mtu"}, {"9000"}},
                                         {{"system", "host"}, {"r1"}}}),
                                {"interfaces", "ethernet"});
  // "sub" lists what only the left has, while "del" holds what a deletion has to name. For l going
  // from x,y to y,z both say l:x. When l loses its values altogether, "sub" says l:x,y but "del"
  // only the bare l. A removed subtree appears in "del" as its topmost node.
  const diff_case cases[] = {
      {"equal trees", ab, ab, "", "", "", "a {b:1 c:3}"},
      {"single value replaced", tree_of({{{"a", "b"}, {"1"}}}), tree_of({{{"a", "b"}, {"2"}}}),
       "a {b:2}", "a {b:1}", "a {b:1}", "a"},
      {"multi-value leaf", tree_of({{{"l"}, {"x", "y"}}}), tree_of({{{"l"}, {"y", "z"}}}), "l:z",
       "l:x", "l:x", "l:y"},
      {"values to valueless", tree_of({{{"l"}, {"x", "y"}}}), tree_of({{{"l"}, {}}}), "", "l:x,y",
       "l", ""},
      {"order of values only", tree_of({{{"l"}, {"y", "x"}}}), tree_of({{{"l"}, {"x", "y"}}}), "",
       "", "", "l:x,y"},
      {"values grow", tree_of({{{"l"}, {"x"}}}), tree_of({{{"l"}, {"x", "y"}}}), "l:y", "", "",
       "l:x"},
      {"removed tag node", ethernet, tree_of({{{"system", "host"}, {"r1"}}}), "",
       "interfaces {ethernet {eth0 {mtu:1500} eth1 {mtu:9000}}}", "interfaces", "system {host:r1}"},
      {"added subtree", tree_of({{{"a", "b"}, {"1"}}}),
       tree_of({{{"a", "b"}, {"1"}}, {{"a", "n", "m"}, {"5"}}}), "a {n {m:5}}", "", "", "a {b:1}"},
      {"removed leaf", ab, tree_of({{{"a", "b"}, {"1"}}}), "", "a {c:3}", "a {c}", "a {b:1}"},
  };
  for (const auto& c : cases) {
    const ct::t d = cd::diff_tree({}, c.left, c.right);
    // The sections are present in this order even when they are empty.
    EXPECT_EQ(tt::list_children(d), (std::vector<std::string>{"add", "sub", "del", "inter"}));
    EXPECT_EQ(part(d, "add"), c.add) << c.what;
    EXPECT_EQ(part(d, "sub"), c.sub) << c.what;
    EXPECT_EQ(part(d, "del"), c.del) << c.what;
    EXPECT_EQ(part(d, "inter"), c.inter) << c.what;
  }
}

// "del" stops at the removed tag node, so get_tagged_delete_tree has to bring the tag values back
// from "sub". It adds eth0 and eth1 but not the mtu below them.
TEST(DiffTree, RemovedTagNodeLeavesNoChildrenInDel) {
  const ct::t left = tagged(
      tree_of({{{"ethernet", "eth0", "mtu"}, {"1500"}}, {{"ethernet", "eth1", "mtu"}, {"9000"}}}),
      {"ethernet"});
  const ct::t d = cd::diff_tree({}, left, ct::empty_tree());
  EXPECT_EQ(part(d, "sub"), "ethernet {eth0 {mtu:1500} eth1 {mtu:9000}}");
  EXPECT_EQ(part(d, "del"), "ethernet");
  EXPECT_EQ(children_shape(cd::get_tagged_delete_tree(d)), "ethernet {eth0 eth1}");
}

// The tagged delete tree as the plain rule makes it: each node of "del" looked up by its path,
// and the tag values of "sub" inserted one by one, sorted.
ct::t tagged_delete_tree_by_paths(const ct::t& diff) {
  const ct::t del = ct::get_subtree(diff, {"del"});
  const ct::t sub = ct::get_subtree(diff, {"sub"});
  // The state pairs the path of the current node, innermost name first, with the tree built so
  // far.
  const auto fill = [&sub](std::pair<path, ct::t> state, const ct::t&) {
    // Turned round, because lookups need the path from the root down.
    const path p(state.first.rbegin(), state.first.rend());
    if (p.empty()) return state;
    const ct::t node = tt::get(state.second, p);
    // A tag node that still has children in "del" lost only some of its values, and those are
    // named there already. Only a childless one was removed whole and needs filling.
    if (!node.data().tag || !node.children().empty()) return state;
    for (const auto& value : tt::children_of_path(sub, p)) {
      path value_path = p;
      value_path.push_back(value);
      // Default data, so a value is listed by name without anything that stood below it.
      state.second = tt::insert(state.second, value_path, ct::default_data(), tt::Sorted{});
    }
    return state;
  };
  // The fold walks the original "del" while insertions go into the copy in the state, so the
  // values just added are not visited themselves.
  return tt::fold_tree_with_path(fill, std::pair<path, ct::t>({}, del), del).second;
}

// Random configurations under tag nodes, with tag values the lexical-numeric order ranks
// equal ("e01", "e1"), and random removals of tag nodes, tag values and leaves.
TEST(DiffTree, TaggedDeleteTreeListsTheRemovedTagValues) {
  std::mt19937 random(17);
  // A plain remainder of the generator's output gives 0 to n-1; n must not be zero.
  const auto pick = [&](std::size_t n) { return random() % n; };
  const char* const values[] = {"e1", "e01", "e2", "e10", "a1b", "x"};
  // Counts the rounds in which filling changed "del". Without the lower bound at the end, the test
  // could pass on rounds that had no tag node to fill.
  int filled = 0;
  for (int round = 0; round < 200; ++round) {
    ct::t left = ct::empty_tree();
    for (int n = 0; n < 12; ++n) {
      // Tag node, tag value, leaf: 24 possible paths for 12 draws. A path drawn twice just gets
      // its value replaced.
      const path p = {pick(2) ? "t" : "u", values[pick(std::size(values))], pick(2) ? "a" : "b"};
      left = ct::set(left, p, std::to_string(pick(3)), value_behaviour::ReplaceValue);
    }
    for (const char* tag : {"t", "u"})
      if (tt::exists(left, {tag})) left = ct::set_tag(left, {tag}, true);
    ct::t right = left;
    // None to three removals, so some rounds compare equal trees.
    for (std::size_t n = pick(4); n > 0; --n) {
      path p = {pick(2) ? "t" : "u", values[pick(std::size(values))], pick(2) ? "a" : "b"};
      // Cut to one, two or three names, which makes the target a tag node, a tag value or a leaf.
      p.resize(1 + pick(3));
      // The path may have been left out when filling the tree, or an earlier removal may have
      // taken it.
      if (tt::exists(right, p)) right = ct::delete_(right, p, std::nullopt);
    }
    const ct::t d = cd::diff_tree({}, left, right);
    const std::string expected = ct::render_json_ast(tagged_delete_tree_by_paths(d));
    EXPECT_EQ(ct::render_json_ast(cd::get_tagged_delete_tree(d)), expected);
    filled += expected != ct::render_json_ast(ct::get_subtree(d, {"del"}));
  }
  EXPECT_GT(filled, 30);
}

// A comment is not a value, so changing it adds and removes nothing; the shared node in "inter"
// takes the left side's data, here "old".
TEST(DiffTree, CommentOnlyChangeStaysInInterWithLeftData) {
  const ct::t base = tree_of({{{"a", "b"}, {"1"}}});
  const ct::t left = ct::set_comment(base, {"a"}, "old");
  const ct::t right = ct::set_comment(base, {"a"}, "new");
  const ct::t d = cd::diff_tree({}, left, right);
  EXPECT_EQ(part(d, "add") + part(d, "sub") + part(d, "del"), "");
  const ct::t a = tt::get(d, {"inter", "a"});
  EXPECT_EQ(a.data().comment, "old");
  EXPECT_EQ(children_shape(a), "b:1");
}

// The sections begin at b, without a above it. The removed x lies outside the path and so does not
// show up in "sub".
TEST(DiffTree, AtAPathStartsFromItsLastName) {
  const ct::t left = tree_of({{{"a", "b", "c"}, {"1"}}, {{"x"}, {"9"}}});
  const ct::t right = tree_of({{{"a", "b", "c"}, {"2"}}});
  const ct::t d = cd::diff_tree({"a", "b"}, left, right);
  EXPECT_EQ(part(d, "add"), "b {c:2}");
  EXPECT_EQ(part(d, "sub"), "b {c:1}");
}

// Roots of different names cannot be compared. A path has to exist on both sides: missing from
// both or from just one gives the same error.
TEST(DiffTree, RefusesWhatCannotBeCompared) {
  const ct::t left = tree_of({{{"a"}, {"1"}}});
  EXPECT_THROW(cd::diff_tree({}, left, ct::make("other")), cd::Incommensurable);
  EXPECT_THROW(cd::diff_tree({"missing"}, left, left), cd::Empty_comparison);
  EXPECT_THROW(cd::diff_tree({"a"}, left, ct::empty_tree()), cd::Empty_comparison);
  // With neither side given there is nothing to visit, so the refusal has to come before the empty
  // step would be called.
  EXPECT_THROW(cd::diff({}, {}, cd::make_diff_trees(left, left), std::nullopt, std::nullopt),
               cd::Empty_comparison);
}

// A copy that shares no node with the original.
ct::t unshared(const ct::t& node) {
  // Building the nodes anew from the bottom up means no comparison by node identity can succeed
  // between the copy and its source.
  std::vector<ct::t> children;
  for (const auto& child : node.children()) children.push_back(unshared(child));
  return ct::t(node.name(), node.data(), std::move(children));
}

// Random trees and random edits of them, which share every untouched subtree with the
// original, compared shared and as copies that share nothing: every pair the traversal calls
// unchanged with its children is equal as a whole, every other pair it goes into is not, and
// the results do not depend on what the sides share.
TEST(DiffTree, TakesAsEqualExactlyTheEqualSubtrees) {
  std::mt19937 random(13);
  const auto pick = [&](std::size_t n) { return random() % n; };
  // One to four names out of three letters, few enough that later edits often land on or inside
  // existing nodes.
  const auto some_path = [&] {
    path p;
    for (std::size_t depth = 1 + pick(4); depth > 0; --depth)
      p.push_back(std::string(1, "abc"[pick(3)]));
    return p;
  };
  // Renders the subtree at p as text, the empty path meaning the whole tree, so that equality is
  // judged without the code under test.
  const auto at = [](const ct::t& tree, const path& p) {
    return ct::render_json_ast(p.empty() ? tree : tt::get(tree, p));
  };
  for (int round = 0; round < 150; ++round) {
    ct::t left = ct::empty_tree();
    for (int n = 0; n < 30; ++n)
      left = ct::set(left, some_path(), std::to_string(pick(3)), value_behaviour::ReplaceValue);
    ct::t right = left;
    for (std::size_t n = pick(4); n > 0; --n) {
      const path p = some_path();
      // Half the draws try to delete. The others, and deletions that find nothing, store "x", a
      // value the left tree cannot hold because its values are 0 to 2.
      if (pick(2) && tt::exists(right, p)) {
        right = ct::delete_(right, p, std::nullopt);
      } else {
        right = ct::set(right, p, "x", value_behaviour::ReplaceValue);
      }
    }
    // In the first pair the right tree grew out of the left and shares its untouched nodes; the
    // second pair shares none.
    for (const auto& [l, r] :
         {std::pair(left, right), std::pair(unshared(left), unshared(right))}) {
      const cd::step_function check = [&](std::optional<bool> with_children, const path& p,
                                          cd::accumulator acc, const cd::change& c) {
        // The flag is set for unchanged nodes: true means the subtree is equal too, false that
        // only the node's own data is. With a {b:1} against a {b:x}, a is reported with false.
        if (std::holds_alternative<cd::Unchanged>(c)) {
          EXPECT_EQ(at(l, p) == at(r, p), *with_children) << tovrane1x::util::string_of_list(p);
        }
        // The step only observes, so the accumulator goes on untouched.
        return acc;
      };
      cd::diff({}, check, cd::make_diff_trees(l, r), l, r);
    }
    EXPECT_EQ(ct::render_json_ast(cd::diff_tree({}, unshared(left), unshared(right))),
              ct::render_json_ast(cd::diff_tree({}, left, right)));
  }
}

// Names of the left side come first, then those found only on the right, both in byte order, which
// puts eth10 before eth2. An equal subtree such as b is reported once.
TEST(Diff, VisitsChildrenWithLeftNamesFirstInByteOrder) {
  const ct::t left =
      tree_of({{{"b"}, {"1"}}, {{"eth2"}, {"1"}}, {{"a"}, {"1"}}, {{"eth10"}, {"1"}}});
  const ct::t right = tree_of({{{"x"}, {"1"}}, {{"a"}, {"2"}}, {{"d"}, {"1"}}, {{"b"}, {"1"}}});
  std::vector<std::string> seen;
  const cd::step_function note = [&seen](std::optional<bool> with_children, const path& p,
                                         cd::accumulator acc, const cd::change& c) {
    // Indexed by the alternative held in the variant, so the signs must stay in the order in which
    // cd::change lists its alternatives.
    static const char* kinds[] = {"=", "+", "-", "~"};
    std::string entry = kinds[c.index()];
    // "*" marks a subtree equal as a whole, "." a node that is equal itself but has changes below.
    // Other kinds of change carry no flag and get no mark.
    if (with_children) entry += *with_children ? "*" : ".";
    for (const auto& name : p) entry += " " + name;
    seen.push_back(entry);
    return acc;
  };
  cd::diff({}, note, cd::make_diff_trees(left, right), left, right);
  EXPECT_EQ(seen,
            (std::vector<std::string>{"=.", "~ a", "=* b", "- eth10", "- eth2", "+ d", "+ x"}));
}

// The result trees put each recorded node where a sorted insertion into a persistent tree
// puts it, also among names whose leading zeros make the order ambiguous.
TEST(DiffTree, PlacesRecordedNodesAsSortedInsertionDoes) {
  const std::vector<std::vector<std::string>> name_sets = {
      {"eth10", "eth2", "eth1", "eth0", "b", "a"},
      {"a01", "a1b", "a1c", "a1", "a001", "x"},
      {"z", "y", "10", "9", "09", "1"},
  };
  for (const auto& names : name_sets) {
    std::vector<ct::t> children;
    for (const auto& name : names) children.push_back(tree_of({{{name}, {"v"}}}).children()[0]);
    // This extra child makes the two roots differ below, so the diff has to go through the
    // children instead of taking the whole tree as equal.
    children.push_back(tree_of({{{"changed"}, {"1"}}}).children()[0]);
    const ct::t left = tt::make_full(ct::default_data(), "", children);
    // The values 1 and 2 have nothing in common, so "changed" drops out of "inter" and the
    // expected list can leave it out.
    const ct::t right = ct::replace_value(left, {"changed"}, "2");

    // The diff visits children in byte order. Where names rank equal, their final places depend on
    // the order of insertion, so the reference has to insert in that same order.
    std::vector<std::string> visit_order = names;
    std::sort(visit_order.begin(), visit_order.end());
    ct::t expected = ct::empty_tree();
    for (const auto& name : visit_order)
      expected = tt::insert(expected, {name}, ct::default_data(), tt::Sorted{});
    EXPECT_EQ(tt::list_children(tt::get(cd::diff_tree({}, left, right), {"inter"})),
              tt::list_children(expected));
  }
}

// The copied node brings its subtree unless the flag is false, and given values replace its own.
// Siblings in the source, such as z beside b, are not brought along.
TEST(Clone, CopiesOneNodeWithTheMissingAncestors) {
  const ct::t src = tree_of({{{"a", "b", "c"}, {"1"}}, {{"a", "z"}, {"2"}}});
  const ct::t has_a = tree_of({{{"a", "y"}, {"3"}}});
  EXPECT_EQ(children_shape(cd::clone(src, has_a, {"a", "b"})), "a {b {c:1} y:3}");
  EXPECT_EQ(children_shape(cd::clone(src, ct::empty_tree(), {"a", "b"}, false)), "a {b}");
  EXPECT_EQ(children_shape(cd::clone(src, ct::empty_tree(), {"a", "b", "c"}, true,
                                     std::vector<std::string>{"7", "8"})),
            "a {b {c:7,8}}");
  EXPECT_EQ(children_shape(cd::add_empty_path(src, ct::empty_tree(), {"a", "z"})), "a {z}");
  // An existing node is not overwritten: the target must lack the path and the source must have
  // it.
  EXPECT_THROW(cd::clone(src, src, {"a", "b"}), tt::Duplicate_child);
  EXPECT_THROW(cd::clone(src, has_a, {"a", "q"}), tt::Nonexistent_path);
  // The empty path returns one of the arguments itself, not a copy: the source when children are
  // wanted, otherwise the destination.
  EXPECT_TRUE(cd::clone(src, has_a, {}).same_node(src));
  EXPECT_TRUE(cd::clone(src, has_a, {}, false).same_node(has_a));
}

// The root of the result has an empty name, hence the leading space in the expected shape. An
// empty path is refused with the tree library's own error, not as an empty comparison.
TEST(TreeAtPath, HoldsTheNodeUnderAnEmptyRoot) {
  const ct::t tree = tree_of({{{"a", "b"}, {"1"}}});
  EXPECT_EQ(shape(cd::tree_at_path({"a", "b"}, tree)), " {b:1}");
  EXPECT_THROW(cd::tree_at_path({"q"}, tree), cd::Empty_comparison);
  EXPECT_THROW(cd::tree_at_path({}, tree), tt::Empty_path);
}

// A node found on both sides gets the values of both, so x with 1 and x with 2 become x:1,2.
TEST(TreeUnion, UnitesValuesAndInsertsMissingChildrenSorted) {
  EXPECT_EQ(children_shape(cd::tree_union(tree_of({{{"x"}, {"1"}}}),
                                          tree_of({{{"x"}, {"2"}}, {{"y"}, {"3"}}}))),
            "x:1,2 y:3");
  EXPECT_EQ(children_shape(cd::tree_union(tree_of({{{"z"}, {"1"}}}), tree_of({{{"x"}, {"2"}}}))),
            "x:2 z:1");
  // Unsorted siblings of t keep their places; s's children land before the first name
  // that does not sort below them.
  const ct::t unsorted =
      tt::make_full(ct::default_data(), "", {ct::make("m"), ct::make("b"), ct::make("eth10")});
  const ct::t s = tree_of({{{"eth2"}, {}}, {{"c"}, {}}});
  // Both c and eth2 stop at m, the first name not below them, although b and eth10 follow later.
  // Sorting the whole list would give another order.
  EXPECT_EQ(children_shape(cd::tree_union(s, unsorted)), "c eth2 m b eth10");
  // Values that the lexical-numeric order ranks equal are still different values.
  EXPECT_EQ(cd::union_of_values(tree_of({{{"v"}, {"a01", "b"}}}).children()[0],
                                tree_of({{{"v"}, {"a1b", "b"}}}).children()[0]),
            (std::vector<std::string>{"a01", "a1b", "b"}));
  EXPECT_THROW(cd::tree_union(ct::make("p"), ct::make("q")),
               tovrane1x::tree_alg::Incompatible_union);
}

// Children found only in s land where inserting them one by one, in sorted order, puts them,
// also among names whose leading zeros make the order ambiguous.
TEST(TreeUnion, PlacesNewChildrenAsSortedInsertionDoes) {
  const std::vector<std::pair<std::vector<std::string>, std::vector<std::string>>> cases = {
      {{"eth1", "eth3", "eth20"}, {"eth10", "eth2", "eth0", "eth100", "a", "z"}},
      {{"a1", "a1b", "x"}, {"a01", "a1c", "a001", "b"}},
      {{"10", "9", "1"}, {"09", "2", "z"}},
  };
  for (const auto& [in_t, only_in_s] : cases) {
    ct::t t = ct::empty_tree();
    // Appending keeps the names as written, so the last case starts from 10, 9, 1, which is not
    // sorted.
    for (const auto& name : in_t) t = tt::insert(t, {name}, ct::default_data(), tt::Append{});
    ct::t s = ct::empty_tree();
    for (const auto& name : only_in_s) s = tt::insert(s, {name}, ct::default_data(), tt::Append{});

    std::vector<std::string> insertion_order = only_in_s;
    // The sort must be stable: names that rank equal, such as a01 and a001, keep the order they
    // have in s, and that order decides where they end up.
    tovrane1x::tovlist::stable_sort(insertion_order, tovrane1x::lexical_numeric_compare::compare);
    ct::t expected = t;
    for (const auto& name : insertion_order)
      expected = tt::insert(expected, {name}, ct::default_data(), tt::Sorted{});
    EXPECT_EQ(tt::list_children(cd::tree_union(s, t)), tt::list_children(expected));
    EXPECT_EQ(tt::list_children(cd::tree_merge(s, t)), tt::list_children(expected));
  }
}

// Unlike a union, a merge does not combine values: x takes 1 from the first tree, or 2 from the
// second when the flag is set. Nodes found on one side only are kept either way.
TEST(TreeMerge, TakesOneSidesDataAndKeepsEveryNode) {
  const ct::t s = tree_of({{{"x"}, {"1"}}, {{"only_s"}, {"s"}}});
  const ct::t t = tree_of({{{"x"}, {"2"}}, {{"only_t"}, {"t"}}});
  EXPECT_EQ(children_shape(cd::tree_merge(s, t)), "only_s:s only_t:t x:1");
  EXPECT_EQ(children_shape(cd::tree_merge(s, t, true)), "only_s:s only_t:t x:2");
  EXPECT_THROW(cd::tree_merge(ct::make("p"), ct::make("q")),
               tovrane1x::tree_alg::Incompatible_union);
}

// b goes in both cases because the mask does not name it. A mask that ends at a keeps a without
// its children, while one that goes on to x keeps a with both, y included.
TEST(MaskTree, RemovesWhatTheRightTreeMasksOut) {
  const ct::t left = tree_of({{{"a", "x"}, {"1"}}, {{"a", "y"}, {"2"}}, {{"b"}, {"3"}}});
  EXPECT_EQ(children_shape(cd::mask_tree(left, tree_of({{{"a"}, {}}}))), "a");
  EXPECT_EQ(children_shape(cd::mask_tree(left, tree_of({{{"a", "x"}, {"1"}}}))), "a {x:1 y:2}");
}

// Both modules have an error called Nonexistent_child, so the module part of the name is what
// tells them apart.
TEST(Errors, CarryTheirPrintedNames) {
  EXPECT_EQ(cd::Incommensurable().printed_name(), "Tovrane1x.Config_diff.Incommensurable");
  EXPECT_EQ(cd::Empty_comparison().printed_name(), "Tovrane1x.Config_diff.Empty_comparison");
  EXPECT_EQ(cd::Nonexistent_child().printed_name(), "Tovrane1x.Config_diff.Nonexistent_child");
  EXPECT_EQ(tovrane1x::tree_alg::Incompatible_union().printed_name(),
            "Tovrane1x.Tree_alg.Incompatible_union");
  EXPECT_EQ(tovrane1x::tree_alg::Nonexistent_child().printed_name(),
            "Tovrane1x.Tree_alg.Nonexistent_child");
}

}  // namespace
