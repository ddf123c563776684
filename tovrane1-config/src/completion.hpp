#pragma once

#include <istream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "config_tree.hpp"
#include "json.hpp"
#include "reference_tree.hpp"
#include "result.hpp"
#include "util.hpp"

// What the interactive shell may offer for the word under its cursor in a configuration
// command, with the kind of position and the help texts to show.
namespace tovrane1x::completion {

using util::path;

// One completion candidate or position.
struct completion_env {
  // The reference node's name; for a child entry, the offered word.
  std::string name;
  reference_tree::path_type path_typ = reference_tree::path_type::Other;
  std::vector<std::string> values;
  std::vector<reference_tree::completion_help_type> completion_help;
  std::string help;
  // (format, description) pairs.
  std::vector<std::pair<std::string, std::string>> value_help;
  bool multi = false;

  bool operator==(const completion_env&) const = default;
};
using completion_env_list = std::vector<completion_env>;

enum class op { CompSet, CompDelete, CompShow, CompComment, CompUnknown };

op op_of_string(std::string_view word);

// The candidates for the last word of p after the operation word; the error texts are
// "Unknown operation", "Nonexistent path", "Leaf value" and "Invalid path".
result<completion_env_list> get_completion_env(const reference_tree::t& rt,
                                               const config_tree::t& config,
                                               const std::string& op_word, const path& p);
// The candidates as compact JSON or, with the legacy flag, as shell variable assignments.
result<std::string> get_completion_env_str(const reference_tree::t& rt,
                                           const config_tree::t& config, const std::string& op_word,
                                           const path& p, bool legacy = false);

// The node's name and completion data, as a position of kind Other offering nothing.
completion_env get_completion_data(const reference_tree::t& node);
// The words of all sources, in order.
std::vector<std::string> read_completion_help(
    const config_tree::t& config, const std::vector<reference_tree::completion_help_type>& sources);
// The script's standard output when it exits with status 0, else the empty text. Sets
// "tovrane_completion_dir" in this process's environment, for every later child too.
std::string execute_completion_script(const std::string& script);
// Everything up to the end of the stream.
std::string input_all_compat(std::istream& in);
// The items as a shell array: "(" + single-quoted words + ")".
std::string print_help_list(const std::vector<std::string>& items);

void completion_env_to_json(json::writer& w, const completion_env& e);
result<completion_env> completion_env_of_json(const json::value& v);
void completion_env_list_to_json(json::writer& w, const completion_env_list& list);
result<completion_env_list> completion_env_list_of_json(const json::value& v);

}  // namespace tovrane1x::completion
