#pragma once

#include <sys/single_threaded.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <variant>
#include <vector>

#include "block_pool.hpp"
#include "error.hpp"
#include "json.hpp"
#include "lexical_numeric_compare.hpp"
#include "result.hpp"
#include "tovlist.hpp"
#include "util.hpp"

// The one tree type: immutable, ordered, named nodes carrying a payload D. Updates return a
// new tree that shares every unchanged subtree with the old one.
namespace tovrane1x::tovtree {

using util::path;

struct Empty_path : error {
  Empty_path() : error("Tovrane1x.Tovtree.Empty_path") {}
};
struct Duplicate_child : error {
  Duplicate_child() : error("Tovrane1x.Tovtree.Duplicate_child") {}
};
struct Nonexistent_path : error {
  Nonexistent_path() : error("Tovrane1x.Tovtree.Nonexistent_path") {}
};
struct Insert_error : error {
  explicit Insert_error(std::string message)
      : error("Tovrane1x.Tovtree.Insert_error", std::move(message)) {}
};

// Where a new child goes among its siblings.
struct Sorted {};
struct Append {};
struct Prepend {};
struct Before {
  std::string name;
};
struct After {
  std::string name;
};
using child_position = std::variant<Sorted, Append, Prepend, Before, After>;

// A node is one pooled block holding its reference count, name and payload; a node with
// children also holds the list of them. Nodes never change once built, so a handle is a plain
// pointer and copying a tree copies no node.
template <class D>
class t {
 public:
  t(std::string name, D data, std::vector<t> children = {})
      : node_(children.empty()
                  ? new node(std::move(name), std::move(data))
                  : new branch(std::move(name), std::move(data), std::move(children))) {}

  t(const t& other) noexcept : node_(other.node_) { add_handle(*node_); }
  t(t&& other) noexcept : node_(std::exchange(other.node_, nullptr)) {}
  t& operator=(const t& other) noexcept {
    t copy(other);
    std::swap(node_, copy.node_);
    return *this;
  }
  t& operator=(t&& other) noexcept {
    t moved(std::move(other));
    std::swap(node_, moved.node_);
    return *this;
  }
  ~t() {
    if (node_ && last_handle(*node_)) destroy(node_);
  }

  const std::string& name() const noexcept { return node_->name; }
  const D& data() const noexcept { return node_->data; }
  const std::vector<t>& children() const noexcept {
    return node_->has_children ? static_cast<const branch*>(node_)->children : no_children();
  }

  t with_name(std::string name) const { return t(std::move(name), data(), children()); }
  t with_data(D data) const { return t(name(), std::move(data), children()); }
  t with_children(std::vector<t> children) const { return t(name(), data(), std::move(children)); }

  // Two handles of one shared node.
  bool same_node(const t& other) const noexcept { return node_ == other.node_; }

 private:
  struct node {
    node(std::string&& n, D&& d, bool children = false)
        : has_children(children), name(std::move(n)), data(std::move(d)) {}
    static void* operator new(std::size_t) { return pools().nodes.take(); }
    static void operator delete(void* p) noexcept { pools().nodes.give_back(p); }
    std::atomic<std::uint32_t> references = 1;
    const bool has_children;
    const std::string name;
    const D data;
  };
  struct branch : node {
    branch(std::string&& n, D&& d, std::vector<t>&& c)
        : node(std::move(n), std::move(d), true), children(exactly_sized(std::move(c))) {}
    static void* operator new(std::size_t) { return pools().branches.take(); }
    static void operator delete(void* p) noexcept { pools().branches.give_back(p); }
    const std::vector<t> children;
  };

  struct node_pools {
    block_pool::pool nodes{sizeof(node), alignof(node)};
    block_pool::pool branches{sizeof(branch), alignof(branch)};
  };
  static node_pools& pools() {
    // Never destroyed, like no_children().
    static node_pools* const all = new node_pools;
    return *all;
  }

  // Lists built by appending keep spare room, which a node kept for long would carry along.
  static std::vector<t> exactly_sized(std::vector<t> children) {
    children.shrink_to_fit();
    return children;
  }

