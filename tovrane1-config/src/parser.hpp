#pragma once

#include <cstddef>
#include <functional>
#include <string_view>

#include "config_tree.hpp"

namespace tovrane1x::parser {

// Parses a whole curly text. Raises Util.Syntax_error for a token out of place ("Invalid
// syntax."), an unterminated quoted string or nodes nested deeper than config_tree::max_depth,
// and Failure for an unknown escape, an unterminated comment ("lexing: empty token") or two
// children of one node with the same name.
config_tree::t from_string(std::string_view text);

// As from_string, telling `passed` now and then how many leading bytes of the text it has
// read for the last time, so that the caller may give their memory back.
config_tree::t from_string(std::string_view text, const std::function<void(std::size_t)>& passed);

}  // namespace tovrane1x::parser
