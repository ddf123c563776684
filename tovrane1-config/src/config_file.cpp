#include "config_file.hpp"

#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <memory>
#include <optional>
#include <stdexcept>
#include <system_error>
#include <utility>

#include "file_io.hpp"
#include "parser.hpp"
#include "regex.hpp"
#include "util.hpp"

namespace tovrane1x::config_file {

namespace {

constexpr const char* empty_file = "Failure stripping version string from config";

const regex::pattern& version_trailer() {
  static const regex::pattern trailer("(^//.*)", {.multiline = true, .dot_all = true, .jit = true});
  return trailer;
}

// The quoted strings that end their line, in order, as the leftmost non-overlapping matches of
// "[^"]*"\n|'[^']*'\n find them: a quote, no quote of its kind, the same quote, a newline.
class line_ending_quoted_strings {
 public:
  explicit line_ending_quoted_strings(std::string_view text)
      : text_(text), next_{text.find('"'), text.find('\'')} {}

  std::optional<std::string_view> next() {
    for (;;) {
      const std::size_t kind = next_[0] < next_[1] ? 0 : 1;
      const std::size_t start = next_[kind];
      if (start == std::string_view::npos) return std::nullopt;
      const std::size_t close = text_.find(text_[start], start + 1);
      if (close != std::string_view::npos && close + 1 < text_.size() && text_[close + 1] == '\n') {
        skip_to(close + 2);
        return text_.substr(start, close + 2 - start);
      }
      // No match starts between the two quotes of this kind.
      next_[kind] = close;
    }
  }

 private:
  // Each quote kind is searched for only beyond where it was last found, so a whole pass
  // reads the text a bounded number of times.
  void skip_to(std::size_t end) {
    for (std::size_t kind = 0; kind < 2; ++kind)
      if (next_[kind] < end) next_[kind] = text_.find(kind == 0 ? '"' : '\'', end);
  }

  std::string_view text_;
  std::size_t next_[2];
};

// Copies the text, rewriting each quoted string that ends its line with `rewrite`.
template <class Rewrite>
std::string rewrite_line_ending_quoted_strings(std::string_view text, Rewrite rewrite) {
  std::string out;
  out.reserve(text.size());
  const char* done = text.data();
  line_ending_quoted_strings quoted(text);
  while (const auto match = quoted.next()) {
    out.append(done, match->data());
    rewrite(out, *match);
    done = match->data() + match->size();
  }
  out.append(done, text.data() + text.size());
  return out;
}

// Whether escape_backslash would change the text.
bool has_backslash_to_escape(std::string_view text) {
  line_ending_quoted_strings quoted(text);
  while (const auto match = quoted.next())
    if (match->find('\\') != std::string_view::npos) return true;
  return false;
}

// The length of the configuration before its version trailer.
std::size_t without_trailer(std::string_view text) {
  const auto trailer = version_trailer().first_match(text);
  return trailer ? trailer->offset : text.size();
}

// The memory of the whole pages before byte `to` of the text, which will not be read again,
// from where the last call stopped (`done`, updated): a large file is then not held in full
// next to the tree built from it. The pages read as zeros if touched again.
void give_back_pages(std::string& text, std::size_t to, std::size_t& done) {
  static const auto page = static_cast<std::uintptr_t>(::sysconf(_SC_PAGESIZE));
  const auto start = reinterpret_cast<std::uintptr_t>(text.data());
  const std::uintptr_t first = (start + done + page - 1) / page * page;
  const std::uintptr_t end = (start + to) / page * page;
  if (end <= first) return;
  // Only advice: a failure changes nothing.
  ::madvise(reinterpret_cast<void*>(first), end - first, MADV_DONTNEED);
  done = end - start;
}

std::string system_text(const std::string& file_name, const std::system_error& e) {
  return file_name + ": " + file_io::description(e.code().value());
}

std::string directory_of(const std::string& file_name) {
  const auto slash = file_name.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : file_name.substr(0, slash);
}

// As many as the kernel follows in one path.
constexpr int max_links = 40;

// The file a name stands for: symbolic links at the name are followed to their final target,
// which need not exist yet. Saving replaces that file, and the links keep leading to it.
std::string final_target(const std::string& file_name) {
  std::string name = file_name;
  for (int links = 0;; ++links) {
    const std::optional<std::string> target = file_io::link_target(name);
    if (!target) return name;
    if (links == max_links) throw file_io::call_error(ELOOP, "open");
    name = target->starts_with('/') ? *target : directory_of(name) + "/" + *target;
  }
}

// The new content goes to a fresh file beside the target, which replaces the target only
// once it is complete and on disk.
void replace_file(const std::string& target, std::string_view text) {
  std::string temporary = target + ".XXXXXX";
  file_io::fd file = file_io::create_unique(temporary);
  try {
    file_io::write_all(file, text);
    file_io::sync(file);
    file_io::take_ownership_of(file, target);
    file_io::chmod(file, 0664);
    file.close();
    file_io::rename(temporary, target);
  } catch (...) {
    file_io::remove_quietly(temporary);
    throw;
  }
  file_io::sync_directory(directory_of(target));
}

}  // namespace

result<std::string> strip_version(std::string_view text) {
  if (text.empty()) return fail(empty_file);
  return std::string(text.substr(0, without_trailer(text)));
}

std::string escape_backslash(std::string_view text) {
  return rewrite_line_ending_quoted_strings(text, [](std::string& out, std::string_view quoted) {
    for (char c : quoted) {
      if (c == '\\') out += '\\';
      out += c;
    }
  });
}

std::string unescape_backslash(std::string_view text) {
  return rewrite_line_ending_quoted_strings(text, [](std::string& out, std::string_view quoted) {
    for (std::size_t i = 0; i < quoted.size(); ++i) {
      out += quoted[i];
      if (quoted[i] == '\\' && i + 1 < quoted.size() && quoted[i + 1] == '\\') ++i;
    }
  });
}

result<config_tree::t> load_config(const std::string& file_name) {
  std::string text;
  try {
    text = file_io::read_file(file_name);
  } catch (const std::system_error& e) {
    return fail(system_text(file_name, e));
  }
  // Cut in place and copied only when a backslash needs doubling: a large file is held once.
  if (text.empty()) return fail(empty_file);
  text.resize(without_trailer(text));
  if (has_backslash_to_escape(text)) text = escape_backslash(text);
  try {
    std::size_t given_back = 0;
    return parser::from_string(text, [&text, &given_back](std::size_t passed) {
      give_back_pages(text, passed, given_back);
    });
  } catch (const util::Syntax_error& e) {
    if (!e.where()) return fail("Parse error: " + e.text() + "\n");
    return fail("Parse error: " + e.text() + " line " + std::to_string(e.where()->first) + " pos " +
                std::to_string(e.where()->second) + "\n");
  }
}

std::string saved_text(const config_tree::t& tree) {
  std::string text = unescape_backslash(config_tree::render_config(tree));
  if (text.empty()) text = "\n";
  return text;
}

result<std::monostate> save_config(const config_tree::t& tree, const std::string& file_name) {
  try {
    replace_file(final_target(file_name), saved_text(tree));
  } catch (const std::system_error& e) {
    return fail(system_text(file_name, e));
  }
  return std::monostate{};
}

}  // namespace tovrane1x::config_file