  static const std::vector<t>& no_children() noexcept {
    // Never destroyed, so that trees destroyed at exit may still be read.
    static const std::vector<t>* const none = new std::vector<t>();
    return *none;
  }

  // Reference counts change without an atomic update while the process has one thread, as
  // std::shared_ptr's do: trees are copied and dropped by the ten thousand per change.
  static void add_handle(node& n) noexcept {
    if (__libc_single_threaded) {
      n.references.store(n.references.load(std::memory_order_relaxed) + 1,
                         std::memory_order_relaxed);
    } else {
      n.references.fetch_add(1, std::memory_order_relaxed);
    }
  }

  // Drops this handle's reference; whether it was the last. A node with one reference has
  // no other handle from which a copy could be taken meanwhile, so it needs no update.
  static bool last_handle(node& n) noexcept {
    const std::uint32_t count = n.references.load(std::memory_order_acquire);
    if (count == 1) return true;
    if (!__libc_single_threaded) return n.references.fetch_sub(1, std::memory_order_acq_rel) == 1;
    n.references.store(count - 1, std::memory_order_relaxed);
    return false;
  }

  static void destroy(node* n) noexcept {
    if (n->has_children) {
      delete static_cast<branch*>(n);
    } else {
      delete n;
    }
  }

  node* node_;
};

// Construction and access.

template <class D>
t<D> make(D data, std::string name) {
  return t<D>(std::move(name), std::move(data));
}

template <class D>
t<D> make_full(D data, std::string name, std::vector<t<D>> children) {
  return t<D>(std::move(name), std::move(data), std::move(children));
}

template <class D>
const std::string& name_of_node(const t<D>& node) {
  return node.name();
}
template <class D>
const D& data_of_node(const t<D>& node) {
  return node.data();
}
template <class D>
const std::vector<t<D>>& children_of_node(const t<D>& node) {
  return node.children();
}

namespace detail {

template <class D>
std::optional<std::size_t> child_index(const t<D>& node, std::string_view name) {
  const auto& children = node.children();
  for (std::size_t i = 0; i < children.size(); ++i)
    if (children[i].name() == name) return i;
  return std::nullopt;
}

template <class D>
std::vector<t<D>> place_child(const t<D>& node, t<D> child, const child_position& position) {
  std::vector<t<D>> children = node.children();
  auto named = [](const std::string& name) {
    return [&name](const t<D>& c) { return c.name() == name; };
  };
  if (std::holds_alternative<Sorted>(position)) {
    return tovlist::insert_compare(
        [](const t<D>& x, const t<D>& y) {
          return lexical_numeric_compare::compare(x.name(), y.name());
        },
        std::move(child), std::move(children));
  }
  if (std::holds_alternative<Append>(position)) {
    children.push_back(std::move(child));
    return children;
  }
  if (std::holds_alternative<Prepend>(position)) {
    children.insert(children.begin(), std::move(child));
    return children;
  }
  if (const auto* before = std::get_if<Before>(&position))
    return tovlist::insert_before(named(before->name), std::move(child), std::move(children));
  return tovlist::insert_after(named(std::get<After>(position).name), std::move(child),
                               std::move(children));
}

// Walks to the parent of the path's last node and rebuilds the ancestors around what
// `change` makes of that parent. `missing` raises for an absent intermediate name.
template <class D, class Change, class Missing>
t<D> rebuild_at_parent(const t<D>& root, const path& p, Change&& change, Missing&& missing) {
  if (p.empty()) throw Empty_path();
  std::vector<std::pair<t<D>, std::size_t>> ancestors;
  ancestors.reserve(p.size() - 1);
  t<D> current = root;
  for (std::size_t i = 0; i + 1 < p.size(); ++i) {
    const auto index = child_index(current, p[i]);
    if (!index) missing(p[i]);
    ancestors.emplace_back(current, *index);
    t<D> next = current.children()[*index];
    current = std::move(next);
  }
  t<D> rebuilt = change(current, p.back());
  if (rebuilt.same_node(current)) return root;  // nothing changed: keep sharing everything
  for (auto it = ancestors.rbegin(); it != ancestors.rend(); ++it) {
    std::vector<t<D>> children = it->first.children();
    children[it->second] = std::move(rebuilt);
    rebuilt = it->first.with_children(std::move(children));
  }
  return rebuilt;
}

[[noreturn]] inline void raise_nonexistent(const std::string&) {
  throw Nonexistent_path();
}

// Rebuilds the path's last node, which must exist, from what `change` makes of it.
template <class D, class Change>
t<D> rebuild_node(const t<D>& root, const path& p, Change&& change) {
  return rebuild_at_parent(
      root, p,
      [&](const t<D>& parent, const std::string& name) {
        const auto index = child_index(parent, name);
        if (!index) throw Nonexistent_path();
        std::vector<t<D>> children = parent.children();
        children[*index] = change(children[*index]);
        return parent.with_children(std::move(children));
      },
      raise_nonexistent);
}

}  // namespace detail

template <class D>
std::optional<t<D>> find(const t<D>& node, std::string_view name) {
  const auto index = detail::child_index(node, name);
  if (!index) return std::nullopt;
  return node.children()[*index];
}

template <class D>
std::vector<std::string> list_children(const t<D>& node) {
  std::vector<std::string> names;
  names.reserve(node.children().size());
  for (const auto& c : node.children()) names.push_back(c.name());
  return names;
}

template <class D>
t<D> adopt(const t<D>& node, t<D> child) {
  std::vector<t<D>> children = node.children();
  children.insert(children.begin(), std::move(child));
  return node.with_children(std::move(children));
}

template <class D>
t<D> replace(const t<D>& node, t<D> child) {
  const auto index = detail::child_index(node, child.name());
  if (!index) throw Not_found();
  std::vector<t<D>> children = node.children();
  children[*index] = std::move(child);
  return node.with_children(std::move(children));
}

// Operations on a path.

template <class D>
t<D> get(const t<D>& node, const path& p) {
  if (p.empty()) throw Empty_path();
  const t<D>* current = &node;
  for (const auto& name : p) {
    const auto index = detail::child_index(*current, name);
    if (!index) throw Nonexistent_path();
    current = &current->children()[*index];
  }
  return *current;
}

template <class D>
D get_data(const t<D>& node, const path& p) {
  return get(node, p).data();
}

template <class D>
bool exists(const t<D>& node, const path& p) {
  try {
    get(node, p);
    return true;
  } catch (const Nonexistent_path&) {
    return false;
  }
}

template <class D>
bool is_terminal_path(const t<D>& node, const path& p) {
  try {
    return get(node, p).children().empty();
  } catch (const Nonexistent_path&) {
    return false;
  }
}

template <class D>
std::vector<std::string> children_of_path(const t<D>& node, const path& p) {
  return list_children(get(node, p));
}

template <class D>
path get_existent_path(const t<D>& node, const path& p) {
  path existing;
  const t<D>* current = &node;
  for (const auto& name : p) {
    const auto index = detail::child_index(*current, name);
    if (!index) break;
    existing.push_back(name);
    current = &current->children()[*index];
  }
  return existing;
}

template <class D>
t<D> insert(const t<D>& node, const path& p, D data, const child_position& position = Prepend{},
            std::vector<t<D>> children = {}) {
  return detail::rebuild_at_parent(
      node, p,
      [&](const t<D>& parent, const std::string& name) {
        if (detail::child_index(parent, name)) throw Duplicate_child();
        t<D> child(name, std::move(data), std::move(children));
        return parent.with_children(detail::place_child(parent, std::move(child), position));
      },
      [](const std::string& name) -> void {
        throw Insert_error("Non-existent intermediary node: '" + name + "'");
      });
}

template <class D>
t<D> insert_maybe(const t<D>& node, const path& p, D data,
                  const child_position& position = Prepend{}) {
  try {
    return insert(node, p, std::move(data), position);
  } catch (const Duplicate_child&) {
    return node;
  }
}

template <class D>
t<D> update(const t<D>& node, const path& p, D data);

template <class D>
t<D> insert_or_update(const t<D>& node, const path& p, D data,
                      const child_position& position = Prepend{}) {
  try {
    return insert(node, p, data, position);
  } catch (const Duplicate_child&) {
    return update(node, p, std::move(data));
  }
}

// Creates the missing part of a path below its existing part: intermediate nodes get
// default_data, the last one gets data; each is placed by position.
template <class D>
t<D> insert_multi_level(const D& default_data, const t<D>& node, path done, path missing, D data,
                        const child_position& position = Prepend{}) {
  t<D> tree = node;
  std::size_t i = 0;
  for (; i + 1 < missing.size(); ++i) {
    done.push_back(missing[i]);
    tree = insert(tree, done, default_data, position);
  }
  if (i < missing.size()) done.push_back(missing[i]);
  return insert(tree, done, std::move(data), position);
}

template <class D>
t<D> delete_(const t<D>& node, const path& p) {
  return detail::rebuild_at_parent(
      node, p,
      [](const t<D>& parent, const std::string& name) {
        const auto index = detail::child_index(parent, name);
        if (!index) return parent;
        std::vector<t<D>> children = parent.children();
        children.erase(children.begin() + static_cast<std::ptrdiff_t>(*index));
        return parent.with_children(std::move(children));
      },
      detail::raise_nonexistent);
}

template <class D>
t<D> update(const t<D>& node, const path& p, D data) {
  return detail::rebuild_node(node, p, [&](const t<D>& n) { return n.with_data(std::move(data)); });
}

template <class D>
t<D> rename(const t<D>& node, const path& p, std::string new_name) {
  return detail::rebuild_node(node, p,
                              [&](const t<D>& n) { return n.with_name(std::move(new_name)); });
}

template <class D>
t<D> copy(const t<D>& node, const path& source, const path& target) {
  if (exists(node, target)) throw Duplicate_child();
  const t<D> original = get(node, source);
  return insert(node, target, original.data(), Append{}, original.children());
}

template <class D>
t<D> move(const t<D>& node, const path& p, const child_position& position) {
  const t<D> moved = get(node, p);
  return insert(delete_(node, p), p, moved.data(), position, moved.children());
}

// Index of the first child bearing each name, the one every look-up by name sees.
template <class D>
std::unordered_map<std::string_view, std::size_t> first_child_indexes(const t<D>& node) {
  const auto& children = node.children();
  std::unordered_map<std::string_view, std::size_t> first;
  first.reserve(children.size());
  for (std::size_t i = 0; i < children.size(); ++i) first.try_emplace(children[i].name(), i);
  return first;
}

// The children reordered by a stable sort of their names; each sorted name stands for the
// FIRST child bearing it.
template <class D, class Compare>
std::vector<t<D>> sorted_children_of_node(Compare cmp, const t<D>& node) {
  const auto& children = node.children();
  std::vector<std::size_t> order(children.size());
  for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
  tovlist::stable_sort(order, [&](std::size_t a, std::size_t b) {
    return cmp(children[a].name(), children[b].name());
  });
  const auto first = first_child_indexes(node);
  std::vector<t<D>> sorted;
  sorted.reserve(order.size());
  for (const std::size_t i : order) sorted.push_back(children[first.at(children[i].name())]);
  return sorted;
}

template <class D, class Compare>
t<D> sort_children(Compare cmp, const t<D>& node) {
  return node.with_children(sorted_children_of_node(cmp, node));
}

// Merges same-named children into the first of them, one level deep.
template <class D, class Merge, class Compare>
t<D> merge_children(Merge merge_data, Compare cmp, const t<D>& node) {
  const auto& children = node.children();
  // Namesakes grouped by name, groups in the order of their first member.
  std::unordered_map<std::string_view, std::vector<std::size_t>> namesakes;
  std::vector<std::string_view> names_in_order;
  for (std::size_t i = 0; i < children.size(); ++i) {
    auto& group = namesakes[children[i].name()];
    if (group.empty()) names_in_order.push_back(children[i].name());
    group.push_back(i);
  }
  std::vector<t<D>> merged;
  merged.reserve(names_in_order.size());
  for (const auto name : names_in_order) {
    const auto& group = namesakes.at(name);
    t<D> x = children[group.front()];
    for (std::size_t k = 1; k < group.size(); ++k) {
      const t<D>& y = children[group[k]];
      std::vector<t<D>> joined = x.children();
      joined.insert(joined.end(), y.children().begin(), y.children().end());
      x = sort_children(cmp, t<D>(x.name(), merge_data(x.data(), y.data()), std::move(joined)));
    }
    merged.push_back(std::move(x));
  }
  return node.with_children(std::move(merged));
}

// Pre-order walk; f gets the node's path innermost name first and returns the path and
// accumulator its children start from.
template <class D, class Acc, class F>
std::pair<path, Acc> fold_tree_with_path(F&& f, std::pair<path, Acc> start, const t<D>& node) {
  path p = std::move(start.first);
  if (!node.name().empty()) p.insert(p.begin(), node.name());
  std::pair<path, Acc> state = f(std::pair<path, Acc>(p, std::move(start.second)), node);
  for (const auto& child : node.children()) state = fold_tree_with_path(f, std::move(state), child);
  if (!p.empty()) p.erase(p.begin());
  return {std::move(p), std::move(state.second)};
}

// Levels below the node on its longest downward path: 0 for a node without children.
template <class D>
std::size_t depth(const t<D>& node) {
  std::size_t deepest = 0;
  std::vector<std::pair<const t<D>*, std::size_t>> pending{{&node, 0}};
  while (!pending.empty()) {
    const auto [at, level] = pending.back();
    pending.pop_back();
    deepest = std::max(deepest, level);
    for (const auto& child : at->children()) pending.emplace_back(&child, level + 1);
  }
  return deepest;
}

// How a reader refuses a tree deeper than it accepts.
inline std::string too_deep(std::size_t limit) {
  return "Nodes nested more than " + std::to_string(limit) + " levels deep";
}

// JSON form: {"name": ..., "data": ..., "children": [...]}. Both directions keep their own
// stack of open nodes, so a deep tree costs heap, not call stack.

template <class D, class WriteData>
void to_json(json::writer& w, const t<D>& node, const WriteData& write_data) {
  const auto open = [&](const t<D>& n) {
    w.begin_object().key("name").string(n.name()).key("data");
    write_data(w, n.data());
    w.key("children").begin_array();
  };
  // Each open node with the index of its next child to write.
  std::vector<std::pair<const t<D>*, std::size_t>> open_nodes{{&node, 0}};
  open(node);
  while (!open_nodes.empty()) {
    auto& [at, next] = open_nodes.back();
    if (next < at->children().size()) {
      const t<D>& child = at->children()[next++];
      open(child);
      open_nodes.emplace_back(&child, 0);
    } else {
      w.end_array().end_object();
      open_nodes.pop_back();
    }
  }
}

// The first failure is the one a depth-first reading meets first: a node's own shape, then
// everything in its children, then its data and name.
template <class D, class ReadData>
result<t<D>> of_json(const json::value& v, const ReadData& read_data) {
  struct open_node {
    const json::value* name;
    const json::value* data;
    const json::value* children;
    rapidjson::SizeType next = 0;
    std::vector<t<D>> built = {};
  };
  std::vector<open_node> open_nodes;
  const auto open = [&open_nodes](const json::value& n) -> std::optional<error_text> {
    static constexpr std::array<std::string_view, 3> keys = {"name", "data", "children"};
    std::array<const json::value*, 3> member{};
    if (!json::record_members(n, keys, member)) return fail("Tovtree.t");
    const auto [name, data, children] = member;
    if (!children || !children->IsArray()) return fail("Tovtree.t.children");
    open_nodes.push_back({name, data, children});
    open_nodes.back().built.reserve(children->Size());
    return std::nullopt;
  };
  if (auto e = open(v)) return std::move(*e);
  for (;;) {
    open_node& at = open_nodes.back();
    if (at.next < at.children->Size()) {
      if (auto e = open((*at.children)[at.next++])) return std::move(*e);
      continue;
    }
    if (!at.data) return fail("Tovtree.t.data");
    result<D> payload = read_data(*at.data);
    if (!payload) return fail(payload.error());
    if (!at.name || !at.name->IsString()) return fail("Tovtree.t.name");
    t<D> node(std::string(json::string_of(*at.name)), std::move(payload).value(),
              std::move(at.built));
    open_nodes.pop_back();
    if (open_nodes.empty()) return node;
    open_nodes.back().built.push_back(std::move(node));
  }
}

// The JSON form read event by event (json::read_bounded), building the tree as the text
// goes instead of walking a document: the same trees as of_json, and none where of_json
// fails. The events of each node's data go to a DataReader: an event handler that tells
// whether it is `reading()` a value not yet complete and whether the value is `complete()`,
// and whose `take(D&)` moves the data there, or tells that it does not decode, and readies
// the reader for the next value.
template <class D, class DataReader>
class json_reader {
 public:
  // The tree, once the whole text has been read; none when it does not decode.
  std::optional<t<D>> take() { return std::move(tree_); }
  // The levels below the tree's root, as tovtree::depth counts them.
  std::size_t depth() const noexcept { return depth_; }

