#include "config_diff.hpp"

#include <algorithm>
#include <memory>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "lexical_numeric_compare.hpp"
#include "tovlist.hpp"
#include "tovtree.hpp"
#include "tree_alg.hpp"

namespace tovrane1x::config_diff {

using config_tree::config_node_data;
using config_tree::t;
using strings = std::vector<std::string>;

namespace {

// Values as a set. Duplicates are exact copies: two different values never merge, even
// where the lexical-numeric order ranks them equal ("a01", "a1b").
strings value_set(const strings& values) {
  strings set;
  std::unordered_set<std::string_view> seen;
  for (const auto& v : values)
    if (seen.insert(v).second) set.push_back(v);
  tovlist::stable_sort(set, lexical_numeric_compare::compare);
  return set;
}

// The elements of the value set of a kept (or not kept) by membership in b.
strings filter_set(const strings& a, const strings& b, bool in_b) {
  const std::unordered_set<std::string_view> members(b.begin(), b.end());
  strings result;
  for (const auto& v : value_set(a))
    if (members.contains(v) == in_b) result.push_back(v);
  return result;
}

strings set_minus(const strings& a, const strings& b) {
  return filter_set(a, b, false);
}
strings set_inter(const strings& a, const strings& b) {
  return filter_set(a, b, true);
}

// Whole subtrees compared, shared nodes by identity. A traversal that finds a pair unequal
// goes down into it and compares its children again, and so on at every level; so where a
// comparison fails, what it found out about the children on the way is kept for the
// traversal, and no subtree is compared twice.
class subtree_comparison {
 public:
  bool equal(const t& a, const t& b) {
    if (a.same_node(b)) return true;
    if (a.name() != b.name() || a.data() != b.data()) return false;
    const auto& ac = a.children();
    const auto& bc = b.children();
    if (ac.size() != bc.size()) return false;
    if (ac.empty()) return true;
    // A node's list of children is its own, so it stands for the node.
    if (const auto known = known_.find({&ac, &bc}); known != known_.end()) return known->second;
    for (std::size_t i = 0; i < ac.size(); ++i) {
      if (equal(ac[i], bc[i])) continue;
      for (std::size_t k = 0; k < i; ++k) remember(ac[k], bc[k], true);
      remember(ac[i], bc[i], false);
      return false;
    }
    return true;
  }

 private:
  using key = std::pair<const std::vector<t>*, const std::vector<t>*>;
  struct key_hash {
    std::size_t operator()(const key& k) const noexcept {
      const std::hash<const void*> h;
      return h(k.first) * 31 + h(k.second);
    }
  };

  // Leaves and shared nodes cost nothing to compare again.
  void remember(const t& a, const t& b, bool same) {
    if (!a.children().empty() && !a.same_node(b))
      known_.emplace(key(&a.children(), &b.children()), same);
  }

