/*
 * Splits text into words and joins them again, orders and normalizes paths, and compares texts by
 * their significant lines. Both path orders look at the last name first; on a tie lex_order goes
 * on from the front and colex_order backwards from the end. lines_compare steps two separate line
 * cursors in lockstep, and file_compare hands it two files read whole. No function keeps state
 * between calls, but absolute_path depends on the process's working directory.
 */
#include "util.hpp"

#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <memory>
#include <system_error>

#include "escaping.hpp"
#include "file_io.hpp"
#include "json.hpp"

namespace tovrane1x::util {

position get_lexing_position(const lexing_state& lexbuf) {
  return {lexbuf.line, static_cast<std::int64_t>(lexbuf.token_start - lexbuf.line_start) + 1};
}

namespace {

bool is_space(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// Whitespace that trims paths and significant lines (no vertical tab).
bool is_trim_space(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f';
}

std::string_view trim(std::string_view s) {
  while (!s.empty() && is_trim_space(s.front())) s.remove_prefix(1);
  while (!s.empty() && is_trim_space(s.back())) s.remove_suffix(1);
  return s;
}

int compare_bytes(std::string_view a, std::string_view b) {
  // string_view::compare promises only a sign, so the result is reduced to -1, 0 or 1; bytes of
  // 0x80 and up sort after ASCII.
  const int c = a.compare(b);
  return c < 0 ? -1 : (c > 0 ? 1 : 0);
}

// none < some, then byte order.
int compare_optional(const std::optional<std::string>& a, const std::optional<std::string>& b) {
  if (!a || !b) return a ? 1 : (b ? -1 : 0);
  return compare_bytes(*a, *b);
}

int compare_lists(const path& p, std::size_t np, const path& q, std::size_t nq) {
  for (std::size_t i = 0; i < np && i < nq; ++i)
    if (int c = compare_bytes(p[i], q[i]); c != 0) return c;
  return np < nq ? -1 : (np > nq ? 1 : 0);
}

}  // namespace

std::string escape_string(std::string text) {
  const std::size_t needed = escaping::escaped_size(text, escaping::quoted_text);
  if (needed == text.size()) return text;
  std::string out;
  out.reserve(needed);
  escaping::append(out, text, escaping::quoted_text);
  return out;
}

std::string shown_path(const std::vector<std::string>& words) {
  return "[" + string_of_list(words) + "]";
}

std::string absolute_path(const std::string& path_text) {
  std::string full = path_text;
  if (full.empty() || full.front() != '/') {
    std::unique_ptr<char, decltype(&std::free)> cwd(getcwd(nullptr, 0), &std::free);
    if (!cwd) throw std::system_error(errno, std::generic_category(), "getcwd");
    full = std::string(cwd.get()) + "/" + full;
  }
  // The parts are views into full, which must not change until out is built.
  std::vector<std::string_view> parts;
  std::string_view rest = full;
  while (!rest.empty()) {
    const auto slash = rest.find('/');
    const std::string_view part = rest.substr(0, slash);
    // Without the npos case, npos + 1 would wrap to 0 and the last part would be read forever.
    rest = slash == std::string_view::npos ? std::string_view{} : rest.substr(slash + 1);
    if (part.empty() || part == ".") continue;
    if (part == "..") {
      // Resolved on the text alone: "/a/link/.." becomes "/a" even if link is a symbolic link, and
      // ".." at the root is dropped.
      if (!parts.empty()) parts.pop_back();
      continue;
    }
    parts.push_back(part);
  }
  std::string out;
  for (auto part : parts) {
    out += '/';
    out += part;
  }
  return out.empty() ? "/" : out;
}

std::string string_of_list(const std::vector<std::string>& words) {
  std::string out;
  for (std::size_t i = 0; i < words.size(); ++i) {
    if (i > 0) out += ' ';
    out += words[i];
  }
  return out;
}

std::string json_of_list(const std::vector<std::string>& words) {
  std::string out = "[";
  for (std::size_t i = 0; i < words.size(); ++i) {
    if (i > 0) out += ',';
    json::append_string(out, words[i]);
  }
  out += ']';
  return out;
}

std::vector<std::string> list_of_string(std::string_view text) {
  std::vector<std::string> words;
  std::size_t i = 0;
  bool all_space = true;
  for (char c : text) all_space = all_space && is_space(c);
  // Leaves before text.front(), which needs a non-empty text; blank input gives no words at all.
  if (all_space) return words;
  // Leading space counts as an empty first word, trailing space as nothing: " a b " gives "", "a",
  // "b".
  if (is_space(text.front())) words.emplace_back();
  while (i < text.size()) {
    while (i < text.size() && is_space(text[i])) ++i;
    const std::size_t start = i;
    while (i < text.size() && !is_space(text[i])) ++i;
    if (i > start) words.emplace_back(text.substr(start, i - start));
  }
  return words;
}

std::vector<std::string> list_of_path(std::string_view text) {
  text = trim(text);
  const auto quote = text.find('\'');
  if (quote == std::string_view::npos) return list_of_string(text);
  // For "a b 'c d'" the part before the quote gives a and b, and c d stays one word; without a
  // closing quote the word runs to the end.
  auto words = list_of_string(text.substr(0, quote));
  const std::string_view quoted = text.substr(quote + 1);
  words.emplace_back(quoted.substr(0, quoted.find('\'')));
  return words;
}

int lex_order(const path& p, const path& q) {
  // The last names decide first: {b, x} comes before {a, y} because x < y. Only on a tie do the
  // leading names count, from the front.
  if (int c = compare_optional(get_last(p), get_last(q)); c != 0) return c;
  // An empty path must not reach size() - 1, which would wrap to a huge count.
  const std::size_t np = p.empty() ? 0 : p.size() - 1;
  const std::size_t nq = q.empty() ? 0 : q.size() - 1;
  return compare_lists(p, np, q, nq);
}

int colex_order(const path& p, const path& q) {
  std::size_t np = p.size();
  std::size_t nq = q.size();
  while (np > 0 || nq > 0) {
    // The path that runs out first is a suffix of the other and sorts before it: {b} < {a, b}.
    if (np == 0) return -1;
    if (nq == 0) return 1;
    if (int c = compare_bytes(p[np - 1], q[nq - 1]); c != 0) return c;
    --np;
    --nq;
  }
  return 0;
}

namespace {

// Yields the significant lines of a text one after the other.
class significant_lines {
 public:
  significant_lines(std::string_view text, std::string_view prefix)
      : rest_(text), prefix_(prefix) {}