  bool Null() {
    return scalar([](DataReader& r) { r.Null(); });
  }
  bool Bool(bool v) {
    return scalar([v](DataReader& r) { r.Bool(v); });
  }
  bool Int(int v) {
    return scalar([v](DataReader& r) { r.Int(v); });
  }
  bool Uint(unsigned v) {
    return scalar([v](DataReader& r) { r.Uint(v); });
  }
  bool Int64(std::int64_t v) {
    return scalar([v](DataReader& r) { r.Int64(v); });
  }
  bool Uint64(std::uint64_t v) {
    return scalar([v](DataReader& r) { r.Uint64(v); });
  }
  bool Double(double v) {
    return scalar([v](DataReader& r) { r.Double(v); });
  }
  bool RawNumber(const char* s, rapidjson::SizeType n, bool copy) { return String(s, n, copy); }

  bool String(const char* s, rapidjson::SizeType n, bool copy) {
    if (!skipping_ && !data_.reading() && expecting() == field::name) {
      node_frame& at = frames_[open_ - 1];
      at.name.assign(s, n);
      at.name_ok = true;
      at.expecting = field::none;
      return true;
    }
    return scalar([&](DataReader& r) { r.String(s, n, copy); });
  }

  bool Key(const char* s, rapidjson::SizeType n, bool copy) {
    if (skipping_) return true;
    if (data_.reading()) return data_.Key(s, n, copy);
    node_frame& at = frames_[open_ - 1];
    const std::string_view key(s, n);
    at.expecting = key == "name"       ? field::name
                   : key == "data"     ? field::data
                   : key == "children" ? field::children
                                       : field::unknown;
    if (at.expecting == field::unknown) at.shape_ok = false;
    return true;
  }