  std::unordered_map<key, bool, key_hash> known_;
};

// The first node of each name among siblings, in byte order of the names.
template <class Node>
using by_name = std::vector<std::pair<std::string_view, Node*>>;

template <class Node>
by_name<Node> index_by_name(by_name<Node> entries) {
  std::stable_sort(entries.begin(), entries.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  entries.erase(std::unique(entries.begin(), entries.end(),
                            [](const auto& a, const auto& b) { return a.first == b.first; }),
                entries.end());
  return entries;
}

template <class Node>
typename by_name<Node>::const_iterator lower_bound(const by_name<Node>& index,
                                                   std::string_view name) {
  return std::lower_bound(index.begin(), index.end(), name,
                          [](const auto& entry, std::string_view n) { return entry.first < n; });
}

template <class Node>
Node* find_by_name(const by_name<Node>& index, std::string_view name) {
  const auto at = lower_bound(index, name);
  return at != index.end() && at->first == name ? at->second : nullptr;
}

by_name<const t> children_by_name(const t& node) {
  by_name<const t> entries;
  entries.reserve(node.children().size());
  for (const auto& child : node.children()) entries.emplace_back(child.name(), &child);
  return index_by_name(std::move(entries));
}

using node_pair = std::pair<const t*, const t*>;

// The pairs of the traversal: each name of l's children with its namesake in r or none, in
// byte order of the names, then each name only r's children have, with none, in byte order;
// the first child of a name stands for all children of that name.
std::vector<node_pair> children_pairs(const t& l, const t& r) {
  const auto in_l = children_by_name(l);
  const auto in_r = children_by_name(r);
  std::vector<node_pair> pairs;
  pairs.reserve(in_l.size() + in_r.size());
  for (const auto& [name, c] : in_l) pairs.emplace_back(c, find_by_name(in_r, name));
  for (const auto& [name, d] : in_r)
    if (!find_by_name(in_l, name)) pairs.emplace_back(nullptr, d);
  return pairs;
}

// p holds the parent's path on entry and again on return.
accumulator walk(path& p, const step_function& f, accumulator acc, const t* l, const t* r,
                 subtree_comparison& comparison) {
  if (!l && !r) throw Empty_comparison();
  const std::string& name = l ? l->name() : r->name();
  if (!name.empty()) p.push_back(name);
  if (!l) {
    acc = f(std::nullopt, p, std::move(acc), Added{});
  } else if (!r) {
    acc = f(std::nullopt, p, std::move(acc), Subtracted{});
  } else if (comparison.equal(*l, *r)) {
    acc = f(true, p, std::move(acc), Unchanged{});
  } else if (l->name() == r->name() && l->data().values != r->data().values) {
    acc = f(std::nullopt, p, std::move(acc), Updated{r->data().values});
  } else {
    acc = f(false, p, std::move(acc), Unchanged{});
    for (const auto& [lc, rc] : children_pairs(*l, *r))
      acc = walk(p, f, std::move(acc), lc, rc, comparison);
  }
  if (!name.empty()) p.pop_back();
  return acc;
}

// Finds the nodes of one tree by path. A node's children are searched one by one the first
// time and indexed by name the second time, so that a comparison looking up every node it
// records does not search all siblings again for each of them, while a single look-up costs
// no more than a plain search.
class finder {
 public:
  explicit finder(const t& root) : root_(root) {}

  const t& root() const { return root_; }

  // The node at p (the root for the empty path), the first child of each name on the way;
  // Nonexistent_path.
  const t& get(const path& p) { return get(p.begin(), p.end()); }

  const t& get(path::const_iterator from, path::const_iterator to) {
    const t* current = &root_;
    for (; from != to; ++from) {
      current = find_child(*current, *from);
      if (!current) throw tovtree::Nonexistent_path();
    }
    return *current;
  }

 private:
  const t* find_child(const t& node, const std::string& name) {
    auto [slot, first_search] = indexes_.try_emplace(&node.children());
    if (!first_search && slot->second.empty()) slot->second = children_by_name(node);
    if (!slot->second.empty()) return find_by_name(slot->second, name);
    const auto index = tovtree::detail::child_index(node, name);
    return index ? &node.children()[*index] : nullptr;
  }

  const t& root_;
  std::unordered_map<const std::vector<t>*, by_name<const t>> indexes_;
};

// A tree under construction that takes clones in place: the same insertions as into a
// persistent tree, without copying the sibling lists of every ancestor at each one, so that
// recording a whole comparison stays proportional to the nodes recorded.
class draft {
 public:
  explicit draft(const t& tree) : root_(sealed(tree)) {}

  void clone(finder& src, const path& p, bool with_children, const std::optional<strings>& values) {
    if (p.empty()) {
      if (with_children) root_ = sealed(src.root());
      return;
    }
    const t& source = src.get(p);
    node* current = root_.get();
    for (std::size_t i = 0; i < p.size(); ++i) {
      open(*current);
      const bool last = i + 1 == p.size();
      if (node* found = find_child(*current, p[i])) {
        if (last) throw tovtree::Duplicate_child();
        current = found;
      } else if (!last) {
        const t& ancestor = src.get(p.begin(), p.begin() + static_cast<std::ptrdiff_t>(i) + 1);
        current = &insert_sorted(*current, sealed(t(p[i], ancestor.data())));
      } else {
        config_node_data data = source.data();
        if (values) data.values = *values;
        insert_sorted(*current, sealed(t(p[i], std::move(data),
                                         with_children ? source.children() : std::vector<t>{})));
      }
    }
  }

  t freeze() { return freeze(*root_); }

 private:
  struct node {
    // The node itself, with its whole subtree as long as the node is not open.
    t origin;
    bool open = false;
    std::vector<std::unique_ptr<node>> children;
    // The first child of each name.
    std::unordered_map<std::string_view, node*> index;
    // No name among the children has a digit run with a leading zero, and the children are
    // in ascending order once sorted. Among such names the lexical-numeric order is total,
    // so a sorted insertion can append and leave the ordering to one sort at the end.
    bool ordered = true;
    bool sort_pending = false;
  };

  static std::unique_ptr<node> sealed(const t& tree) {
    return std::make_unique<node>(node{tree, false, {}, {}, true, false});
  }

  static int by_name(const std::unique_ptr<node>& a, const std::unique_ptr<node>& b) {
    return lexical_numeric_compare::compare(a->origin.name(), b->origin.name());
  }

  static node* find_child(const node& parent, std::string_view name) {
    const auto found = parent.index.find(name);
    return found == parent.index.end() ? nullptr : found->second;
  }

  static void open(node& n) {
    if (n.open) return;
    n.open = true;
    n.children.reserve(n.origin.children().size());
    for (const auto& child : n.origin.children()) {
      n.children.push_back(sealed(child));
      n.index.emplace(child.name(), n.children.back().get());
    }
    n.ordered = lexical_numeric_compare::ascending_in_total_order(
        n.children.begin(), n.children.end(),
        [](const auto& child) -> std::string_view { return child->origin.name(); },
        lexical_numeric_compare::ascent::Equal_allowed);
  }

  static void settle(node& n) {
    if (!n.sort_pending) return;
    tovlist::stable_sort(n.children, by_name);
    n.sort_pending = false;
  }

  // At the place a sorted insertion into a persistent tree gives it. The name is new among
  // the siblings.
  static node& insert_sorted(node& parent, std::unique_ptr<node> child) {
    node& placed = *child;
    const std::string& name = child->origin.name();
    auto& siblings = parent.children;
    if (parent.ordered && lexical_numeric_compare::has_no_leading_zero(name)) {
      siblings.push_back(std::move(child));
      parent.sort_pending = true;
    } else {
      settle(parent);
      parent.ordered = false;
      const auto goes_before = [&](const auto& sibling) {
        return lexical_numeric_compare::compare(name, sibling->origin.name()) <= 0;
      };
      siblings.insert(std::find_if(siblings.begin(), siblings.end(), goes_before),
                      std::move(child));
    }
    parent.index.emplace(name, &placed);
    return placed;
  }

  static t freeze(node& n) {
    if (!n.open) return n.origin;
    settle(n);
    std::vector<t> children;
    children.reserve(n.children.size());
    for (const auto& child : n.children) children.push_back(freeze(*child));
    return n.origin.with_children(std::move(children));
  }

  std::unique_ptr<node> root_;
};

t clone_from(finder& src, const t& dst, const path& p, bool with_children,
             const std::optional<strings>& values) {
  draft result(dst);
  result.clone(src, p, with_children, values);
  return result.freeze();
}

// A finder over one side of a textual diff, kept from step to step, so that the children of
// a parent are indexed once instead of searched again for each change among them.
class side_finder {
 public:
  finder& over(const t& side) {
    if (!indexed_ || !indexed_->tree.same_node(side)) indexed_ = std::make_unique<indexed>(side);
    return indexed_->nodes;
  }

 private:
  struct indexed {
    explicit indexed(t side) : tree(std::move(side)), nodes(tree) {}
    t tree;
    finder nodes;
  };
  std::unique_ptr<indexed> indexed_;
};

// The four result trees of a comparison while the traversal records into them.
struct recording {
  finder left;
  finder right;
  draft add{config_tree::empty_tree()};
  draft sub{config_tree::empty_tree()};
  draft del{config_tree::empty_tree()};
  draft inter{config_tree::empty_tree()};
};

void record_update(recording& d, const path& p, const strings& added_values) {
  const strings old = d.left.get(p).data().values;
  if (old.size() == 1 && added_values.size() == 1) {
    d.del.clone(d.left, p, true, std::nullopt);
    d.sub.clone(d.left, p, true, std::nullopt);
    d.add.clone(d.right, p, true, std::nullopt);
    return;
  }
  const strings removed = set_minus(old, added_values);
  const strings added = set_minus(added_values, old);
  const strings kept = set_inter(old, added_values);
  if (!removed.empty()) {
    d.sub.clone(d.left, p, true, removed);
    d.del.clone(d.left, p, true, added.empty() && kept.empty() ? strings{} : removed);
  }
  if (!added.empty()) d.add.clone(d.right, p, true, added);
  if (!kept.empty()) d.inter.clone(d.left, p, true, kept);
}

// The recording step of a comparison.
void record(recording& d, std::optional<bool> with_children, const path& p, const change& c) {
  if (std::holds_alternative<Unchanged>(c)) {
    d.inter.clone(d.left, p, with_children.value_or(true), std::nullopt);
  } else if (std::holds_alternative<Added>(c)) {
    d.add.clone(d.right, p, true, std::nullopt);
  } else if (std::holds_alternative<Subtracted>(c)) {
    d.del.clone(d.left, p, false, strings{});
    d.sub.clone(d.left, p, true, std::nullopt);
  } else {
    record_update(d, p, std::get<Updated>(c).values);
  }
}

// The step of mask_tree: drops from the left tree what the right one masks out.
accumulator mask(const path& p, accumulator acc, const change& c) {
  Diff_trees& d = std::get<Diff_trees>(acc);
  if (!std::holds_alternative<Subtracted>(c)) return acc;
  if (p.size() == 1 || tovtree::is_terminal_path(d.right, util::drop_last(p)))
    d.left = tovtree::delete_(d.left, p);
  return acc;
}

}  // namespace

accumulator make_diff_trees(t left, t right) {
  const t empty = config_tree::empty_tree();
  return Diff_trees{std::move(left), std::move(right), empty, empty, empty, empty};
}

accumulator make_diff_string(t left, t right) {
  return Diff_string{std::move(left), std::move(right), config_tree::empty_tree(), {}, {}};
}

accumulator make_diff_cstore(t left, t right, int handle) {
  return Diff_cstore{std::move(left), std::move(right), handle, {}};
}

accumulator diff(const path& p, const step_function& f, accumulator acc, const std::optional<t>& l,
                 const std::optional<t>& r) {
  path at = p;
  subtree_comparison comparison;
  return walk(at, f, std::move(acc), l ? &*l : nullptr, r ? &*r : nullptr, comparison);
}

Diff_trees compare(const path& p, const t& left, const t& right) {
  if (left.name() != right.name()) throw Incommensurable();
  const t l = p.empty() ? left : tree_at_path(p, left);
  const t r = p.empty() ? right : tree_at_path(p, right);
  // The four trees are built in place by the step; the accumulator only carries the sides.
  recording d{finder(l), finder(r)};
  const step_function step = [&d](std::optional<bool> with_children, const path& at,
                                  accumulator acc, const change& c) {
    record(d, with_children, at, c);
    return acc;
  };
  Diff_trees result = eval_result<Diff_trees>(diff({}, step, make_diff_trees(l, r), l, r));
  result.add = d.add.freeze();
  result.sub = d.sub.freeze();
  result.del = d.del.freeze();
  result.inter = d.inter.freeze();
  return result;
}

t diff_tree(const path& p, const t& left, const t& right) {
  const Diff_trees d = compare(p, left, right);
  auto part = [](std::string name, const t& tree) {
    return make(config_tree::default_data(), std::move(name), tree.children());
  };
  return make(config_tree::default_data(), "",
              {part("add", d.add), part("sub", d.sub), part("del", d.del), part("inter", d.inter)});
}

namespace {

// Names placed in turn as a sorted insertion places each: before the first that does not
// sort below it. Where the order is total and the names come ascending, that is their order.
std::vector<t> inserted_sorted(const std::vector<t>& names) {
  std::vector<t> placed;
  placed.reserve(names.size());
  const bool ascending = lexical_numeric_compare::ascending_in_total_order(
      names.begin(), names.end(), [](const t& n) -> std::string_view { return n.name(); },
      lexical_numeric_compare::ascent::Strict);
  for (const auto& name : names) {
    t node = make(config_tree::default_data(), name.name(), {});
    if (ascending) {
      placed.push_back(std::move(node));
    } else {
      placed = tovlist::insert_compare(
          [](const t& x, const t& y) {
            return lexical_numeric_compare::compare(x.name(), y.name());
          },
          std::move(node), std::move(placed));
    }
  }
  return placed;
}

// The node, each tag node below it without children given the tag values that `sub`, the
// node at the same place in the "sub" part, holds under it. Walks both parts side by side.
// A node of the empty path (the root, and nodes of empty names all the way up) stays as it is.
t with_tag_values(const t& node, const t* sub, bool empty_path) {
  if (!empty_path && node.data().tag && node.children().empty()) {
    if (!sub) throw tovtree::Nonexistent_path();
    if (sub->children().empty()) return node;
    return node.with_children(inserted_sorted(sub->children()));
  }
  if (node.children().empty()) return node;
  const auto in_sub = sub ? tovtree::first_child_indexes(*sub)
                          : std::unordered_map<std::string_view, std::size_t>{};
  std::vector<t> children;
  bool changed = false;
  children.reserve(node.children().size());
  for (const auto& child : node.children()) {
    const auto found = in_sub.find(child.name());
    const t* sub_child = found == in_sub.end() ? nullptr : &sub->children()[found->second];
    children.push_back(with_tag_values(child, sub_child, empty_path && child.name().empty()));
    changed = changed || !children.back().same_node(child);
  }
  return changed ? node.with_children(std::move(children)) : node;
}

}  // namespace

t get_tagged_delete_tree(const t& diff) {
  const t del = config_tree::get_subtree(diff, {"del"});
  const t sub = config_tree::get_subtree(diff, {"sub"});
  return with_tag_values(del, &sub, true);
}

t clone(const t& src, const t& dst, const path& p, bool with_children,
        const std::optional<strings>& values) {
  finder source(src);
  return clone_from(source, dst, p, with_children, values);
}

t add_empty_path(const t& src, const t& dst, const path& p) {
  return clone(src, dst, p, false, strings{});
}

t tree_union(const t& s, const t& tt) {
  return tree_alg::tree_union(s, tt, [](const t& sc, const t& tc) {
    config_node_data data = tc.data();
    data.values = union_of_values(sc, tc);
    return tc.with_data(std::move(data));
  });
}

t tree_merge(const t& s, const t& tt, bool destructive) {
  return tree_alg::tree_union(s, tt, [destructive](const t& sc, const t& tc) {
    return tc.with_data(destructive ? tc.data() : sc.data());
  });
}

t mask_tree(const t& left, const t& right) {
  const step_function step = [](std::optional<bool>, const path& p, accumulator acc,
                                const change& c) { return mask(p, std::move(acc), c); };
  return eval_result<Diff_trees>(diff({}, step, make_diff_trees(left, right), left, right)).left;
}

t tree_at_path(const path& p, const t& tree) {
  if (p.empty()) throw tovtree::Empty_path();
  if (!tovtree::exists(tree, p)) throw Empty_comparison();
  return make(config_tree::default_data(), "", {tovtree::get(tree, p)});
}

strings union_of_values(const t& a, const t& b) {
  strings both = a.data().values;
  both.insert(both.end(), b.data().values.begin(), b.data().values.end());
  return value_set(both);
}

namespace {

std::vector<std::string> split_lines(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  for (std::size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1)
    lines.push_back(text.substr(start, end - start));
  lines.push_back(text.substr(start));
  return lines;
}

std::string join_lines(const std::vector<std::string>& lines) {
  std::string text;
  for (std::size_t i = 0; i < lines.size(); ++i) text += (i == 0 ? "" : "\n") + lines[i];
  return text;
}

std::string lines_of(const t& part, const path& p, bool commands, const std::string& mark,
                     config_tree::op command) {
  if (commands) return config_tree::render_commands(part, {}, command) + "\n";
  return marked_render(mark, tree_at_path(p, part));
}

// One side's side at p: the node at p under an empty root, the node made empty from the
// other side when this one lacks it.
t side_at_path(const t& side, const t& other, const path& p) {
  if (tovtree::exists(side, p)) return tree_at_path(p, side);
  if (!tovtree::exists(other, p)) throw Empty_comparison();
  return tree_at_path(p, add_empty_path(other, side, p));
}

}  // namespace

std::string show_diff(const path& p, const t& left, const t& right, bool commands) {
  if (left.name() != right.name()) throw Incommensurable();
  const auto [l, r] =
      p.empty() ? std::pair(left, right) : compare_at_path_maybe_empty(left, right, p);
  std::string text =
      eval_result<Diff_string>(diff({}, unified_diff(commands), make_diff_string(l, r), l, r))
          .udiff;
  return commands ? order_commands(text) : text;
}

step_function unified_diff(bool commands) {
  struct sides {
    side_finder left, right;
  };
  return [commands, finders = std::make_shared<sides>()](std::optional<bool>, const path& p,
                                                         accumulator acc, const change& c) {
    if (std::holds_alternative<Unchanged>(c)) return acc;
    Diff_string& a = std::get<Diff_string>(acc);
    finder& left = finders->left.over(a.left);
    finder& right = finders->right.over(a.right);
    path parent = list_but_last(p);
    std::string text = std::move(a.udiff);
    if (!commands && parent != a.ppath) text += path_to_string(parent);
    auto left_part = [&](const std::optional<strings>& values) {
      return clone_from(left, a.skel, p, true, values);
    };
    auto right_part = [&](const std::optional<strings>& values) {
      return clone_from(right, a.skel, p, true, values);
    };
    if (std::holds_alternative<Added>(c)) {
      text += added_lines(right_part(std::nullopt), p, commands);
    } else if (std::holds_alternative<Subtracted>(c)) {
      text += removed_lines(left_part(std::nullopt), p, commands);
    } else {
      const strings& new_values = std::get<Updated>(c).values;
      const strings old = left.get(p).data().values;
      if (old.size() == 1 && new_values.size() == 1) {
        text += removed_lines(left_part(std::nullopt), p, commands);
        text += added_lines(right_part(std::nullopt), p, commands);
      } else {
        const strings removed = set_minus(old, new_values);
        const strings added = set_minus(new_values, old);
        if (!removed.empty()) text += removed_lines(left_part(removed), p, commands);
        if (!added.empty()) text += added_lines(right_part(added), p, commands);
      }
    }
    a.udiff = std::move(text);
    a.ppath = std::move(parent);
    return acc;
  };
}

std::pair<t, t> compare_at_path_maybe_empty(const t& left, const t& right, const path& p) {
  return {side_at_path(left, right, p), side_at_path(right, left, p)};
}

std::string added_lines(const t& tree, const path& p, bool commands) {
  return lines_of(tree, p, commands, "+ ", config_tree::op::OpSet);
}

std::string removed_lines(const t& tree, const path& p, bool commands) {
  return lines_of(tree, p, commands, "- ", config_tree::op::OpDelete);
}

std::string marked_render(const std::string& mark, const t& tree) {
  std::vector<std::string> lines = split_lines(config_tree::render_config(tree));
  for (auto& line : lines)
    if (!line.empty()) line.insert(0, mark);
  return join_lines(lines);
}

std::string order_commands(const std::string& text) {
  std::vector<std::string> deletes, sets;
  for (auto& line : split_lines(text)) {
    if (line.starts_with('d'))
      deletes.push_back(std::move(line));
    else if (line.starts_with('s'))
      sets.push_back(std::move(line));
  }
  return join_lines(deletes) + "\n" + join_lines(sets) + "\n";
}

std::string path_to_string(const path& p) {
  return util::shown_path(p) + "\n";
}

const std::string& name_of(const t& node) {
  return node.name();
}
const config_node_data& data_of(const t& node) {
  return node.data();
}
const std::vector<t>& children_of(const t& node) {
  return node.children();
}

t make(config_node_data data, std::string name, std::vector<t> children) {
  return tovtree::make_full(std::move(data), std::move(name), std::move(children));
}

}  // namespace tovrane1x::config_diff
