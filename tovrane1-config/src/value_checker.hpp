#pragma once

#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "error.hpp"
#include "json.hpp"
#include "result.hpp"

// Whether a value is acceptable for a reference node: by a pattern the whole value must
// match, or by an external validator program that explains a rejection on its output.
namespace tovrane1x::value_checker {

struct Regex {
  std::string pattern;
  bool operator==(const Regex&) const = default;
};
struct Exec {
  // The program's file name in the validators directory.
  std::string name;
  // Shell text put before the value; may carry several options.
  std::optional<std::string> argument;
  bool operator==(const Exec&) const = default;
};
using value_constraint = std::variant<Regex, Exec>;

// A validator program cannot be run.
struct Bad_validator : error {
  explicit Bad_validator(std::string message)
      : error("Tovrane1x.Value_checker.Bad_validator", std::move(message)) {}
};

// True when the constraint accepts the value. A rejecting validator's output is appended to
// explanations. Raises Bad_validator when the validator cannot be run (also when the value
// cannot be handed to it: a NUL byte, or too long for an argument) and regex::Error when the
// pattern does not compile; a pattern search past PCRE2's limits rejects.
bool validate_value(const std::string& validators_dir, std::string& explanations,
                    const value_constraint& constraint, const std::string& value);

// Absent when there are no constraints or one of them accepts the value; otherwise the
// rejecting validators' output (possibly empty).
std::optional<std::string> validate_any(const std::string& validators_dir,
                                        const std::vector<value_constraint>& constraints,
                                        const std::string& value);

// Absent when there are no constraints or all of them accept the value; otherwise the
// explanation of the first rejection.
std::optional<std::string> validate_all(const std::string& validators_dir,
                                        const std::vector<value_constraint>& constraints,
                                        const std::string& value);

// JSON forms: ["regex", pattern] and ["exec", name, argument or null].
void value_constraint_to_json(json::writer& w, const value_constraint& c);
result<value_constraint> value_constraint_of_json(const json::value& v);

}  // namespace tovrane1x::value_checker