  bool StartObject() {
    if (skipping_) return ++skipping_, true;
    if (data_.reading() || expecting() == field::data) {
      data_.StartObject();
      return true;
    }
    // The root, or a child.
    if (open_ == 0 || frames_[open_ - 1].in_children) return open_node(), true;
    // A name or children that are an object, or the value of an unknown key.
    value_refused();
    skipping_ = 1;
    return true;
  }

  bool EndObject(rapidjson::SizeType members) {
    if (skipping_) return --skipping_, true;
    if (data_.reading()) {
      data_.EndObject(members);
      return data_done();
    }
    close_node();
    return true;
  }

  bool StartArray() {
    if (skipping_) return ++skipping_, true;
    if (data_.reading() || expecting() == field::data) {
      data_.StartArray();
      return true;
    }
    if (expecting() == field::children) {
      node_frame& at = frames_[open_ - 1];
      at.children.clear();
      at.below = 0;
      at.children_ok = true;
      at.in_children = true;
      at.expecting = field::none;
      return true;
    }
    value_refused();
    skipping_ = 1;
    return true;
  }

  bool EndArray(rapidjson::SizeType elements) {
    if (skipping_) return --skipping_, true;
    if (data_.reading()) {
      data_.EndArray(elements);
      return data_done();
    }
    frames_[open_ - 1].in_children = false;
    return true;
  }

