/*
 * Checks the JSON form of reference tree data in both directions: what render_data and to_json
 * write has to read back to equal data and render to the same text again. Inputs go through read,
 * which joins parsing and a library reader into one result, so a parse failure and a refused
 * record differ only in their error text. Many failing inputs are default_text with one member
 * changed, which ties the expected error to that member. The last test covers render_json and
 * render_node, whose layout has its own spacing and is compared as exact strings.
 */
#include <gtest/gtest.h>

#include <string>

#include "json.hpp"
#include "reference_tree.hpp"

namespace {

namespace rt = tovrane1x::reference_tree;
namespace json = tovrane1x::json;

// The exact text of default_data(), compared byte for byte, so a changed default or key order has
// to be matched here. The failure cases cut and patch this string and rely on docs being its last
// member.
const std::string default_text =
    R"({"node_type":"other","constraints":[],"constraint_group":[],)"
    R"("constraint_error_message":"Invalid value","completion_help":[],)"
    R"("help":"No help available","value_help":[],"multi":false,"valueless":false,)"
    R"("owner":null,"priority":null,"default_value":null,"hidden":false,"secret":false,)"
    R"("docs":{"headline":"","text":"","usageExample":"","hints":[]}})";

// Text that does not parse yields a "not JSON" error, which matches none of the expected reader
// errors and so shows up as a mismatch. The document is destroyed on return, so the value that
// read_json gives must not point into it.
template <class T, class Read>
tovrane1x::result<T> read(const std::string& text, Read read_json) {
  const auto doc = json::parse(text);
  if (!doc) return tovrane1x::fail("not JSON: " + text);
  return read_json(doc->root());
}

// Gives each field a value other than its default, so a field lost in writing or reading breaks
// the equality check. The quotes in the error message and the newline in the script also exercise
// escaping.
rt::ref_node_data full_data() {
  rt::ref_node_data d;
  d.node_type = rt::node_type::Tag;
  d.constraints = {tovrane1x::value_checker::Regex{"[a-z]+"},
                   tovrane1x::value_checker::Exec{"numeric", "--range 1-10"}};
  d.constraint_group = {tovrane1x::value_checker::Exec{"other", std::nullopt}};
  d.constraint_error_message = "Must be \"lower\"";
  d.completion_help = {rt::List{"a b"}, rt::Path{"interfaces ethernet"}, rt::Script{"ls\n"}};
  d.help = "Interface";
  d.value_help = {{"txt", "Name"}, {"u32", "Number"}};
  d.multi = true;
  d.valueless = true;
  d.owner = "owner.py --flag";
  d.priority = "300";
  // An empty string is a present value and must not come back as the absent one that null stands
  // for.
  d.default_value = "";
  d.hidden = true;
  d.secret = true;
  d.docs = {"Head", "Body", "set x", {{"a hint", "warning"}, {"b", "info"}}};
  return d;
}

TEST(ReferenceTreeJson, DefaultDataHasTheFixedKeyOrderAndReadsBack) {
  EXPECT_EQ(rt::render_data(rt::default_data()), default_text);
  const auto back = read<rt::ref_node_data>(default_text, rt::ref_node_data_of_json);
  ASSERT_TRUE(back) << back.error();
  EXPECT_EQ(*back, rt::default_data());
}

TEST(ReferenceTreeJson, EveryFieldSurvivesARoundTrip) {
  const std::string text = rt::render_data(full_data());
  const auto back = read<rt::ref_node_data>(text, rt::ref_node_data_of_json);
  ASSERT_TRUE(back) << back.error();
  EXPECT_EQ(*back, full_data());
  // Equal data alone would not show a change in layout or key order; the second rendering does.
  EXPECT_EQ(rt::render_data(*back), text);
}

TEST(ReferenceTreeJson, TreeRoundTripsThroughTheGenericTreeForm) {
  rt::t tree = rt::empty_tree();
  tree = tovrane1x::tovtree::insert(tree, {"a"}, full_data(), tovrane1x::tovtree::Append{});
  tree = tovrane1x::tovtree::insert(tree, {"a", "b"}, rt::default_data(),
                                    tovrane1x::tovtree::Append{});
  json::writer w;
  rt::to_json(w, tree);
  const auto back = read<rt::t>(w.str(), rt::of_json);
  ASSERT_TRUE(back) << back.error();
  json::writer again;
  rt::to_json(again, *back);
  // The trees are compared through their text, which covers names, data and the order of children
  // at once.
  EXPECT_EQ(again.str(), w.str());
  EXPECT_EQ(back->children().at(0).data(), full_data());

  // An empty data object lacks all the required fields; the error names docs because it comes last
  // in field order.
  EXPECT_EQ(read<rt::t>(R"({"name":"","data":{},"children":[]})", rt::of_json).error(),
            "Reference_tree.ref_node_data.docs");
}

// default_text with one member replaced (or removed, when replacement is empty).
std::string with_member(const std::string& key, const std::string& replacement) {
  const auto doc = json::parse(default_text);
  std::string out = "{";
  bool first = true;
  // Walks the members in document order, so the changed text keeps the key order of default_text.
  // A key that is not found leaves the text as it was.
  for (auto it = doc->root().MemberBegin(); it != doc->root().MemberEnd(); ++it) {
    const std::string name(json::string_of(it->name));
    std::string member = "\"" + name + "\":" + json::compact_text(it->value);
    if (name == key) member = replacement.empty() ? "" : "\"" + name + "\":" + replacement;
    if (member.empty()) continue;
    // The comma depends on what has been written so far rather than on the position, so removing
    // the first member leaves no stray comma at the start.
    out += (first ? "" : ",") + member;
    first = false;
  }
  return out + "}";
}

// Changes the first occurrence only. The searched text must be present: otherwise find returns
// npos and replace throws std::out_of_range.
std::string replaced(std::string text, const std::string& from, const std::string& to) {
  return text.replace(text.find(from), from.size(), to);
}

struct error_case {
  std::string text;
  std::string error;
};

TEST(ReferenceTreeJson, RecordReadingIsStrictAndNamesTheLastFailingField) {
  const std::string without_owner = with_member("owner", "");
  // Works because docs is the last member: cutting at its comma and adding a brace leaves a
  // well-formed object that lacks both fields.
  const std::string without_owner_and_docs =
      without_owner.substr(0, without_owner.find(",\"docs\"")) + "}";
  // An unknown key is refused under the record's own name, even when fields are missing too. A
  // wrong field adds the field name, a fault inside a nested type names that type, and an unknown
  // node_type is reported as the JSON value itself. With owner and docs both missing, docs is
  // named because it is the later field.
  const error_case cases[] = {
      {"[]", "Reference_tree.ref_node_data"},
      {default_text.substr(0, default_text.size() - 1) + R"(,"extra":1})",
       "Reference_tree.ref_node_data"},
      {R"({"extra":1})", "Reference_tree.ref_node_data"},
      {without_owner, "Reference_tree.ref_node_data.owner"},
      {without_owner_and_docs, "Reference_tree.ref_node_data.docs"},
      {"{}", "Reference_tree.ref_node_data.docs"},
      {with_member("owner", "5"), "Reference_tree.ref_node_data.owner"},
      {with_member("multi", "0"), "Reference_tree.ref_node_data.multi"},
      {with_member("help", "null"), "Reference_tree.ref_node_data.help"},
      {with_member("node_type", R"("leafNode")"), R"("leafNode")"},
      {with_member("node_type", R"({"a":[1,2.5,true,null,"x\n"]})"),
       R"({"a":[1,2.5,true,null,"x\n"]})"},
      {with_member("constraints", R"([["regex","a"],["exec"]])"), "Value_checker.value_constraint"},
      {with_member("constraints", R"({})"), "Reference_tree.ref_node_data.constraints"},
      {with_member("completion_help", R"([["list"]])"), "Reference_tree.completion_help_type"},
      {with_member("completion_help", R"([["list","a","b"]])"),
       "Reference_tree.completion_help_type"},
      {with_member("completion_help", R"([["words","a"]])"), "Reference_tree.completion_help_type"},
      {with_member("value_help", R"([["fmt"]])"), "Reference_tree.ref_node_data.value_help"},
      {with_member("value_help", R"([["fmt",1]])"), "Reference_tree.ref_node_data.value_help"},
      {with_member("docs", R"("none")"), "Reference_tree.docs"},
      {with_member("docs", R"({"headline":"","text":"","hints":[]})"),
       "Reference_tree.docs.usageExample"},
      {with_member("docs", R"({"headline":"","text":"","usageExample":"","hints":[{"text":""}]})"),
       "Reference_tree.doc_hints.hint_type"},
      {with_member("docs", R"({"headline":"","text":"","usageExample":"","hints":[[]]})"),
       "Reference_tree.doc_hints"},
      {with_member("docs", R"({"headline":"","text":"","usageExample":"","hints":{}})"),
       "Reference_tree.docs.hints"},
      // Both fail: help comes after node_type in field order, so help is reported.
      {R"({"node_type":1,"help":1})", "Reference_tree.ref_node_data.docs"},
      {replaced(with_member("node_type", "1"), R"("No help available")", "1"),
       "Reference_tree.ref_node_data.help"},
  };
  for (const auto& c : cases) {
    const auto r = read<rt::ref_node_data>(c.text, rt::ref_node_data_of_json);
    // Stops at the first input that is accepted, since error() has a meaning only for a failed
    // result.
    ASSERT_FALSE(r) << c.text;
    EXPECT_EQ(r.error(), c.error) << c.text;
  }
}

TEST(ReferenceTreeJson, LaterDuplicateKeyCountsAndNullMeansAbsent) {
  // Dropping the closing brace lets more members follow. Owner is then null, "first", null and
  // ends up absent, while priority is null, then "10", and ends up as "10". Repeating a known key
  // is no unknown key, so the strict reader accepts it.
  const std::string text = default_text.substr(0, default_text.size() - 1) +
                           R"(,"owner":"first","owner":null,"priority":"10"})";
  const auto r = read<rt::ref_node_data>(text, rt::ref_node_data_of_json);
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->owner, std::nullopt);
  EXPECT_EQ(r->priority, "10");
}

