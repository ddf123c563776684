/*
 * Decides whether a value meets a constraint, either by a pattern search in this process or by
 * running a validator program through the shell and judging its exit status. Validator output
 * gathers in one explanations string that is passed down by reference. validate_any and
 * validate_all share a single loop and differ only in which answer ends it. The JSON functions
 * write constraints and read the same forms back.
 */
#include "value_checker.hpp"

#include <cstdlib>
#include <stdexcept>
#include <system_error>

#include "regex.hpp"
#include "shell.hpp"

namespace tovrane1x::value_checker {

namespace {

constexpr std::size_t explanation_capacity = 4096;
// The shell's status for a command it cannot find, which is how a missing validator shows up.
constexpr int status_cannot_run = 127;

// A search that runs past PCRE2's limits found no match, so it cannot accept the value.
bool pattern_accepts(const std::string& pattern, const std::string& value) {
  const auto anchored = regex::compiled("^" + pattern + "$");
  try {
    return anchored->first_match(value).has_value();
  } catch (const regex::Match_limit&) {
    return false;
  }
}

std::string program_path(const std::string& validators_dir, const std::string& name) {
  if (!validators_dir.empty() && validators_dir.back() == '/') return validators_dir + name;
  return validators_dir + "/" + name;
}

// The argument stays shell text, split into words by the shell; only its double quotes are
// escaped.
std::string escape_double_quotes(const std::string& text) {
  std::string escaped;
  escaped.reserve(text.size());
  for (const char c : text) {
    // Example: --range "1 5" becomes --range \"1 5\", which the shell splits into three words with
    // the quotes kept as characters.
    if (c == '"') escaped += '\\';
    escaped += c;
  }
  return escaped;
}

std::string validator_command(const std::string& program, const Exec& validator,
                              const std::string& value) {
  std::string command = program;
  if (validator.argument) command.append(" ").append(escape_double_quotes(*validator.argument));
  // Quoting keeps the value one word whatever it holds, and 2>&1 adds the validator's error text
  // to the captured output.
  command.append(" ").append(shell::quote(value)).append(" 2>&1");
  return command;
}

void set_validator_environment() {
  if (::setenv("tovrane_libexec_dir", "/usr/libexec/tovrane", 1) != 0 ||
      ::setenv("tovrane_validators_dir", "/usr/libexec/tovrane/validators", 1) != 0)
    throw std::system_error(errno, std::generic_category(), "setenv");
}

Bad_validator cannot_execute(const std::string& program) {
  return Bad_validator("Could not execute validator " + program);
}

// A command line the shell cannot be handed whole cannot run the validator either: a NUL
// byte would cut it short, and the kernel refuses arguments past its size limit.
shell::outcome run_validator(const std::string& program, const std::string& command_line) {
  try {
    return shell::run(command_line);
  } catch (const std::invalid_argument&) {
    throw cannot_execute(program);
  } catch (const std::system_error& e) {
    if (e.code() == std::errc::argument_list_too_long) throw cannot_execute(program);
    throw;
  }
}

bool validator_accepts(const std::string& validators_dir, std::string& explanations,
                       const Exec& validator, const std::string& value) {
  const std::string program = program_path(validators_dir, validator.name);
  // Has to come before the run, so that the validator inherits the variables.
  set_validator_environment();
  const shell::outcome ran = run_validator(program, validator_command(program, validator, value));
  if (ran.exit_status == 0) return true;
  // Tested before the output is added, so the shell's own message does not enter the explanations.
  if (ran.exit_status == status_cannot_run) throw cannot_execute(program);
  explanations += ran.output;
  return false;
}

// Tries the constraints in order until one gives `wanted`; a validator that cannot be run
// counts as a rejection explained by its message.
std::optional<std::string> validate_until(const std::string& validators_dir,
                                          const std::vector<value_constraint>& constraints,
                                          const std::string& value, bool wanted) {
  // With wanted true, an empty list would otherwise fall through to the last line and count as a
  // rejection.
  if (constraints.empty()) return std::nullopt;
  std::string explanations;
  explanations.reserve(explanation_capacity);
  for (const auto& constraint : constraints) {
    bool accepted = false;
    try {
      accepted = validate_value(validators_dir, explanations, constraint, value);
    } catch (const Bad_validator& e) {
      explanations += *e.message();
      // Ends the loop for either value of wanted, with the text of earlier rejections before the
      // message.
      return explanations;
    }
    // validate_any stops here at the first acceptance, validate_all at the first rejection. A
    // Regex adds no text, so the explanation may be present but empty.
    if (accepted == wanted) return wanted ? std::nullopt : std::optional(explanations);
  }
  return wanted ? std::optional(explanations) : std::nullopt;
}

}  // namespace

bool validate_value(const std::string& validators_dir, std::string& explanations,
                    const value_constraint& constraint, const std::string& value) {
  if (const auto* r = std::get_if<Regex>(&constraint)) return pattern_accepts(r->pattern, value);
  // std::get throws if the variant ever holds a third type, so a new constraint needs its own
  // branch here.
  return validator_accepts(validators_dir, explanations, std::get<Exec>(constraint), value);
}

std::optional<std::string> validate_any(const std::string& validators_dir,
                                        const std::vector<value_constraint>& constraints,
                                        const std::string& value) {
  return validate_until(validators_dir, constraints, value, true);
}

std::optional<std::string> validate_all(const std::string& validators_dir,
                                        const std::vector<value_constraint>& constraints,
                                        const std::string& value) {
  return validate_until(validators_dir, constraints, value, false);
}

void value_constraint_to_json(json::writer& w, const value_constraint& c) {
  w.begin_array();
  if (const auto* r = std::get_if<Regex>(&c)) {
    w.string("regex").string(r->pattern);
  } else {
    const auto& e = std::get<Exec>(c);
    // A missing argument is written as null, not left out, because the reader demands exactly
    // three elements.
    w.string("exec").string(e.name).string_or_null(e.argument);
  }
  w.end_array();
}

result<value_constraint> value_constraint_of_json(const json::value& v) {
  const auto bad = fail("Value_checker.value_constraint");
  // The order matters: v[0] may be read only once v is known to be a non-empty array.
  if (!v.IsArray() || v.Empty() || !v[0].IsString()) return bad;
  const auto tag = json::string_of(v[0]);
  if (tag == "regex" && v.Size() == 2 && v[1].IsString())
    return value_constraint(Regex{std::string(json::string_of(v[1]))});
  if (tag == "exec" && v.Size() == 3 && v[1].IsString() && (v[2].IsString() || v[2].IsNull())) {
    Exec e{std::string(json::string_of(v[1])), std::nullopt};
    // Null leaves the argument absent, while an empty string stays a present argument.
    if (v[2].IsString()) e.argument = std::string(json::string_of(v[2]));
    return value_constraint(std::move(e));
  }
  return bad;
}

}  // namespace tovrane1x::value_checker
