#include "commit.hpp"

#include <algorithm>
#include <iterator>
#include <limits>
#include <map>
#include <string_view>
#include <unordered_map>
#include <unordered_set>

#include "config_diff.hpp"
#include "error.hpp"
#include "tovlist.hpp"
#include "tovtree.hpp"
#include "util.hpp"

namespace tovconf::commit {

namespace config_diff = tovrane1x::config_diff;
namespace config_tree = tovrane1x::config_tree;
namespace reference_tree = tovrane1x::reference_tree;
namespace tovtree = tovrane1x::tovtree;
namespace util = tovrane1x::util;
using tovrane1x::Failure;

namespace {

int sign_of(int c) {
  return (c > 0) - (c < 0);
}

int digit_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Strips a 0x, 0o or 0b prefix and gives the base it announces.
int take_base(std::string_view& digits) {
  if (digits.size() < 2 || digits[0] != '0') return 10;
  switch (digits[1]) {
    case 'x':
    case 'X':
      digits.remove_prefix(2);
      return 16;
    case 'o':
    case 'O':
      digits.remove_prefix(2);
      return 8;
    case 'b':
    case 'B':
      digits.remove_prefix(2);
      return 2;
    default:
      return 10;
  }
}

// An optionally signed integer, decimal or with the prefix 0x, 0o or 0b, underscores allowed
// between digits; none for any other text and for a value beyond 64 bits.
std::optional<std::int64_t> integer_of_string(std::string_view text) {
  const bool negative = !text.empty() && text.front() == '-';
  if (!text.empty() && (text.front() == '-' || text.front() == '+')) text.remove_prefix(1);
  const int base = take_base(text);
  if (text.empty() || text.front() == '_' || text.back() == '_') return std::nullopt;
  const std::uint64_t limit =
      negative ? std::uint64_t{1} << 63 : std::uint64_t{std::numeric_limits<std::int64_t>::max()};
  std::uint64_t magnitude = 0;
  for (const char c : text) {
    if (c == '_') continue;
    const int digit = digit_value(c);
    if (digit < 0 || digit >= base) return std::nullopt;
    const auto d = static_cast<std::uint64_t>(digit);
    if (magnitude > (limit - d) / static_cast<std::uint64_t>(base)) return std::nullopt;
    magnitude = magnitude * static_cast<std::uint64_t>(base) + d;
  }
  return static_cast<std::int64_t>(negative ? 0 - magnitude : magnitude);
}

std::int64_t priority_of(const reference_tree::ref_node_data& r, const path& p) {
  if (!r.priority) return 0;
  if (const auto priority = integer_of_string(*r.priority)) return *priority;
  throw Failure("Integer conversion failed for the priority \"" + *r.priority + "\" of " +
                util::shown_path(p) + ": not a 64-bit integer");
}

std::vector<std::string_view> words_of(std::string_view text) {
  static constexpr std::string_view blanks = " \t\n\r\f\v";
  std::vector<std::string_view> words;
  for (std::size_t start = text.find_first_not_of(blanks); start != std::string_view::npos;) {
    const std::size_t end = std::min(text.find_first_of(blanks, start), text.size());
    words.push_back(text.substr(start, end - start));
    start = text.find_first_not_of(blanks, end);
  }
  return words;
}

long occurrences(std::string_view text, std::string_view part) {
  long n = 0;
  for (std::size_t at = text.find(part); at != std::string_view::npos;
       at = text.find(part, at + part.size()))
    ++n;
  return n;
}

// The calls of one tree in the order the walk finds them, before the set drops equal ones.
// Paths are the nodes' own paths from the root, empty names included, so that nothing below
// an empty tag value is taken for another node.
class commit_set_walk {
 public:
  commit_set_walk(const reference_tree::t& reftree, tree_source source)
      : reftree_(reftree), source_(source) {}

  std::vector<node_data> calls_of(const config_tree::t& root) {
    for (const auto& child : root.children()) visit(child, false);
    return std::move(calls_);
  }

 private:
  void visit(const config_tree::t& node, bool is_tag_value) {
    path_.push_back(node.name());
    // A tag value makes no call of its own: its tag node makes one for it.
    if (!node.name().empty() && !is_tag_value) add_calls(node);
    for (const auto& child : node.children()) visit(child, node.data().tag);
    path_.pop_back();
  }

  void add_calls(const config_tree::t& node) {
    const reference_tree::t reference = reference_node();
    const reference_tree::ref_node_data& r = reference.data();
    // Converted before the owner is looked at: a bad priority fails the commit even where
    // no script would run.
    const std::int64_t priority = priority_of(r, path_);
    if (!r.owner) return;
    auto [script_name, arg_value] = owner_args_from_data(path_, *r.owner);
    node_data call{std::move(script_name),
                   priority,
                   std::nullopt,
                   std::move(arg_value),
                   path_,
                   source_,
                   std::nullopt};
    if (r.node_type != reference_tree::node_type::Tag || node.children().empty()) {
      calls_.push_back(std::move(call));
      return;
    }
    for (const auto& tag_value : node.children()) {
      calls_.push_back(call);
      calls_.back().tag_value = tag_value.name();
    }
  }

