#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "error.hpp"
#include "lexical_numeric_compare.hpp"

namespace tovrane1x::util {

// A path: node names from the root's children downwards.
using path = std::vector<std::string>;

// Where a lexer token starts: its line (from 1), the offset at which that line begins and
// the token's own offset, both counted from the start of the input.
struct lexing_state {
  std::int64_t line = 1;
  std::size_t line_start = 0;
  std::size_t token_start = 0;
};

// (line, column) of a source position; the column counts from 1.
using position = std::pair<std::int64_t, std::int64_t>;

// A syntax error of the curly format, with the position of the last token read.
class Syntax_error : public error {
 public:
  Syntax_error(std::optional<position> where, std::string message)
      : error("Tovrane1x.Util.Syntax_error", std::move(message)), where_(where) {}
  const std::optional<position>& where() const noexcept { return where_; }
  const std::string& text() const noexcept { return *message(); }

 private:
  std::optional<position> where_;
};

position get_lexing_position(const lexing_state& lexbuf);

// Escaping for text shown between double quotes. Hands the text back untouched (no
// allocation) when nothing in it needs escaping.
std::string escape_string(std::string text);

template <class T>
T default_(T fallback, std::optional<T> value) {
  return value ? std::move(*value) : std::move(fallback);
}

inline int lexical_numeric_compare(std::string_view a, std::string_view b) noexcept {
  return lexical_numeric_compare::compare(a, b);
}

std::string absolute_path(const std::string& path_text);

std::string string_of_list(const std::vector<std::string>& words);
// A path as messages show it: its words between brackets.
std::string shown_path(const std::vector<std::string>& words);
std::string json_of_list(const std::vector<std::string>& words);
std::vector<std::string> list_of_string(std::string_view text);
std::vector<std::string> list_of_path(std::string_view text);

template <class T>
std::vector<T> drop_last(std::vector<T> list) {
  if (!list.empty()) list.pop_back();
  return list;
}

template <class T>
std::vector<T> drop_last_n(std::vector<T> list, long n) {
  if (n <= 0) return list;
  const auto drop = std::min<std::size_t>(static_cast<std::size_t>(n), list.size());
  list.resize(list.size() - drop);
  return list;
}

template <class T>
std::vector<T> drop_first(const std::vector<T>& list) {
  if (list.empty()) return {};
  return std::vector<T>(list.begin() + 1, list.end());
}

template <class T>
std::optional<T> get_last(const std::vector<T>& list) {
  if (list.empty()) return std::nullopt;
  return list.back();
}

template <class T>
std::optional<T> get_last_n(const std::vector<T>& list, long n) {
  if (n <= 0) return get_last(list);
  if (static_cast<std::size_t>(n) >= list.size()) return std::nullopt;
  return list[list.size() - 1 - static_cast<std::size_t>(n)];
}

int lex_order(const path& p, const path& q);
int colex_order(const path& p, const path& q);

template <class T>
bool is_empty(const std::vector<T>& list) {
  return list.empty();
}

template <class T>
bool is_sublist(const std::vector<T>& a, const std::vector<T>& b) {
  return a.size() <= b.size() && std::equal(a.begin(), a.end(), b.begin());
}

template <class T>
std::vector<std::vector<T>> flag(const std::vector<T>& list) {
  std::vector<std::vector<T>> prefixes;
  prefixes.reserve(list.size());
  for (std::size_t n = 1; n <= list.size(); ++n)
    prefixes.emplace_back(list.begin(), list.begin() + n);
  return prefixes;
}

// Whether two texts hold the same significant lines: lines that are not blank after trimming
// and, with a non-empty prefix, do not start with it.
bool lines_compare(std::string_view text1, std::string_view text2, std::string_view prefix = "");

// lines_compare of two files' texts. A file that cannot be opened gives false.
bool file_compare(const std::string& file1, const std::string& file2,
                  const std::string& prefix = "");

}  // namespace tovrane1x::util
