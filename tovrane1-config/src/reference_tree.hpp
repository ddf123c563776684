#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "config_tree.hpp"
#include "error.hpp"
#include "json.hpp"
#include "result.hpp"
#include "tovtree.hpp"
#include "util.hpp"
#include "value_checker.hpp"

// The schema of the configuration: which paths exist, what kind of node each is, which
// values it accepts, how they are completed and which owner script a commit calls.
// A tag node's children describe what stands under each of its tag values; the tree has no
// level for the tag values themselves.
namespace tovrane1x::reference_tree {

using util::path;

// The deepest reference tree any reader accepts. Under each tag node a configuration has two
// levels, the tag node and a tag value, so no configuration this deep a tree admits is deeper
// than the configuration readers accept.
inline constexpr std::size_t max_depth = config_tree::max_depth / 2;

enum class node_type { Leaf, Tag, Other };

// The kind of a configuration path.
enum class path_type { Leaf, Tag, Other, Leaf_value, Tag_value, Multi, Invalid };

// Sources of completion words.
struct List {
  std::string text;  // words separated by white space
  bool operator==(const List&) const = default;
};
struct Path {
  std::string text;  // a configuration path whose children are offered
  bool operator==(const Path&) const = default;
};
struct Script {
  std::string text;  // a shell command whose output words are offered
  bool operator==(const Script&) const = default;
};
using completion_help_type = std::variant<List, Path, Script>;

struct doc_hints {
  std::string text;
  std::string hint_type;
  bool operator==(const doc_hints&) const = default;
};

struct docs {
  std::string headline;
  std::string text;
  std::string usageExample;
  std::vector<doc_hints> hints;
  bool operator==(const docs&) const = default;
};

struct ref_node_data {
  reference_tree::node_type node_type = reference_tree::node_type::Other;
  // A value is accepted when any one of them accepts it; none accepts every value.
  std::vector<value_checker::value_constraint> constraints;
  // Stored only: nothing evaluates it.
  std::vector<value_checker::value_constraint> constraint_group;
  std::string constraint_error_message = "Invalid value";
  std::vector<completion_help_type> completion_help;
  std::string help = "No help available";
  // (format, description) pairs.
  std::vector<std::pair<std::string, std::string>> value_help;
  bool multi = false;
  bool valueless = false;
  // The owner script called at commit, with its argument.
  std::optional<std::string> owner;
  // Commit ordering priority, as written.
  std::optional<std::string> priority;
  std::optional<std::string> default_value;
  bool hidden = false;
  bool secret = false;
  reference_tree::docs docs;