  // A reference tree reloaded with another schema may not know a changed node.
  reference_tree::t reference_node() const {
    const path r = reference_tree::refpath(reftree_, path_);
    if (r.empty())
      throw Failure("The changed node " + util::shown_path(path_) +
                    " is not in the reference tree");
    return tovtree::get(reftree_, r);
  }

  const reference_tree::t& reftree_;
  tree_source source_;
  path path_;
  std::vector<node_data> calls_;
};

// Finds nodes by path as tovtree::get does, the first child of each name on the way. A node's
// children are indexed by name at its first look-up, so that looking up every tag value of a
// wide tag node does not search all its siblings each time.
class node_finder {
 public:
  explicit node_finder(const config_tree::t& root) : root_(root) {}

  const config_tree::t* find(const path& p) {
    const config_tree::t* node = &root_;
    for (const auto& name : p) {
      const auto& children = children_by_name(*node);
      const auto found = children.find(name);
      if (found == children.end()) return nullptr;
      node = found->second;
    }
    return node;
  }

 private:
  using index = std::unordered_map<std::string_view, const config_tree::t*>;

  const index& children_by_name(const config_tree::t& node) {
    auto [slot, fresh] = indexes_.try_emplace(&node.children());
    if (fresh)
      for (const auto& child : node.children()) slot->second.try_emplace(child.name(), &child);
    return slot->second;
  }

  const config_tree::t& root_;
  std::unordered_map<const std::vector<config_tree::t>*, index> indexes_;
};

path call_path(const node_data& node) {
  path p = node.path;
  if (node.tag_value) p.push_back(*node.tag_value);
  return p;
}

// A deleted node that keeps some of its children is reworked by its owner together with the
// additions, once the removed parts are gone; only wholly deleted nodes stay in the delete
// phase. Gives the calls that stay, in ascending order, and moves the others into adds.
std::vector<node_data> shift(const config_tree::t& del_tree, Node_set dels, Node_set& adds) {
  node_finder del_nodes(del_tree);
  std::vector<node_data> staying;
  std::vector<node_data> moving;
  for (node_data& call : std::move(dels).take()) {
    const config_tree::t* node = del_nodes.find(call_path(call));
    (node && node->children().empty() ? staying : moving).push_back(std::move(call));
  }
  adds.add(std::move(moving));
  return staying;
}

// The part of the diff whose node a replied call copies into the result: "add" for an
// addition whose script succeeded, "sub" for a deletion whose script failed and so leaves the
// deleted part in place; none when the call changes nothing.
std::optional<std::string> part_taking_effect(const node_data& node) {
  if (node.reply->success && node.source == tree_source::ADD) return "add";
  if (!node.reply->success && node.source == tree_source::DELETE) return "sub";
  return std::nullopt;
}

void add_reply(status& result, const status& reply) {
  result.success = result.success && reply.success;
  result.out += reply.out;
}

// Paths of one part of the diff whose nodes are copied into the result. Copying them all at
// once gives what copying and uniting them one by one gives, but unites each wide sibling
// list once instead of once per call.
class path_selection {
 public:
  void select(const path& p) {
    level* at = &root_;
    for (const auto& name : p) at = &at->children[name];
    at->whole = true;
  }

  bool empty() const { return !root_.whole && root_.children.empty(); }

  // As clone does for each path: the node with its subtree, its ancestors with their data and
  // only the selected children; the first child of each name is the one a path names, and a
  // path the part does not hold raises Tovtree.Nonexistent_path.
  config_tree::t extract(const config_tree::t& part) const { return extract(part, root_); }

 private:
  struct level {
    bool whole = false;
    std::map<std::string, level> children;
  };

  static config_tree::t extract(const config_tree::t& node, const level& selected) {
    if (selected.whole) return node;
    std::vector<config_tree::t> children;
    std::size_t found = 0;
    std::unordered_set<std::string_view> seen;
    for (const auto& child : node.children()) {
      if (!seen.insert(child.name()).second) continue;
      const auto next = selected.children.find(child.name());
      if (next == selected.children.end()) continue;
      children.push_back(extract(child, next->second));
      ++found;
    }
    if (found != selected.children.size()) throw tovtree::Nonexistent_path();
    return node.with_children(std::move(children));
  }

