/*
 * Turns an interface-definition XML document into nodes of a reference tree with pugixml.
 * load_from_xml checks the syntax, the single top element and the nesting depth, then hands each
 * item of the root to insert_from_xml. That walks the item with an explicit stack, while
 * insert_one_node converts one element to ref_node_data, places it and reports which children are
 * left. Properties pass through data_from_xml, which threads the data by value through the load
 * helpers. Parents have to be inserted before their children. Failures leave by exception while
 * the work is on a local tree, so the caller's tree stays as it was.
 */
#include "reference_tree_xml.hpp"

#include <algorithm>
#include <cstddef>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

#include "file_io.hpp"

namespace tovrane1x::reference_tree {

namespace {

[[noreturn]] void fail_with(std::string text) {
  throw Bad_interface_definition(std::move(text));
}

bool is_text(const pugi::xml_node& item) {
  return item.type() == pugi::node_pcdata || item.type() == pugi::node_cdata;
}

bool is_element(const pugi::xml_node& item) {
  return item.type() == pugi::node_element;
}

// The comparison is exact, letter case included, and a text item does not match whatever name is
// asked for.
bool named(const pugi::xml_node& item, std::string_view name) {
  return is_element(item) && item.name() == name;
}

// pugixml may deliver its output in several pieces, so write appends to what is already there.
struct string_writer : pugi::xml_writer {
  std::string text;
  void write(const void* data, std::size_t size) override {
    text.append(static_cast<const char*>(data), size);
  }
};

// The item written back as compact XML, for error texts.
std::string compact_xml(const pugi::xml_node& item) {
  string_writer out;
  item.print(out, "", pugi::format_raw);
  // The move is spelled out because a member of a local is not moved implicitly on return; without
  // it the text would be copied.
  return std::move(out.text);
}

// The text of an element whose only child is one text.
std::optional<std::string> only_text(const pugi::xml_node& element) {
  // `<help>abc</help>` gives "abc". `<help/>` and `<help>a<b/></help>` give nothing, and so does
  // text next to a CDATA section, since those are two children.
  const pugi::xml_node first = element.first_child();
  if (!first || first.next_sibling() || !is_text(first)) return std::nullopt;
  return std::string(first.value());
}

// Only A to Z are folded, independent of the locale; other bytes must be identical. Passing both
// end iterators makes texts of different length unequal: "NAME" equals "name", "names" does not.
bool same_ignoring_ascii_case(std::string_view a, std::string_view b) {
  auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
  return std::equal(a.begin(), a.end(), b.begin(), b.end(),
                    [&](char x, char y) { return lower(x) == lower(y); });
}

// The first attribute of that name, whatever the letter case of either.
std::optional<std::string> attribute_ignoring_case(const pugi::xml_node& element,
                                                   std::string_view name) {
  // With both Name="a" and name="b" on an element, the one written first wins.
  for (const pugi::xml_attribute& a : element.attributes())
    if (same_ignoring_ascii_case(a.name(), name)) return std::string(a.value());
  return std::nullopt;
}

std::string required_property_text(const pugi::xml_node& property) {
  auto text = only_text(property);
  if (!text) fail_with("Malformed property tag: " + compact_xml(property));
  return std::move(*text);
}

// Both branches fall through to the failure at the end when their shape is wrong, so a regex
// without plain text and an unknown element give the same kind of message.
value_checker::value_constraint constraint_of_xml(const pugi::xml_node& item) {
  if (named(item, "regex")) {
    if (auto pattern = only_text(item)) return value_checker::Regex{std::move(*pattern)};
  } else if (named(item, "validator")) {
    std::vector<pugi::xml_attribute> attributes(item.attributes_begin(), item.attributes_end());
    const auto name_is = [&](std::size_t i, std::string_view n) {
      return attributes[i].name() == n;
    };
    // The attributes are matched by position and exact letter case: name alone, or name followed
    // by argument. The reverse order, or an additional attribute, is refused.
    if (attributes.size() == 1 && name_is(0, "name"))
      return value_checker::Exec{attributes[0].value(), std::nullopt};
    if (attributes.size() == 2 && name_is(0, "name") && name_is(1, "argument"))
      return value_checker::Exec{attributes[0].value(), std::string(attributes[1].value())};
  }
  fail_with("Malformed constraint: " + compact_xml(item));
}

// Each constraint of the element goes in front, so the last one written comes first.
std::vector<value_checker::value_constraint> prepend_constraints(
    std::vector<value_checker::value_constraint> constraints, const pugi::xml_node& element) {
  // With [x] already collected and a, b written in the element, the result is [b, a, x]. Repeated
  // elements therefore accumulate instead of replacing each other.
  for (const pugi::xml_node& item : element.children())
    constraints.insert(constraints.begin(), constraint_of_xml(item));
  return constraints;
}

// Lenient, unlike the required properties: an empty defaultValue, or one with nested elements,
// counts as no default and raises nothing.
std::optional<std::string> default_value_of(const pugi::xml_node& node_element) {
  const auto element = find_xml_child("defaultValue", node_element);
  return element ? only_text(*element) : std::nullopt;
}

// For error texts: the steps "a" and "b" give "[a b]", and the empty path gives "[]".
std::string path_text(const path& p) {
  std::string text = "[";
  for (std::size_t i = 0; i < p.size(); ++i) text += (i ? " " : "") + p[i];
  return text + "]";
}

// Just the presence of the attribute is checked here; an empty value is passed on as the name.
std::string node_name_of(const pugi::xml_node& node_element, const path& basepath) {
  auto name = attribute_ignoring_case(node_element, "name");
  if (!name)
    fail_with(std::string(node_element.name()) + " without a name attribute under " +
              path_text(basepath));
  return std::move(*name);
}

// Siblings never exist before their parent, so the parent is always there.
t insert_node(const t& reftree, const path& p, ref_node_data data) {
  // The comparison covers the whole data, including the type, owner and default value the caller
  // has filled in. Data that says nothing beyond the defaults takes the insert_maybe route,
  // anything else the updating one.
  if (data != default_data())
    return tovtree::insert_or_update(reftree, p, std::move(data), tovtree::Prepend{});
  return tovtree::insert_maybe(reftree, p, std::move(data), tovtree::Prepend{});
}

// Used in two roles. On the stack of insert_from_xml, basepath is the parent's path and item the
// element to insert; as the result of insert_one_node, basepath is the new node's own path and
// item its children element.
struct pending_item {
  path basepath;
  pugi::xml_node item;
};

// Adds the node of one item to reftree. What is left to do: the node's path with its
// children element, or nothing for a leaf or a skipped item.
std::optional<pending_item> insert_one_node(const path& basepath, t& reftree,
                                            const pugi::xml_node& item) {
  if (is_text(item)) fail_with("PCData not allowed here");
  if (named(item, "syntaxVersion")) return std::nullopt;
  const auto properties = find_xml_child("properties", item);
  // Properties are read first and the three fields below are set on top, so a malformed property
  // is reported before an unknown element name.
  ref_node_data data = properties ? data_from_xml(default_data(), *properties) : default_data();
  data.node_type = node_type_of_string(item.name());
  data.owner = attribute_ignoring_case(item, "owner");
  data.default_value = default_value_of(item);
  const std::string name = node_name_of(item, basepath);
  path p = basepath;
  p.push_back(name);
  // Read before data is moved into the tree, after which its fields can't be relied on.
  const bool is_leaf = data.node_type == node_type::Leaf;
  reftree = insert_node(reftree, p, std::move(data));
  if (is_leaf) return std::nullopt;
  const auto children = find_xml_child("children", item);
  // An empty children element is enough to pass; it simply leaves nothing to push. The node is
  // already in the working tree at this point, but the exception discards that tree.
  if (!children) fail_with("Node " + name + " has no children");
  return pending_item{std::move(p), *children};
}

// Turns a system error into an empty result, which load_from_xml reports with the file name as the
// whole text. Other exceptions pass through.
std::optional<std::string> read_file(const std::string& file_name) {
  try {
    return file_io::read_file(file_name);
  } catch (const std::system_error&) {
    return std::nullopt;
  }
}

[[noreturn]] void fail_to_parse(std::string_view description, const std::string& content,
                                std::ptrdiff_t offset, const std::string& file_name) {
  const auto end = content.begin() + std::clamp<std::ptrdiff_t>(
                                         offset, 0, static_cast<std::ptrdiff_t>(content.size()));
  const auto line = std::count(content.begin(), end, '\n') + 1;
  fail_with(std::string(description) + ": line " + std::to_string(line) + " in file " + file_name);
}

// The one element at the top of the document. The reader is lenient about the top level, so
// stray text and further elements there are refused here.
pugi::xml_node document_element(const pugi::xml_document& document, const std::string& content,
                                const std::string& file_name) {
  pugi::xml_node root;
  // The whole top level is visited even after the root is found, because a second element or stray
  // text may follow it.
  for (const pugi::xml_node& item : document.children()) {
    if (!is_element(item))
      fail_to_parse("Text outside the document element", content, item.offset_debug(), file_name);
    if (root) fail_to_parse("Junk after document element", content, item.offset_debug(), file_name);
    root = item;
  }
  if (!root)
    fail_to_parse("No document element found", content, static_cast<std::ptrdiff_t>(content.size()),
                  file_name);
  return root;
}

// Other elements need no descent in the depth check: the loader either skips them or refuses them
// by name.
bool is_node_element(const pugi::xml_node& item) {
  return named(item, "node") || named(item, "tagNode") || named(item, "leafNode");
}

// The first node element, in document order, that would make the tree deeper than a reference
// tree may be. It looks where the loader looks: the items of the root and of the first children
// element of each node and tag node.
std::optional<pugi::xml_node> first_node_too_deep(const pugi::xml_node& root) {
  // For each children element being walked: its next item and the level of its items.
  std::vector<std::pair<pugi::xml_node, std::size_t>> walking{{root.first_child(), 1}};
  // The stack holds one entry per open level, so its size follows the depth and not the number of
  // nodes. With a max_depth of 2, a node inside a node is at level 2 and passes, and a leaf below
  // that is at level 3 and is returned.
  while (!walking.empty()) {
    auto& [item, level] = walking.back();
    if (!item) {
      walking.pop_back();
      continue;
    }
    // The entry moves on to the next sibling before the descent, so the walk resumes there once
    // the children's entry is popped.
    const pugi::xml_node node = std::exchange(item, item.next_sibling());
    const std::size_t node_level = level;  // the reference dies with the next emplace_back
    if (!is_node_element(node)) continue;
    if (node_level > max_depth) return node;
    if (named(node, "leafNode")) continue;
    if (const auto children = find_xml_child("children", node))
      walking.emplace_back(children->first_child(), node_level + 1);
  }
  return std::nullopt;
}

// Refused before anything is built: the tree could not be cached, nor could every
// configuration it admits be read back.
void refuse_deep_nesting(const pugi::xml_node& root, const std::string& content,
                         const std::string& file_name) {
  if (const auto node = first_node_too_deep(root))
    fail_to_parse(tovtree::too_deep(max_depth), content, node->offset_debug(), file_name);
}

}  // namespace

t load_from_xml(const t& reftree, const std::string& file_name) {
  const auto content = read_file(file_name);
  if (!content) fail_with(file_name);
  pugi::xml_document document;
  // parse_default drops comments and whitespace-only text, so indentation does not show up as text
  // items in the walks below. parse_fragment accepts top-level text and a missing root, which is
  // why document_element has to check for both.
  const pugi::xml_parse_result parsed = document.load_buffer(
      content->data(), content->size(), pugi::parse_default | pugi::parse_fragment);
  if (!parsed) fail_to_parse(parsed.description(), *content, parsed.offset, file_name);
  pugi::xml_node root = document_element(document, *content, file_name);
  if (std::string_view(root.name()) != "interfaceDefinition")
    fail_with("File should begin with <interfaceDefinition>");
  refuse_deep_nesting(root, *content, file_name);
  // Each item builds on the tree the previous one returned, so later items of the file can meet
  // nodes added by earlier ones.
  t tree = reftree;
  for (const pugi::xml_node& item : root.children()) tree = insert_from_xml({}, tree, item);
  return tree;
}

t insert_from_xml(const path& basepath, const t& reftree, const pugi::xml_node& item) {
  // Depth first with a stack of our own, so that deep definitions cannot exhaust the call
  // stack; a node's subtree is still placed before its next sibling.
  std::vector<pending_item> pending{{basepath, item}};
  t tree = reftree;
  while (!pending.empty()) {
    pending_item next = std::move(pending.back());
    pending.pop_back();
    auto children = insert_one_node(next.basepath, tree, next.item);
    if (!children) continue;
    // Pushed from last to first so that the first child is popped first. For children a and b the
    // stack receives b, then a; a's own children go on top of b and are finished before b is
    // reached.
    for (pugi::xml_node child = children->item.last_child(); child;
         child = child.previous_sibling())
      pending.push_back({children->basepath, child});
  }
  return tree;
}

// Single-valued properties such as help are overwritten by a later repeat, while constraints and
// help lists accumulate. An unknown element ends the load.
ref_node_data data_from_xml(ref_node_data data, const pugi::xml_node& properties) {
  for (const pugi::xml_node& property : properties.children()) {
    // A text item gets the empty name, matches no branch and ends up in the failure below.
    const std::string_view name = is_element(property) ? property.name() : "";
    if (name == "help") {
      data.help = required_property_text(property);
    } else if (name == "multi") {
      // The flags go by the element's presence; its content is not looked at, so
      // `<multi>no</multi>` sets multi as well.
      data.multi = true;
    } else if (name == "valueless") {
      data.valueless = true;
    } else if (name == "hidden") {
      data.hidden = true;
    } else if (name == "secret") {
      data.secret = true;
    } else if (name == "priority") {
      data.priority = required_property_text(property);
    } else if (name == "constraintErrorMessage") {
      data.constraint_error_message = required_property_text(property);
    } else if (name == "constraint") {
      data = load_constraint_from_xml(std::move(data), property);
    } else if (name == "constraintGroup") {
      data = load_constraint_group_from_xml(std::move(data), property);
    } else if (name == "completionHelp") {
      data = load_completion_help_from_xml(std::move(data), property);
    } else if (name == "valueHelp") {
      data = load_value_help_from_xml(std::move(data), property);
    } else if (name == "docs") {
      data = load_docs_from_xml(std::move(data), property);
    } else {
      fail_with("Malformed property tag: " + compact_xml(property));
    }
  }
  return data;
}

// Both children must exist, but either may be empty and then gives "". The pair goes in front, so
// later valueHelp elements come before earlier ones.
ref_node_data load_value_help_from_xml(ref_node_data data, const pugi::xml_node& element) {
  std::string format = get_pcdata_child("format", element);
  std::string description = get_pcdata_child("description", element);
  data.value_help.insert(data.value_help.begin(), {std::move(format), std::move(description)});
  return data;
}

ref_node_data load_completion_help_from_xml(ref_node_data data, const pugi::xml_node& element) {
  for (const pugi::xml_node& item : element.children()) {
    auto text = is_element(item) ? only_text(item) : std::nullopt;
    if (!text) fail_with("Malformed completion help :" + compact_xml(item));
    // Appended, so completion help keeps document order, unlike value help, constraints and hints.
    data.completion_help.push_back(completion_help_type_of_string(item.name(), std::move(*text)));
  }
  return data;
}

ref_node_data load_constraint_from_xml(ref_node_data data, const pugi::xml_node& element) {
  data.constraints = prepend_constraints(std::move(data.constraints), element);
  return data;
}

ref_node_data load_constraint_group_from_xml(ref_node_data data, const pugi::xml_node& element) {
  data.constraint_group = prepend_constraints(std::move(data.constraint_group), element);
  return data;
}

ref_node_data load_docs_from_xml(ref_node_data data, const pugi::xml_node& element) {
  for (const pugi::xml_node& item : element.children()) {
    if (named(item, "hints")) {
      data = load_docs_hints(std::move(data), item);
      continue;
    }
    // field points into data and is chosen anew for each item, after any reassignment of data by
    // the hints branch. Unknown items and those without a single text are skipped silently; only
    // hints can fail.
    std::string* field = named(item, "headline")       ? &data.docs.headline
                         : named(item, "text")         ? &data.docs.text
                         : named(item, "usageExample") ? &data.docs.usageExample
                                                       : nullptr;
    auto text = field ? only_text(item) : std::nullopt;
    if (text) *field = std::move(*text);
  }
  return data;
}

ref_node_data load_docs_hints(ref_node_data data, const pugi::xml_node& element) {
  auto text = only_text(element);
  if (!text) fail_with("Malformed hint: " + compact_xml(element));
  // The name is matched with exact letter case. An empty value is accepted, a missing attribute is
  // not.
  const pugi::xml_attribute type = element.attribute("type");
  if (!type) fail_with("Hint without a type attribute: " + compact_xml(element));
  data.docs.hints.insert(data.docs.hints.begin(), doc_hints{std::move(*text), type.value()});
  return data;
}

reference_tree::node_type node_type_of_string(const std::string& element_name) {
  if (element_name == "node") return node_type::Other;
  if (element_name == "tagNode") return node_type::Tag;
  if (element_name == "leafNode") return node_type::Leaf;
  fail_with("node, tagNode, or leafNode expected, " + element_name + " found");
}

completion_help_type completion_help_type_of_string(const std::string& element_name,
                                                    std::string text) {
  if (element_name == "list") return List{std::move(text)};
  if (element_name == "path") return Path{std::move(text)};
  if (element_name == "script") return Script{std::move(text)};
  fail_with("list, path, or script expected, " + element_name + " found");
}

std::optional<pugi::xml_node> find_xml_child(const std::string& name, const pugi::xml_node& item) {
  for (const pugi::xml_node& child : item.children())
    if (named(child, name)) return child;
  return std::nullopt;
}

// More forgiving than only_text: for "a<b/>" it returns "a", because what follows the first child
// is not examined. The empty range is tested first, as its begin can't be dereferenced.
std::string try_pcdata(const pugi::xml_object_range<pugi::xml_node_iterator>& children) {
  if (children.begin() == children.end()) return "";
  const pugi::xml_node first = *children.begin();
  return is_text(first) ? first.value() : "";
}

std::string get_pcdata_child(const std::string& name, const pugi::xml_node& item) {
  const auto child = find_xml_child(name, item);
  if (!child) fail_with("No child named " + name);
  return try_pcdata(child->children());
}

}  // namespace tovrane1x::reference_tree