  bool operator==(const ref_node_data&) const = default;
};

using t = tovtree::t<ref_node_data>;

struct Bad_interface_definition : error {
  explicit Bad_interface_definition(std::string message)
      : error("Tovrane1x.Reference_tree.Bad_interface_definition", std::move(message)) {}
};
struct Validation_error : error {
  explicit Validation_error(std::string message)
      : error("Tovrane1x.Reference_tree.Validation_error", std::move(message)) {}
};

// Every field at its default.
ref_node_data default_data();
// A root with the empty name, the default data and no children.
t empty_tree();

// JSON forms. The readers never raise: they give the value or one error text.
void node_type_to_json(json::writer& w, node_type n);
result<node_type> node_type_of_json(const json::value& v);
void path_type_to_json(json::writer& w, path_type p);
result<path_type> path_type_of_json(const json::value& v);
void completion_help_type_to_json(json::writer& w, const completion_help_type& c);
result<completion_help_type> completion_help_type_of_json(const json::value& v);
void doc_hints_to_json(json::writer& w, const doc_hints& h);
result<doc_hints> doc_hints_of_json(const json::value& v);
void docs_to_json(json::writer& w, const docs& d);
result<docs> docs_of_json(const json::value& v);
void ref_node_data_to_json(json::writer& w, const ref_node_data& d);
result<ref_node_data> ref_node_data_of_json(const json::value& v);
void to_json(json::writer& w, const t& tree);
result<t> of_json(const json::value& v);

// The compact JSON text of the data.
std::string render_data(const ref_node_data& d);
// "name": {"node_data": data, children...}
std::string render_node(const t& node);
// {"node_data": root data, children...}: the readable rendering of a whole tree.
std::string render_json(const t& tree);

// Path validation and queries. A configuration path may hold tag values and end with a leaf
// value; a reference path holds node names only.

// Accepts the path with its value, or raises Validation_error. Runs the value constraints
// (patterns and validator programs in validators_dir); a pattern that does not compile
// raises regex::Error.
void validate_path(const std::string& validators_dir, const t& tree, const path& p);

// The first white space, brace, bracket, quote or number sign in the word.
std::optional<std::string> has_illegal_characters(const std::string& word);

// The non-empty texts joined by newlines, then two newlines.
std::string format_out(const std::vector<std::string>& texts);

// The node part of the path and the leaf value after it, if any.
std::pair<path, std::optional<std::string>> split_path(const t& tree, const path& p);

// The reference path the configuration path stands for: tag values dropped; empty when the
// path is not in the tree or ends with a leaf value.
path refpath(const t& tree, const path& p);

// Sets the tag flag of every configuration node along p whose reference node is a tag node.
config_tree::t set_tag_data(const t& tree, const config_tree::t& config, const path& p);
// Sets the leaf flag of the configuration node at p when its reference node is a leaf.
config_tree::t set_leaf_data(const t& tree, const config_tree::t& config, const path& p);

// Whether the last word stands as a tag value.
bool potential_tag_value(const t& tree, const path& p);
// Whether the last word stands as a leaf value.
bool potential_leaf_value(const t& tree, const path& p);
bool reference_path_exists(const t& tree, const path& p);
path_type get_path_type(const t& tree, const path& p);
// The JSON name of the path type, or with legacy_format the word of the older shell.
std::string get_path_type_str(const t& tree, const path& p, bool legacy_format = false);
// Whether the shell may make the path its edit level; the failure explains why not.
result<std::monostate> allowed_edit_level(const t& tree, const path& p);

// The last present value of f over the reference nodes of p's prefixes, shortest first.
template <class F>
auto get_ceil_data(F&& f, const t& tree, const path& p)
    -> decltype(f(std::declval<const ref_node_data&>())) {
  decltype(f(std::declval<const ref_node_data&>())) ceil;
  for (const path& prefix : util::flag(p)) {
    const path r = refpath(tree, prefix);
    if (r.empty()) continue;
    if (auto v = f(tovtree::get(tree, r).data())) ceil = std::move(v);
  }
  return ceil;
}

// Accessors of the node at a REFERENCE path; the empty path raises tovtree::Empty_path and a
// missing node tovtree::Nonexistent_path.
bool is_multi(const t& tree, const path& r);
bool is_hidden(const t& tree, const path& r);
bool is_secret(const t& tree, const path& r);
bool is_tag(const t& tree, const path& r);
bool is_leaf(const t& tree, const path& r);
bool is_valueless(const t& tree, const path& r);
std::optional<std::string> get_owner(const t& tree, const path& r);
std::optional<std::string> get_priority(const t& tree, const path& r);
std::string get_help_string(const t& tree, const path& r);
std::vector<std::pair<std::string, std::string>> get_value_help(const t& tree, const path& r);
std::optional<std::string> get_default_value(const t& tree, const path& r);

// Whole-configuration validation: every node and value of a configuration checked by itself,
// with the configuration's own tag and leaf flags.

// Accepts the configuration node at p, or its value, or raises Validation_error.
void validate_tree_at_path(const std::string& validators_dir, const t& tree,
                           const config_tree::t& config, const path& p,
                           const std::optional<std::string>& value);
// The configuration without whatever fails, and the failures' messages in walk order ("" when
// everything passes). Only Validation_error is turned into pruning; other errors propagate.
std::pair<config_tree::t, std::string> validate_tree_filter(const std::string& validators_dir,
                                                            const t& tree,
                                                            const config_tree::t& config);
// The messages of validate_tree_filter.
std::string validate_tree(const std::string& validators_dir, const t& tree,
                          const config_tree::t& config);

}  // namespace tovrane1x::reference_tree
