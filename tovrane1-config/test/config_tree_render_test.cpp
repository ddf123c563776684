/*
 * Builds small configuration trees by hand and compares what the renderers write with exact
 * strings: curly text, set and delete commands, plain JSON, and the JSON that keeps the node data.
 * The helpers leaf and node fill in the data, mk joins it to a name and children, and root
 * supplies the unnamed top, so trees are put together from the inside out. The tests share no
 * state: example() builds its tree anew on each call. Spaces, line ends and the order of lines are
 * all part of what is checked.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "config_tree.hpp"

namespace ct = tovrane1x::config_tree;

namespace {

// The braces fill the members by position: values, comment, tag flag, leaf flag. The leaf flag is
// true even when no values are given, which is how a valueless leaf is told from an empty
// container.
ct::config_node_data leaf(std::vector<std::string> values,
                          std::optional<std::string> comment = std::nullopt) {
  return {std::move(values), std::move(comment), false, true};
}

// With tag set, the children of the node are taken as its tag values and share a line with its
// name, as in "ethernet eth0 {".
ct::config_node_data node(std::optional<std::string> comment = std::nullopt, bool tag = false) {
  return {{}, std::move(comment), tag, false};
}

ct::t mk(std::string name, ct::config_node_data d, std::vector<ct::t> children = {}) {
  return ct::t(std::move(name), std::move(d), std::move(children));
}

ct::t root(std::vector<ct::t> children) {
  return mk("", ct::default_data(), std::move(children));
}

// interfaces ethernet eth0 {address [2 values]; description (commented)}; system host-name.
ct::t example() {
  return root({
      mk("interfaces", node(),
         {mk("ethernet", node(std::nullopt, true),
             {mk("eth0", node(),
                 {mk("address", leaf({"10.0.0.1/24", "10.0.0.2/24"})),
                  mk("description", leaf({"uplink"}, "main"))})})}),
      mk("system", node(), {mk("host-name", leaf({"r1"}))}),
  });
}

// A tag node and its value together use up one level of indent. The address leaf is four names
// deep, yet stands at 8 spaces: one level of 4 for interfaces and one for "ethernet eth0". Each
// value of a leaf gets a line of its own with the name repeated.
TEST(RenderConfig, WritesTheCurlyText) {
  EXPECT_EQ(ct::render_config(example()),
            "interfaces {\n"
            "    ethernet eth0 {\n"
            "        address \"10.0.0.1/24\"\n"
            "        address \"10.0.0.2/24\"\n"
            "        /* main */\n"
            "        description \"uplink\"\n"
            "    }\n"
            "}\n"
            "system {\n"
            "    host-name \"r1\"\n"
            "}\n");
}

TEST(RenderConfig, EmptyTreeAndEmptyContainer) {
  EXPECT_EQ(ct::render_config(ct::empty_tree()), "");
  EXPECT_EQ(ct::render_config(root({mk("x", node())})), "x {\n}\n");
  // A tag node without tag values prints like a container; a valueless leaf is its name.
  EXPECT_EQ(ct::render_config(root({mk("t", node(std::nullopt, true)), mk("v", leaf({}))})),
            "t {\n}\nv\n");
}

// The tag node has no line of its own: its name is repeated in front of each value, so two values
// give two blocks, and a comment belongs to the block of the value that carries it.
TEST(RenderConfig, CommentOfTagNodeIsDroppedAndTagValueCommentPrecedesItsBlock) {
  const ct::t tree =
      root({mk("a", node(),
               {mk("eth", node("on tag", true), {mk("e0", node("on value")), mk("e1", node())})})});
  EXPECT_EQ(ct::render_config(tree),
            "a {\n"
            "    /* on value */\n"
            "    eth e0 {\n"
            "    }\n"
            "    eth e1 {\n"
            "    }\n"
            "}\n");
}

