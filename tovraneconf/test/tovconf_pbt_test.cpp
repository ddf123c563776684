/*
 * Fixes the wire format, the decoding errors and the printed form of the client messages by
 * comparing them with written-out hex and texts. The bytes follow the protobuf wire format: a key
 * is the field number times 8 plus the wire type, and lengths and integers are varints. Encoding
 * and decoding are first checked separately against fixed bytes, then joined in round trips that
 * reach the fields of a message through its schema. An absent optional field has to stay distinct
 * from one that is present but empty.
 */
#include "tovconf_pbt.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <variant>

#include "hex.hpp"

namespace {

using namespace tovconf::tovconf_pbt;
using tovconf::test::decode_error;
using tovconf::test::decoded;
using tovconf::test::encoded;
using tovconf::test::expect_wire;

TEST(ClientMessages, DefaultsAreTheSchemaDefaults) {
  EXPECT_EQ(default_request_envelope(), (request_envelope{std::nullopt, request_prompt{}}));
  EXPECT_TRUE(std::holds_alternative<request_prompt>(default_request()));
  EXPECT_EQ(default_response().status, errnum::Success);
  EXPECT_FALSE(default_response().output || default_response().error || default_response().warning);
  EXPECT_EQ(default_request_config_format(), request_config_format::Curly);
  EXPECT_EQ(default_request_output_format(), request_output_format::Out_plain);
  EXPECT_EQ(default_errnum(), errnum::Success);
  const auto load = default_request_load({.format = request_config_format::Json});
  EXPECT_EQ(load.location, "");
  EXPECT_FALSE(load.cached);
  EXPECT_EQ(load.format, request_config_format::Json);
}

TEST(ClientMessages, EncodeExactlyAsTheWorkedExamples) {
  // Fields are written from the highest number to the lowest: 12 01 78 is field 2 with one byte,
  // "x", and 08 00 is field 1, the status. The status is written even when it is 0.
  expect_wire(response{.status = errnum::Success, .output = "x"}, "12 01 78 08 00");
  // An empty output is written with length 0, while an absent one, as in the next check, leaves no
  // bytes. The decoder needs this to tell them apart.
  expect_wire(response{.output = ""}, "12 00 08 00");
  expect_wire(response{}, "08 00");
  expect_wire(response{.status = errnum::Fail, .error = "Unimplemented"},
              "1A 0D 55 6E 69 6D 70 6C 65 6D 65 6E 74 65 64 08 01");
  expect_wire(
      response{.status = errnum::Uncommited_changes, .output = "o", .error = "e", .warning = "w"},
      "22 01 77 1A 01 65 12 01 6F 08 09");
  // Read from the outside in: 12 08 is envelope field 2 with 8 bytes, 1A 06 is alternative 3, Set,
  // with 6 bytes, and then come the two path elements. The elements of a repeated field keep their
  // order, although the fields are written in reverse.
  expect_wire(request_envelope{.request = request_set{{"a", "b"}}},
              "12 08 1A 06 0A 01 61 0A 01 62");
  expect_wire(request_envelope{.token = "t", .request = request_set{{"a", "b"}}},
              "12 08 1A 06 0A 01 61 0A 01 62 0A 01 74");
  expect_wire(request_envelope{}, "12 02 0A 00");
  expect_wire(request_envelope{.request = request_set{}}, "12 02 1A 00");
  // The lengths nest: 0C covers the 12 bytes of the message, and 0E adds its two-byte header. The
  // pid comes last as D2 09, low seven bits first: 82 + 9 * 128 = 1234. The unset on_behalf_of,
  // field 3, leaves no trace, but the empty user texts do.
  expect_wire(request_envelope{.request = request_setup_session{.client_pid = 1234,
                                                                .client_application = "cli",
                                                                .client_user = "",
                                                                .client_sudo_user = ""}},
              "12 0E 12 0C 2A 00 22 00 12 03 63 6C 69 08 D2 09");
  // From alternative 16 on, the key takes two bytes: 18 * 8 + 2 = 146, written as 92 01. The body
  // is empty, yet its length 00 is still needed.
  expect_wire(request{request_confirm{}}, "92 01 00");
  expect_wire(request{request_exit_configuration_mode{}}, "A2 01 00");
}

TEST(ClientMessages, EveryMessageHasItsFieldNumbersKindsAndOrder) {
  // A negative number is sign-extended to 64 bits before it is written, so -1 takes ten bytes,
  // while the largest positive value in the next check takes five.
  expect_wire(request_setup_session{.client_pid = -1, .on_behalf_of = 7},
              "18 07 08 FF FF FF FF FF FF FF FF FF 01");
  expect_wire(request_session_of_pid{2147483647}, "08 FF FF FF FF 07");
  expect_wire(request_session_exists{0}, "08 00");
  expect_wire(request_get_config{1}, "08 01");
  expect_wire(request_discard{2}, "08 02");
  expect_wire(request_session_changed{3}, "08 03");
  expect_wire(request_set_edit_level_up{4}, "08 04");
  expect_wire(request_reset_edit_level{5}, "08 05");
  expect_wire(request_get_edit_level{6}, "08 06");
  expect_wire(request_edit_level_root{7}, "08 07");
  expect_wire(request_teardown{-5}, "08 FB FF FF FF FF FF FF FF FF 01");
  expect_wire(request_reload_reftree{0}, "08 00");
  expect_wire(request_set{{"a", "b", "c"}}, "0A 01 61 0A 01 62 0A 01 63");
  expect_wire(request_delete{{""}}, "0A 00");
  expect_wire(request_exists{{"e"}}, "0A 01 65");
  expect_wire(request_set_edit_level{{"l"}}, "0A 01 6C");
  expect_wire(request_reference_path_exists{{"r"}}, "0A 01 72");
  for (const auto& [value, hex] : {
           std::pair{request_validate{{"x"}, request_output_format::Out_json}, "10 01 0A 01 78"},
           std::pair{request_validate{{}, request_output_format::Out_plain}, "10 00"},
       })
    expect_wire(value, hex);
  expect_wire(request_get_value{{"x"}, request_output_format::Out_json}, "10 01 0A 01 78");
  expect_wire(request_get_values{{"x"}, request_output_format::Out_json}, "10 01 0A 01 78");
  expect_wire(request_list_children{{"x"}, request_output_format::Out_json}, "10 01 0A 01 78");
  expect_wire(request_run_op_mode{{"x"}, request_output_format::Out_json}, "10 01 0A 01 78");
  expect_wire(request_show_config{{"x"}, request_config_format::Json}, "10 01 0A 01 78");
  // The empty third field is present here and written as 1A 00. In request_aux_delete below it is
  // absent and leaves no bytes, while the required script name is written even when empty.
  expect_wire(request_aux_set{{"p"}, "s", ""}, "1A 00 12 01 73 0A 01 70");
  expect_wire(request_aux_delete{{}, "", std::nullopt}, "12 00");
  expect_wire(request_rename{{"e"}, "a", "b"}, "1A 01 62 12 01 61 0A 01 65");
  expect_wire(request_copy{{}, "", ""}, "1A 00 12 00");
  expect_wire(request_comment{{"p"}, "c"}, "12 01 63 0A 01 70");
  expect_wire(request_commit{}, "");
  // All four optional fields are set and appear in the order 4, 3, 2, 1. 300 is written as AC 02,
  // which is 44 + 2 * 128. dry_run is present with false and so still takes two bytes.
  expect_wire(request_commit{true, 300, "c", false}, "20 00 1A 01 63 10 AC 02 08 01");
  expect_wire(request_rollback{}, "08 00");
  expect_wire(request_load{}, "10 00 0A 00");
  expect_wire(request_load{"f", true, request_config_format::Json}, "18 01 10 01 0A 01 66");
  expect_wire(request_merge{"f", true, request_config_format::Curly}, "18 00 10 01 0A 01 66");
  expect_wire(request_save{"f", request_config_format::Json}, "10 01 0A 01 66");
  expect_wire(request_enter_configuration_mode{true, false}, "10 00 08 01");
  expect_wire(request_show_sessions{false, true}, "10 01 08 00");
  expect_wire(request_config_unsaved{""}, "0A 00");
  expect_wire(request_config_unsaved{}, "");
  expect_wire(request_get_path_type{{"a"}, true}, "10 01 0A 01 61");
  expect_wire(request_get_completion_env{{}, false}, "10 00");
  expect_wire(request_prompt{}, "");
}

TEST(ClientMessages, StringsAreBytesOfAnyLength) {
  const std::string long_word(128, 'w');
  // The explicit size 3 keeps the leading zero byte, at which a string built from the plain
  // literal would end. ff cannot occur in UTF-8, so the codec has to copy the bytes without
  // checking the text.
  const std::string binary("\0\xff\n", 3);
  expect_wire(request_set{{long_word}}, "0A 80 01 " + tovconf::test::hex(long_word));
  expect_wire(request_set{{binary}}, "0A 03 00 FF 0A");
}

// Each alternative of the variant: its number, name and payload message.
TEST(RequestVariant, AlternativesAreNumberedInOrder) {
  const struct {
    int number;
    const char* alternative;
    const char* payload;
  } table[] = {
      {1, "Prompt", "request_prompt"},
      {2, "Setup_session", "request_setup_session"},
      {3, "Set", "request_set"},
      {4, "Delete", "request_delete"},
      {5, "Rename", "request_rename"},
      {6, "Copy", "request_copy"},
      {7, "Comment", "request_comment"},
      {8, "Commit", "request_commit"},
      {9, "Rollback", "request_rollback"},
      {10, "Merge", "request_merge"},
      {11, "Save", "request_save"},
      {12, "Show_config", "request_show_config"},
      {13, "Exists", "request_exists"},
      {14, "Get_value", "request_get_value"},
      {15, "Get_values", "request_get_values"},
      {16, "List_children", "request_list_children"},
      {17, "Run_op_mode", "request_run_op_mode"},
      {18, "Confirm", "request_confirm"},
      {19, "Enter_configuration_mode", "request_enter_configuration_mode"},
      {20, "Exit_configuration_mode", "request_exit_configuration_mode"},
      {21, "Validate", "request_validate"},
      {22, "Teardown", "request_teardown"},
      {23, "Reload_reftree", "request_reload_reftree"},
      {24, "Load", "request_load"},
      {25, "Discard", "request_discard"},
      {26, "Session_changed", "request_session_changed"},
      {27, "Session_of_pid", "request_session_of_pid"},
      {28, "Session_exists", "request_session_exists"},
      {29, "Get_config", "request_get_config"},
      {30, "Aux_set", "request_aux_set"},
      {31, "Aux_delete", "request_aux_delete"},
      {32, "Show_sessions", "request_show_sessions"},
      {33, "Set_edit_level", "request_set_edit_level"},
      {34, "Set_edit_level_up", "request_set_edit_level_up"},
      {35, "Reset_edit_level", "request_reset_edit_level"},
      {36, "Get_edit_level", "request_get_edit_level"},
      {37, "Edit_level_root", "request_edit_level_root"},
      {38, "Config_unsaved", "request_config_unsaved"},
      {39, "Reference_path_exists", "request_reference_path_exists"},
      {40, "Get_path_type", "request_get_path_type"},
      {41, "Get_completion_env", "request_get_completion_env"},
  };
  // Ties the table to the variant: an alternative added without a row does not compile.
  static_assert(std::size(table) == std::variant_size_v<request>);
  // Builds one default-constructed request per alternative, stored at its own index.
  // in_place_index needs a compile-time constant, hence the expansion over an index sequence
  // instead of a loop.
  const auto alternatives = []<std::size_t... I>(std::index_sequence<I...>) {
    return std::array<request, sizeof...(I)>{request(std::in_place_index<I>)...};
  }
  (std::make_index_sequence<std::variant_size_v<request>>());
  for (const auto& row : table) {
    SCOPED_TRACE(row.alternative);
    const request& r = alternatives[row.number - 1];
    // Encodes just the key that the message should begin with, to compare it with the start of the
    // hex text. With blanks between them, n bytes take 3 * n - 1 characters: 92 01, the key of
    // Confirm, takes 5.
    tovconf::pbrt::encoder key;
    key.put_key(row.number, tovconf::pbrt::payload_kind::Bytes);
    const std::string wire = encoded(r);
    EXPECT_EQ(wire.substr(0, key.size() * 3 - 1), tovconf::test::hex(key.contents()));
    EXPECT_EQ(decoded<request>(wire).index(), r.index());
    std::visit(
        [&](const auto& payload) {
          EXPECT_EQ(std::remove_cvref_t<decltype(payload)>::schema().name, row.payload);
        },
        r);
    // A payload without fields prints as the bare name. find then gives npos, and substr keeps the
    // whole text.
    const std::string printed = pp_request(r);
    EXPECT_EQ(printed.substr(0, printed.find('(')), row.alternative);
  }
}

// If value is set, hex must decode to it and error is not looked at. Otherwise error is the exact
// text of the refusal.
struct decode_case {
  const char* hex;
  std::optional<request_envelope> value;
  const char* error;
};

TEST(RequestEnvelope, DecodesOrRefusesAsSpecified) {
  // Inside the request, unknown fields are skipped up to the first known alternative, and what
  // follows that one is ignored. In 12 05 90 03 07 0A 00 the key 90 03 is 400 = 50 * 8, so field
  // 50 with the value 7 is passed over and 0A gives Prompt. In 12 05 0A 00 92 01 00 Prompt comes
  // first, and the Confirm after it does not count. If no known alternative turns up, the variant
  // is malformed; if the bytes run out within a field, the result is Incomplete.
  const decode_case cases[] = {
      {"", {}, "Missing_field(\"request\")"},
      {"12 02 0A 00", request_envelope{}, ""},
      {"12 02 08 00", request_envelope{}, ""},  // the wire type of an alternative is not checked
      {"12 03 0A 01 00", {}, "Incomplete"},
      {"12 00", {}, "Malformed_variant(\"request\")"},
      {"12 05 0A 00 92 01 00", request_envelope{}, ""},
      {"12 05 90 03 07 0A 00", request_envelope{}, ""},
      {"12 08 1A 06 0A 01 61 0A 01 62", request_envelope{.request = request_set{{"a", "b"}}}, ""},
      {"12 08 1A 06 0A 01 61 0A 01 62 0A 02 74 6B",
       request_envelope{.token = "tk", .request = request_set{{"a", "b"}}}, ""},
      // A second request replaces the first whole.
      {"12 04 1A 02 0A 00 12 02 22 00", request_envelope{.request = request_delete{}}, ""},
      {"12 04 1A 02 0A 00 12 03 22 01 00", {}, "Incomplete"},
      {"0A 00", {}, "Missing_field(\"request\")"},
      {"0A 00 12 02 0A 00", request_envelope{.token = ""}, ""},
      {"10 00 12 02 0A 00",
       {},
       "Unexpected_payload(\"Message(request_envelope), field(2)\", Varint)"},
      {"08 00 12 02 0A 00",
       {},
       "Unexpected_payload(\"Message(request_envelope), field(1)\", Varint)"},
      {"12 02 12 00", {}, "Missing_field(\"client_pid\")"},
      {"12 04 12 02 10 05",
       {},
       "Unexpected_payload(\"Message(request_setup_session), field(2)\", Varint)"},
      {"12 04 1A 02 0A 05", {}, "Incomplete"},
      {"12 02 AA 02", {}, "Incomplete"},
      {"12 03 D0 02 00", {}, "Malformed_variant(\"request\")"},  // field 42 is not an alternative
      {"12 03 02 00 0A", {}, "Incomplete"},
      {"12 02 0A", {}, "Incomplete"},
      {"12 FF FF FF FF FF FF FF FF FF 01", {}, "Incomplete"},
      {"12 02 0B 00", {}, "Malformed_field"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.hex);
    if (c.value)
      EXPECT_EQ(decoded<request_envelope>(c.hex), *c.value);
    else
      EXPECT_EQ(decode_error<request_envelope>(c.hex), c.error);
  }
}

TEST(Response, DecodesOrRefusesAsSpecified) {
  EXPECT_EQ(decoded<response>("08 00"), response{});
  // A field that is not repeated may still occur twice; the last value, "b", wins. The status may
  // come after the other fields.
  EXPECT_EQ(decoded<response>("12 01 61 12 01 62 08 03"),
            (response{.status = errnum::Invalid_value, .output = "b"}));
  EXPECT_EQ(decoded<response>("08 09"), response{.status = errnum::Uncommited_changes});
  // Undeclared fields of every kind are skipped; the field number 0 is undeclared.
  EXPECT_EQ(decoded<response>("2D 01 02 03 04 29 01 02 03 04 05 06 07 08 28 80 80 01 "
                              "2A 01 00 00 7F 08 00"),
            response{});
  // Unknown fields are skipped, but a declared field with the wrong wire type is refused: 25 is
  // field 4 with a 32-bit value, where the warning has to be bytes.
  const std::pair<const char*, const char*> errors[] = {
      {"", "Missing_field(\"status\")"},
      {"08 0A", "Malformed_variant(\"errnum\")"},
      {"08 FF FF FF FF FF FF FF FF FF 01", "Malformed_variant(\"errnum\")"},
      {"10 05 08 00", "Unexpected_payload(\"Message(response), field(2)\", Varint)"},
      {"25 00 00 00 00 08 00", "Unexpected_payload(\"Message(response), field(4)\", Bits32)"},
      {"09 00 00 00 00 00 00 00 00", "Unexpected_payload(\"Message(response), field(1)\", Bits64)"},
      {"0A 00", "Unexpected_payload(\"Message(response), field(1)\", Bytes)"},
      {"1A 05 61 08 00", "Incomplete"},
      {"0B 00", "Malformed_field"},
      {"12 01 61", "Missing_field(\"status\")"},
      // A malformed part is reported before a missing field.
      {"12 05 61", "Incomplete"},
  };
  for (const auto& [hex, error] : errors) EXPECT_EQ(decode_error<response>(hex), error) << hex;
}

TEST(ClientMessages, DecodingFollowsTheFieldRules) {
  // Path elements are collected across the unknown fields between them, here 2A (field 5, bytes)
  // and 15 (field 2, 32 bits), and keep their order of arrival.
  EXPECT_EQ(decoded<request_set>("0A 01 61 2A 00 0A 01 62 15 00 00 00 00 0A 01 63"),
            (request_set{{"a", "b", "c"}}));
  // The ten-byte form and the five-byte form below both give -1, because just the low 32 bits are
  // kept. In the third check, 10 in the fifth byte stands for 2 to the power 32, which leaves 0.
  EXPECT_EQ(decoded<request_session_of_pid>("08 FF FF FF FF FF FF FF FF FF 01").client_pid, -1);
  EXPECT_EQ(decoded<request_session_of_pid>("08 FF FF FF FF 0F").client_pid, -1);
  EXPECT_EQ(decoded<request_session_of_pid>("08 80 80 80 80 10").client_pid, 0);  // low 32 bits
  EXPECT_EQ(decoded<request_show_sessions>("08 01 10 00"), (request_show_sessions{true, false}));
  EXPECT_EQ(decoded<request_commit>("20 01"), request_commit{.dry_run = true});
  EXPECT_EQ(decoded<request_commit>(""), request_commit{});
  EXPECT_EQ(decoded<request_rollback>("08 01 08 02").revision, 2);
  // Nine varint bytes hold 63 bits, so the tenth has room for one more and 02 there is overlong. A
  // bool takes 0 or 1, and 2 overflows. For request_rename, 1A 00 supplies the destination, so the
  // source is the required field reported next.
  const std::pair<std::string, std::string> errors[] = {
      {decode_error<request_session_of_pid>("08 FF FF FF FF FF FF FF FF FF 02"), "Overlong_varint"},
      {decode_error<request_session_of_pid>("08 80 80 80 80 80 80 80 80 80 80 00"),
       "Overlong_varint"},
      {decode_error<request_show_sessions>("08 02 10 00"), "Overflow(\"\")"},
      {decode_error<request_commit>("08 02"), "Overflow(\"\")"},
      {decode_error<request_rename>("1A 00"), "Missing_field(\"source\")"},
      {decode_error<request_load>("10 00"), "Missing_field(\"location\")"},
      {decode_error<request_show_config>("10 02"), "Malformed_variant(\"request_config_format\")"},
      {decode_error<request_get_value>("10 02"), "Malformed_variant(\"request_output_format\")"},
      {decode_error<request_prompt>("08 00"),
       "Unexpected_payload(\"Unexpected fields in empty message(request_prompt)\", Varint)"},
      {decode_error<request_confirm>("0A 00"),
       "Unexpected_payload(\"Unexpected fields in empty message(request_confirm)\", Bytes)"},
      {decode_error<request_exit_configuration_mode>("0D 00 00 00 00"),
       "Unexpected_payload(\"Unexpected fields in empty message(request_exit_configuration_mode)\","
       " Bits32)"},
  };
  for (const auto& [found, expected] : errors) EXPECT_EQ(found, expected);
}

// Per message: its name in the wrong-kind text of field 1, and what an empty body gives.
TEST(ClientMessages, NamesAndRequiredFieldsPerMessage) {
  using check = std::string (*)(std::string_view);
  // Taking the address of decode_error for each message type lets different types share one table.
  // empty_body names the field reported for an empty message, or is null if that message decodes.
  // If several required fields are missing, one is named: request_rename reports destination,
  // field 3, before source, field 2.
  const struct {
    const char* name;
    check decode;
    const char* empty_body;
  } table[] = {
      {"request_setup_session", &decode_error<request_setup_session>, "client_pid"},
      {"request_session_of_pid", &decode_error<request_session_of_pid>, "client_pid"},
      {"request_session_exists", &decode_error<request_session_exists>, nullptr},
      {"request_get_config", &decode_error<request_get_config>, nullptr},
      {"request_discard", &decode_error<request_discard>, nullptr},
      {"request_session_changed", &decode_error<request_session_changed>, nullptr},
      {"request_set_edit_level_up", &decode_error<request_set_edit_level_up>, nullptr},
      {"request_reset_edit_level", &decode_error<request_reset_edit_level>, nullptr},
      {"request_get_edit_level", &decode_error<request_get_edit_level>, nullptr},
      {"request_edit_level_root", &decode_error<request_edit_level_root>, nullptr},
      {"request_teardown", &decode_error<request_teardown>, nullptr},
      {"request_reload_reftree", &decode_error<request_reload_reftree>, nullptr},
      {"request_set", &decode_error<request_set>, nullptr},
      {"request_delete", &decode_error<request_delete>, nullptr},
      {"request_exists", &decode_error<request_exists>, nullptr},
      {"request_set_edit_level", &decode_error<request_set_edit_level>, nullptr},
      {"request_reference_path_exists", &decode_error<request_reference_path_exists>, nullptr},
      {"request_validate", &decode_error<request_validate>, nullptr},
      {"request_get_value", &decode_error<request_get_value>, nullptr},
      {"request_get_values", &decode_error<request_get_values>, nullptr},
      {"request_list_children", &decode_error<request_list_children>, nullptr},
      {"request_run_op_mode", &decode_error<request_run_op_mode>, nullptr},
      {"request_show_config", &decode_error<request_show_config>, nullptr},
      {"request_aux_set", &decode_error<request_aux_set>, "script_name"},
      {"request_aux_delete", &decode_error<request_aux_delete>, "script_name"},
      {"request_rename", &decode_error<request_rename>, "destination"},
      {"request_copy", &decode_error<request_copy>, "destination"},
      {"request_comment", &decode_error<request_comment>, "comment"},
      {"request_commit", &decode_error<request_commit>, nullptr},
      {"request_rollback", &decode_error<request_rollback>, "revision"},
      {"request_load", &decode_error<request_load>, "cached"},
      {"request_merge", &decode_error<request_merge>, "destructive"},
      {"request_save", &decode_error<request_save>, "location"},
      {"request_enter_configuration_mode", &decode_error<request_enter_configuration_mode>,
       "override_exclusive"},
      {"request_show_sessions", &decode_error<request_show_sessions>, "exclude_other"},
      {"request_config_unsaved", &decode_error<request_config_unsaved>, nullptr},
      {"request_get_path_type", &decode_error<request_get_path_type>, "legacy_format"},
      {"request_get_completion_env", &decode_error<request_get_completion_env>, "legacy_format"},
      {"request_envelope", &decode_error<request_envelope>, "request"},
      {"response", &decode_error<response>, "status"},
  };
  for (const auto& row : table) {
    SCOPED_TRACE(row.name);
    // 0D is field 1 with a 32-bit value, a kind that none of these messages declares for it. The
    // messages without fields have no row, because their error text is worded differently.
    EXPECT_EQ(row.decode("0D 00 00 00 00"),
              "Unexpected_payload(\"Message(" + std::string(row.name) + "), field(1)\", Bits32)");
    EXPECT_EQ(row.decode(""), row.empty_body
                                  ? "Missing_field(\"" + std::string(row.empty_body) + "\")"
                                  : "(decoded)");
  }
}

// Round trips of every message: all fields absent or empty, and every optional and repeated
// field present with an empty value (which must stay distinct from absent).
template <class... M>
struct type_list {};

using all_messages =
    type_list<request_prompt, request_confirm, request_exit_configuration_mode,
              request_setup_session, request_session_of_pid, request_session_exists,
              request_get_config, request_discard, request_session_changed,
              request_set_edit_level_up, request_reset_edit_level, request_get_edit_level,
              request_edit_level_root, request_teardown, request_reload_reftree, request_set,
              request_delete, request_exists, request_set_edit_level, request_reference_path_exists,
              request_validate, request_get_value, request_get_values, request_list_children,
              request_run_op_mode, request_show_config, request_aux_set, request_aux_delete,
              request_rename, request_copy, request_comment, request_commit, request_rollback,
              request_load, request_merge, request_save, request_enter_configuration_mode,
              request_show_sessions, request_config_unsaved, request_get_path_type,
              request_get_completion_env, request_envelope, response>;

// The fallback for required fields, which have no absent state and keep their default. Overload
// resolution prefers the more specialised templates below for optional and vector fields.
template <class T>
void make_present(T&) {}
// emplace without arguments gives the empty value of the type, such as "" or 0: present, but easy
// to lose in encoding.
template <class T>
void make_present(std::optional<T>& field) {
  field.emplace();
}
template <class T>
void make_present(std::vector<T>& field) {
  field.emplace_back();
}

template <class M>
M round_trip(const M& value) {
  return decoded<M>(encoded(value));
}

// Checks one message type in two forms. The fields come from the schema, where f.member is a
// pointer to member, and the type of the member it selects picks the make_present overload. A
// field added to the schema is thus covered without a change here.
template <class M>
void expect_round_trips() {
  SCOPED_TRACE(M::schema().name);
  const M absent{};
  M present{};
  tovconf::pbrt::for_each_field(
      M::schema().fields, [&](std::size_t, const auto& f) { make_present(present.*(f.member)); });
  EXPECT_EQ(round_trip(absent), absent);
  EXPECT_EQ(round_trip(present), present);
  // A message with neither optional nor repeated fields, such as request_prompt, has no second
  // form. Both objects are then equal and encode alike, so demanding different bytes would fail.
  if (!(absent == present)) {
    EXPECT_NE(encoded(absent), encoded(present));
  }
}

TEST(RoundTrip, EveryMessageKeepsAbsentAndPresentEmptyApart) {
  // The empty all_messages object serves to deduce the types, and the fold over the comma runs the
  // check for one type after another. A message left out of that list is not round-tripped by this
  // test.
  []<class... M>(type_list<M...>) { (expect_round_trips<M>(), ...); }(all_messages{});
}

TEST(RoundTrip, EveryRequestAlternativeInsideAnEnvelope) {
  [&]<std::size_t... I>(std::index_sequence<I...>) {
    (
        [&] {
          // The payload is default-constructed, so this also shows that required fields are
          // written with their empty values; if they were left out, decoding would report a
          // missing field.
          const request_envelope envelope{.token = "tok",
                                          .request = request(std::in_place_index<I>)};
          EXPECT_EQ(round_trip(envelope), envelope) << I;
        }(),
        ...);
  }
  (std::make_index_sequence<std::variant_size_v<request>>());
}

TEST(Printer, ShowsFieldsInDeclarationOrder) {
  // Printing follows the declaration order, token before request, the opposite of the order on the
  // wire. The newline in the token is escaped, and the alternative shows its name with the payload
  // in parentheses.
  EXPECT_EQ(pp_request_envelope({.token = "t\n", .request = request_set{{"a", "b"}}}),
            "request_envelope{token: \"t\\n\", request: Set(request_set{path: [\"a\", \"b\"]})}");
  EXPECT_EQ(pp_response({.status = errnum::Fail, .error = "e"}),
            "response{status: Fail, output: absent, error: \"e\", warning: absent}");
  EXPECT_EQ(pp_request(request_confirm{}), "Confirm");
  EXPECT_EQ(pp_errnum(errnum::Uncommited_changes), "Uncommited_changes");
}

}  // namespace
