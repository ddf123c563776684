#pragma once

#include <algorithm>
#include <cstddef>
#include <iterator>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "error.hpp"
#include "lexical_numeric_compare.hpp"
#include "tovlist.hpp"
#include "tovtree.hpp"

// Algorithms over trees of any payload.
namespace tovrane1x::tree_alg {

struct Incompatible_union : error {
  Incompatible_union() : error("Tovrane1x.Tree_alg.Incompatible_union") {}
};
// A child name found on neither side; the walk below cannot produce one.
struct Nonexistent_child : error {
  Nonexistent_child() : error("Tovrane1x.Tree_alg.Nonexistent_child") {}
};

namespace detail {

template <class D>
std::vector<std::string> union_of_child_names(const tovtree::t<D>& s, const tovtree::t<D>& t) {
  std::vector<std::string> names;
  std::unordered_set<std::string_view> seen;
  for (const auto* side : {&s, &t})
    for (const auto& child : side->children())
      if (seen.insert(child.name()).second) names.push_back(child.name());
  tovlist::stable_sort(names, lexical_numeric_compare::compare);
  return names;
}

// The siblings with each new child inserted in turn before the first sibling that does not
// sort below it, the new children given in ascending order. Where the order is total and the
// siblings are sorted, every insertion keeps them sorted, so all of them come down to one
// merge; otherwise each is placed by a search from the start.
template <class D>
std::vector<tovtree::t<D>> insert_all_sorted(std::vector<tovtree::t<D>> siblings,
                                             const std::vector<const tovtree::t<D>*>& news) {
  const auto by_name = [](const tovtree::t<D>& x, const tovtree::t<D>& y) {
    return lexical_numeric_compare::compare(x.name(), y.name());
  };
  const bool total = lexical_numeric_compare::ascending_in_total_order(
                         siblings.begin(), siblings.end(),
                         [](const tovtree::t<D>& c) -> std::string_view { return c.name(); },
                         lexical_numeric_compare::ascent::Equal_allowed) &&
                     std::all_of(news.begin(), news.end(), [](const auto* c) {
                       return lexical_numeric_compare::has_no_leading_zero(c->name());
                     });
  if (!total) {
    for (const auto* child : news)
      siblings = tovlist::insert_compare(by_name, *child, std::move(siblings));
    return siblings;
  }
  std::vector<tovtree::t<D>> merged;
  merged.reserve(siblings.size() + news.size());
  auto next = siblings.begin();
  for (const auto* child : news) {
    while (next != siblings.end() && by_name(*child, *next) > 0)
      merged.push_back(std::move(*next++));
    merged.push_back(*child);
  }
  std::move(next, siblings.end(), std::back_inserter(merged));
  return merged;
}

template <class D>
std::unordered_map<std::string_view, std::size_t> first_child_index(const tovtree::t<D>& node) {
  std::unordered_map<std::string_view, std::size_t> index;
  for (std::size_t i = 0; i < node.children().size(); ++i)
    index.emplace(node.children()[i].name(), i);
  return index;
}

}  // namespace detail

// t with s united into it: common children (same name) are united recursively, their data
// first combined by f(sc, tc) when they differ; children only in s are inserted at their
// sorted place, children only in t stay where they are.
template <class D, class Combine>
tovtree::t<D> tree_union(const tovtree::t<D>& s, const tovtree::t<D>& t, const Combine& f) {
  if (s.name() != t.name()) throw Incompatible_union();
  // Replacing a child keeps its name and place, and a name is never both replaced and
  // inserted, so all replacements can be done before the insertions without changing where
  // any inserted child lands.
  std::vector<tovtree::t<D>> children = t.children();
  const auto in_t = detail::first_child_index(t);
  const auto in_s = detail::first_child_index(s);
  std::vector<const tovtree::t<D>*> only_in_s;
  for (const auto& name : detail::union_of_child_names(s, t)) {
    const auto sc = in_s.find(name);
    if (sc == in_s.end()) continue;
    const tovtree::t<D>& s_child = s.children()[sc->second];
    const auto tc = in_t.find(name);
    if (tc == in_t.end()) {
      only_in_s.push_back(&s_child);
      continue;
    }
    tovtree::t<D>& t_child = children[tc->second];
    t_child = s_child.data() == t_child.data() ? tree_union(s_child, t_child, f)
                                               : tree_union(s_child, f(s_child, t_child), f);
  }
  return t.with_children(detail::insert_all_sorted(std::move(children), only_in_s));
}

}  // namespace tovrane1x::tree_alg
