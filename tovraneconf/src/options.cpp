/*
 * Walks the argument words from left to right and runs each option's action as soon as it is met.
 * The result is empty when the program should go on, 0 after help and 2 after an error, so actions
 * of earlier options have already run when a later word fails.
 */
#include "options.hpp"

#include <algorithm>
#include <ostream>

namespace tovconf::options {

namespace {

constexpr const char* help_text = " Display this list of options";

bool takes_argument(const option& o) {
  return std::holds_alternative<text_action>(o.action);
}

// The pointer leads into the caller's vector. With duplicate keys the first entry wins.
const option* find(const std::vector<option>& options, const std::string& key) {
  const auto at =
      std::find_if(options.begin(), options.end(), [&](const option& o) { return o.key == key; });
  return at == options.end() ? nullptr : &*at;
}

}  // namespace

std::string usage_text(const std::string& program, const std::vector<option>& options) {
  std::string text = "Usage: " + program + " [options]\n";
  for (const option& o : options) text += "  " + o.key + " " + o.help + "\n";
  // The help options are not in the table; parse handles them itself, so they are added here.
  for (const char* key : {"-help", "--help"})
    text += "  " + std::string(key) + " " + help_text + "\n";
  return text;
}

std::optional<int> parse(const std::vector<std::string>& args, const std::vector<option>& options,
                         std::ostream& out, std::ostream& err) {
  if (args.empty()) {
    err << "empty argument vector: no program name\n";
    return 2;
  }
  const std::string& program = args.front();
  const auto fail = [&](const std::string& message) {
    err << program << ": " << message << "\n" << usage_text(program, options);
    return 2;
  };
  for (std::size_t i = 1; i < args.size(); ++i) {
    const std::string& word = args[i];
    // Words without a leading dash are skipped silently, but a lone "-" goes on and is looked up
    // as an option.
    if (word.empty() || word.front() != '-') continue;
    if (word == "-help" || word == "--help") {
      out << usage_text(program, options);
      return 0;
    }
    // Only the first "=" splits: "-a=b=c" gives key "-a" and argument "b=c", and "-a=" gives an
    // empty argument.
    const std::size_t equals = word.find('=');
    const std::string key = word.substr(0, equals);
    const option* o = find(options, key);
    if (o == nullptr) return fail("unknown option '" + key + "'.");
    if (!takes_argument(*o)) {
      if (equals != std::string::npos)
        return fail("wrong argument '" + word.substr(equals + 1) + "'; option '" + key +
                    "' expects no argument.");
      // std::get throws on the wrong alternative, so the takes_argument test must come first.
      std::get<flag_action>(o->action)();
      continue;
    }
    std::string argument;
    if (equals != std::string::npos) {
      argument = word.substr(equals + 1);
    } else if (i + 1 < args.size()) {
      // The next word is taken even if it starts with a dash, and the increment keeps the loop
      // from reading it as an option.
      argument = args[++i];
    } else {
      return fail("option '" + key + "' needs an argument.");
    }
    std::get<text_action>(o->action)(argument);
  }
  return std::nullopt;
}

}  // namespace tovconf::options
