/*
 * Checks that decode_error_text renders an error as the name of its kind, followed by its
 * arguments in parentheses where the kind carries some, with field names quoted and escaped.
 */
#include "connection.hpp"

#include <gtest/gtest.h>

namespace {

using tovconf::connection::decode_error_text;
using tovconf::pbrt::Decode_error;
using tovconf::pbrt::payload_kind;

TEST(DecodeErrorText, EachKindWithItsTextQuoted) {
  const struct {
    Decode_error error;
    std::string text;
  } cases[] = {
      {Decode_error::Incomplete(), "Incomplete"},
      {Decode_error::Overlong_varint(), "Overlong_varint"},
      {Decode_error::Malformed_field(), "Malformed_field"},
      {Decode_error::Overflow("request.client_pid"), R"(Overflow("request.client_pid"))"},
      {Decode_error::Unexpected_payload("response.status", payload_kind::Bytes),
       R"(Unexpected_payload("response.status", Bytes))"},
      {Decode_error::Unexpected_payload("x", payload_kind::Bits32),
       R"(Unexpected_payload("x", Bits32))"},
      {Decode_error::Missing_field("client_pid"), R"(Missing_field("client_pid"))"},
      {Decode_error::Malformed_variant("request"), R"(Malformed_variant("request"))"},
  };
  for (const auto& c : cases) EXPECT_EQ(decode_error_text(c.error), c.text);
}

TEST(DecodeErrorText, QuotingEscapesWhatIsNotPrintable) {
  EXPECT_EQ(decode_error_text(Decode_error::Missing_field("a\"b\\c\nd\te\rf\bg")),
            R"(Missing_field("a\"b\\c\nd\te\rf\bg"))");
  // The explicit length 5 keeps the embedded zero byte, at which a plain C string would end. Bytes
  // without a short escape are expected as three decimal digits, not octal ones: 0x7f gives \127
  // and 0xff gives \255.
  EXPECT_EQ(decode_error_text(Decode_error::Missing_field(std::string("\x01\x7f\xff\0z", 5))),
            R"(Missing_field("\001\127\255\000z"))");
}

}  // namespace
