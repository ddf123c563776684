#pragma once

#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "config_tree.hpp"
#include "error.hpp"
#include "util.hpp"

// Comparing two configuration trees, copying single nodes between trees, and uniting and
// merging trees.
namespace tovrane1x::config_diff {

using util::path;

struct Incommensurable : error {
  Incommensurable() : error("Tovrane1x.Config_diff.Incommensurable") {}
};
struct Empty_comparison : error {
  Empty_comparison() : error("Tovrane1x.Config_diff.Empty_comparison") {}
};
struct Nonexistent_child : error {
  Nonexistent_child() : error("Tovrane1x.Config_diff.Nonexistent_child") {}
};

// What the traversal found at one node.
struct Unchanged {};
struct Added {};
struct Subtracted {};
struct Updated {
  std::vector<std::string> values;  // the right side's values
};
using change = std::variant<Unchanged, Added, Subtracted, Updated>;

// The four result trees of a comparison, each a root named "" holding what was recorded.
struct Diff_trees {
  config_tree::t left;
  config_tree::t right;
  config_tree::t add;
  config_tree::t sub;
  config_tree::t del;
  config_tree::t inter;
};
// The textual difference written so far.
struct Diff_string {
  config_tree::t left;
  config_tree::t right;
  config_tree::t skel;
  path ppath;
  std::string udiff;
};
struct Diff_cstore {
  config_tree::t left;
  config_tree::t right;
  int handle;
  std::string out;
};
using accumulator = std::variant<Diff_trees, Diff_string, Diff_cstore>;

accumulator make_diff_trees(config_tree::t left, config_tree::t right);
accumulator make_diff_string(config_tree::t left, config_tree::t right);
accumulator make_diff_cstore(config_tree::t left, config_tree::t right, int handle);

// The record inside an accumulator; std::bad_variant_access when it holds another one.
template <class Record>
Record eval_result(accumulator acc) {
  return std::get<Record>(std::move(acc));
}

// One step of the traversal: the optional with-children flag, the node's path, the
// accumulator so far and the change found there give the next accumulator.
using step_function = std::function<accumulator(std::optional<bool> with_children, const path& p,
                                                accumulator acc, const change& c)>;

// Walks the pair (l, r) and their matching children, calling f for each change.
accumulator diff(const path& p, const step_function& f, accumulator acc,
                 const std::optional<config_tree::t>& l, const std::optional<config_tree::t>& r);

Diff_trees compare(const path& p, const config_tree::t& left, const config_tree::t& right);
// A root named "" holding the nodes "add", "sub", "del" and "inter", in that order.
config_tree::t diff_tree(const path& p, const config_tree::t& left, const config_tree::t& right);
// The "del" part of a diff tree in which every removed tag node lists its removed tag values.
config_tree::t get_tagged_delete_tree(const config_tree::t& diff);

// dst with src's node at p copied into it, with the missing ancestors (their data, no
// other children); the node's values are replaced by `values` when given.
config_tree::t clone(const config_tree::t& src, const config_tree::t& dst, const path& p,
                     bool with_children = true,
                     const std::optional<std::vector<std::string>>& values = std::nullopt);
config_tree::t add_empty_path(const config_tree::t& src, const config_tree::t& dst, const path& p);

config_tree::t tree_union(const config_tree::t& s, const config_tree::t& t);
config_tree::t tree_merge(const config_tree::t& s, const config_tree::t& t,
                          bool destructive = false);
config_tree::t mask_tree(const config_tree::t& left, const config_tree::t& right);

// A root named "" whose only child is the node at p.
config_tree::t tree_at_path(const path& p, const config_tree::t& tree);
// Both nodes' values as one set: no duplicates, in the lexical-numeric order.
std::vector<std::string> union_of_values(const config_tree::t& a, const config_tree::t& b);

// The difference as text: removed and added curly lines marked "- " and "+ " under headers
// naming their parent path, or, with the commands flag, the delete and set commands that
// turn the left tree into the right one.
std::string show_diff(const path& p, const config_tree::t& left, const config_tree::t& right,
                      bool commands = false);
// The step of show_diff; the with-children flag it receives is not used.
step_function unified_diff(bool commands = false);
// The two sides to compare at a non-empty path; a side that lacks the path gets it empty.
std::pair<config_tree::t, config_tree::t> compare_at_path_maybe_empty(const config_tree::t& left,
                                                                      const config_tree::t& right,
                                                                      const path& p);
std::string added_lines(const config_tree::t& tree, const path& p, bool commands = false);
std::string removed_lines(const config_tree::t& tree, const path& p, bool commands = false);
// The curly text of the tree with the mark before each non-empty line.
std::string marked_render(const std::string& mark, const config_tree::t& tree);
// The delete commands of the text, then its set commands.
std::string order_commands(const std::string& text);
std::string path_to_string(const path& p);

template <class T>
std::vector<T> list_but_last(std::vector<T> list) {
  return util::drop_last(std::move(list));
}

const std::string& name_of(const config_tree::t& node);
const config_tree::config_node_data& data_of(const config_tree::t& node);
const std::vector<config_tree::t>& children_of(const config_tree::t& node);
config_tree::t make(config_tree::config_node_data data, std::string name,
                    std::vector<config_tree::t> children);

}  // namespace tovrane1x::config_diff
