#pragma once

#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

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

}  // namespace tovrane1x::reference_tree