 private:
  enum class field { none, name, data, children, unknown };

  // A node object being read. Fields count with their last value, as in of_json.
  struct node_frame {
    field expecting = field::none;
    bool in_children = false;
    bool shape_ok = true;
    bool name_ok = false;
    bool data_ok = false;
    bool children_ok = false;
    // Levels below the node in its children so far.
    std::size_t below = 0;
    std::string name;
    D data{};
    std::vector<t<D>> children;
  };

  field expecting() const noexcept {
    return open_ == 0 ? field::none : frames_[open_ - 1].expecting;
  }

  // A value that is no node's name, data or children: the root or a child that is no
  // object, or a name or children of the wrong type, or an unknown key's value.
  void value_refused() {
    if (open_ == 0) return;
    node_frame& at = frames_[open_ - 1];
    if (at.in_children) {
      at.children_ok = false;
    } else if (at.expecting == field::name) {
      at.name_ok = false;
    } else if (at.expecting == field::children) {
      at.children_ok = false;
      at.children.clear();
    }
    at.expecting = field::none;
  }

  template <class Pass>
  bool scalar(Pass pass) {
    if (skipping_) return true;
    if (data_.reading() || expecting() == field::data) {
      pass(data_);
      return data_done();
    }
    value_refused();
    return true;
  }

