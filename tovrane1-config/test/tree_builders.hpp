#pragma once

// Small builders and pictures of configuration trees shared by the tests.

#include <optional>
#include <string>
#include <vector>

#include "config_tree.hpp"

namespace tovrane1x::test {

// A leaf of a tree to build: its path and its values (none: set without a value).
struct leaf {
  util::path at;
  std::vector<std::string> values;
};

inline config_tree::t tree_of(const std::vector<leaf>& leaves) {
  config_tree::t tree = config_tree::empty_tree();
  for (const auto& l : leaves) {
    if (l.values.empty())
      tree = config_tree::set(tree, l.at, std::nullopt, config_tree::value_behaviour::AddValue);
    for (const auto& v : l.values)
      tree = config_tree::set(tree, l.at, v, config_tree::value_behaviour::AddValue);
  }
  return tree;
}

std::string shape(const config_tree::t& node);

// The children's pictures separated by spaces.
inline std::string children_shape(const config_tree::t& node) {
  std::string text;
  for (const auto& child : node.children()) text += (text.empty() ? "" : " ") + shape(child);
  return text;
}

// A compact picture of a tree: name, ":" and values, then the children in braces.
inline std::string shape(const config_tree::t& node) {
  std::string text = node.name();
  for (std::size_t i = 0; i < node.data().values.size(); ++i)
    text += (i == 0 ? ":" : ",") + node.data().values[i];
  if (!node.children().empty()) text += " {" + children_shape(node) + "}";
  return text;
}

}  // namespace tovrane1x::test
