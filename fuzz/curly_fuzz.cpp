// The curly parser on any text: a tree, or one of the errors it documents. Every tree it gives
// renders in each of the forms the daemon answers with.
#include <optional>

#include "config_tree.hpp"
#include "error.hpp"
#include "fuzz_support.hpp"
#include "parser.hpp"
#include "util.hpp"

namespace ct = tovrane1x::config_tree;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::optional<ct::t> tree;
  try {
    tree = tovrane1x::parser::from_string(tovfuzz::text_of(data, size));
  } catch (const tovrane1x::util::Syntax_error&) {
    return 0;
  } catch (const tovrane1x::Failure&) {
    return 0;
  }
  ct::render_config(*tree);
  ct::render_config(*tree, true);
  ct::render_commands(*tree, {});
  ct::render_commands(*tree, {}, ct::op::OpDelete);
  ct::render_json_ast(*tree);
  try {
    ct::render_json(*tree);
  } catch (const tovrane1x::Failure&) {
    // a node with both children and values has no such form
  }
  return 0;
}
