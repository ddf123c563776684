#pragma once

#include <exception>
#include <optional>
#include <string>

namespace tovrane1x {

// Base of every error kind the library raises: a printed name such as
// "Tovrane1x.Tovtree.Empty_path" and, for some kinds, a message text.
class error : public std::exception {
 public:
  explicit error(std::string printed_name, std::optional<std::string> message = std::nullopt)
      : printed_name_(std::move(printed_name)), message_(std::move(message)) {}

  const std::string& printed_name() const noexcept { return printed_name_; }
  const std::optional<std::string>& message() const noexcept { return message_; }

  // The message when there is one, else the printed name.
  const std::string& text() const noexcept { return message_ ? *message_ : printed_name_; }
  // As text(), up to a NUL byte: a message can hold what a client sent.
  const char* what() const noexcept override { return text().c_str(); }

 private:
  std::string printed_name_;
  std::optional<std::string> message_;
};

// The generic failure with a message text.
struct Failure : error {
  explicit Failure(std::string message) : error("Failure", std::move(message)) {}
};

// Raised by the first-match list operations and Tovtree.replace.
struct Not_found : error {
  Not_found() : error("Not_found") {}
};

}  // namespace tovrane1x
