#pragma once

#include <cstddef>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

struct pcre2_real_code_8;

// PCRE2 (8-bit, byte mode) behind a small value type.
namespace tovrane1x::regex {

// PCRE2's own error: a pattern it cannot compile, or a match it cannot finish.
class Error : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// A match PCRE2 gave up on: it ran past its match, depth or heap limit, so the subject
// neither matched nor failed to.
class Match_limit : public Error {
 public:
  using Error::Error;
};

// Compile options beyond byte mode, case-sensitive, default newline handling.
struct options {
  bool multiline = false;  // ^ and $ also at line breaks
  bool dot_all = false;    // . also matches a newline
  // Compiled to machine code, for patterns of our own run over large texts; the JIT's small
  // fixed stack does not suit arbitrary patterns.
  bool jit = false;
};

// A compiled pattern.
class pattern {
 public:
  // Throws Error with PCRE2's message when the pattern does not compile.
  explicit pattern(std::string_view text, options opts = {});
  pattern(pattern&& other) noexcept;
  pattern& operator=(pattern&& other) noexcept;
  pattern(const pattern&) = delete;
  pattern& operator=(const pattern&) = delete;
  ~pattern();

  // Offset and length of the first match in subject, searching from its start.
  struct match {
    std::size_t offset;
    std::size_t length;
  };
  // Throws Match_limit when the search runs past PCRE2's limits.
  std::optional<match> first_match(std::string_view subject) const;

 private:
  pcre2_real_code_8* code_;
};

}  // namespace tovrane1x::regex