// The leaf flag and value on e0 do not make it print as a leaf. Its place under a tag node decides
// the form, so it still opens a block around mtu. The name, value and comment of the root leave no
// trace either, and its children start at column zero.
TEST(RenderConfig, RootDataAndTagValueDataAreNotPrinted) {
  const ct::t tree = mk("r", leaf({"x"}, "c"),
                        {mk("eth", node(std::nullopt, true),
                            {mk("e0", leaf({"ignored"}), {mk("mtu", leaf({"1500"}))})})});
  EXPECT_EQ(ct::render_config(tree), "eth e0 {\n    mtu \"1500\"\n}\n");
}

// Runs of digits compare as numbers, so b9 comes before b10, where plain byte order would put b10
// first. Without the flag the stored order is kept.
TEST(RenderConfig, SortFlagOrdersValuesLexicalNumerically) {
  const ct::t tree = root({mk("l", leaf({"b10", "b9", "a"}))});
  EXPECT_EQ(ct::render_config(tree), "l \"b10\"\nl \"b9\"\nl \"a\"\n");
  EXPECT_EQ(ct::render_config(tree, true), "l \"a\"\nl \"b9\"\nl \"b10\"\n");
  // render_values takes its indent as a finished string and puts it before each line, unlike
  // render_node, which works it out from a width and a level.
  EXPECT_EQ(ct::render_values("  ", "l", {"b10", "b9"}, true), "  l \"b9\"\n  l \"b10\"\n");
  EXPECT_EQ(ct::render_values("", "l", {}), "l\n");
}

// In a value the quote, the backslash and the newline get a backslash form, and byte 1 becomes a
// backslash with three digits, while byte 0xc8 goes through unchanged. The quote inside the name
// a"b is written as it stands.
TEST(RenderConfig, ValuesAreEscapedNamesAreNot) {
  const ct::t tree = root({mk("a\"b", leaf({"say \"hi\"", "\xc8", "x\\y\n\x01"}))});
  EXPECT_EQ(ct::render_config(tree),
            "a\"b \"say \\\"hi\\\"\"\na\"b \"\xc8\"\na\"b \"x\\\\y\\n\\001\"\n");
}

// The indent is width times level: 4 and 3 give 12 spaces, 2 and 1 give the 2 spaces before both
// the comment and the value line.
TEST(RenderConfig, NodeAndIndentAtALevel) {
  EXPECT_EQ(ct::make_indent(4, 3), std::string(12, ' '));
  EXPECT_EQ(ct::make_indent(4, 0), "");
  EXPECT_EQ(ct::render_node(2, 1, mk("x", leaf({"1"}, "c"))), "  /* c */\n  x \"1\"\n");
}

// The node at the path is not printed itself; its children start at column zero. An empty path
// stands for the whole tree, and a path that does not exist throws instead of giving empty text.
TEST(RenderAtLevel, RendersBelowThePath) {
  EXPECT_EQ(ct::render_at_level(example(), {"system"}), "host-name \"r1\"\n");
  EXPECT_EQ(ct::render_at_level(example(), {}), ct::render_config(example()));
  EXPECT_THROW(ct::render_at_level(example(), {"nope"}), tovrane1x::tovtree::Nonexistent_path);
}

// Lines are joined by newlines with none after the last, unlike the curly text, which ends in one.
// The comment line of a node comes before its set lines, and the delete form leaves comments out.
TEST(RenderCommands, OneLinePerValueWithComments) {
  EXPECT_EQ(ct::render_commands(example(), {}),
            "set interfaces ethernet eth0 address '10.0.0.1/24'\n"
            "set interfaces ethernet eth0 address '10.0.0.2/24'\n"
            "comment interfaces ethernet eth0 description 'main'\n"
            "set interfaces ethernet eth0 description 'uplink'\n"
            "set system host-name 'r1'");
  EXPECT_EQ(ct::render_commands(example(), {}, ct::op::OpDelete),
            "delete interfaces ethernet eth0 address '10.0.0.1/24'\n"
            "delete interfaces ethernet eth0 address '10.0.0.2/24'\n"
            "delete interfaces ethernet eth0 description 'uplink'\n"
            "delete system host-name 'r1'");
}

