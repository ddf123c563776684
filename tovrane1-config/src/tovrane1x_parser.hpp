#pragma once

#include <cstddef>
#include <initializer_list>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "config_tree.hpp"
#include "tovrane1x_lexer.hpp"

// The grammar of the curly configuration format and the tree it builds:
//
//   configuration := item-list EOF
//   item-list     := (empty) | item item-list
//   item          := node | leaf | tag-node
//   lead-comment  := COMMENT*            (the last one counts, trimmed)
//   node          := lead-comment WORD LEFT_BRACE item-list RIGHT_BRACE
//   tag-node      := lead-comment WORD value LEFT_BRACE item-list RIGHT_BRACE
//   leaf          := lead-comment WORD [value] (NEWLINE | EOF)
//   value         := WORD | QUOTED_STRING
//
// The parser is fed one token at a time and detects a syntax error on the first token that
// no configuration can continue with, as an LR(1) parser of this grammar does. Its stack of
// open blocks lives on the heap.
namespace tovrane1x::tovrane1x_parser {

class parser {
 public:
  enum class status { Input_needed, Accepted, Rejected, Too_deep };

  parser();

  // Shifts the token and performs every reduction it completes. A level is merged, sorted
  // and checked for duplicate children when its closing brace (the root's: the final EOF)
  // is taken; a duplicate raises Failure. A node deeper than config_tree::max_depth gives
  // Too_deep at its name, or at the brace after its tag value when that would be too deep.
  status offer(const tovrane1x_lexer::lexeme& token);

  // The configuration, once accepted.
  const config_tree::t& root() const { return *root_; }

 private:
  enum class state { Item_start, After_comment, After_name, After_value };

  // A block whose closing brace has not been read yet; the root's ends at EOF. Its items are
  // the ones from `first_item` on in the parser's one list of items read.
  struct open_block {
    std::string name;
    std::optional<std::string> tag_value;
    std::optional<std::string> comment;
    std::size_t first_item;
  };

  // The merging, sorting and checking of a level; its buffers are kept from level to level,
  // so that a level that needs neither merging nor sorting allocates nothing.
  struct level_work {
    std::vector<config_tree::t> process(std::vector<config_tree::t> items,
                                        std::initializer_list<std::string_view> label);
    void merge_same_named(std::vector<config_tree::t>& items);
    config_tree::t absorb(const config_tree::t& first,
                          std::span<const std::pair<std::string_view, std::size_t>> later,
                          const std::vector<config_tree::t>& items);
    void sort_by_name(std::vector<config_tree::t>& nodes);

    std::vector<std::pair<std::string_view, std::size_t>> by_name;
    std::vector<bool> absorbed;
    std::vector<std::size_t> order;
    std::vector<std::size_t> order_buffer;
    std::vector<config_tree::t> unsorted;
    std::vector<std::string_view> names;
    // Nodes that absorbed namesakes and two of whose children share a name, with that name.
    std::vector<std::pair<std::string, std::string>> duplicates;
  };

  status item_start(const tovrane1x_lexer::lexeme& token);
  status after_name(const tovrane1x_lexer::lexeme& token);
  status after_value(const tovrane1x_lexer::lexeme& token);
  status open(std::optional<std::string> tag_value);
  void add_leaf(std::optional<std::string> value);
  void close_block();
  std::vector<config_tree::t> take_items(const open_block& block);
  void accept();

  state state_ = state::Item_start;
  std::vector<open_block> blocks_;
  // The items of all open blocks, the innermost block's last.
  std::vector<config_tree::t> items_;
  // Tree levels the open blocks make: one for a node, two for a tag node and its tag value.
  std::size_t depth_ = 0;
  // The item being read: its lead comment, name and value.
  std::optional<std::string> comment_;
  std::string name_;
  std::string value_;
  std::optional<config_tree::t> root_;
  level_work levels_;
};

}  // namespace tovrane1x::tovrane1x_parser
