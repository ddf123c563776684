/*
 * Tests a tree of named nodes whose editing functions return a new tree and leave the given one as
 * it was. Paths are lists of child names below the root, whose own name isn't part of them. Small
 * trees are built bottom-up, edited, then read back by path or by child order. Later tests count
 * live payloads to check how nodes are shared and released, also across threads, and carry trees
 * through JSON and back.
 */
#include "tovtree.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

namespace {

using namespace tovrane1x;
using tree = tovtree::t<int>;
using names = std::vector<std::string>;

tree node(std::string name, int data, std::vector<tree> children = {}) {
  return tovtree::make_full(data, std::move(name), std::move(children));
}

// The root has an empty name and the children keep the given order, without sorting, so tests can
// start from unsorted siblings.
tree leaf_names(const names& children) {
  std::vector<tree> nodes;
  for (const auto& n : children) nodes.push_back(node(n, 0));
  return node("", 0, nodes);
}

// Digit runs compare as numbers, so eth10 lands after eth9. Names of equal numeric value are still
// distinct: a1 goes before a01 rather than being refused as a duplicate.
TEST(TovtreeInsert, SortedPlacesByLexicalNumericOrder) {
  const tree root = leaf_names({"eth1", "eth2", "eth9"});
  EXPECT_EQ(tovtree::list_children(tovtree::insert(root, {"eth10"}, 1, tovtree::Sorted{})),
            (names{"eth1", "eth2", "eth9", "eth10"}));
  EXPECT_THROW(tovtree::insert(root, {"eth2"}, 1, tovtree::Sorted{}), tovtree::Duplicate_child);
  EXPECT_EQ(tovtree::list_children(
                tovtree::insert(leaf_names({"a01", "b"}), {"a1"}, 1, tovtree::Sorted{})),
            (names{"a1", "a01", "b"}));
}

TEST(TovtreeInsert, PositionsAndMissingIntermediateNode) {
  const tree root = leaf_names({"a", "b"});
  const std::pair<tovtree::child_position, names> cases[] = {
      {tovtree::Prepend{}, {"x", "a", "b"}},
      {tovtree::Append{}, {"a", "b", "x"}},
      {tovtree::Before{"b"}, {"a", "x", "b"}},
      {tovtree::After{"a"}, {"a", "x", "b"}},
  };
  for (const auto& [position, expected] : cases)
    EXPECT_EQ(tovtree::list_children(tovtree::insert(root, {"x"}, 1, position)), expected);
  EXPECT_THROW(tovtree::insert(root, {"x"}, 1, tovtree::Before{"zz"}), Not_found);
  try {
    // The sibling "b" at the top doesn't count: the path needs a "b" below "a", and the error
    // names that first missing step.
    tovtree::insert(root, {"a", "b", "c"}, 1);
    FAIL();
  } catch (const tovtree::Insert_error& e) {
    EXPECT_STREQ(e.what(), "Non-existent intermediary node: 'b'");
    EXPECT_EQ(e.printed_name(), "Tovrane1x.Tovtree.Insert_error");
  }
  EXPECT_THROW(tovtree::insert(root, {}, 1), tovtree::Empty_path);
}

// An insertion rebuilds just the nodes along its path, here the root and "a". The untouched "c"
// and "b" are the same nodes in both trees, which is checked by identity and not by value.
TEST(TovtreeInsert, FailedOperationLeavesTheTreeUntouchedAndSharesSubtrees) {
  const tree root = node("", 0, {node("a", 1, {node("b", 2)}), node("c", 3, {node("d", 4)})});
  const tree updated = tovtree::insert(root, {"a", "x"}, 9);
  EXPECT_EQ(tovtree::list_children(tovtree::get(root, {"a"})), names{"b"});
  EXPECT_TRUE(updated.children()[1].same_node(root.children()[1]));
  EXPECT_TRUE(tovtree::get(updated, {"a", "b"}).same_node(tovtree::get(root, {"a", "b"})));
  EXPECT_THROW(tovtree::insert(root, {"a", "b"}, 9), tovtree::Duplicate_child);
  EXPECT_EQ(tovtree::get_data(root, {"a", "b"}), 2);
}

TEST(TovtreeInsertMultiLevel, CreatesMissingNodes) {
  const tree root = leaf_names({"w", "zz"});
  // The first argument is the data for nodes created on the way: x and y get 0, and z gets 7. The
  // two paths are the existing part and the part to create.
  const tree t1 = tovtree::insert_multi_level(0, root, {}, {"x", "y", "z"}, 7, tovtree::Sorted{});
  EXPECT_EQ(tovtree::list_children(t1), (names{"w", "x", "zz"}));
  EXPECT_EQ(tovtree::get_data(t1, {"x", "y", "z"}), 7);
  EXPECT_EQ(tovtree::get_data(t1, {"x", "y"}), 0);
  // The second path must start with a new name. Since x already exists, the call fails even though
  // q itself is new; the next call passes x and y as the existing part.
  EXPECT_THROW(tovtree::insert_multi_level(0, t1, {}, {"x", "y", "q"}, 7, tovtree::Sorted{}),
               tovtree::Duplicate_child);
  const tree sorted = tovtree::insert_multi_level(0, t1, {"x", "y"}, {"a"}, 5, tovtree::Sorted{});
  EXPECT_EQ(tovtree::children_of_path(sorted, {"x", "y"}), (names{"a", "z"}));
  // Without a position the new child goes first, so zzz precedes z.
  const tree first = tovtree::insert_multi_level(0, t1, {"x", "y"}, {"zzz"}, 5);
  EXPECT_EQ(tovtree::children_of_path(first, {"x", "y"}), (names{"zzz", "z"}));
  // With nothing left to create, the existing node counts as a duplicate; with both parts empty
  // there is no path at all.
  EXPECT_THROW(tovtree::insert_multi_level(0, t1, {"x"}, {}, 5), tovtree::Duplicate_child);
  EXPECT_THROW(tovtree::insert_multi_level(0, t1, {}, {}, 5), tovtree::Empty_path);
}

TEST(TovtreePathOps, GetExistsDeleteUpdateRename) {
  const tree root = node("", 0, {node("a", 1, {node("b", 2)}), node("c", 3)});
  EXPECT_THROW(tovtree::get(root, {}), tovtree::Empty_path);
  EXPECT_THROW(tovtree::get(root, {"a", "x"}), tovtree::Nonexistent_path);
  EXPECT_THROW(tovtree::exists(root, {}), tovtree::Empty_path);
  EXPECT_THROW(tovtree::is_terminal_path(root, {}), tovtree::Empty_path);
  EXPECT_TRUE(tovtree::exists(root, {"a", "b"}));
  EXPECT_FALSE(tovtree::exists(root, {"x", "b"}));
  EXPECT_TRUE(tovtree::is_terminal_path(root, {"c"}));
  EXPECT_FALSE(tovtree::is_terminal_path(root, {"a"}));
  // A missing path is reported as not terminal, not as an error.
  EXPECT_FALSE(tovtree::is_terminal_path(root, {"q"}));
  EXPECT_EQ(tovtree::get_existent_path(root, {"a", "b", "z"}), (names{"a", "b"}));
  EXPECT_EQ(tovtree::get_existent_path(root, {}), names{});

  // A missing last name leaves the tree as it is, down to the same node, whereas a missing
  // intermediate name throws.
  EXPECT_TRUE(tovtree::delete_(root, {"a", "zz"}).same_node(root));
  EXPECT_THROW(tovtree::delete_(root, {"zz", "b"}), tovtree::Nonexistent_path);
  EXPECT_EQ(tovtree::list_children(tovtree::delete_(root, {"a"})), names{"c"});

  EXPECT_EQ(tovtree::get_data(tovtree::update(root, {"a", "b"}, 9), {"a", "b"}), 9);
  EXPECT_THROW(tovtree::update(root, {"a", "q"}, 9), tovtree::Nonexistent_path);
  // Renaming keeps the node's place and doesn't check siblings, so two children named "c" result.
  const tree renamed = tovtree::rename(root, {"a"}, "c");
  EXPECT_EQ(tovtree::list_children(renamed), (names{"c", "c"}));
  EXPECT_EQ(tovtree::get_data(renamed, {"c"}), 1);  // look-ups see the first namesake
}

TEST(TovtreePathOps, CopyAndMove) {
  const tree root = node("", 0, {node("a", 1, {node("b", 2)}), node("c", 3)});
  // The destination includes the copy's new name, so the subtree of a ends up under c as a2. The
  // parent must exist and the name must be free there.
  const tree copied = tovtree::copy(root, {"a"}, {"c", "a2"});
  EXPECT_EQ(tovtree::get_data(copied, {"c", "a2", "b"}), 2);
  EXPECT_THROW(tovtree::copy(root, {"a"}, {"c"}), tovtree::Duplicate_child);
  EXPECT_THROW(tovtree::copy(root, {"a"}, {}), tovtree::Empty_path);
  EXPECT_THROW(tovtree::copy(root, {"q"}, {"z"}), tovtree::Nonexistent_path);
  EXPECT_THROW(tovtree::copy(root, {"a"}, {"q", "z"}), tovtree::Insert_error);
  const tree moved = tovtree::move(root, {"a"}, tovtree::Append{});
  EXPECT_EQ(tovtree::list_children(moved), (names{"c", "a"}));
  EXPECT_EQ(tovtree::children_of_path(moved, {"a"}), names{"b"});
}

TEST(TovtreeChildren, AdoptReplaceFind) {
  const tree root = leaf_names({"a", "b"});
  // Adopting puts the node first and allows a namesake, unlike insertion.
  EXPECT_EQ(tovtree::list_children(tovtree::adopt(root, node("a", 5))), (names{"a", "a", "b"}));
  EXPECT_EQ(tovtree::get_data(tovtree::replace(root, node("b", 5)), {"b"}), 5);
  EXPECT_THROW(tovtree::replace(root, node("z", 5)), Not_found);
  EXPECT_EQ(tovtree::find(root, "b")->name(), "b");
  EXPECT_FALSE(tovtree::find(root, "z"));
}

// The result has one entry per child, but namesakes all resolve to the first one: b appears twice
// with data 1, and the 3 doesn't appear.
TEST(TovtreeChildren, SortedChildrenKeepTheFirstNamesake) {
  const tree root = node("", 0, {node("b", 1), node("a", 2), node("b", 3)});
  const auto sorted = tovtree::sorted_children_of_node(lexical_numeric_compare::compare, root);
  ASSERT_EQ(sorted.size(), 3u);
  EXPECT_EQ(sorted[0].name(), "a");
  EXPECT_EQ(sorted[1].data(), 1);
  EXPECT_EQ(sorted[2].data(), 1);
}

TEST(TovtreeChildren, MergeChildrenJoinsNamesakes) {
  const tree root =
      node("", 0, {node("a", 1, {node("c1", 0)}), node("b", 2), node("a", 4, {node("c0", 0)})});
  // The two a nodes become one at the first one's place, with data 1 + 4 = 5 and their children
  // joined in sorted order.
  const tree merged = tovtree::merge_children([](int x, int y) { return x + y; },
                                              lexical_numeric_compare::compare, root);
  EXPECT_EQ(tovtree::list_children(merged), (names{"a", "b"}));
  EXPECT_EQ(tovtree::get_data(merged, {"a"}), 5);
  EXPECT_EQ(tovtree::children_of_path(merged, {"a"}), (names{"c0", "c1"}));
  // Without namesakes the children aren't sorted, so b stays before a.
  const tree plain = leaf_names({"b", "a"});
  EXPECT_EQ(tovtree::list_children(tovtree::merge_children(
                [](int x, int) { return x; }, lexical_numeric_compare::compare, plain)),
            (names{"b", "a"}));
}

TEST(TovtreeFold, HandsPathsInnermostFirst) {
  const tree root = node("", 0, {node("x", 1, {node("y", 2)})});
  std::vector<names> seen;
  // The fold keeps the path in the first member of the state, so the function must hand it back as
  // received and change just the accumulator. On return from a child its name is gone again, which
  // is why the final path is empty.
  auto f = [&](std::pair<names, int> state, const tree& n) {
    seen.push_back(state.first);
    return std::pair<names, int>(state.first, state.second + n.data());
  };
  const auto [final_path, total] =
      tovtree::fold_tree_with_path(f, std::pair<names, int>({}, 0), root);
  EXPECT_EQ(seen, (std::vector<names>{{}, {"x"}, {"y", "x"}}));
  EXPECT_EQ(final_path, names{});
  EXPECT_EQ(total, 3);
}

// A payload that counts its live copies, from any thread: a node lives exactly as long as a
// handle to it or to a tree above it.
struct counted {
  // Shared by all tests using this payload, so each must bring it back to zero before it ends.
  // Assignment leaves it alone, as no object is created or destroyed. Declaring the copy
  // operations suppresses implicit moves, so a moved payload counts as a copy.
  static inline std::atomic<int> live = 0;
  counted() { ++live; }
  counted(const counted&) { ++live; }
  counted& operator=(const counted&) = default;
  ~counted() { --live; }
};

TEST(Tovtree, NodesLiveAsLongAsTheLastHandle) {
  using ctree = tovtree::t<counted>;
  {
    ctree leaf("leaf", {});
    ctree root("", {}, {ctree("a", {}, {leaf}), ctree("b", {})});
    const int whole = counted::live;
    // One payload each for leaf, a, b and the root; temporaries used to build them are gone.
    // Copying or moving handles below must not change this.
    EXPECT_EQ(whole, 4);
    ctree copy = root;
    ctree moved = std::move(copy);
    // Self-assignment, by copy and by move, must not release the node the handle still holds.
    moved = moved;
    moved = std::move(moved);
    EXPECT_TRUE(moved.same_node(root));
    EXPECT_EQ(counted::live, whole);
    copy = ctree("c", {});
    root = copy;
    // "a", "b" and the old root are held by `moved` alone.
    EXPECT_EQ(counted::live, whole + 1);
    // Drops the last handle to the old root, which frees it with a and b, while leaf survives
    // through its own handle: 5 - 3 + 1 = 3.
    moved = ctree("d", {});
    // Only "leaf", "c" and "d" are left.
    EXPECT_EQ(counted::live, 3);
    EXPECT_TRUE(leaf.children().empty());
  }
  EXPECT_EQ(counted::live, 0);
}

// Handles of shared nodes copied and dropped on several threads at once: the counts stay
// exact, and the nodes go with the last handle.
TEST(Tovtree, NodesSharedBetweenThreadsStayCounted) {
  using ctree = tovtree::t<counted>;
  {
    // Four nodes, which outlive the threads because the joins come before the end of the scope.
    const ctree shared("", {}, {ctree("a", {}, {ctree("b", {})}), ctree("c", {})});
    const int whole = counted::live;
    std::vector<std::thread> threads;
    for (int n = 0; n < 4; ++n) {
      threads.emplace_back([&shared] {
        for (int round = 0; round < 20000; ++round) {
          // Takes new handles to a and c, then builds a temporary root over them. Both go at the
          // end of the round, so the threads keep raising and lowering the counts of the same
          // nodes.
          std::vector<ctree> copies = shared.children();
          ctree root = shared.with_children(std::move(copies));
        }
      });
    }
    // The total is exact only after all threads have finished, since running ones hold temporary
    // roots.
    for (auto& thread : threads) thread.join();
    EXPECT_EQ(counted::live, whole);
  }
  EXPECT_EQ(counted::live, 0);
}

// Counts steps below the root, not nodes: a lone node gives 0, and root to b to c gives 2.
TEST(Tovtree, DepthCountsTheLevelsOnTheLongestPathBelow) {
  EXPECT_EQ(tovtree::depth(node("", 0)), 0u);
  EXPECT_EQ(tovtree::depth(node("", 0, {node("a", 1), node("b", 1, {node("c", 2)}), node("d", 1)})),
            2u);
}

result<int> read_int(const json::value& v) {
  if (!v.IsInt()) return fail("int");
  return v.GetInt();
}

TEST(TovtreeJson, RoundTripsAndReportsTheRightField) {
  // The quote in the name checks that it is escaped on writing and restored on reading.
  const tree root = node("", 0, {node("a\"", 1, {node("b", 2)})});
  json::writer w;
  tovtree::to_json(w, root, [](json::writer& out, int d) { out.integer(d); });
  EXPECT_EQ(
      w.str(),
      R"({"name":"","data":0,"children":[{"name":"a\"","data":1,"children":[{"name":"b","data":2,"children":[]}]}]})");
  auto doc = json::parse(w.str());
  auto back = tovtree::of_json<int>(doc->root(), read_int);
  ASSERT_TRUE(back) << back.error();
  EXPECT_EQ(tovtree::get_data(*back, {"a\"", "b"}), 2);

  // The expected text shows which check comes first when several fields are wrong: the set of
  // fields, then children, then data, then name. Children are read completely before the parent's
  // data. A null expectation marks input that must be accepted.
  const std::pair<const char*, const char*> errors[] = {
      {R"({"name":"a","children":[]})", "Tovtree.t.data"},
      {R"({"name":"a","data":1,"children":[],"x":1})", "Tovtree.t"},
      {R"([])", "Tovtree.t"},
      {R"({"name":1,"data":"s","children":{}})", "Tovtree.t.children"},
      {R"({"name":1,"data":"s","children":[]})", "int"},
      {R"({"name":1,"data":1,"children":[]})", "Tovtree.t.name"},
      {R"({"data":1,"children":[{"name":"x","data":1}]})", "Tovtree.t.children"},
      // A later child's failure comes before the node's own data.
      {R"({"name":"p","data":"s","children":[{"name":"x","data":1,"children":[]},)"
       R"({"data":1,"children":[]}]})",
       "Tovtree.t.name"},
      {R"({"name":"a","name":"b","data":1,"children":[]})", nullptr},
  };
  for (const auto& [text, expected] : errors) {
    auto d = json::parse(text);
    auto r = tovtree::of_json<int>(d->root(), read_int);
    if (expected) {
      ASSERT_FALSE(r) << text;
      EXPECT_EQ(r.error(), expected) << text;
    } else {
      ASSERT_TRUE(r) << text;
      // When a field is repeated, the later value wins.
      EXPECT_EQ(r->name(), "b");
    }
  }
}

}  // namespace
