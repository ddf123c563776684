#pragma once

#include <functional>
#include <iosfwd>
#include <optional>
#include <string>
#include <variant>
#include <vector>

// The command-line parser shared by the programs: long options with or without one argument
// (the next word, or the text after "="), handled one by one from left to right, with the
// automatic -help and --help.
namespace tovconf::options {

using flag_action = std::function<void()>;
using text_action = std::function<void(const std::string&)>;

struct option {
  std::string key;  // "--config"
  std::variant<flag_action, text_action> action;
  std::string help;  // shown after the key and one blank
};

// "Usage: <program> [options]", one line per option, then -help and --help.
std::string usage_text(const std::string& program, const std::vector<option>& options);

// Runs the actions of the options in `args` (args[0] is the program's name); words that do
// not begin with "-" are ignored. Returns the exit status to stop with: 0 after -help or
// --help (usage on `out`), 2 after an unknown option, a missing argument, an argument given
// to an option that takes none (message and usage on `err`), or an empty argument vector
// (a message alone on `err`: there is no program name to show usage for).
// Nothing when the program goes on.
std::optional<int> parse(const std::vector<std::string>& args, const std::vector<option>& options,
                         std::ostream& out, std::ostream& err);

}  // namespace tovconf::options
