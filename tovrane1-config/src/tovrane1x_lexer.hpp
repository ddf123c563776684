#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

#include "util.hpp"

// Tokens of the curly configuration format.
namespace tovrane1x::tovrane1x_lexer {

enum class token_kind { QUOTED_STRING, RIGHT_BRACE, NEWLINE, LEFT_BRACE, WORD, EOF_, COMMENT };

// A token's bytes stay in the input: a word, a quoted string between its quotes (escapes not
// yet applied) or a comment between its delimiters.
struct lexeme {
  token_kind kind;
  std::string_view raw;
  // Whether raw holds escapes, all of them valid.
  bool escaped = false;

  // The word's bytes, the quoted string's content after escapes, or the comment's raw text.
  std::string text() const;
};

// The text being read and where reading stands.
struct lexbuf {
  explicit lexbuf(std::string_view input) : text(input) {}

  std::string_view text;
  std::size_t offset = 0;
  std::int64_t line = 1;
  std::size_t line_start = 0;
  // Start of the last token read: what error positions show.
  util::lexing_state last_token;
};

// The next token, valid as long as the input. `newline_significant` is the driver's flag: a newline
// after a word or a quoted string ends a leaf and is a token, any other newline is blank space.
// Returns the flag as the token leaves it. At the end of the input EOF_ comes again on every call.
std::pair<bool, lexeme> token(bool newline_significant, lexbuf& lb);

// Raises Util.Syntax_error at the start of the last token read.
[[noreturn]] void lexing_error(const lexbuf& lb, const std::string& message);

}  // namespace tovrane1x::tovrane1x_lexer
