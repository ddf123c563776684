#include "config_file.hpp"

#include <cerrno>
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

const regex::pattern& version_trailer() {
  static const regex::pattern trailer("(^//.*)", {.multiline = true, .dot_all = true, .jit = true});
  return trailer;
}

// A quoted string that ends its line.
const regex::pattern& line_ending_quoted_string() {
  static const regex::pattern quoted("\"[^\"]*\"\n|'[^']*'\n", {.jit = true});
  return quoted;
}

// Copies the text, rewriting each match of the line-ending quoted string with `rewrite`.
template <class Rewrite>
std::string rewrite_line_ending_quoted_strings(std::string_view text, Rewrite rewrite) {
  std::string out;
  out.reserve(text.size());
  std::size_t done = 0;
  // The pattern has no anchors, so searching the rest of the text finds the next match.
  while (auto match = line_ending_quoted_string().first_match(text.substr(done))) {
    out.append(text.substr(done, match->offset));
    rewrite(out, text.substr(done + match->offset, match->length));
    done += match->offset + match->length;
  }
  out.append(text.substr(done));
  return out;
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
  if (text.empty()) return fail("Failure stripping version string from config");
  const auto trailer = version_trailer().first_match(text);
  return std::string(trailer ? text.substr(0, trailer->offset) : text);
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
  result<std::string> configuration = strip_version(text);
  if (!configuration) return fail(configuration.error());
  try {
    return parser::from_string(escape_backslash(*configuration));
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
