#pragma once

#include <iterator>
#include <string_view>

namespace tovrane1x::lexical_numeric_compare {

// Byte order, except that digit runs met at the same place in both strings compare by
// their exact numeric value; ties go to the shorter total length. Returns -1, 0 or 1.
int compare(std::string_view a, std::string_view b) noexcept;

// Whether no digit run of the name starts with a zero. Among such names the order is total
// (two names compare equal only when they are the same), so sorted names can be searched
// and merged like any sorted list.
bool has_no_leading_zero(std::string_view name) noexcept;

enum class ascent { Strict, Equal_allowed };

// Whether the names of the items, in turn, ascend and none has a leading zero: then the order
// is total among them, and a list of them can be searched and merged like any sorted list.
// Strict: no two are equal either, so a stable sort by name leaves them in place.
template <class Iterator, class Name>
bool ascending_in_total_order(Iterator first, Iterator last, Name name, ascent how) {
  for (Iterator at = first; at != last; ++at) {
    if (!has_no_leading_zero(name(*at))) return false;
    if (at == first) continue;
    const std::string_view before = name(*std::prev(at));
    if (how == ascent::Strict ? compare(before, name(*at)) >= 0 : compare(name(*at), before) < 0)
      return false;
  }
  return true;
}

}  // namespace tovrane1x::lexical_numeric_compare