  std::optional<std::string_view> next() {
    while (!rest_.empty()) {
      const auto newline = rest_.find('\n');
      const std::string_view line = trim(rest_.substr(0, newline));
      rest_ = newline == std::string_view::npos ? std::string_view{} : rest_.substr(newline + 1);
      // starts_with is true for an empty prefix, so without the check on prefix_ every line would
      // be skipped.
      if (line.empty() || (!prefix_.empty() && line.starts_with(prefix_))) continue;
      return line;
    }
    return std::nullopt;
  }

 private:
  std::string_view rest_;
  std::string_view prefix_;
};

// The file's whole text; absent when the system refuses to open it. Any other failure, a
// directory's among them, is raised.
std::optional<std::string> read_if_openable(const std::string& file_name) {
  try {
    return file_io::read_file(file_name);
  } catch (const file_io::call_error& e) {
    if (std::string_view(e.call()) != "open") throw;
    return std::nullopt;
  }
}

}  // namespace

bool lines_compare(std::string_view text1, std::string_view text2, std::string_view prefix) {
  significant_lines lines1(text1, prefix);
  significant_lines lines2(text2, prefix);
  for (;;) {
    const auto line1 = lines1.next();
    const auto line2 = lines2.next();
    if (!line1) return !line2;
    if (!line2 || *line1 != *line2) return false;
  }
}

bool file_compare(const std::string& file1, const std::string& file2, const std::string& prefix) {
  const std::optional<std::string> text1 = read_if_openable(file1);
  // Read even when file1 could not be opened, so a read failure here is still raised.
  const std::optional<std::string> text2 = read_if_openable(file2);
  return text1 && text2 && lines_compare(*text1, *text2, prefix);
}

}  // namespace tovrane1x::util