TEST(RenderCommands, ValuelessLeafPathsAndEdgeForms) {
  const ct::t tree =
      root({mk("service", node(), {mk("ssh", node(), {mk("disable", leaf({}, "c"))})})});
  EXPECT_EQ(ct::render_commands(tree, {}, ct::op::OpDelete), "delete service ssh disable");
  // The path limits which nodes are written, but the commands still carry the full path from the
  // root, so "service" stays in front. render_at_level, by contrast, drops the names above.
  EXPECT_EQ(ct::render_commands(tree, {"service"}),
            "comment service ssh disable 'c'\nset service ssh disable");
  EXPECT_EQ(ct::render_commands(root({}), {}), "");
  EXPECT_THROW(ct::render_commands(tree, {"x"}), tovrane1x::tovtree::Nonexistent_path);
  // An empty comment writes no comment line; quotes in values are left alone, other bytes
  // are escaped.
  EXPECT_EQ(ct::render_commands(root({mk("d", leaf({"it's\t"}, ""))}), {}), "set d 'it's\\t'");
}

TEST(RenderCommands, SameNamedChildrenRepeatTheFirst) {
  const ct::t tree = root({mk("a", node(), {mk("b", leaf({"1"})), mk("b", leaf({"2"}))})});
  EXPECT_EQ(ct::render_commands(tree, {}), "set a b '1'\nset a b '1'");
}

// The number of values picks the JSON form: one gives a string, several an array, none an empty
// object. A valueless leaf and an empty container therefore look the same, as c and d show in the
// nested case. Byte 0x7f is escaped, while 0xc8 is passed on raw.
TEST(RenderJson, NamesMappedToValues) {
  struct {
    ct::t tree;
    std::string json;
  } cases[] = {
      {root({mk("x", leaf({"1"}))}), R"({"x": "1"})"},
      {root({mk("x", leaf({"1", "2"}))}), R"({"x": ["1","2"]})"},
      {root({mk("x", leaf({}))}), R"({"x": {}})"},
      {root({mk("x", leaf({"\x01\x0c\n\"\\\x7f\xc8"}))}),
       "{\"x\": \"\\u0001\\u000c\\n\\\"\\\\\\u007f\xc8\"}"},
      {root({mk("a", node(), {mk("b", leaf({"1"})), mk("c", node())}), mk("d", leaf({}))}),
       R"({"a": {"b": "1","c": {}},"d": {}})"},
      {ct::empty_tree(), "{}"},
  };
  for (const auto& c : cases) EXPECT_EQ(ct::render_json(c.tree), c.json);
}

TEST(RenderJson, NodeWithChildrenAndValuesFails) {
  const ct::t tree =
      root({mk("a", node(), {mk("b", leaf({"1"}, std::nullopt), {mk("c", leaf({}))})})});
  // FAIL() records the failure and returns from the test without throwing, so the handler below
  // sees nothing but what render_json throws.
  try {
    ct::render_json(tree);
    FAIL() << "no failure";
  } catch (const tovrane1x::Failure& e) {
    EXPECT_STREQ(e.what(), "Internal error: non-leaf node with values");
  }
}

// This form keeps the root, the comments and both flags, so it can tell apart trees that
// render_json writes alike, such as a valueless leaf and an empty container.
TEST(RenderJsonAst, CompactFormOfTheWholeTree) {
  const ct::t tree = mk("", ct::default_data(), {mk("x", leaf({"1"}, "c"))});
  EXPECT_EQ(ct::render_json_ast(tree),
            R"({"name":"","data":{"values":[],"comment":null,"tag":false,"leaf":false},)"
            R"("children":[{"name":"x","data":{"values":["1"],"comment":"c","tag":false,)"
            R"("leaf":true},"children":[]}]})");
}

}  // namespace
