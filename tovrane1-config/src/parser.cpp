#include "parser.hpp"

#include <string>

#include "tovrane1x_lexer.hpp"
#include "tovrane1x_parser.hpp"
#include "util.hpp"

namespace tovrane1x::parser {

namespace {

// Feeds the parser token by token, threading the lexer's newline flag.
config_tree::t parse(tovrane1x_lexer::lexbuf& lb) {
  using status = tovrane1x_parser::parser::status;
  tovrane1x_parser::parser grammar;
  bool newline_significant = false;
  for (;;) {
    auto [flag, token] = tovrane1x_lexer::token(newline_significant, lb);
    newline_significant = flag;
    switch (grammar.offer(std::move(token))) {
      case status::Input_needed:
        continue;
      case status::Accepted:
        return grammar.root();
      case status::Rejected:
        throw util::Syntax_error(util::get_lexing_position(lb.last_token), "Invalid syntax.");
      case status::Too_deep:
        throw util::Syntax_error(util::get_lexing_position(lb.last_token),
                                 tovtree::too_deep(config_tree::max_depth) + ".");
    }
  }
}

}  // namespace

config_tree::t from_string(std::string_view text) {
  tovrane1x_lexer::lexbuf lb(text);
  return parse(lb);
}

}  // namespace tovrane1x::parser
