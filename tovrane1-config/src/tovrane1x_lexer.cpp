#include "tovrane1x_lexer.hpp"

#include <array>

namespace tovrane1x::tovrane1x_lexer {

namespace {

constexpr std::array<bool, 256> word_bytes = [] {
  std::array<bool, 256> table{};
  table.fill(true);
  for (unsigned char c : std::string_view(" \t\n\r\"'{}")) table[c] = false;
  return table;
}();

bool is_word_byte(char c) {
  return word_bytes[static_cast<unsigned char>(c)];
}

// An unknown escape or an unterminated comment: no lexer rule matches.
[[noreturn]] void no_rule_matches() {
  throw Failure("lexing: empty token");
}

void advance_byte(lexbuf& lb) {
  if (lb.text[lb.offset] == '\n') {
    ++lb.line;
    lb.line_start = lb.offset + 1;
  }
  ++lb.offset;
}

void mark_token_start(lexbuf& lb) {
  lb.last_token = {lb.line, lb.line_start, lb.offset};
}

bool at_end(const lexbuf& lb) {
  return lb.offset == lb.text.size();
}

// Blanks other than newlines, which the indentation is made of.
void skip_blanks(lexbuf& lb) {
  while (!at_end(lb)) {
    const char c = lb.text[lb.offset];
    if (c != ' ' && c != '\t' && c != '\r') return;
    ++lb.offset;
  }
}

char escaped_byte(char c) {
  switch (c) {
    case '/':
      return '/';
    case '\\':
      return '\\';
    case 'b':
      return '\b';
    case 'f':
      return '\f';
    case 'n':
      return '\n';
    case 'r':
      return '\r';
    case 't':
      return '\t';
    case '\'':
      return '\'';
    case '"':
      return '"';
    default:
      no_rule_matches();
  }
}

// Reads up to and past the closing quote; both quote kinds share one escape set, which is
// checked here so that lexeme::text() cannot fail.
lexeme read_quoted_string(lexbuf& lb, char quote) {
  const std::size_t start = lb.offset;
  bool escaped = false;
  for (;;) {
    if (at_end(lb)) {
      lexing_error(lb, quote == '"' ? "Quoted string is missing the closing double quote"
                                    : "Quoted string is missing the closing single quote");
    }
    const char c = lb.text[lb.offset];
    if (c == quote) break;
    if (c == '\\') {
      if (lb.offset + 1 == lb.text.size()) no_rule_matches();
      escaped_byte(lb.text[lb.offset + 1]);  // raises for an unknown escape
      escaped = true;
      lb.offset += 2;
      continue;
    }
    advance_byte(lb);
  }
  const std::string_view content = lb.text.substr(start, lb.offset - start);
  ++lb.offset;
  return {token_kind::QUOTED_STRING, content, escaped};
}

// Reads up to and past the first "*/"; the text between the delimiters is kept raw.
std::string_view read_comment(lexbuf& lb) {
  const std::size_t end = lb.text.find("*/", lb.offset);
  if (end == std::string_view::npos) no_rule_matches();
  const std::string_view content = lb.text.substr(lb.offset, end - lb.offset);
  while (lb.offset < end) advance_byte(lb);
  lb.offset += 2;
  return content;
}

std::string_view read_word(lexbuf& lb) {
  const std::size_t start = lb.offset;
  while (!at_end(lb) && is_word_byte(lb.text[lb.offset])) ++lb.offset;
  return lb.text.substr(start, lb.offset - start);
}

// "/*" opens a comment unless a word byte follows: the longer match, a word, wins then.
bool opens_comment(const lexbuf& lb) {
  const std::string_view rest = lb.text.substr(lb.offset);
  return rest.starts_with("/*") && (rest.size() == 2 || !is_word_byte(rest[2]));
}

}  // namespace

std::string lexeme::text() const {
  if (!escaped) return std::string(raw);
  std::string content;
  content.reserve(raw.size());
  for (std::size_t i = 0; i < raw.size(); ++i)
    content += raw[i] == '\\' ? escaped_byte(raw[++i]) : raw[i];
  return content;
}

void lexing_error(const lexbuf& lb, const std::string& message) {
  throw util::Syntax_error(util::get_lexing_position(lb.last_token), message);
}

std::pair<bool, lexeme> token(bool newline_significant, lexbuf& lb) {
  for (;;) {
    skip_blanks(lb);
    mark_token_start(lb);
    if (at_end(lb)) return {newline_significant, {token_kind::EOF_, {}}};
    switch (lb.text[lb.offset]) {
      case '\n':
        advance_byte(lb);
        if (newline_significant) return {false, {token_kind::NEWLINE, {}}};
        continue;
      case '"':
      case '\'': {
        const char quote = lb.text[lb.offset++];
        return {true, read_quoted_string(lb, quote)};
      }
      case '{':
        ++lb.offset;
        return {false, {token_kind::LEFT_BRACE, {}}};
      case '}':
        ++lb.offset;
        return {false, {token_kind::RIGHT_BRACE, {}}};
      default:
        if (opens_comment(lb)) {
          lb.offset += 2;
          return {false, {token_kind::COMMENT, read_comment(lb)}};
        }
        return {true, {token_kind::WORD, read_word(lb)}};
    }
  }
}

}  // namespace tovrane1x::tovrane1x_lexer