  bool data_done() {
    if (!data_.complete()) return true;
    node_frame& at = frames_[open_ - 1];
    at.data_ok = data_.take(at.data);
    at.expecting = field::none;
    return true;
  }

  void open_node() {
    // A child of an array already refused is not built.
    if (open_ > 0 && !frames_[open_ - 1].children_ok) {
      skipping_ = 1;
      return;
    }
    if (open_ == frames_.size()) frames_.emplace_back();
    node_frame& at = frames_[open_++];
    at.expecting = field::none;
    at.in_children = false;
    at.shape_ok = true;
    at.name_ok = at.data_ok = at.children_ok = false;
    at.below = 0;
    at.children.clear();
  }

  void close_node() {
    node_frame& at = frames_[--open_];
    const bool ok = at.shape_ok && at.name_ok && at.data_ok && at.children_ok;
    std::optional<t<D>> node;
    // The frame keeps its list's room for the next node; the node gets a list of its own.
    if (ok)
      node.emplace(std::move(at.name), std::move(at.data),
                   std::vector<t<D>>(std::make_move_iterator(at.children.begin()),
                                     std::make_move_iterator(at.children.end())));
    at.children.clear();
    if (open_ == 0) {
      tree_ = std::move(node);
      depth_ = at.below;
      return;
    }
    node_frame& parent = frames_[open_ - 1];
    if (node) {
      parent.children.push_back(std::move(*node));
      parent.below = std::max(parent.below, at.below + 1);
    } else {
      parent.children_ok = false;
    }
  }

