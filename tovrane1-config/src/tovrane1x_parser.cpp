#include "tovrane1x_parser.hpp"

#include <algorithm>
#include <string_view>
#include <unordered_map>

#include "error.hpp"
#include "tovlist.hpp"
#include "util.hpp"

namespace tovrane1x::tovrane1x_parser {

using config_tree::config_node_data;
using config_tree::t;
using tovrane1x_lexer::lexeme;
using tovrane1x_lexer::token_kind;

namespace {

// Two children of one node with the same name (parent, child); the action that finds it
// turns it into a Failure naming the level.
struct Duplicate_child : error {
  Duplicate_child(std::string parent, std::string child)
      : error("Tovrane1x.Tovrane1x_parser.Duplicate_child"),
        names{std::move(parent), std::move(child)} {}
  std::pair<std::string, std::string> names;
};

std::string trim_comment(const std::string& text) {
  constexpr std::string_view blanks = " \t\n\r\f";
  const std::size_t first = text.find_first_not_of(blanks);
  if (first == std::string::npos) return {};
  return text.substr(first, text.find_last_not_of(blanks) - first + 1);
}

// Stable, by the lexical-numeric order of the names.
std::vector<t> sorted_by_name(std::vector<t> nodes) {
  std::vector<std::size_t> order(nodes.size());
  for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
  tovlist::stable_sort(order, [&nodes](std::size_t a, std::size_t b) {
    return util::lexical_numeric_compare(nodes[a].name(), nodes[b].name());
  });
  std::vector<t> sorted;
  sorted.reserve(nodes.size());
  for (std::size_t i : order) sorted.push_back(std::move(nodes[i]));
  return sorted;
}

// The first node of a name absorbs the later ones in source order: their values follow its
// own, its comment and flags stay, and all their children are appended and sorted (children
// of one name are not merged at that depth).
t absorb(const t& first, const std::vector<const t*>& later) {
  config_node_data data = first.data();
  std::vector<t> children = first.children();
  for (const t* other : later) {
    data.values.insert(data.values.end(), other->data().values.begin(), other->data().values.end());
    children.insert(children.end(), other->children().begin(), other->children().end());
  }
  return t(first.name(), std::move(data), sorted_by_name(std::move(children)));
}

std::vector<t> merge_same_named(std::vector<t> items) {
  std::unordered_map<std::string_view, std::size_t> index_of_name;
  std::vector<std::size_t> firsts;
  std::vector<std::vector<const t*>> later;
  for (std::size_t i = 0; i < items.size(); ++i) {
    const auto [it, is_new] = index_of_name.emplace(items[i].name(), firsts.size());
    if (is_new) {
      firsts.push_back(i);
      later.emplace_back();
    } else {
      later[it->second].push_back(&items[i]);
    }
  }
  std::vector<t> merged;
  merged.reserve(firsts.size());
  for (std::size_t k = 0; k < firsts.size(); ++k) {
    t& first = items[firsts[k]];
    merged.push_back(later[k].empty() ? std::move(first) : absorb(first, later[k]));
  }
  return merged;
}

// Raises Duplicate_child for the first child, in order, two of whose children share a name
// (the smallest such name in byte order).
void check_for_duplicates(const std::vector<t>& level) {
  std::vector<std::string_view> names;
  for (const auto& child : level) {
    names.clear();
    for (const auto& grandchild : child.children()) names.emplace_back(grandchild.name());
    std::sort(names.begin(), names.end());
    const auto twice = std::adjacent_find(names.begin(), names.end());
    if (twice != names.end()) throw Duplicate_child(child.name(), std::string(*twice));
  }
}

// `label` names the level in the message: empty for the root, the node's name or the tag
// node's and tag value's names, each followed by a blank.
std::vector<t> process_level(std::vector<t> items, const std::string& label) {
  std::vector<t> level = sorted_by_name(merge_same_named(std::move(items)));
  try {
    check_for_duplicates(level);
  } catch (const Duplicate_child& e) {
    throw Failure("Node \"" + label + e.names.first + "\" has two children named \"" +
                  e.names.second + "\"");
  }
  return level;
}

bool is_value(token_kind k) {
  return k == token_kind::WORD || k == token_kind::QUOTED_STRING;
}
bool ends_leaf(token_kind k) {
  return k == token_kind::NEWLINE || k == token_kind::EOF_;
}

}  // namespace

parser::parser() {
  blocks_.emplace_back();
}

parser::status parser::offer(lexeme token) {
  switch (state_) {
    case state::Item_start:
      return item_start(token);
    case state::After_comment:
      if (token.kind == token_kind::COMMENT) {
        comment_ = std::move(token.payload);
        return status::Input_needed;
      }
      if (token.kind != token_kind::WORD) return status::Rejected;
      return item_start(token);
    case state::After_name:
      return after_name(token);
    case state::After_value:
      return after_value(token);
  }
  return status::Rejected;
}

parser::status parser::item_start(lexeme& token) {
  switch (token.kind) {
    case token_kind::COMMENT:
      comment_ = std::move(token.payload);
      state_ = state::After_comment;
      return status::Input_needed;
    case token_kind::WORD:
      if (depth_ + 1 > config_tree::max_depth) return status::Too_deep;
      if (comment_) comment_ = trim_comment(*comment_);
      name_ = std::move(token.payload);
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

parser::status parser::after_name(lexeme& token) {
  if (token.kind == token_kind::LEFT_BRACE) return open(std::nullopt);
  if (ends_leaf(token.kind)) {
    add_leaf(std::nullopt);
    return status::Input_needed;
  }
  if (!is_value(token.kind)) return status::Rejected;
  value_ = std::move(token.payload);
  state_ = state::After_value;
  return status::Input_needed;
}

parser::status parser::after_value(lexeme& token) {
  if (token.kind == token_kind::LEFT_BRACE) {
    if (depth_ + 2 > config_tree::max_depth) return status::Too_deep;
    return open(std::move(value_));
  }
  if (!ends_leaf(token.kind)) return status::Rejected;
  add_leaf(std::move(value_));
  return status::Input_needed;
}

parser::status parser::open(std::optional<std::string> tag_value) {
  depth_ += tag_value ? 2 : 1;
  blocks_.push_back({std::move(name_), std::move(tag_value), std::exchange(comment_, {}), {}});
  state_ = state::Item_start;
  return status::Input_needed;
}

void parser::add_leaf(std::optional<std::string> value) {
  std::vector<std::string> values;
  if (value) values.push_back(std::move(*value));
  config_node_data data{std::move(values), std::exchange(comment_, {}), false, true};
  blocks_.back().items.emplace_back(std::move(name_), std::move(data));
  state_ = state::Item_start;
}

void parser::close_block() {
  open_block block = std::move(blocks_.back());
  blocks_.pop_back();
  depth_ -= block.tag_value ? 2 : 1;
  std::vector<t>& siblings = blocks_.back().items;
  if (!block.tag_value) {
    std::vector<t> children = process_level(std::move(block.items), block.name + ' ');
    config_node_data data{{}, std::move(block.comment), false, false};
    siblings.emplace_back(std::move(block.name), std::move(data), std::move(children));
    return;
  }
  // The comment belongs to the tag value, never to the tag node.
  std::vector<t> children =
      process_level(std::move(block.items), block.name + ' ' + *block.tag_value + ' ');
  t value_node(std::move(*block.tag_value), {{}, std::move(block.comment), false, false},
               std::move(children));
  siblings.emplace_back(std::move(block.name), config_node_data{{}, std::nullopt, true, false},
                        std::vector<t>{std::move(value_node)});
}

void parser::accept() {
  root_ = t("", config_tree::default_data(), process_level(std::move(blocks_.back().items), ""));
  blocks_.clear();
}

}  // namespace tovrane1x::tovrane1x_parser
