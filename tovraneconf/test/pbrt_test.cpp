/*
 * Checks the wire format for Protocol Buffers messages by comparing encoded bytes with hex text
 * and by decoding hex text back. The encoder puts new data in front of what it already holds, so a
 * field is written as payload, then length, then key. The decoder moves forward through one
 * payload and reports bad input by a Decode_error, whose text the tests compare.
 */
#include "pbrt.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "hex.hpp"

namespace {

using tovconf::pbrt::Decode_error;
using tovconf::pbrt::decoder;
using tovconf::pbrt::encoder;
using tovconf::pbrt::payload_kind;
using tovconf::test::bytes;
using tovconf::test::hex;

// A fresh encoder holds only this varint, so its contents are exactly the bytes of the value.
std::string varint_bytes(std::uint64_t value) {
  encoder e;
  e.put_varint(value);
  return hex(e.contents());
}

// The value of the varint, or the error's text.
std::string read_varint(std::string_view hex_text) {
  const std::string payload = bytes(hex_text);
  decoder d(payload);
  try {
    return std::to_string(d.varint());
  } catch (const Decode_error& e) {
    return e.what();
  }
}

// 300 is 2 * 128 + 44: the low group 44 (2C) gets the continuation bit and becomes AC, then 02
// follows.
TEST(Varint, EncodesInGroupsOfSevenBitsLeastSignificantFirst) {
  const struct {
    std::uint64_t value;
    const char* hex;
  } cases[] = {
      {0, "00"},
      {1, "01"},
      {127, "7F"},
      {128, "80 01"},
      {300, "AC 02"},
      {4294967295u, "FF FF FF FF 0F"},
      {UINT64_MAX, "FF FF FF FF FF FF FF FF FF 01"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(varint_bytes(c.value), c.hex) << c.value;
    EXPECT_EQ(read_varint(c.hex), std::to_string(c.value)) << c.hex;
  }
}

// Ten bytes carry 70 bits, so the tenth may add only bit 63: 01 is allowed there, 02 is too large,
// and an eleventh byte is refused even if zero. Padding with zero groups within ten bytes is
// accepted, as in "80 00".
TEST(Varint, RefusesOverlongAndTruncatedForms) {
  const struct {
    const char* hex;
    const char* result;
  } cases[] = {
      {"", "Incomplete"},
      {"80", "Incomplete"},
      {"FF FF FF FF FF FF FF FF FF", "Incomplete"},
      {"FF FF FF FF FF FF FF FF FF 02", "Overlong_varint"},
      {"80 80 80 80 80 80 80 80 80 80 00", "Overlong_varint"},
      {"80 80 80 80 80 80 80 80 80 00", "0"},
      {"80 00", "0"},
  };
  for (const auto& c : cases) EXPECT_EQ(read_varint(c.hex), c.result) << c.hex;
}

TEST(Key, CarriesFieldNumberAndWireType) {
  encoder e;
  // The key is the field number times eight plus the wire type: 18 * 8 + 2 = 146, which is 92 01.
  // The key of field 1, put later, stands before it as 08.
  e.put_key(18, payload_kind::Bytes);
  e.put_key(1, payload_kind::Varint);
  EXPECT_EQ(hex(e.contents()), "08 92 01");

  // The last key takes two bytes: 90 03 is 16 + 3 * 128 = 400, field 50 with wire type 0.
  const std::string payload = bytes("0D 09 12 90 03");
  decoder d(payload);
  const payload_kind kinds[] = {payload_kind::Bits32, payload_kind::Bits64, payload_kind::Bytes,
                                payload_kind::Varint};
  const std::uint64_t numbers[] = {1, 1, 2, 50};
  for (int i = 0; i < 4; ++i) {
    const auto k = d.next_key();
    ASSERT_TRUE(k);
    EXPECT_EQ(k->field_number, numbers[i]);
    EXPECT_EQ(k->kind, kinds[i]);
  }
  // The end of the payload is no error at a key: an empty result tells the caller that there are
  // no more fields.
  EXPECT_FALSE(d.next_key());
}

// The low three bits are the wire type: 0B and 03 have 3, 0C has 4, 0E has 6 and 0F has 7.
TEST(Key, RefusesGroupAndReservedWireTypes) {
  for (const char* hex_text : {"0B", "0C", "0E", "0F", "03"}) {
    const std::string payload = bytes(hex_text);
    decoder d(payload);
    try {
      d.next_key();
      ADD_FAILURE() << hex_text;
    } catch (const Decode_error& e) {
      EXPECT_STREQ(e.what(), "Malformed_field") << hex_text;
    }
  }
}

// Skipping a varint only looks for its last byte, so 13 bytes pass here although reading the value
// would refuse more than ten. The last case claims a length of 2^64 - 1, which must give
// Incomplete and not wrap around when compared with the bytes left.
TEST(Skip, PassesOverEachPayloadKindWithinTheRange) {
  const struct {
    payload_kind kind;
    const char* hex;
    std::size_t left;  // bytes remaining after the skip, or SIZE_MAX for Incomplete
  } cases[] = {
      {payload_kind::Varint, "80 80 80 80 80 80 80 80 80 80 80 80 01 AA", 1},
      {payload_kind::Varint, "80 80", SIZE_MAX},
      {payload_kind::Bits32, "01 02 03 04 AA", 1},
      {payload_kind::Bits32, "01 02 03", SIZE_MAX},
      {payload_kind::Bits64, "01 02 03 04 05 06 07 08", 0},
      {payload_kind::Bits64, "01 02 03 04 05 06 07", SIZE_MAX},
      {payload_kind::Bytes, "02 61 62 AA", 1},
      {payload_kind::Bytes, "03 61 62", SIZE_MAX},
      {payload_kind::Bytes, "FF FF FF FF FF FF FF FF FF 01", SIZE_MAX},
  };
  for (const auto& c : cases) {
    const std::string payload = bytes(c.hex);
    decoder d(payload);
    try {
      d.skip(c.kind);
      // This also catches a skip that should have failed, as no payload here has SIZE_MAX bytes
      // left.
      EXPECT_EQ(d.remaining(), c.left) << c.hex;
    } catch (const Decode_error& e) {
      EXPECT_EQ(c.left, SIZE_MAX) << c.hex;
      EXPECT_STREQ(e.what(), "Incomplete") << c.hex;
    }
  }
}

// Payload, length and key are put in reverse of their order on the wire. 1000 is 7 * 128 + 104, so
// the length is E8 07, and the whole is 1 + 2 + 1000 = 1003 bytes.
TEST(Encoder, GrowsWhileKeepingEarlierBytesBehind) {
  encoder e(1);
  const std::string long_text(1000, 'x');
  e.put_bytes(long_text);
  e.put_varint(long_text.size());
  e.put_key(1, payload_kind::Bytes);
  const std::string contents = e.contents();
  EXPECT_EQ(e.size(), 1003u);
  EXPECT_EQ(hex(contents.substr(0, 3)), "0A E8 07");
  EXPECT_EQ(contents.substr(3), long_text);
}

// Arguments are quoted, and a byte without an escape of its own becomes three decimal digits, not
// octal or hex: 0x7F gives \127 and 0xFF gives \255.
TEST(DecodeError, TextNamesKindAndArguments) {
  EXPECT_STREQ(Decode_error::Incomplete().what(), "Incomplete");
  EXPECT_STREQ(Decode_error::Overlong_varint().what(), "Overlong_varint");
  EXPECT_STREQ(Decode_error::Malformed_field().what(), "Malformed_field");
  EXPECT_STREQ(Decode_error::Overflow("").what(), "Overflow(\"\")");
  EXPECT_STREQ(Decode_error::Missing_field("client_pid").what(), "Missing_field(\"client_pid\")");
  EXPECT_STREQ(Decode_error::Malformed_variant("errnum").what(), "Malformed_variant(\"errnum\")");
  EXPECT_STREQ(
      Decode_error::Unexpected_payload("Message(response), field(2)", payload_kind::Bits64).what(),
      "Unexpected_payload(\"Message(response), field(2)\", Bits64)");
  // Quoting of the text: escapes for quote, backslash and control bytes, decimal otherwise.
  EXPECT_STREQ(Decode_error::Missing_field(std::string("a\"\\\n\t\r\b\x01\x7f\xff", 10)).what(),
               "Missing_field(\"a\\\"\\\\\\n\\t\\r\\b\\001\\127\\255\")");
}

}  // namespace
