#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

// A list of strings that holds up to one string in place: most configuration nodes carry one
// value or none, and a tree holds hundreds of thousands of them. It reads like
// std::vector<std::string>, converts to and from one, and keeps its strings side by side.
namespace tovrane1x::string_list {

class t {
 public:
  using value_type = std::string;
  using size_type = std::size_t;
  using iterator = std::string*;
  using const_iterator = const std::string*;

  t() noexcept : one_() {}
  t(std::initializer_list<std::string> strings) : t(strings.begin(), strings.end()) {}
  t(const std::vector<std::string>& strings) : t(strings.data(), strings.data() + strings.size()) {}
  t(std::vector<std::string>&& strings);
  t(const t& other) : t(other.begin(), other.end()) {}
  t(t&& other) noexcept;
  t& operator=(const t& other);
  t& operator=(t&& other) noexcept;
  ~t();

  operator std::vector<std::string>() const { return {begin(), end()}; }

  std::size_t size() const noexcept { return many_in_use_ ? many_->size() : size_; }
  bool empty() const noexcept { return size() == 0; }
  std::string* data() noexcept { return many_in_use_ ? many_->data() : &one_; }
  const std::string* data() const noexcept { return many_in_use_ ? many_->data() : &one_; }
  iterator begin() noexcept { return data(); }
  iterator end() noexcept { return data() + size(); }
  const_iterator begin() const noexcept { return data(); }
  const_iterator end() const noexcept { return data() + size(); }
  const std::string& operator[](std::size_t i) const noexcept { return data()[i]; }
  std::string& operator[](std::size_t i) noexcept { return data()[i]; }
  const std::string& front() const noexcept { return *begin(); }
  const std::string& back() const noexcept { return end()[-1]; }

  void reserve(std::size_t n);
  void push_back(std::string s) { emplace_back(std::move(s)); }
  template <class... Args>
  std::string& emplace_back(Args&&... args) {
    if (!many_in_use_ && size_ == 0) {
      one_ = std::string(std::forward<Args>(args)...);
      size_ = 1;
      return one_;
    }
    reserve(size() + 1);
    return many_->emplace_back(std::forward<Args>(args)...);
  }
  template <class Iterator>
  iterator insert(const_iterator at, Iterator first, Iterator last) {
    const auto offset = at - begin();
    const auto count = static_cast<std::size_t>(std::distance(first, last));
    if (count == 0) return begin() + offset;
    if (size() + count == 1) {
      emplace_back(*first);
      return begin();
    }
    reserve(size() + count);
    many_->insert(many_->begin() + offset, first, last);
    return begin() + offset;
  }
  iterator erase(const_iterator at);

  friend bool operator==(const t& a, const t& b);

 private:
  t(const std::string* first, const std::string* last);
  void destroy() noexcept;

  // The string in place, when the list holds fewer than two, or the list held elsewhere.
  union {
    std::string one_;
    std::vector<std::string>* many_;
  };
  std::uint32_t size_ = 0;
  bool many_in_use_ = false;
};

}  // namespace tovrane1x::string_list
