/*
 * Fixes the byte form of the status, call and commit messages by comparing values with
 * hand-written hex. Encoding is checked for field numbers, field order and number formats,
 * decoding for repeated, unknown, missing and malformed fields. The error tests compare the
 * decoder's exact text, and a round trip at the end ties both directions together. The helpers
 * that turn hex into messages and back are shared by all the tests.
 */
#include "tovcall_pbt.hpp"

#include <gtest/gtest.h>

#include <string>

#include "hex.hpp"

namespace {

using namespace tovconf::tovcall_pbt;
using tovconf::test::decode_error;
using tovconf::test::decoded;
using tovconf::test::encoded;
using tovconf::test::expect_wire;
using tovconf::test::hex;

TEST(CommitMessages, EncodeExactlyAsTheWorkedExamples) {
  // Fields are written from the highest number down, and false or empty required ones are written
  // too: 12 00 is field 2, the empty out, and 08 01 is field 1, success.
  expect_wire(status{.success = true}, "12 00 08 01");
  expect_wire(status{}, "12 00 08 00");
  expect_wire(call{.script_name = "s", .reply = status{.success = true}},
              "22 04 12 00 08 01 0A 01 73");
  // Long enough to need a length of two bytes: C8 01 is 72 + 1 * 128 = 200.
  const std::string session_id(200, 'i');
  // The calls come first, as field 9, but among themselves keep their order: x, then y.
  expect_wire(commit{.session_id = session_id,
                     .session_pid = 7,
                     .user = "u",
                     .calls = {{.script_name = "x"}, {.script_name = "y", .tag_value = "t"}}},
              "4A 03 0A 01 78 4A 06 12 01 74 0A 01 79 38 00 30 00 28 00 22 01 75 1A 00 10 07 "
              "0A C8 01 " +
                  hex(session_id));
  // A negative pid is extended to 64 bits before it is written, so -5 takes ten bytes, FB to 01.
  expect_wire(commit{.session_pid = -5},
              "38 00 30 00 28 00 22 00 1A 00 10 FB FF FF FF FF FF FF FF "
              "FF 01 0A 00");
}

TEST(CommitMessages, EveryFieldHasItsNumberAndKind) {
  // An optional field that is present but empty is written, here 12 00 for the tag; an absent one,
  // like the reply, leaves no bytes.
  expect_wire(call{.script_name = "s", .tag_value = "", .arg_value = "a"},
              "1A 01 61 12 00 0A 01 73");
  expect_wire(commit{.session_id = "i",
                     .session_pid = 1,
                     .sudo_user = "s",
                     .user = "u",
                     .dry_run = true,
                     .atomic = true,
                     .background = true,
                     .init = status{.success = true, .out = "o"}},
              "42 05 12 01 6F 08 01 38 01 30 01 28 01 22 01 75 1A 01 73 10 01 0A 01 69");
}

TEST(CommitMessages, DecodingKeepsRepliesPerCallAndTheLastInit) {
  // Three calls, the second without reply; init repeated: the last one counts.
  const commit answer = decoded<commit>(
      "42 04 12 00 08 00 42 04 12 00 08 01 "
      "4A 09 0A 01 61 22 04 12 00 08 00 "
      "38 00 4A 03 0A 01 62 "
      "4A 0A 22 05 12 01 6F 08 00 0A 01 63 "
      "30 00 28 00 22 00 1A 00 10 00 0A 00");
  ASSERT_EQ(answer.calls.size(), 3u);
  // The first init says 08 00 and the second 08 01, so success here can only come from the last.
  EXPECT_EQ(answer.init, (status{.success = true}));
  // A reply with false and an empty text is still a reply, unlike the second call's, which is
  // absent.
  EXPECT_EQ(answer.calls[0].reply, status{});
  EXPECT_FALSE(answer.calls[1].reply);
  EXPECT_EQ(answer.calls[2].reply, (status{.success = false, .out = "o"}));
  EXPECT_EQ(answer.calls[2].script_name, "c");
}

TEST(CommitMessages, RefusesAsSpecified) {
  // Of several missing fields the one with the highest number is named: background for an empty
  // commit, out for an empty status. A bool of 2 overflows, and the key 0F is malformed because
  // its wire type 7 does not exist.
  const std::pair<std::string, std::string> errors[] = {
      {decode_error<commit>(""), "Missing_field(\"background\")"},
      {decode_error<commit>("38 00 30 00 28 00 22 00 1A 00 0A 00"),
       "Missing_field(\"session_pid\")"},
      {decode_error<commit>("42 00 38 00 30 00 28 00 22 00 1A 00 10 00 0A 00"),
       "Missing_field(\"out\")"},
      {decode_error<commit>("4A 00 38 00 30 00 28 00 22 00 1A 00 10 00 0A 00"),
       "Missing_field(\"script_name\")"},
      {decode_error<commit>("38 02"), "Overflow(\"\")"},
      {decode_error<commit>("48 00"), "Unexpected_payload(\"Message(commit), field(9)\", Varint)"},
      {decode_error<commit>("45 00 00 00 00"),
       "Unexpected_payload(\"Message(commit), field(8)\", Bits32)"},
      {decode_error<commit>("3A 00"), "Unexpected_payload(\"Message(commit), field(7)\", Bytes)"},
      {decode_error<commit>("12 00"), "Unexpected_payload(\"Message(commit), field(2)\", Bytes)"},
      {decode_error<commit>("08 00"), "Unexpected_payload(\"Message(commit), field(1)\", Varint)"},
      {decode_error<commit>("4A 02 18 00"),
       "Unexpected_payload(\"Message(call), field(3)\", Varint)"},
      {decode_error<call>("20 00"), "Unexpected_payload(\"Message(call), field(4)\", Varint)"},
      {decode_error<call>("22 02 08 00"), "Missing_field(\"out\")"},
      {decode_error<call>("22 02 12 00"), "Missing_field(\"success\")"},
      {decode_error<call>("0A 00 22 03 12 00"), "Incomplete"},
      {decode_error<status>("0A 00"), "Unexpected_payload(\"Message(status), field(1)\", Bytes)"},
      {decode_error<status>("10 00"), "Unexpected_payload(\"Message(status), field(2)\", Varint)"},
      {decode_error<status>(""), "Missing_field(\"out\")"},
      {decode_error<status>("0F"), "Malformed_field"},
  };
  for (const auto& [found, expected] : errors) EXPECT_EQ(found, expected);
}

// The decoder looks ahead over the calls to make room for them: what follows a call never
// changes which fault is reported, nor that the calls come in order past undeclared fields.
TEST(CommitMessages, CallsAreReadInOrderWhateverFollowsThem) {
  // Holds every required field of a commit, so a fault can only come from the calls appended to
  // it.
  const std::string required = "38 00 30 00 28 00 22 00 1A 00 10 00 0A 00 ";
  const std::pair<std::string, std::string> errors[] = {
      // A fault inside the second call comes before the malformed key after it.
      {decode_error<commit>(required + "4A 02 0A 00 4A 02 08 05 0B"),
       "Unexpected_payload(\"Message(call), field(1)\", Varint)"},
      {decode_error<commit>(required + "4A 02 0A 00 4A 00 4A 7F 0A"),
       "Missing_field(\"script_name\")"},
      {decode_error<commit>(required + "4A 02 0A 00 0B 4A 02 0A 00"), "Malformed_field"},
      {decode_error<commit>(required + "4A 02 0A 00 4A 05 0A 01"), "Incomplete"},
      {decode_error<commit>(required + "4A 02 0A 00 4A 02 0A 00 48 00"),
       "Unexpected_payload(\"Message(commit), field(9)\", Varint)"},
  };
  for (const auto& [found, expected] : errors) EXPECT_EQ(found, expected);
  // Field 15 (7A 01 78) is not declared and stands between the first and second call; it must
  // neither end the list nor disturb the order.
  const commit c =
      decoded<commit>(required + "4A 03 0A 01 61 7A 01 78 4A 03 0A 01 62 4A 03 0A 01 63");
  ASSERT_EQ(c.calls.size(), 3u);
  EXPECT_EQ(c.calls[0].script_name + c.calls[1].script_name + c.calls[2].script_name, "abc");
}

TEST(CommitMessages, RoundTripOptionalFieldsPresentEmptyAndAbsent) {
  // Absent, and present but empty, must remain different values after the round trip, for strings
  // as for the nested statuses.
  const commit values[] = {
      default_commit(),
      default_commit(
          {.init = status{},
           .calls = {default_call(),
                     default_call({.tag_value = "", .arg_value = "", .reply = status{}})}}),
  };
  for (const auto& value : values) EXPECT_EQ(decoded<commit>(encoded(value)), value);
  // The same bytes as the required fields above: the defaults are written out, not omitted.
  EXPECT_EQ(encoded(default_commit()), "38 00 30 00 28 00 22 00 1A 00 10 00 0A 00");
  EXPECT_EQ(pp_status({.success = true, .out = "x"}), "status{success: true, out: \"x\"}");
}

}  // namespace