  // The open nodes, outermost first; frames beyond open_ are kept for their room.
  std::vector<node_frame> frames_;
  std::size_t open_ = 0;
  // Levels of a value that no node keeps, still to close.
  std::size_t skipping_ = 0;
  DataReader data_;
  std::optional<t<D>> tree_;
  std::size_t depth_ = 0;
};

// A DataReader for json_reader that gathers each node's data into a small document and
// decodes it with `read`.
template <class D, result<D> (*read)(const json::value&)>
class document_data_reader {
 public:
  bool reading() const noexcept { return value_.building(); }
  bool complete() const noexcept { return value_.complete(); }
  bool take(D& into) {
    result<D> data = read(value_.result());
    value_.clear();
    if (!data) return false;
    into = std::move(data).value();
    return true;
  }

  bool Null() { return value_.Null(), true; }
  bool Bool(bool b) { return value_.Bool(b), true; }
  bool Int(int i) { return value_.Int(i), true; }
  bool Uint(unsigned u) { return value_.Uint(u), true; }
  bool Int64(std::int64_t i) { return value_.Int64(i), true; }
  bool Uint64(std::uint64_t u) { return value_.Uint64(u), true; }
  bool Double(double d) { return value_.Double(d), true; }
  bool String(const char* s, rapidjson::SizeType n, bool) { return value_.String(s, n), true; }
  bool Key(const char* s, rapidjson::SizeType n, bool) { return value_.Key(s, n), true; }
  bool StartObject() { return value_.StartObject(), true; }
  bool EndObject(rapidjson::SizeType n) { return value_.EndObject(n), true; }
  bool StartArray() { return value_.StartArray(), true; }
  bool EndArray(rapidjson::SizeType n) { return value_.EndArray(n), true; }

 private:
  json::value_builder value_;
};

}  // namespace tovrane1x::tovtree
