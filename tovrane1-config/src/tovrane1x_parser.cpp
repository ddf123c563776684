/*
 * Builds the configuration tree from the bottom up, one token at a time. offer() dispatches on
 * state_; a name and its value wait in members until the next token tells a leaf from a block. A
 * leaf goes straight onto items_, while an opening brace pushes a block that remembers where its
 * items will start. The closing brace takes those items back off the end of items_, has levels_
 * merge, sort and check them, and puts one finished node in their place for the enclosing block.
 * accept() does the same for the root, so a parser serves for one configuration.
 */
#include "tovrane1x_parser.hpp"

#include <algorithm>
#include <iterator>
#include <span>
#include <string_view>

#include "error.hpp"
#include "lexical_numeric_compare.hpp"
#include "tovlist.hpp"
#include "util.hpp"

namespace tovrane1x::tovrane1x_parser {

using config_tree::config_node_data;
using config_tree::t;
using tovrane1x_lexer::lexeme;
using tovrane1x_lexer::token_kind;

namespace {

// A comment of blanks alone gives an empty string, so its node still has a comment. In "  a b "
// the first other byte is at 2 and the last at 4, which makes 3 bytes from 2 on: "a b".
std::string trim_comment(const std::string& text) {
  constexpr std::string_view blanks = " \t\n\r\f";
  const std::size_t first = text.find_first_not_of(blanks);
  if (first == std::string::npos) return {};
  return text.substr(first, text.find_last_not_of(blanks) - first + 1);
}

// Then the names are all different, and a stable sort by name leaves them in place.
bool strictly_ascending(const std::vector<t>& nodes) {
  return lexical_numeric_compare::ascending_in_total_order(
      nodes.begin(), nodes.end(), [](const t& n) -> std::string_view { return n.name(); },
      lexical_numeric_compare::ascent::Strict);
}

}  // namespace

// Stable, by the lexical-numeric order of the names.
void parser::level_work::sort_by_name(std::vector<t>& nodes) {
  if (strictly_ascending(nodes)) return;
  // Indexes are sorted instead of nodes, and order[i] ends as the old place of the node that
  // belongs at i: the names b, c, a give 2, 0, 1.
  order.resize(nodes.size());
  for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
  tovlist::stable_sort(
      order,
      [&nodes](std::size_t a, std::size_t b) {
        return lexical_numeric_compare::compare(nodes[a].name(), nodes[b].name());
      },
      order_buffer);
  // All nodes move out first, since filling nodes in place would overwrite some that are still to
  // be placed.
  unsorted.assign(std::make_move_iterator(nodes.begin()), std::make_move_iterator(nodes.end()));
  for (std::size_t i = 0; i < order.size(); ++i) nodes[i] = std::move(unsorted[order[i]]);
  unsorted.clear();
}

// The first node of a name absorbs the later ones in source order: their values follow its
// own, its comment and flags stay, and all their children are appended and sorted (children
// of one name are not merged at that depth). Two of those children with one name are noted.
t parser::level_work::absorb(const t& first,
                             std::span<const std::pair<std::string_view, std::size_t>> later,
                             const std::vector<t>& items) {
  config_node_data data = first.data();
  std::size_t count = first.children().size();
  for (const auto& entry : later) count += items[entry.second].children().size();
  std::vector<t> children;
  children.reserve(count);
  children.insert(children.end(), first.children().begin(), first.children().end());
  for (const auto& entry : later) {
    const t& other = items[entry.second];
    data.values.insert(data.values.end(), other.data().values.begin(), other.data().values.end());
    children.insert(children.end(), other.children().begin(), other.children().end());
  }
  sort_by_name(children);
  names.clear();
  // The views point into the nodes, not into the list, and are read only while children still
  // holds those nodes.
  for (const auto& child : children) names.emplace_back(child.name());
  std::sort(names.begin(), names.end());
  // The smallest such name in byte order.
  const auto twice = std::adjacent_find(names.begin(), names.end());
  // duplicates is read after the merge, so it gets strings of its own. One pair is noted per
  // absorbing node, even when several names occur twice.
  if (twice != names.end()) duplicates.emplace_back(first.name(), std::string(*twice));
  return t(first.name(), std::move(data), std::move(children));
}

void parser::level_work::merge_same_named(std::vector<t>& items) {
  by_name.clear();
  for (std::size_t i = 0; i < items.size(); ++i) by_name.emplace_back(items[i].name(), i);
  // Namesakes side by side, each group in source order.
  std::sort(by_name.begin(), by_name.end());
  const auto same_name = [](const auto& a, const auto& b) { return a.first == b.first; };
  if (std::adjacent_find(by_name.begin(), by_name.end(), same_name) == by_name.end()) return;
  absorbed.assign(items.size(), false);
  for (auto group = by_name.begin(); group != by_name.end();) {
    const auto group_end = std::find_if_not(
        group, by_name.end(), [&](const auto& entry) { return entry.first == group->first; });
    if (group_end - group > 1) {
      t& first = items[group->second];
      // This assignment can free the old first node and with it the name that group->first views.
      // The end of the group is therefore found beforehand, and only indexes are read from the
      // group afterwards.
      first = absorb(first, std::span(group + 1, group_end), items);
      for (auto later = group + 1; later != group_end; ++later) absorbed[later->second] = true;
    }
    group = group_end;
  }
  // Closes the gaps and keeps the order of the rest. With a, b, a, c the third item is absorbed, c
  // moves from 3 to 2, kept ends at 3 and the tail is erased.
  std::size_t kept = 0;
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (absorbed[i]) continue;
    if (kept != i) items[kept] = std::move(items[i]);
    ++kept;
  }
  items.erase(items.begin() + static_cast<std::ptrdiff_t>(kept), items.end());
}

