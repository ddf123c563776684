#include "config_diff.hpp"

#include <algorithm>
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

// The node at p; the tree itself for the empty path.
t node_at(const t& tree, const path& p) {
  return p.empty() ? tree : tovtree::get(tree, p);
}

bool equal_trees(const t& a, const t& b) {
  if (a.same_node(b)) return true;
  if (a.name() != b.name() || a.data() != b.data()) return false;
  const auto& ac = a.children();
  const auto& bc = b.children();
  return ac.size() == bc.size() && std::equal(ac.begin(), ac.end(), bc.begin(), equal_trees);
}

using node_pair = std::pair<const t*, const t*>;

// Byte order of names; an absent node sorts after every present one.
int compare_nodes(const t* a, const t* b) {
  if (!a || !b) return (a == nullptr) - (b == nullptr);
  return a->name().compare(b->name());
}

int compare_pairs(const node_pair& a, const node_pair& b) {
  const int first = compare_nodes(a.first, b.first);
  return first != 0 ? first : compare_nodes(a.second, b.second);
}

std::unordered_map<std::string_view, const t*> first_child_by_name(const t& node) {
  std::unordered_map<std::string_view, const t*> index;
  for (const auto& child : node.children()) index.emplace(child.name(), &child);
  return index;
}

const t* lookup(const std::unordered_map<std::string_view, const t*>& index,
                const std::string& name) {
  const auto found = index.find(name);
  return found == index.end() ? nullptr : found->second;
}

// Every child of l with its namesake in r, every child of r with its namesake in l, sorted
// and without duplicates.
std::vector<node_pair> children_pairs(const t& l, const t& r) {
  const auto in_l = first_child_by_name(l);
  const auto in_r = first_child_by_name(r);
  std::vector<node_pair> pairs;
  pairs.reserve(l.children().size() + r.children().size());
  for (const auto& c : l.children()) pairs.emplace_back(&c, lookup(in_r, c.name()));
  for (const auto& d : r.children()) pairs.emplace_back(lookup(in_l, d.name()), &d);
  std::stable_sort(pairs.begin(), pairs.end(),
                   [](const node_pair& a, const node_pair& b) { return compare_pairs(a, b) < 0; });
  pairs.erase(
      std::unique(pairs.begin(), pairs.end(),
                  [](const node_pair& a, const node_pair& b) { return compare_pairs(a, b) == 0; }),
      pairs.end());
  return pairs;
}

accumulator walk(const path& parent, const step_function& f, accumulator acc, const t* l,
                 const t* r) {
  if (!l && !r) throw Empty_comparison();
  const std::string& name = l ? l->name() : r->name();
  path p = parent;
  if (!name.empty()) p.push_back(name);
  if (!l) return f(std::nullopt, p, std::move(acc), Added{});
  if (!r) return f(std::nullopt, p, std::move(acc), Subtracted{});
  if (equal_trees(*l, *r)) return f(true, p, std::move(acc), Unchanged{});
  if (l->name() == r->name() && l->data().values != r->data().values)
    return f(std::nullopt, p, std::move(acc), Updated{r->data().values});
  acc = f(false, p, std::move(acc), Unchanged{});
  for (const auto& [lc, rc] : children_pairs(*l, *r)) acc = walk(p, f, std::move(acc), lc, rc);
  return acc;
}

// The recording step of a comparison for an update of a leaf's values.
void record_update(Diff_trees& d, const path& p, const strings& added_values) {
  const strings old = node_at(d.left, p).data().values;
  if (old.size() == 1 && added_values.size() == 1) {
    d.del = clone(d.left, d.del, p);
    d.sub = clone(d.left, d.sub, p);
    d.add = clone(d.right, d.add, p);
    return;
  }
  const strings removed = set_minus(old, added_values);
  const strings added = set_minus(added_values, old);
  const strings kept = set_inter(old, added_values);
  if (!removed.empty()) {
    d.sub = clone(d.left, d.sub, p, true, removed);
    d.del = clone(d.left, d.del, p, true, added.empty() && kept.empty() ? strings{} : removed);
  }
  if (!added.empty()) d.add = clone(d.right, d.add, p, true, added);
  if (!kept.empty()) d.inter = clone(d.left, d.inter, p, true, kept);
}

