/*
 * Checks the functions that edit, query and convert configuration trees. An edit leaves its
 * argument as it was and returns the changed tree, so the tests chain calls by assigning the
 * result back, and keep older trees to compare with. Where nothing had to change, same_node checks
 * that the very same node came back. Edits report a refusal by a typed exception, while the JSON
 * decoders return a result whose error names the type or field at fault.
 */
#include "config_tree.hpp"

#include <gtest/gtest.h>

namespace {

using namespace tovrane1x;
using namespace tovrane1x::config_tree;
using names = std::vector<std::string>;
using tovtree::list_children;

constexpr auto Add = value_behaviour::AddValue;
constexpr auto Replace = value_behaviour::ReplaceValue;

// Nodes missing on the way to the leaf are created with default data; the last one gets the value
// and the leaf flag.
TEST(ConfigTreeSet, ReplaceValueCreatesAndReplacesALeaf) {
  const t one = set(empty_tree(), {"system", "host-name"}, "r1", Replace);
  EXPECT_EQ(tovtree::get_data(one, {"system"}), default_data());
  EXPECT_EQ(tovtree::get_data(one, {"system", "host-name"}),
            (config_node_data{{"r1"}, std::nullopt, false, true}));
  const t two = set(one, {"system", "host-name"}, "r2", Replace);
  EXPECT_EQ(get_values(two, {"system", "host-name"}), names{"r2"});
  // The tree from before the second set still holds r1, so code that keeps an older tree is not
  // affected by later edits.
  EXPECT_EQ(get_values(one, {"system", "host-name"}), names{"r1"});
  // Setting no value on a node that already exists would change nothing and is refused. On a path
  // that does not exist yet, the same call creates a valueless leaf.
  EXPECT_THROW(set(two, {"system", "host-name"}, std::nullopt, Replace), Useless_set);
  EXPECT_THROW(set(two, {}, "x", Replace), tovtree::Empty_path);
}

TEST(ConfigTreeSet, AddValueAppendsAndRefusesDuplicates) {
  t tree = set(empty_tree(), {"ntp", "server"}, "a", Add);
  tree = set(tree, {"ntp", "server"}, "b", Add);
  EXPECT_EQ(get_values(tree, {"ntp", "server"}), (names{"a", "b"}));
  EXPECT_THROW(set(tree, {"ntp", "server"}, "a", Add), Duplicate_value);
  // Adding and replacing treat the rest of the data differently. AddValue appends to the values
  // and keeps the comment and the tag flag; ReplaceValue starts from fresh data, so both are lost
  // and the leaf flag is set.
  const t flagged = set_tag(set_comment(tree, {"ntp", "server"}, "c"), {"ntp", "server"}, true);
  const t added = set(flagged, {"ntp", "server"}, "z", Add);
  EXPECT_EQ(get_comment(added, {"ntp", "server"}), "c");
  EXPECT_TRUE(is_tag(added, {"ntp", "server"}));
  const t replaced = set(flagged, {"ntp", "server"}, "z", Replace);
  EXPECT_EQ(get_comment(replaced, {"ntp", "server"}), std::nullopt);
  EXPECT_FALSE(is_tag(replaced, {"ntp", "server"}));
  EXPECT_TRUE(is_leaf(replaced, {"ntp", "server"}));
}

// New children are placed by comparing digits as numbers: eth10 goes after eth9, though byte order
// would put it right after eth1. Both insertions start from the same three-node tree, and eth0
// landing in front shows that a new node is not simply appended.
TEST(ConfigTreeSet, NewNodesGoInLexicalNumericOrder) {
  t tree = empty_tree();
  for (const char* eth : {"eth1", "eth2", "eth9"})
    tree = set(tree, {"interfaces", "ethernet", eth}, std::nullopt, Replace);
  const t with10 = set(tree, {"interfaces", "ethernet", "eth10"}, std::nullopt, Replace);
  EXPECT_EQ(tovtree::children_of_path(with10, {"interfaces", "ethernet"}),
            (names{"eth1", "eth2", "eth9", "eth10"}));
  const t with0 = set(tree, {"interfaces", "ethernet", "eth0"}, std::nullopt, Replace);
  EXPECT_EQ(tovtree::children_of_path(with0, {"interfaces", "ethernet"}).front(), "eth0");
  EXPECT_EQ(get_values(with0, {"interfaces", "ethernet", "eth0"}), names{});
  EXPECT_TRUE(is_leaf(with0, {"interfaces", "ethernet", "eth0"}));
}

// Unlike set, create_node puts the new node in front of its siblings without sorting, so z
// precedes a. The nodes it makes are plain containers, not leaves.
TEST(ConfigTreeCreateNode, PrependsDefaultNodes) {
  const t tree = set(empty_tree(), {"a"}, "1", Replace);
  const t created = create_node(tree, {"z", "y"});
  EXPECT_EQ(list_children(created), (names{"z", "a"}));
  EXPECT_EQ(tovtree::get_data(created, {"z", "y"}), default_data());
  EXPECT_THROW(create_node(created, {"z"}), Useless_set);
}

TEST(ConfigTreeDelete, RemovesValuesAndNodes) {
  t tree = set(empty_tree(), {"s", "v"}, "a", Add);
  EXPECT_TRUE(list_children(delete_(tree, {"s", "v"}, "a")).size() == 1);
  // Deleting the last value removes the leaf v itself, but its parent s stays behind as an empty
  // container.
  EXPECT_EQ(tovtree::children_of_path(delete_(tree, {"s", "v"}, "a"), {"s"}), names{});
  tree = set(set(tree, {"s", "v"}, "b", Add), {"s", "w"}, "x", Add);
  // The data is written directly because set refuses duplicates and could not produce this state.
  // Deleting "a" from {a, b, a} takes out the first match and leaves {b, a}. The comment and the
  // tag flag survive, and the leaf flag turns from false to true.
  tree = tovtree::update(tree, {"s", "v"}, config_node_data{{"a", "b", "a"}, "c", true, false});
  const t one_gone = delete_(tree, {"s", "v"}, "a");
  EXPECT_EQ(tovtree::get_data(one_gone, {"s", "v"}),
            (config_node_data{{"b", "a"}, "c", true, true}));
  EXPECT_THROW(delete_(tree, {"s", "v"}, "q"), No_such_value);
  EXPECT_THROW(delete_(tree, {"s", "nope"}, "q"), tovtree::Nonexistent_path);
  // Without a value, a missing last node is accepted and the same tree comes back, provided its
  // parent exists. A missing parent throws, and so does a missing node when a value is named.
  EXPECT_TRUE(delete_(tree, {"s", "nope"}, std::nullopt).same_node(tree));
  EXPECT_THROW(delete_(tree, {"nope", "x"}, std::nullopt), tovtree::Nonexistent_path);
  EXPECT_THROW(delete_(tree, {}, std::nullopt), tovtree::Empty_path);
}

// prune_delete is called after delete_ with the path that was deleted, and looks at the tag node
// above it. With e1 still there eth is kept; once e1 is gone too, eth is removed. A path of one
// name leaves the tree as it is.
TEST(ConfigTreeDelete, PruneRemovesAnEmptiedTagNode) {
  t tree = empty_tree();
  tree = set(tree, {"eth", "e0", "mtu"}, "1500", Replace);
  tree = set(tree, {"eth", "e1", "mtu"}, "1500", Replace);
  tree = set_tag(tree, {"eth"}, true);
  const t one_left = delete_(tree, {"eth", "e0"}, std::nullopt);
  EXPECT_EQ(list_children(prune_delete(one_left, {"eth", "e0"})), names{"eth"});
  const t none_left = delete_(one_left, {"eth", "e1"}, std::nullopt);
  EXPECT_EQ(list_children(prune_delete(none_left, {"eth", "e1"})), names{});
  EXPECT_TRUE(prune_delete(tree, {"eth"}).same_node(tree));
  EXPECT_THROW(prune_delete(tree, {}), tovtree::Empty_path);
}

TEST(ConfigTreeQueries, ValuesTagsAndSubtrees) {
  t tree = set(empty_tree(), {"a", "b"}, "v", Replace);
  EXPECT_EQ(get_value(tree, {"a", "b"}), "v");
  EXPECT_THROW(get_value(tree, {"a"}), Node_has_no_value);
  EXPECT_TRUE(value_exists(tree, {"a", "b"}, "v"));
  EXPECT_FALSE(value_exists(tree, {"a", "b"}, "w"));
  // A missing path simply counts as not having the value, whereas is_tag_value throws when it
  // cannot find the path.
  EXPECT_FALSE(value_exists(tree, {"a", "zz"}, "v"));
  EXPECT_FALSE(is_tag_value(tree, {"a"}));
  EXPECT_FALSE(is_tag_value(tree, {"a", "b"}));
  EXPECT_THROW(is_tag_value(tree, {"q", "b"}), tovtree::Nonexistent_path);

  // An empty path returns the tree itself, and a missing one gives an empty tree instead of an
  // exception, so callers cannot tell a missing node from an empty one. By default the children
  // are put under an unnamed root; with the flag, the node itself becomes the single child of that
  // root and is shared, not rebuilt.
  EXPECT_TRUE(get_subtree(tree, {}).same_node(tree));
  EXPECT_EQ(list_children(get_subtree(tree, {"missing"})), names{});
  const t sub = get_subtree(tree, {"a"});
  EXPECT_EQ(sub.name(), "");
  EXPECT_EQ(list_children(sub), names{"b"});
  const t with_node = get_subtree(tree, {"a"}, true);
  EXPECT_EQ(list_children(with_node), names{"a"});
  EXPECT_TRUE(with_node.children()[0].same_node(tovtree::get(tree, {"a"})));
}

// Each value becomes the last element of a path, so ntp with two values gives two paths. A
// valueless leaf and an empty container give just their own path. The node "empty" comes first,
// though it was added last, because create_node prepends.
TEST(ConfigTreeQueries, ValuePathsOfTree) {
  t tree = set(empty_tree(), {"service", "ssh", "disable"}, std::nullopt, Replace);
  tree = set(tree, {"system", "host-name"}, "r1", Replace);
  tree = set(tree, {"system", "ntp"}, "a", Add);
  tree = set(tree, {"system", "ntp"}, "b", Add);
  tree = create_node(tree, {"empty"});
  EXPECT_EQ(value_paths_of_tree(tree), (std::vector<names>{{"empty"},
                                                           {"service", "ssh", "disable"},
                                                           {"system", "host-name", "r1"},
                                                           {"system", "ntp", "a"},
                                                           {"system", "ntp", "b"}}));
}

TEST(ConfigTreeJson, NodeDataAndValueBehaviour) {
  json::writer w;
  config_node_data_to_json(w, {{"a", "b"}, std::nullopt, true, false});
  EXPECT_EQ(w.str(), R"({"values":["a","b"],"comment":null,"tag":true,"leaf":false})");
  json::writer b;
  value_behaviour_to_json(b, Add);
  EXPECT_EQ(b.str(), R"(["AddValue"])");

  // Two of the cases have two bad fields and fix which one is reported: with comment and tag both
  // wrong it is tag, with values and comment both wrong it is comment, so the later field wins. An
  // unknown field, or something other than an object, is reported under the type name alone.
  const std::pair<const char*, const char*> cases[] = {
      {R"({"values":[],"comment":null,"tag":true})", "Config_tree.config_node_data.leaf"},
      {R"({"values":[1],"comment":null,"tag":true,"leaf":false})",
       "Config_tree.config_node_data.values"},
      {R"({"values":[],"comment":3,"tag":1,"leaf":false})", "Config_tree.config_node_data.tag"},
      {R"({"values":{},"comment":3,"tag":true,"leaf":false})",
       "Config_tree.config_node_data.comment"},
      {R"({"values":[],"comment":null,"tag":true,"leaf":false,"x":0})",
       "Config_tree.config_node_data"},
      {R"("x")", "Config_tree.config_node_data"},
  };
  for (const auto& [text, expected] : cases) {
    auto doc = json::parse(text);
    auto r = config_node_data_of_json(doc->root());
    ASSERT_FALSE(r) << text;
    EXPECT_EQ(r.error(), expected) << text;
  }
  // The accepted form is an array holding one known name. An extra argument, a bare string, an
  // unknown name and an empty array all give the same error.
  for (const char* text : {R"(["AddValue","x"])", R"("AddValue")", R"(["Other"])", "[]"}) {
    auto doc = json::parse(text);
    auto r = value_behaviour_of_json(doc->root());
    ASSERT_FALSE(r) << text;
    EXPECT_EQ(r.error(), "Config_tree.value_behaviour");
  }
}

// The trees are compared through their text: writing, reading and writing again must give the same
// bytes. The newline in the value takes the escaping through both directions.
TEST(ConfigTreeJson, TreeRoundTrip) {
  t tree = set(empty_tree(), {"a", "b"}, "x\ny", Replace);
  tree = set_comment(tree, {"a"}, "note");
  json::writer w;
  to_json(w, tree);
  auto doc = json::parse(w.str());
  auto back = of_json(doc->root());
  ASSERT_TRUE(back) << back.error();
  json::writer again;
  to_json(again, *back);
  EXPECT_EQ(again.str(), w.str());
  EXPECT_EQ(get_comment(*back, {"a"}), "note");
}

}  // namespace
