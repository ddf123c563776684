#pragma once

#include <algorithm>
#include <cstddef>
#include <optional>
#include <vector>

#include "error.hpp"

// First-match operations on sequences. A predicate's first match is the first element, in
// sequence order, for which it holds.
namespace tovrane1x::tovlist {

template <class T, class P>
std::optional<T> find(P p, const std::vector<T>& list) {
  auto it = std::find_if(list.begin(), list.end(), p);
  if (it == list.end()) return std::nullopt;
  return *it;
}

template <class T, class P>
std::vector<T> remove(P p, std::vector<T> list) {
  auto it = std::find_if(list.begin(), list.end(), p);
  if (it != list.end()) list.erase(it);
  return list;
}

// With no match: x in front when `or_prepend` is set, else Not_found.
template <class T, class P>
std::vector<T> replace(P p, T x, std::vector<T> list, bool or_prepend = false) {
  auto it = std::find_if(list.begin(), list.end(), p);
  if (it != list.end()) {
    *it = std::move(x);
  } else if (or_prepend) {
    list.insert(list.begin(), std::move(x));
  } else {
    throw Not_found();
  }
  return list;
}

template <class T, class P>
std::vector<T> insert_before(P p, T x, std::vector<T> list) {
  auto it = std::find_if(list.begin(), list.end(), p);
  if (it == list.end()) throw Not_found();
  list.insert(it, std::move(x));
  return list;
}

template <class T, class P>
std::vector<T> insert_after(P p, T x, std::vector<T> list) {
  auto it = std::find_if(list.begin(), list.end(), p);
  if (it == list.end()) throw Not_found();
  list.insert(it + 1, std::move(x));
  return list;
}

// x goes before the first y with cmp(x, y) <= 0, else last.
template <class T, class C>
std::vector<T> insert_compare(C cmp, T x, std::vector<T> list) {
  auto it = std::find_if(list.begin(), list.end(), [&](const T& y) { return cmp(x, y) <= 0; });
  list.insert(it, std::move(x));
  return list;
}

// What the longer list holds after the shorter one, when the shorter is its prefix.
template <class T>
std::vector<T> complement(const std::vector<T>& a, const std::vector<T>& b) {
  const auto& shorter = a.size() < b.size() ? a : b;
  const auto& longer = a.size() < b.size() ? b : a;
  if (!std::equal(shorter.begin(), shorter.end(), longer.begin())) return {};
  return std::vector<T>(longer.begin() + static_cast<std::ptrdiff_t>(shorter.size()), longer.end());
}

template <class List, class T>
bool in_list(const List& list, const T& x) {
  return std::find(list.begin(), list.end(), x) != list.end();
}

// Stable merge sort by a three-way comparison (negative, zero, positive). Unlike std::sort it
// stays well defined when the comparison is not a strict weak order, as the lexical-numeric
// order is for names with leading zeros.
// `buffer` is scratch space, kept by a caller that sorts often.
template <class T, class C>
void stable_sort(std::vector<T>& items, C cmp, std::vector<T>& buffer) {
  const std::size_t n = items.size();
  if (n < 2) return;
  buffer.resize(n);
  for (std::size_t width = 1; width < n; width *= 2) {
    for (std::size_t lo = 0; lo < n; lo += 2 * width) {
      const std::size_t mid = std::min(lo + width, n);
      const std::size_t hi = std::min(lo + 2 * width, n);
      std::size_t i = lo, j = mid, k = lo;
      while (i < mid && j < hi)
        buffer[k++] = cmp(items[j], items[i]) < 0 ? std::move(items[j++]) : std::move(items[i++]);
      while (i < mid) buffer[k++] = std::move(items[i++]);
      while (j < hi) buffer[k++] = std::move(items[j++]);
    }
    items.swap(buffer);
  }
}

template <class T, class C>
void stable_sort(std::vector<T>& items, C cmp) {
  std::vector<T> buffer;
  stable_sort(items, cmp, buffer);
}

}  // namespace tovrane1x::tovlist
