/*
 * Checks the JSON layer from both sides: the exact bytes the writer produces, and what the parser
 * accepts, refuses and hands on to record_members. Parsing returns either a document or an error
 * text, so the tests check the result before using the root.
 */
#include "json.hpp"

#include <gtest/gtest.h>

namespace {

using namespace tovrane1x;

TEST(JsonWriter, EscapesStringsExactly) {
  std::string out;
  json::append_string(out, std::string("q\"b\\\b\t\n\f\r\x01\x1f\x7f\xc3\xa9/", 15));
  // DEL is escaped along with the control characters, while the slash and bytes above 0x7f pass
  // through unchanged.
  EXPECT_EQ(out, "\"q\\\"b\\\\\\b\\t\\n\\f\\r\\u0001\\u001f\\u007f\xc3\xa9/\"");
  std::string nul;
  json::append_string(nul, std::string("a\0b", 3));
  EXPECT_EQ(nul, "\"a\\u0000b\"");
}

TEST(JsonWriter, WritesCompactNestedValues) {
  json::writer w;
  w.begin_object().key("a").begin_array().integer(-3).boolean(true).null().end_array();
  w.key("b").begin_object().end_object().key("c").string("x").end_object();
  EXPECT_EQ(w.str(), R"({"a":[-3,true,null],"b":{},"c":"x"})");
}

TEST(JsonReader, KeepsRawBytesAndNul) {
  // 0xff and 0xfe never occur in valid UTF-8, so this fails if the parser starts validating the
  // encoding.
  auto doc = json::parse("[\"a\\u0000b\", \"\xff\xfe\"]");
  ASSERT_TRUE(doc) << doc.error();
  const auto& arr = doc->root();
  EXPECT_EQ(json::string_of(arr[0]), std::string("a\0b", 3));
  EXPECT_EQ(json::string_of(arr[1]), "\xff\xfe");
}

TEST(JsonReader, RefusesMalformedAndTrailingText) {
  for (const char* text : {"", "{", "[1,]", "{} x", "nul", "\"abc"}) {
    auto doc = json::parse(text);
    EXPECT_FALSE(doc) << text;
    if (!doc) {
      EXPECT_FALSE(doc.error().empty());
    }
  }
  EXPECT_TRUE(json::parse(" {}\n"));
}

TEST(JsonReader, RefusesANulByteAfterTheValue) {
  // The parser itself takes a NUL byte for the end of the text.
  for (const std::string& text : {std::string("{}\0junk", 7), std::string("[1] \0", 5)}) {
    EXPECT_FALSE(json::parse(text));
    // The bound of 8 is far above the nesting here, so only the NUL can cause the refusal.
    EXPECT_FALSE(json::parse_bounded(text, 8));
  }
}

TEST(JsonReader, DeepNestingCostsNoStack) {
  // A parser or destructor that recursed once per level would need 200000 stack frames.
  const std::string deep = std::string(200000, '[') + std::string(200000, ']');
  EXPECT_TRUE(json::parse(deep));
}

TEST(JsonReader, RecordMembersTakesLaterDuplicateAndRefusesUnknownKeys) {
  static constexpr std::array<std::string_view, 2> keys = {"a", "b"};
  std::array<const json::value*, 2> found{};
  auto doc = json::parse(R"({"a":1,"a":2})");
  // Results follow the order of keys. A missing key is no failure but leaves a null pointer, so
  // callers must test each entry before using it.
  ASSERT_TRUE(json::record_members(doc->root(), keys, found));
  EXPECT_EQ(found[0]->GetInt(), 2);
  EXPECT_EQ(found[1], nullptr);
  auto extra = json::parse(R"({"a":1,"z":2})");
  EXPECT_FALSE(json::record_members(extra->root(), keys, found));
  auto array = json::parse("[]");
  EXPECT_FALSE(json::record_members(array->root(), keys, found));
}

}  // namespace
