#pragma once

#include <optional>
#include <string>

#include "fuzz_support.hpp"
#include "pbrt.hpp"

namespace tovfuzz {

// A payload is refused with Decode_error, or decodes to a value whose encoding decodes to the
// same value and encodes to the same bytes again. The value is printed too, as the daemon's
// debug log prints requests.
template <class T>
int decode_round_trip(const std::uint8_t* data, std::size_t size) {
  namespace pbrt = tovconf::pbrt;
  std::optional<T> value;
  try {
    pbrt::decoder d(text_of(data, size));
    value = pbrt::decode<T>(d);
  } catch (const pbrt::Decode_error&) {
    return 0;
  }
  pbrt::encoder first;
  pbrt::encode(*value, first);
  const std::string encoded = first.contents();
  pbrt::decoder d(encoded);
  const T again = pbrt::decode<T>(d);
  check(again == *value, "a decoded value encodes to bytes that decode to it");
  pbrt::encoder second;
  pbrt::encode(again, second);
  check(second.contents() == encoded, "the encoding of a value is always the same");
  check(!pbrt::print(*value).empty(), "every value prints");
  return 0;
}

}  // namespace tovfuzz
