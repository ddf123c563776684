#pragma once

#include <memory>
#include <optional>
#include <string>
#include <utility>

// An optional string one pointer wide, for a field that nearly every node leaves absent (a
// node's comment): std::optional<std::string> would take five. It reads like the optional
// and converts to and from one.
namespace tovrane1x::optional_string {

class t {
 public:
  t() noexcept = default;
  t(std::nullopt_t) noexcept {}
  t(std::string text) : text_(std::make_unique<std::string>(std::move(text))) {}
  t(const char* text) : t(std::string(text)) {}
  t(std::optional<std::string> text) {
    if (text) text_ = std::make_unique<std::string>(std::move(*text));
  }
  t(const t& other) : text_(other.text_ ? std::make_unique<std::string>(*other.text_) : nullptr) {}
  t(t&&) noexcept = default;
  t& operator=(const t& other) {
    if (this != &other) *this = t(other);
    return *this;
  }
  t& operator=(t&&) noexcept = default;

  operator std::optional<std::string>() const {
    if (!text_) return std::nullopt;
    return *text_;
  }

  bool has_value() const noexcept { return text_ != nullptr; }
  explicit operator bool() const noexcept { return has_value(); }
  const std::string& operator*() const noexcept { return *text_; }
  const std::string* operator->() const noexcept { return text_.get(); }

  friend bool operator==(const t& a, const t& b) {
    return a.has_value() == b.has_value() && (!a || *a == *b);
  }

 private:
  std::unique_ptr<std::string> text_;
};

}  // namespace tovrane1x::optional_string
