#include "parser.hpp"

#include <string>

#include "tovrane1x_lexer.hpp"
#include "tovrane1x_parser.hpp"
#include "util.hpp"

namespace tovrane1x::parser {

namespace {

// How far the lexer goes between two reports of the bytes it has passed.
constexpr std::size_t report_step = std::size_t{256} << 10;

// Feeds the parser token by token, threading the lexer's newline flag. The lexer never reads
// before the end of the token it has just read, and the parser copies what it keeps.
config_tree::t parse(tovrane1x_lexer::lexbuf& lb, const std::function<void(std::size_t)>& passed) {
  using status = tovrane1x_parser::parser::status;
  tovrane1x_parser::parser grammar;
  bool newline_significant = false;
  std::size_t next_report = report_step;
  for (;;) {
    const auto [flag, token] = tovrane1x_lexer::token(newline_significant, lb);
    newline_significant = flag;
    const status taken = grammar.offer(token);
    // The parser has taken what it keeps of the token: the bytes before it are done with.
    if (passed && lb.offset >= next_report) {
      passed(lb.offset);
      next_report = lb.offset + report_step;
    }
    switch (taken) {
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
  return from_string(text, nullptr);
}

config_tree::t from_string(std::string_view text, const std::function<void(std::size_t)>& passed) {
  tovrane1x_lexer::lexbuf lb(text);
  return parse(lb, passed);
}

}  // namespace tovrane1x::parser
