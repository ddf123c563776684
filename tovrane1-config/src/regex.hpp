#pragma once

#include <cstddef>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <unordered_map>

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

// Compiled patterns by text and options, at most `capacity` of them: the one used longest ago
// goes first. A pattern handed out stays valid when it leaves the cache.
class pattern_cache {
 public:
  explicit pattern_cache(std::size_t capacity) : capacity_(capacity) {}
  pattern_cache(const pattern_cache&) = delete;
  pattern_cache& operator=(const pattern_cache&) = delete;

  // Compiles the pattern on its first use; throws Error as pattern does, keeping nothing.
  std::shared_ptr<const pattern> get(std::string_view text, options opts = {});
  std::size_t size() const;

 private:
  struct entry {
    std::string key;
    std::shared_ptr<const pattern> compiled;
  };
  std::size_t capacity_;
  std::list<entry> recent_;  // most recently used first
  // Views of the entries' keys, which stay in place while the entries move in the list.
  std::unordered_map<std::string_view, std::list<entry>::iterator> index_;
  mutable std::mutex lock_;
};

// The patterns that values are checked against, compiled once for every check.
std::shared_ptr<const pattern> compiled(std::string_view text, options opts = {});

}  // namespace tovrane1x::regex