TEST(ReferenceTreeJson, PathAndNodeTypeNames) {
  const std::pair<rt::path_type, std::string> names[] = {
      {rt::path_type::Leaf, "\"leaf\""},           {rt::path_type::Tag, "\"tag\""},
      {rt::path_type::Other, "\"other\""},         {rt::path_type::Leaf_value, "\"leaf_value\""},
      {rt::path_type::Tag_value, "\"tag_value\""}, {rt::path_type::Multi, "\"multi\""},
      {rt::path_type::Invalid, "\"invalid\""}};
  for (const auto& [type, text] : names) {
    json::writer w;
    rt::path_type_to_json(w, type);
    EXPECT_EQ(w.str(), text);
    EXPECT_EQ(*read<rt::path_type>(text, rt::path_type_of_json), type);
  }
  // A name outside the type's set comes back as JSON text, quotes and escapes included. "multi" is
  // a path type but no node type, and "Leaf" fails because case counts.
  EXPECT_EQ(read<rt::node_type>("\"multi\"", rt::node_type_of_json).error(), "\"multi\"");
  EXPECT_EQ(read<rt::path_type>("\"Leaf\"", rt::path_type_of_json).error(), "\"Leaf\"");
  EXPECT_EQ(read<rt::path_type>("7", rt::path_type_of_json).error(), "7");
  EXPECT_EQ(read<rt::node_type>("\"a\\\"b\"", rt::node_type_of_json).error(), "\"a\\\"b\"");
}

