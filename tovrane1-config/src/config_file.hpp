#pragma once

#include <string>
#include <string_view>
#include <variant>

#include "config_tree.hpp"
#include "result.hpp"

// Configuration files in the curly format, with the version trailer that such files carry at
// their end cut off on reading.
namespace tovrane1x::config_file {

// Errors: the file name, ": " and the system's description when the file cannot be read;
// "Failure stripping version string from config" for an empty file; "Parse error: ..." for a
// syntax error. The reader's other failures (Failure: "lexing: empty token", duplicate
// children) are raised, not returned.
result<config_tree::t> load_config(const std::string& file_name);

// Replaces the file as a whole (a new file in the same directory, synced, then renamed over
// it), mode 0664, owner and group kept where the process may give them; a failed save leaves
// the old file as it was. A name that is a symbolic link saves to the file the link leads
// to, and the link stays. An empty configuration is written as one newline, which loads
// back as the empty configuration.
result<std::monostate> save_config(const config_tree::t& tree, const std::string& file_name);
// The text that save_config writes for the tree.
std::string saved_text(const config_tree::t& tree);

// The text before the first line that begins with "//"; an error for the empty text.
result<std::string> strip_version(std::string_view text);

// Inside each quoted string that ends its line, every backslash is doubled, so the lexer
// reads it back as one literal backslash.
std::string escape_backslash(std::string_view text);
// Inside each quoted string that ends its line, every pair of backslashes becomes one.
std::string unescape_backslash(std::string_view text);

}  // namespace tovrane1x::config_file
