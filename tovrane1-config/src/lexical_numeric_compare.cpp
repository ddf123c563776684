#include "lexical_numeric_compare.hpp"

#include <algorithm>
#include <cstddef>

namespace tovrane1x::lexical_numeric_compare {

namespace {

bool is_digit(char c) noexcept {
  return c >= '0' && c <= '9';
}

int sign_of_lengths(std::size_t la, std::size_t lb) noexcept {
  return la < lb ? -1 : (la > lb ? 1 : 0);
}

std::size_t digit_run(std::string_view s, std::size_t from) noexcept {
  std::size_t end = from;
  while (end < s.size() && is_digit(s[end])) ++end;
  return end - from;
}

// Compares two digit runs by exact value: strip leading zeros, then the longer run is larger,
// then the first differing digit decides.
int compare_runs(std::string_view a, std::string_view b) noexcept {
  auto strip = [](std::string_view r) {
    std::size_t z = 0;
    while (z < r.size() && r[z] == '0') ++z;
    return r.substr(z);
  };
  a = strip(a);
  b = strip(b);
  if (a.size() != b.size()) return a.size() < b.size() ? -1 : 1;
  int c = a.compare(b);
  return c < 0 ? -1 : (c > 0 ? 1 : 0);
}

}  // namespace

int compare(std::string_view a, std::string_view b) noexcept {
  const std::size_t la = a.size();
  const std::size_t lb = b.size();
  if (a == b) return 0;
  std::size_t pa = 0;
  std::size_t pb = 0;
  for (;;) {
    const std::size_t n = std::min(la - pa, lb - pb);
    // Bytes up to the first place where both strings hold a digit; the first differing
    // byte there decides.
    std::size_t k = 0;
    for (; k < n; ++k) {
      const auto ca = static_cast<unsigned char>(a[pa + k]);
      const auto cb = static_cast<unsigned char>(b[pb + k]);
      if (is_digit(ca) && is_digit(cb)) break;
      if (ca != cb) return ca < cb ? -1 : 1;
    }
    if (k == n) return sign_of_lengths(la, lb);
    pa += k;
    pb += k;
    const std::size_t ja = digit_run(a, pa);
    const std::size_t jb = digit_run(b, pb);
    if (int c = compare_runs(a.substr(pa, ja), b.substr(pb, jb)); c != 0) return c;
    if (pa + ja == la || pb + jb == lb) return sign_of_lengths(la, lb);
    pa += ja;
    pb += jb;
  }
}

bool has_no_leading_zero(std::string_view name) noexcept {
  for (std::size_t i = 0; i + 1 < name.size(); ++i) {
    const bool starts_run = i == 0 || !is_digit(name[i - 1]);
    if (starts_run && name[i] == '0' && is_digit(name[i + 1])) return false;
  }
  return true;
}

}  // namespace tovrane1x::lexical_numeric_compare
