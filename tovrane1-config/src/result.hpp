#pragma once

#include <string>
#include <utility>
#include <variant>

namespace tovrane1x {

// An error text returned instead of a value.
struct error_text {
  std::string text;
};

inline error_text fail(std::string text) {
  return error_text{std::move(text)};
}

// A value, or one error text: what loaders and readers return instead of raising.
template <class T>
class result {
 public:
  result(T value) : v_(std::in_place_index<0>, std::move(value)) {}
  result(error_text e) : v_(std::in_place_index<1>, std::move(e.text)) {}

  bool ok() const noexcept { return v_.index() == 0; }
  explicit operator bool() const noexcept { return ok(); }

  T& value() & { return std::get<0>(v_); }
  const T& value() const& { return std::get<0>(v_); }
  T&& value() && { return std::get<0>(std::move(v_)); }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }
  T& operator*() & { return value(); }
  const T& operator*() const& { return value(); }

  const std::string& error() const { return std::get<1>(v_); }

 private:
  std::variant<T, std::string> v_;
};

}  // namespace tovrane1x