accumulator record(std::optional<bool> with_children, const path& p, accumulator acc,
                   const change& c) {
  Diff_trees& d = std::get<Diff_trees>(acc);
  if (std::holds_alternative<Unchanged>(c)) {
    d.inter = clone(d.left, d.inter, p, with_children.value_or(true));
  } else if (std::holds_alternative<Added>(c)) {
    d.add = clone(d.right, d.add, p);
  } else if (std::holds_alternative<Subtracted>(c)) {
    d.del = clone(d.left, d.del, p, false, strings{});
    d.sub = clone(d.left, d.sub, p);
  } else {
    record_update(d, p, std::get<Updated>(c).values);
  }
  return acc;
}

// The step of mask_tree: drops from the left tree what the right one masks out.
accumulator mask(const path& p, accumulator acc, const change& c) {
  Diff_trees& d = std::get<Diff_trees>(acc);
  if (!std::holds_alternative<Subtracted>(c)) return acc;
  if (p.size() == 1 || tovtree::is_terminal_path(d.right, util::drop_last(p)))
    d.left = tovtree::delete_(d.left, p);
  return acc;
}

t empty_root() {
  return config_tree::empty_tree();
}

}  // namespace

accumulator make_diff_trees(t left, t right) {
  return Diff_trees{std::move(left), std::move(right), empty_root(),
                    empty_root(),    empty_root(),     empty_root()};
}

accumulator make_diff_string(t left, t right) {
  return Diff_string{std::move(left), std::move(right), empty_root(), {}, {}};
}

accumulator make_diff_cstore(t left, t right, int handle) {
  return Diff_cstore{std::move(left), std::move(right), handle, {}};
}

accumulator diff(const path& p, const step_function& f, accumulator acc, const std::optional<t>& l,
                 const std::optional<t>& r) {
  return walk(p, f, std::move(acc), l ? &*l : nullptr, r ? &*r : nullptr);
}

Diff_trees compare(const path& p, const t& left, const t& right) {
  if (left.name() != right.name()) throw Incommensurable();
  const t l = p.empty() ? left : tree_at_path(p, left);
  const t r = p.empty() ? right : tree_at_path(p, right);
  return eval_result<Diff_trees>(walk({}, record, make_diff_trees(l, r), &l, &r));
}

t diff_tree(const path& p, const t& left, const t& right) {
  const Diff_trees d = compare(p, left, right);
  auto part = [](std::string name, const t& tree) {
    return make(config_tree::default_data(), std::move(name), tree.children());
  };
  return make(config_tree::default_data(), "",
              {part("add", d.add), part("sub", d.sub), part("del", d.del), part("inter", d.inter)});
}

t get_tagged_delete_tree(const t& diff) {
  const t del = config_tree::get_subtree(diff, {"del"});
  const t sub = config_tree::get_subtree(diff, {"sub"});
  auto fill_tag_values = [&sub](std::pair<path, t> state, const t&) {
    const path p(state.first.rbegin(), state.first.rend());
    if (p.empty()) return state;
    const t node = tovtree::get(state.second, p);
    if (!node.data().tag || !node.children().empty()) return state;
    for (const auto& value : tovtree::children_of_path(sub, p)) {
      path value_path = p;
      value_path.push_back(value);
      state.second =
          tovtree::insert(state.second, value_path, config_tree::default_data(), tovtree::Sorted{});
    }
    return state;
  };
  return tovtree::fold_tree_with_path(fill_tag_values, std::pair<path, t>({}, del), del).second;
}

t clone(const t& src, const t& dst, const path& p, bool with_children,
        const std::optional<strings>& values) {
  if (p.empty()) return with_children ? src : dst;
  path existing = tovtree::get_existent_path(dst, p);
  t result = dst;
  for (std::size_t i = existing.size(); i + 1 < p.size(); ++i) {
    existing.push_back(p[i]);
    config_node_data data = tovtree::get_data(src, existing);
    result = tovtree::insert(result, existing, std::move(data), tovtree::Sorted{});
  }
  const t node = tovtree::get(src, p);
  config_node_data data = node.data();
  if (values) data.values = *values;
  return tovtree::insert(result, p, std::move(data), tovtree::Sorted{},
                         with_children ? node.children() : std::vector<t>{});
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
  return eval_result<Diff_trees>(walk({}, step, make_diff_trees(left, right), &left, &right)).left;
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