  level root_;
};

config_tree::t part_of_diff(const commit_data& c, const std::string& part) {
  return config_tree::get_subtree(c.config_diff, {part});
}

}  // namespace

int compare(const node_data& a, const node_data& b) {
  if (a.priority != b.priority) return a.priority < b.priority ? -1 : 1;
  return lex_order(a, b);
}

int lex_order(const node_data& a, const node_data& b) {
  if (const int c = util::lex_order(a.path, b.path); c != 0) return sign_of(c);
  if (a.tag_value && b.tag_value)
    return sign_of(util::lexical_numeric_compare(*a.tag_value, *b.tag_value));
  return 0;
}

void Node_set::add(std::vector<node_data> calls) {
  std::vector<node_data> all = std::move(elements_);
  all.insert(all.end(), std::make_move_iterator(calls.begin()),
             std::make_move_iterator(calls.end()));
  // Positions are sorted rather than the calls themselves, which are costly to move. Stable:
  // of equal calls, the one that was in the set or came first is first.
  std::vector<std::size_t> order(all.size());
  for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
  tovrane1x::tovlist::stable_sort(
      order, [&all](std::size_t a, std::size_t b) { return compare(all[a], all[b]); });
  elements_.clear();
  elements_.reserve(all.size());
  for (const std::size_t i : order)
    if (elements_.empty() || compare(elements_.back(), all[i]) != 0)
      elements_.push_back(std::move(all[i]));
}

std::pair<std::string, std::optional<std::string>> owner_args_from_data(const path& p,
                                                                        const std::string& owner) {
  const std::vector<std::string_view> words = words_of(owner);
  if (words.empty()) throw Failure("The owner of " + util::shown_path(p) + " has no first word");
  const std::size_t last_slash = words[0].rfind('/');
  std::string script_name(last_slash == std::string_view::npos ? words[0]
                                                               : words[0].substr(last_slash + 1));
  if (words.size() < 2) return {std::move(script_name), std::nullopt};
  // Each "../" in the argument word climbs one level from the changed node.
  return {std::move(script_name), util::get_last_n(p, occurrences(words[1], "../"))};
}

Node_set get_commit_set(const reference_tree::t& reftree, const config_tree::t& tree,
                        tree_source source) {
  Node_set set;
  set.add(commit_set_walk(reftree, source).calls_of(tree));
  return set;
}

std::pair<std::vector<node_data>, std::vector<node_data>> calculate_priority_lists(
    const reference_tree::t& reftree, const config_tree::t& diff) {
  const config_tree::t del_tree = config_diff::get_tagged_delete_tree(diff);
  const config_tree::t add_tree = config_tree::get_subtree(diff, {"add"});
  Node_set dels = get_commit_set(reftree, del_tree, tree_source::DELETE);
  Node_set adds = get_commit_set(reftree, add_tree, tree_source::ADD);
  std::vector<node_data> del_list = shift(del_tree, std::move(dels), adds);
  std::reverse(del_list.begin(), del_list.end());
  return {std::move(del_list), std::move(adds).take()};
}

commit_data make_commit_data(const reference_tree::t& reftree, const config_tree::t& running,
                             const config_tree::t& proposed, std::string session_id,
                             std::int32_t session_pid, std::string sudo_user, std::string user,
                             bool dry_run) {
  config_tree::t diff = config_diff::diff_tree({}, running, proposed);
  auto [node_list, adds] = calculate_priority_lists(reftree, diff);
  node_list.insert(node_list.end(), std::make_move_iterator(adds.begin()),
                   std::make_move_iterator(adds.end()));
  config_tree::t unchanged = config_tree::get_subtree(diff, {"inter"});
  return commit_data{.session_id = std::move(session_id),
                     .session_pid = session_pid,
                     .sudo_user = std::move(sudo_user),
                     .user = std::move(user),
                     .dry_run = dry_run,
                     .atomic = false,
                     .background = false,
                     .init = std::nullopt,
                     .node_list = std::move(node_list),
                     .config_diff = std::move(diff),
                     .config_result = std::move(unchanged),
                     .result = default_status};
}

commit_data config_result_update(commit_data c, const node_data& node) {
  if (!node.reply) return c;
  if (const auto part = part_taking_effect(node)) {
    const config_tree::t copy =
        config_diff::clone(part_of_diff(c, *part), config_tree::empty_tree(), call_path(node));
    c.config_result = config_diff::tree_union(copy, c.config_result);
  }
  add_reply(c.result, *node.reply);
  return c;
}

// The replies folded in node order as config_result_update folds them, with the copies of each
// part of the diff united into the result together. The deleted parts go first, as the delete
// phase comes first.
commit_data commit_update(commit_data c) {
  if (!c.init) {
    c.init = status{false, "commitd failure: no init status provided"};
    return c;
  }
  std::map<std::string, path_selection> copies;
  for (const node_data& node : c.node_list) {
    if (!node.reply) {
      c.init = status{false, "commitd failure: no reply status provided"};
      continue;
    }
    if (const auto part = part_taking_effect(node)) copies[*part].select(call_path(node));
    add_reply(c.result, *node.reply);
  }
  for (const std::string part : {"sub", "add"}) {
    const path_selection& selection = copies[part];
    if (!selection.empty())
      c.config_result =
          config_diff::tree_union(selection.extract(part_of_diff(c, part)), c.config_result);
  }
  return c;
}

}  // namespace tovconf::commit
