#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "config_tree.hpp"
#include "reference_tree.hpp"

// A commit as the ordered owner-script calls of the changed nodes, and the commit service's
// answer folded back into the resulting configuration.
namespace tovconf::commit {

using tovrane1x::util::path;

enum class tree_source { DELETE, ADD };

struct status {
  bool success = true;
  std::string out;

  bool operator==(const status&) const = default;
};

inline const status default_status{true, ""};

struct node_data {
  std::string script_name;
  std::int64_t priority = 0;
  std::optional<std::string> tag_value;
  std::optional<std::string> arg_value;
  tovrane1x::util::path path;
  tree_source source = tree_source::ADD;
  std::optional<status> reply;

  bool operator==(const node_data&) const = default;
};

struct commit_data {
  std::string session_id;
  std::int32_t session_pid = 0;
  std::string sudo_user;
  std::string user;
  bool dry_run = false;
  bool atomic = false;
  bool background = false;
  std::optional<status> init;
  std::vector<node_data> node_list;
  tovrane1x::config_tree::t config_diff = tovrane1x::config_tree::empty_tree();
  tovrane1x::config_tree::t config_result = tovrane1x::config_tree::empty_tree();
  status result = default_status;
};

// Priority, then lex_order; negative, 0 or positive.
int compare(const node_data& a, const node_data& b);
// Paths by Util.lex_order, then tag values lexical-numerically when both have one.
int lex_order(const node_data& a, const node_data& b);

// Calls ordered by compare, no two equal. compare is not a strict weak order (a call without
// a tag value equals every call of the same path, and tag values with leading zeros equal
// several others), so the set is kept by a stable sort that is safe with any comparison
// rather than by a balanced tree.
class Node_set {
 public:
  // Adds the calls in turn: a call equal to one already in the set, or to one added before
  // it, is dropped.
  void add(std::vector<node_data> calls);

  // In ascending order.
  const std::vector<node_data>& elements() const noexcept { return elements_; }
  std::vector<node_data> take() && noexcept { return std::move(elements_); }

 private:
  std::vector<node_data> elements_;
};

// The calls for the changed nodes of one part of a diff, found by a pre-order walk. Raises
// tovrane1x::Failure as make_commit_data does.
Node_set get_commit_set(const tovrane1x::reference_tree::t& reftree,
                        const tovrane1x::config_tree::t& tree, tree_source source);

// (script name, argument) from the owner's first and second word; Failure when the owner has
// no word at all.
std::pair<std::string, std::optional<std::string>> owner_args_from_data(const path& p,
                                                                        const std::string& owner);

// (delete list in descending order, add list in ascending order).
std::pair<std::vector<node_data>, std::vector<node_data>> calculate_priority_lists(
    const tovrane1x::reference_tree::t& reftree, const tovrane1x::config_tree::t& diff);

// Raises tovrane1x::Failure with a clear text for a priority that is not an integer, an owner
// with no word, or a changed node the reference tree does not know.
commit_data make_commit_data(const tovrane1x::reference_tree::t& reftree,
                             const tovrane1x::config_tree::t& running,
                             const tovrane1x::config_tree::t& proposed, std::string session_id,
                             std::int32_t session_pid, std::string sudo_user, std::string user,
                             bool dry_run = false);

commit_data config_result_update(commit_data c, const node_data& node);
commit_data commit_update(commit_data c);

}  // namespace tovconf::commit