// `label` names the level in the message by its words: none for the root, the node's name or
// the tag node's and tag value's names. Only a node that absorbed namesakes can hold two
// children of one name; the first such node in order is reported.
std::vector<t> parser::level_work::process(std::vector<t> items,
                                           std::initializer_list<std::string_view> label) {
  duplicates.clear();
  if (strictly_ascending(items)) return items;
  // Merging comes before sorting, so that source order decides which namesake absorbs the others.
  merge_same_named(items);
  sort_by_name(items);
  if (duplicates.empty()) return items;
  for (const auto& node : items) {
    for (const auto& [parent, child] : duplicates) {
      if (parent != node.name()) continue;
      std::string level;
      // With the label "x", "y", the parent "p" and the child "c" the message names the node "x y
      // p" and its two children "c".
      for (std::string_view word : label) (level += word) += ' ';
      throw Failure("Node \"" + level + parent + "\" has two children named \"" + child + "\"");
    }
  }
  return items;
}

namespace {

bool is_value(token_kind k) {
  return k == token_kind::WORD || k == token_kind::QUOTED_STRING;
}
bool ends_leaf(token_kind k) {
  return k == token_kind::NEWLINE || k == token_kind::EOF_;
}

}  // namespace

parser::parser() {
  // The root is a block without a name, so a size of 1 means that no brace is open.
  blocks_.push_back({{}, std::nullopt, std::nullopt, 0});
}

parser::status parser::offer(const lexeme& token) {
  switch (state_) {
    case state::Item_start:
      return item_start(token);
    case state::After_comment:
      if (token.kind == token_kind::COMMENT) {
        comment_ = token.text();
        return status::Input_needed;
      }
      // A comment must lead an item: a closing brace or the end of the input right after one is
      // rejected, though both can be valid at Item_start.
      if (token.kind != token_kind::WORD) return status::Rejected;
      return item_start(token);
    case state::After_name:
      return after_name(token);
    case state::After_value:
      return after_value(token);
  }
  return status::Rejected;
}

