#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <string_view>

#include "pbrt.hpp"

namespace tovconf::test {

// "12 02 0A 00" -> the four bytes; blanks are ignored.
inline std::string bytes(std::string_view hex) {
  std::string out;
  int high = -1;
  for (const char c : hex) {
    if (c == ' ') continue;
    const int digit = c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10;
    if (high < 0) {
      high = digit;
    } else {
      out += static_cast<char>(high << 4 | digit);
      high = -1;
    }
  }
  return out;
}

// The bytes as upper-case hex pairs separated by blanks, the form the tables use.
inline std::string hex(std::string_view bytes) {
  std::string out;
  for (const char c : bytes) {
    char pair[4];
    std::snprintf(pair, sizeof pair, "%s%02X", out.empty() ? "" : " ",
                  static_cast<unsigned char>(c));
    out += pair;
  }
  return out;
}

template <class T>
std::string encoded(const T& value) {
  pbrt::encoder e;
  pbrt::encode(value, e);
  return hex(e.contents());
}

template <class T>
T decoded(std::string_view hex_text) {
  const std::string payload = bytes(hex_text);
  pbrt::decoder d(payload);
  return pbrt::decode<T>(d);
}

// The error that decoding the bytes as T raises.
template <class T>
std::string decode_error(std::string_view hex_text) {
  try {
    decoded<T>(hex_text);
  } catch (const pbrt::Decode_error& e) {
    return e.what();
  }
  return "(decoded)";
}

// The value encodes to exactly these bytes and decodes back from them.
template <class T>
void expect_wire(const T& value, std::string_view hex_text) {
  SCOPED_TRACE(pbrt::print(value));
  EXPECT_EQ(encoded(value), hex_text);
  EXPECT_EQ(decoded<T>(hex_text), value);
}

}  // namespace tovconf::test
