#pragma once

#include <string_view>

namespace tovrane1x::lexical_numeric_compare {

// Byte order, except that digit runs met at the same place in both strings compare by
// their exact numeric value; ties go to the shorter total length. Returns -1, 0 or 1.
int compare(std::string_view a, std::string_view b) noexcept;

// Whether no digit run of the name starts with a zero. Among such names the order is total
// (two names compare equal only when they are the same), so sorted names can be searched
// and merged like any sorted list.
bool has_no_leading_zero(std::string_view name) noexcept;

}  // namespace tovrane1x::lexical_numeric_compare