parser::status parser::item_start(const lexeme& token) {
  switch (token.kind) {
    case token_kind::COMMENT:
      comment_ = token.text();
      state_ = state::After_comment;
      return status::Input_needed;
    case token_kind::WORD:
      if (depth_ + 1 > config_tree::max_depth) return status::Too_deep;
      if (comment_) comment_ = trim_comment(*comment_);
      name_ = token.text();
      state_ = state::After_name;
      return status::Input_needed;
    case token_kind::RIGHT_BRACE:
      if (blocks_.size() == 1) return status::Rejected;
      close_block();
      return status::Input_needed;
    case token_kind::EOF_:
      if (blocks_.size() != 1) return status::Rejected;
      accept();
      return status::Accepted;
    default:
      return status::Rejected;
  }
}

parser::status parser::after_name(const lexeme& token) {
  if (token.kind == token_kind::LEFT_BRACE) return open(std::nullopt);
  // An EOF_ that ends a leaf is used up here. The configuration is accepted on the next call, when
  // the lexer gives EOF_ again.
  if (ends_leaf(token.kind)) {
    add_leaf(std::nullopt);
    return status::Input_needed;
  }
  if (!is_value(token.kind)) return status::Rejected;
  value_ = token.text();
  state_ = state::After_value;
  return status::Input_needed;
}

parser::status parser::after_value(const lexeme& token) {
  if (token.kind == token_kind::LEFT_BRACE) {
    // The name was let in at depth_ + 1, but a tag value is a node of its own one level further
    // down. At the deepest level a leaf with a value still fits, while the same words before a
    // brace do not.
    if (depth_ + 2 > config_tree::max_depth) return status::Too_deep;
    return open(std::move(value_));
  }
  if (!ends_leaf(token.kind)) return status::Rejected;
  add_leaf(std::move(value_));
  return status::Input_needed;
}

parser::status parser::open(std::optional<std::string> tag_value) {
  depth_ += tag_value ? 2 : 1;
  // Taking the comment out of comment_ keeps it from passing to the block's first item. The
  // current size of items_ is where that item will go.
  blocks_.push_back(
      {std::move(name_), std::move(tag_value), std::exchange(comment_, {}), items_.size()});
  state_ = state::Item_start;
  return status::Input_needed;
}

void parser::add_leaf(std::optional<std::string> value) {
  config_node_data data{{}, std::exchange(comment_, {}), false, true};
  // A repeated leaf is simply another item here; closing the level joins them, so "a 1" and "a 2"
  // become one node a with the values 1 and 2.
  if (value) data.values.push_back(std::move(*value));
  items_.emplace_back(std::move(name_), std::move(data));
  state_ = state::Item_start;
}

// Moves the block's items out of the list, exactly sized for the node that will hold them.
std::vector<t> parser::take_items(const open_block& block) {
  // Works only for the innermost block, whose items run to the end of the list.
  const auto first = items_.begin() + static_cast<std::ptrdiff_t>(block.first_item);
  std::vector<t> items(std::make_move_iterator(first), std::make_move_iterator(items_.end()));
  items_.erase(first, items_.end());
  return items;
}

void parser::close_block() {
  open_block block = std::move(blocks_.back());
  blocks_.pop_back();
  depth_ -= block.tag_value ? 2 : 1;
  if (!block.tag_value) {
    // The label views block.name, so the name moves into the node only after process() has
    // returned.
    std::vector<t> children = levels_.process(take_items(block), {block.name});
    config_node_data data{{}, std::move(block.comment), false, false};
    items_.emplace_back(std::move(block.name), std::move(data), std::move(children));
    return;
  }
  // The comment belongs to the tag value, never to the tag node.
  std::vector<t> children = levels_.process(take_items(block), {block.name, *block.tag_value});
  t value_node(std::move(*block.tag_value), {{}, std::move(block.comment), false, false},
               std::move(children));
  // Each tag value makes a tag node with one child, and the enclosing level merges them: "a x {}"
  // and "a y {}" become one a with the children x and y. A second "a x {}" gives a two children x,
  // which raises Failure there.
  items_.emplace_back(std::move(block.name), config_node_data{{}, std::nullopt, true, false},
                      std::vector<t>{std::move(value_node)});
}

void parser::accept() {
  root_ = t("", config_tree::default_data(), levels_.process(take_items(blocks_.back()), {}));
  blocks_.clear();
}

}  // namespace tovrane1x::tovrane1x_parser