TEST(ReferenceTreeRender, RendersTheRootAndNodesWithTheFixedTemplates) {
  const std::string d = default_text;
  EXPECT_EQ(rt::render_json(rt::empty_tree()), "{\"node_data\": " + d + "}");
  ASSERT_TRUE(json::parse(rt::render_json(rt::empty_tree())));

  using tovrane1x::tovtree::Append;
  using tovrane1x::tovtree::insert;
  rt::t tree = rt::empty_tree();
  tree = insert(tree, {"a"}, rt::default_data(), Append{});
  tree = insert(tree, {"a", "b"}, rt::default_data(), Append{});
  tree = insert(tree, {"c"}, rt::default_data(), Append{});
  const std::string rendered = rt::render_json(tree);
  // The first child follows the data after a comma and a space, while siblings are joined by a
  // bare comma. The first double brace closes b and a, the last one closes c and the root.
  EXPECT_EQ(rendered, "{\"node_data\": " + d + ", \"a\": {\"node_data\": " + d +
                          ", \"b\": {\"node_data\": " + d + "}},\"c\": {\"node_data\": " + d +
                          "}}");
  EXPECT_TRUE(json::parse(rendered));
  // Append keeps insertion order, so index 1 is c.
  EXPECT_EQ(rt::render_node(tree.children()[1]), "\"c\": {\"node_data\": " + d + "}");
  // The root's name is written only when it is rendered as a node, escaped as JSON.
  EXPECT_EQ(rt::render_node(tree.with_name("q\"\\")), "\"q\\\"\\\\\": " + rendered);
}

}  // namespace
