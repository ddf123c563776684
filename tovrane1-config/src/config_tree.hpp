#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "error.hpp"
#include "json.hpp"
#include "optional_string.hpp"
#include "result.hpp"
#include "string_list.hpp"
#include "tovtree.hpp"
#include "util.hpp"

// The device configuration as a value: a tree whose payload is config_node_data.
namespace tovrane1x::config_tree {

using util::path;

// The deepest configuration any reader accepts, in levels below the root: far beyond any real
// configuration, yet shallow enough that every walk of a tree stays well within the stack and
// the curly text, whose indentation grows with the square of the depth, stays small.
inline constexpr std::size_t max_depth = 1024;

// How a set treats the values a node already has.
enum class value_behaviour { AddValue, ReplaceValue };

// Compact: a tree holds one for every node.
struct config_node_data {
  string_list::t values;
  optional_string::t comment;
  bool tag = false;
  bool leaf = false;

  bool operator==(const config_node_data&) const = default;
};

using t = tovtree::t<config_node_data>;

struct Duplicate_value : error {
  Duplicate_value() : error("Tovrane1x.Config_tree.Duplicate_value") {}
};
struct Node_has_no_value : error {
  Node_has_no_value() : error("Tovrane1x.Config_tree.Node_has_no_value") {}
};
struct No_such_value : error {
  No_such_value() : error("Tovrane1x.Config_tree.No_such_value") {}
};
struct Useless_set : error {
  Useless_set() : error("Tovrane1x.Config_tree.Useless_set") {}
};

// {values = empty, comment = absent, tag = false, leaf = false}.
config_node_data default_data();
// The empty configuration: a root with the empty name and no children.
t empty_tree();

t make(std::string name);
t create_node(const t& tree, const path& p);
t set(const t& tree, const path& p, const std::optional<std::string>& value,
      value_behaviour behaviour);
t replace_value(const t& tree, const path& p, const std::string& value);
t delete_(const t& tree, const path& p, const std::optional<std::string>& value);
t prune_delete(const t& tree, const path& p);
std::vector<std::string> get_values(const t& tree, const path& p);
std::string get_value(const t& tree, const path& p);
bool value_exists(const t& tree, const path& p, const std::string& value);
t set_comment(const t& tree, const path& p, std::optional<std::string> comment);
std::optional<std::string> get_comment(const t& tree, const path& p);
t set_tag(const t& tree, const path& p, bool tag);
bool is_tag(const t& tree, const path& p);
bool is_tag_value(const t& tree, const path& p);
t set_leaf(const t& tree, const path& p, bool leaf);
bool is_leaf(const t& tree, const path& p);
t get_subtree(const t& tree, const path& p, bool with_node = false);
std::vector<path> value_paths_of_tree(const t& tree);

// JSON forms.
void value_behaviour_to_json(json::writer& w, value_behaviour b);
result<value_behaviour> value_behaviour_of_json(const json::value& v);
void config_node_data_to_json(json::writer& w, const config_node_data& d);
result<config_node_data> config_node_data_of_json(const json::value& v);

// The JSON form of config_node_data read event by event (RapidJSON's reader interface), as
// tovtree::json_reader hands a node's data on; config_node_data_of_json reads documents with
// it. A key given twice counts with its later value.
class data_reader {
 public:
  // Inside a value whose last event has not come yet.
  bool reading() const noexcept { return depth_ > 0 || skipping_ > 0; }
  // The value's last event has come.
  bool complete() const noexcept { return complete_; }
  // The first failure in the order of config_node_data_of_json, if any.
  const char* failure() const noexcept;
  // Moves the data read there unless it failed, and readies the reader for the next value.
  bool take(config_node_data& into);

  bool Null();
  bool Bool(bool b);
  bool Int(int) { return other(); }
  bool Uint(unsigned) { return other(); }
  bool Int64(std::int64_t) { return other(); }
  bool Uint64(std::uint64_t) { return other(); }
  bool Double(double) { return other(); }
  bool RawNumber(const char*, rapidjson::SizeType, bool) { return other(); }
  bool String(const char* s, rapidjson::SizeType n, bool copy);
  bool Key(const char* s, rapidjson::SizeType n, bool copy);
  bool StartObject() { return open(); }
  bool EndObject(rapidjson::SizeType) { return close(); }
  bool StartArray();
  bool EndArray(rapidjson::SizeType) { return close(); }

 private:
  enum class field { none, values, comment, tag, leaf, unknown };
  enum class state { missing, ok, wrong };

  // A value of no accepted type at the reader's place.
  bool other();
  bool open();
  bool close();
  void set(state s);

  // 1 inside the data's object, 2 inside its list of values.
  std::size_t depth_ = 0;
  // Levels of a value refused, still to close.
  std::size_t skipping_ = 0;
  bool complete_ = false;
  bool record_ = true;
  field at_ = field::none;
  state values_ = state::missing;
  state comment_ = state::missing;
  state tag_ = state::missing;
  state leaf_ = state::missing;
  config_node_data data_;
};

void to_json(json::writer& w, const t& tree);
result<t> of_json(const json::value& v);

// Renderers. Children come out in their stored order; the root's own name, comment and values
// are never printed by the curly, command and JSON texts.

// The command word of a command line.
enum class op { OpSet, OpDelete };

// Curly text of the root's children.
std::string render_config(const t& tree, bool sort = false);
// Curly text below the node at p (the tree itself for the empty path).
std::string render_at_level(const t& tree, const path& p);
std::string render_node(int indent_width, int level, const t& node, bool sort = false);
std::string render_values(const std::string& indent, const std::string& name,
                          const std::vector<std::string>& values, bool sort = false);
std::string make_indent(int indent_width, int level);
// One set or delete line per value below the node at p, joined by newlines.
std::string render_commands(const t& tree, const path& p, op command = op::OpSet);
// Names mapped to values; raises Failure for a node holding both children and values.
std::string render_json(const t& tree);
// The JSON form of the whole tree, root included.
std::string render_json_ast(const t& tree);

}  // namespace tovrane1x::config_tree
