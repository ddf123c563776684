/*
 * Builds, moves, grows and shrinks a list that is either one string inside the object or a heap
 * vector it owns, with many_in_use_ telling which union member is alive. The union constructs and
 * destroys nothing by itself, so the constructors, reserve and destroy do it by hand. Erasing
 * never brings a list back from the vector to the string in place.
 */
#include "string_list.hpp"

#include <algorithm>
#include <iterator>
#include <memory>
#include <new>

namespace tovrane1x::string_list {

t::t(const std::string* first, const std::string* last) {
  const auto n = static_cast<std::size_t>(last - first);
  if (n > 1) {
    many_ = new std::vector<std::string>(first, last);
    many_in_use_ = true;
    return;
  }
  new (&one_) std::string(n == 1 ? *first : std::string());
  size_ = static_cast<std::uint32_t>(n);
}

t::t(std::vector<std::string>&& strings) {
  if (strings.size() > 1) {
    many_ = new std::vector<std::string>(std::move(strings));
    many_in_use_ = true;
    return;
  }
  new (&one_) std::string(strings.empty() ? std::string() : std::move(strings.front()));
  size_ = static_cast<std::uint32_t>(strings.size());
}

t::t(t&& other) noexcept : size_(other.size_), many_in_use_(other.many_in_use_) {
  if (many_in_use_) {
    many_ = other.many_;
    // The source gives up its vector but will still be destroyed, so it needs a live string again:
    // it becomes an empty list in place.
    new (&other.one_) std::string();
    other.many_in_use_ = false;
  } else {
    new (&one_) std::string(std::move(other.one_));
    other.one_.clear();
  }
  other.size_ = 0;
}

t& t::operator=(const t& other) {
  if (this != &other) *this = t(other);
  return *this;
}

t& t::operator=(t&& other) noexcept {
  if (this == &other) return *this;
  destroy();
  new (this) t(std::move(other));
  return *this;
}

t::~t() {
  destroy();
}

void t::destroy() noexcept {
  if (many_in_use_) {
    delete many_;
  } else {
    one_.~basic_string();
  }
}

void t::reserve(std::size_t n) {
  if (many_in_use_) {
    many_->reserve(n);
    return;
  }
  if (n < 2) return;
  // The vector gets its room before one_ is touched, so a failed allocation leaves the list as it
  // was.
  auto many = std::make_unique<std::vector<std::string>>();
  many->reserve(n);
  if (size_ == 1) many->push_back(std::move(one_));
  one_.~basic_string();
  many_ = many.release();
  many_in_use_ = true;
}

t::iterator t::erase(const_iterator at) {
  const auto offset = at - begin();
  if (many_in_use_) {
    many_->erase(many_->begin() + offset);
  } else {
    one_.clear();
    size_ = 0;
  }
  return begin() + offset;
}

bool operator==(const t& a, const t& b) {
  return std::equal(a.begin(), a.end(), b.begin(), b.end());
}

}  // namespace tovrane1x::string_list
