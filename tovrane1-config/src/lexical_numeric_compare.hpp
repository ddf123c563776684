#pragma once

#include <string_view>

namespace tovrane1x::lexical_numeric_compare {

// Byte order, except that digit runs met at the same place in both strings compare by
// their exact numeric value; ties go to the shorter total length. Returns -1, 0 or 1.
int compare(std::string_view a, std::string_view b) noexcept;

}  // namespace tovrane1x::lexical_numeric_compare
