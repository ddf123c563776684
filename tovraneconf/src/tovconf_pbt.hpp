/*
 * Defines the messages as plain aggregates, each with a schema that ties field numbers and names
 * to its members. A client puts one alternative of request into request_envelope together with its
 * token and encodes that; the answer is decoded into response. Both sides must agree on the field
 * numbers and on the order of the variant's alternatives, so a new field needs an unused number
 * and a new alternative belongs at the end. An empty optional means absent, which is not the same
 * as zero or an empty string.
 */
#pragma once

#include <cstdint>
#include <optional>
#include <ostream>
#include <string>
#include <variant>
#include <vector>

#include "pbrt.hpp"

// The messages between the command-line clients and the daemon: a client sends one
// request_envelope per frame, the daemon answers each with one response.
namespace tovconf::tovconf_pbt {

using pbrt::field;
using pbrt::fixed_string;

// ---------------------------------------------------------------------------------------------
// Enums

enum class request_config_format { Curly, Json };
// Kept apart from request_config_format although both offer a JSON choice. As scoped enums they do
// not convert into each other, so a mix-up between output_format and format fails to compile.
enum class request_output_format { Out_plain, Out_json };
// The client code takes Success alone as a good answer. Fail has a second role there: the
// existence and completion calls read it as a plain "no" and drop its text.
enum class errnum {
  // Also the default status of a response, so code that builds a failing answer must set the
  // status and not just the error text.
  Success,
  Fail,
  Invalid_path,
  Invalid_value,
  Commit_in_progress,
  Configuration_locked,
  Internal_error,
  Permission_denied,
  Path_already_exists,
  Uncommited_changes,
};

// The type_identity argument carries a type and no value, so overload resolution can find the
// schema without an enum value at hand. The names stand in the order of the enumerators and the
// template argument is their count; both must follow when an enumerator is added.
constexpr auto describe(std::type_identity<request_config_format>) {
  return pbrt::enum_schema<2>{"request_config_format", {"Curly", "Json"}};
}
constexpr auto describe(std::type_identity<request_output_format>) {
  return pbrt::enum_schema<2>{"request_output_format", {"Out_plain", "Out_json"}};
}
// Ten names for ten enumerators, from Success at position 0 to Uncommited_changes at position 9.
// An eleventh status needs its name at the matching place and the count raised to 11.
constexpr auto describe(std::type_identity<errnum>) {
  return pbrt::enum_schema<10>{"errnum",
                               {"Success", "Fail", "Invalid_path", "Invalid_value",
                                "Commit_in_progress", "Configuration_locked", "Internal_error",
                                "Permission_denied", "Path_already_exists", "Uncommited_changes"}};
}

// ---------------------------------------------------------------------------------------------
// Request messages. Messages that share a layout are one template, each message a type of its
// own named by its template argument.

template <fixed_string Name>
struct empty_message {
  // With no members, two values of one such type are equal in every case; messages with different
  // names are different types and cannot be compared at all.
  bool operator==(const empty_message&) const = default;
  static constexpr auto schema() { return pbrt::message(Name.view()); }
};
using request_prompt = empty_message<"request_prompt">;
using request_confirm = empty_message<"request_confirm">;
using request_exit_configuration_mode = empty_message<"request_exit_configuration_mode">;

// Member order matters here as well as field numbers: setup_session in tovconf_client.cpp fills
// this with designated initializers, which C++20 accepts only in declaration order.
struct request_setup_session {
  // Not optional, so a message cannot mark it as absent; it is 0 unless the sender sets it.
  std::int32_t client_pid = 0;
  std::optional<std::string> client_application{};
  std::optional<std::int32_t> on_behalf_of{};
  std::optional<std::string> client_user{};
  std::optional<std::string> client_sudo_user{};

  // Compares member by member. An absent optional differs from a present one even if that holds 0
  // or an empty string, and the other messages with optional members compare the same way.
  bool operator==(const request_setup_session&) const = default;
  static constexpr auto schema() {
    using m = request_setup_session;
    // The number identifies the field on the wire and the member pointer says where its value
    // lives. Members can be renamed or moved as long as each number keeps its meaning.
    return pbrt::message("request_setup_session", field{1, "client_pid", &m::client_pid},
                         field{2, "client_application", &m::client_application},
                         field{3, "on_behalf_of", &m::on_behalf_of},
                         field{4, "client_user", &m::client_user},
                         field{5, "client_sudo_user", &m::client_sudo_user});
  }
};

// The answer is judged by its output and not its status: the client function takes the session
// token from there.
struct request_session_of_pid {
  std::int32_t client_pid = 0;

  bool operator==(const request_session_of_pid&) const = default;
  static constexpr auto schema() {
    return pbrt::message("request_session_of_pid",
                         field{1, "client_pid", &request_session_of_pid::client_pid});
  }
};

// Unlike empty_message, this layout has one optional field. The client code leaves it unset when
// it sends request_discard, request_session_changed and the four edit-level messages made from
// this template.
template <fixed_string Name>
struct dummy_message {
  std::optional<std::int32_t> dummy{};

  bool operator==(const dummy_message&) const = default;
  static constexpr auto schema() {
    return pbrt::message(Name.view(), field{1, "dummy", &dummy_message::dummy});
  }
};
using request_session_exists = dummy_message<"request_session_exists">;
using request_get_config = dummy_message<"request_get_config">;
using request_discard = dummy_message<"request_discard">;
using request_session_changed = dummy_message<"request_session_changed">;
using request_set_edit_level_up = dummy_message<"request_set_edit_level_up">;
using request_reset_edit_level = dummy_message<"request_reset_edit_level">;
using request_get_edit_level = dummy_message<"request_get_edit_level">;
using request_edit_level_root = dummy_message<"request_edit_level_root">;

// The client functions pass their optional straight through, so a caller who gives 0 sends a
// value, while nullopt leaves the field absent.
template <fixed_string Name>
struct on_behalf_of_message {
  std::optional<std::int32_t> on_behalf_of{};

  bool operator==(const on_behalf_of_message&) const = default;
  static constexpr auto schema() {
    return pbrt::message(Name.view(),
                         field{1, "on_behalf_of", &on_behalf_of_message::on_behalf_of});
  }
};
using request_teardown = on_behalf_of_message<"request_teardown">;
using request_reload_reftree = on_behalf_of_message<"request_reload_reftree">;

// Name makes request_set and request_delete separate types though their members are the same. The
// variant depends on this: request_set{p} turns into a request by its type alone, and with two
// identical alternatives that conversion would not compile.
template <fixed_string Name>
struct path_message {
  // One element per path word, in order: the words a, b and c are three elements and not one
  // joined string. An empty vector is a path without words.
  std::vector<std::string> path{};

  bool operator==(const path_message&) const = default;
  static constexpr auto schema() {
    return pbrt::message(Name.view(), field{1, "path", &path_message::path});
  }
};
using request_set = path_message<"request_set">;
using request_delete = path_message<"request_delete">;
using request_exists = path_message<"request_exists">;
using request_set_edit_level = path_message<"request_set_edit_level">;
using request_reference_path_exists = path_message<"request_reference_path_exists">;

// The client code fills this by position, as in request_get_value{p, c.out_format}, so path must
// stay declared before output_format.
template <fixed_string Name>
struct path_output_format_message {
  std::vector<std::string> path{};
  // Optional in the message, though the client functions that use this layout fill it from the
  // handle's out_format.
  std::optional<request_output_format> output_format{};

  bool operator==(const path_output_format_message&) const = default;
  static constexpr auto schema() {
    using m = path_output_format_message;
    return pbrt::message(Name.view(), field{1, "path", &m::path},
                         field{2, "output_format", &m::output_format});
  }
};
using request_validate = path_output_format_message<"request_validate">;
using request_get_value = path_output_format_message<"request_get_value">;
using request_get_values = path_output_format_message<"request_get_values">;
using request_list_children = path_output_format_message<"request_list_children">;
using request_run_op_mode = path_output_format_message<"request_run_op_mode">;

// A type of its own and not a path_output_format_message, because its second field holds a
// request_config_format.
struct request_show_config {
  std::vector<std::string> path{};
  std::optional<request_config_format> format{};

  bool operator==(const request_show_config&) const = default;
  static constexpr auto schema() {
    using m = request_show_config;
    return pbrt::message("request_show_config", field{1, "path", &m::path},
                         field{2, "format", &m::format});
  }
};

// tag_value can be left out, but script_name cannot: a message built without one carries an empty
// string.
template <fixed_string Name>
struct aux_message {
  std::vector<std::string> path{};
  std::string script_name{};
  std::optional<std::string> tag_value{};

  bool operator==(const aux_message&) const = default;
  static constexpr auto schema() {
    using m = aux_message;
    return pbrt::message(Name.view(), field{1, "path", &m::path},
                         field{2, "script_name", &m::script_name},
                         field{3, "tag_value", &m::tag_value});
  }
};
using request_aux_set = aux_message<"request_aux_set">;
using request_aux_delete = aux_message<"request_aux_delete">;

// source and destination have the same type and stand side by side, so a positional initializer
// with the two swapped still compiles. Designated initializers make the direction plain when
// filling request_rename or request_copy.
template <fixed_string Name>
struct source_destination_message {
  // A list of words like a path, while source and destination are single strings.
  std::vector<std::string> edit_level{};
  std::string source{};
  std::string destination{};

  bool operator==(const source_destination_message&) const = default;
  static constexpr auto schema() {
    using m = source_destination_message;
    return pbrt::message(Name.view(), field{1, "edit_level", &m::edit_level},
                         field{2, "source", &m::source}, field{3, "destination", &m::destination});
  }
};
using request_rename = source_destination_message<"request_rename">;
using request_copy = source_destination_message<"request_copy">;

// comment is a plain string here, so the message can hold an empty comment but not an absent one;
// in request_commit the field of that name is optional.
struct request_comment {
  std::vector<std::string> path{};
  std::string comment{};

  bool operator==(const request_comment&) const = default;
  static constexpr auto schema() {
    using m = request_comment;
    return pbrt::message("request_comment", field{1, "path", &m::path},
                         field{2, "comment", &m::comment});
  }
};

// All four fields are optional, and the client's commit sends them absent. For confirm and dry_run
// this gives three states: absent, false and true.
struct request_commit {
  std::optional<bool> confirm{};
  std::optional<std::int32_t> confirm_timeout{};
  std::optional<std::string> comment{};
  std::optional<bool> dry_run{};

  bool operator==(const request_commit&) const = default;
  static constexpr auto schema() {
    using m = request_commit;
    return pbrt::message("request_commit", field{1, "confirm", &m::confirm},
                         field{2, "confirm_timeout", &m::confirm_timeout},
                         field{3, "comment", &m::comment}, field{4, "dry_run", &m::dry_run});
  }
};

// A message built without setting revision names revision 0, since there is no absent state to
// fall back on.
struct request_rollback {
  std::int32_t revision = 0;

  bool operator==(const request_rollback&) const = default;
  static constexpr auto schema() {
    return pbrt::message("request_rollback", field{1, "revision", &request_rollback::revision});
  }
};

// Has the same field types as request_merge in the same order, but field 2 means cached here and
// destructive there. The field number of the alternative in the request variant, 24 for this one
// and 10 for merge, is what tells the two apart.
struct request_load {
  std::string location{};
  bool cached = false;
  std::optional<request_config_format> format{};

  bool operator==(const request_load&) const = default;
  static constexpr auto schema() {
    using m = request_load;
    return pbrt::message("request_load", field{1, "location", &m::location},
                         field{2, "cached", &m::cached}, field{3, "format", &m::format});
  }
};

// destructive starts as false, so a sender has to ask for it explicitly.
struct request_merge {
  std::string location{};
  bool destructive = false;
  std::optional<request_config_format> format{};

  bool operator==(const request_merge&) const = default;
  static constexpr auto schema() {
    using m = request_merge;
    return pbrt::message("request_merge", field{1, "location", &m::location},
                         field{2, "destructive", &m::destructive}, field{3, "format", &m::format});
  }
};

// format is field 2 here but field 3 in request_load and request_merge, where a bool comes before
// it.
struct request_save {
  std::string location{};
  std::optional<request_config_format> format{};

  bool operator==(const request_save&) const = default;
  static constexpr auto schema() {
    using m = request_save;
    return pbrt::message("request_save", field{1, "location", &m::location},
                         field{2, "format", &m::format});
  }
};

// The two flags are independent in the message: nothing at this level stops override_exclusive
// from being set without exclusive.
struct request_enter_configuration_mode {
  bool exclusive = false;
  bool override_exclusive = false;

  bool operator==(const request_enter_configuration_mode&) const = default;
  static constexpr auto schema() {
    using m = request_enter_configuration_mode;
    return pbrt::message("request_enter_configuration_mode", field{1, "exclusive", &m::exclusive},
                         field{2, "override_exclusive", &m::override_exclusive});
  }
};

// Both flags start as false. They share a type, so their order counts when the message is filled
// by position.
struct request_show_sessions {
  bool exclude_self = false;
  bool exclude_other = false;

  bool operator==(const request_show_sessions&) const = default;
  static constexpr auto schema() {
    using m = request_show_sessions;
    return pbrt::message("request_show_sessions", field{1, "exclude_self", &m::exclude_self},
                         field{2, "exclude_other", &m::exclude_other});
  }
};

// An absent file and an empty file name are different values. The sessionUnsaved step in
// tovconf_cli_compat.cpp sends the absent form.
struct request_config_unsaved {
  std::optional<std::string> file{};

  bool operator==(const request_config_unsaved&) const = default;
  static constexpr auto schema() {
    return pbrt::message("request_config_unsaved", field{1, "file", &request_config_unsaved::file});
  }
};

// The member starts as false, but the client code sends true in both messages made from this
// layout.
template <fixed_string Name>
struct path_legacy_format_message {
  std::vector<std::string> path{};
  bool legacy_format = false;

  bool operator==(const path_legacy_format_message&) const = default;
  static constexpr auto schema() {
    using m = path_legacy_format_message;
    return pbrt::message(Name.view(), field{1, "path", &m::path},
                         field{2, "legacy_format", &m::legacy_format});
  }
};
using request_get_path_type = path_legacy_format_message<"request_get_path_type">;
using request_get_completion_env = path_legacy_format_message<"request_get_completion_env">;

// ---------------------------------------------------------------------------------------------
// The variant of the 41 request kinds. An alternative's field number on the wire is its
// position plus one; Prompt, Confirm and Exit_configuration_mode carry no payload.

using request =
    std::variant<request_prompt, request_setup_session, request_set, request_delete, request_rename,
                 request_copy, request_comment, request_commit, request_rollback, request_merge,
                 request_save, request_show_config, request_exists, request_get_value,
                 request_get_values, request_list_children, request_run_op_mode, request_confirm,
                 request_enter_configuration_mode, request_exit_configuration_mode,
                 request_validate, request_teardown, request_reload_reftree, request_load,
                 request_discard, request_session_changed, request_session_of_pid,
                 request_session_exists, request_get_config, request_aux_set, request_aux_delete,
                 request_show_sessions, request_set_edit_level, request_set_edit_level_up,
                 request_reset_edit_level, request_get_edit_level, request_edit_level_root,
                 request_config_unsaved, request_reference_path_exists, request_get_path_type,
                 request_get_completion_env>;

// The count follows the variant by itself, but the names must be kept in the order of its
// alternatives by hand. Prompt is position 0 and field 1, Merge position 9 and field 10,
// Get_completion_env position 40 and field 41. An alternative put in the middle would shift the
// numbers of all that follow, and a peer built with the old order would then read a different
// request.
constexpr auto describe(std::type_identity<request>) {
  return pbrt::variant_schema<std::variant_size_v<request>>{"request",
                                                            {"Prompt",
                                                             "Setup_session",
                                                             "Set",
                                                             "Delete",
                                                             "Rename",
                                                             "Copy",
                                                             "Comment",
                                                             "Commit",
                                                             "Rollback",
                                                             "Merge",
                                                             "Save",
                                                             "Show_config",
                                                             "Exists",
                                                             "Get_value",
                                                             "Get_values",
                                                             "List_children",
                                                             "Run_op_mode",
                                                             "Confirm",
                                                             "Enter_configuration_mode",
                                                             "Exit_configuration_mode",
                                                             "Validate",
                                                             "Teardown",
                                                             "Reload_reftree",
                                                             "Load",
                                                             "Discard",
                                                             "Session_changed",
                                                             "Session_of_pid",
                                                             "Session_exists",
                                                             "Get_config",
                                                             "Aux_set",
                                                             "Aux_delete",
                                                             "Show_sessions",
                                                             "Set_edit_level",
                                                             "Set_edit_level_up",
                                                             "Reset_edit_level",
                                                             "Get_edit_level",
                                                             "Edit_level_root",
                                                             "Config_unsaved",
                                                             "Reference_path_exists",
                                                             "Get_path_type",
                                                             "Get_completion_env"}};
}

// ---------------------------------------------------------------------------------------------
// Envelope and answer

struct request_envelope {
  // Absent until there is a session: the client's setup_session refuses a handle that already has
  // a token, so its own envelope goes out without one.
  std::optional<std::string> token{};
  // The type is written with its namespace because the member has the same name, and a class may
  // not use a name and then give it another meaning. A default envelope holds request_prompt, the
  // first alternative.
  tovconf_pbt::request request{};

  bool operator==(const request_envelope&) const = default;
  static constexpr auto schema() {
    using m = request_envelope;
    return pbrt::message("request_envelope", field{1, "token", &m::token},
                         field{2, "request", &m::request});
  }
};

// The fields do not depend on each other: a Success may lack output and a failure may lack an
// error text, and the client's result rules handle both. Those rules do not read warning.
struct response {
  errnum status = errnum::Success;
  std::optional<std::string> output{};
  std::optional<std::string> error{};
  std::optional<std::string> warning{};

  bool operator==(const response&) const = default;
  static constexpr auto schema() {
    using m = response;
    return pbrt::message("response", field{1, "status", &m::status}, field{2, "output", &m::output},
                         field{3, "error", &m::error}, field{4, "warning", &m::warning});
  }
};

// ---------------------------------------------------------------------------------------------
// Named builders, encoders, decoders and printers

TOVCONF_PB_DECLARE_VALUE(request_config_format);
// The enums and the request variant take the VALUE form; they are described by an overload of
// describe and have no schema member.
TOVCONF_PB_DECLARE_VALUE(request_output_format);
TOVCONF_PB_DECLARE_VALUE(errnum);

// The three messages without payload take CODEC; the messages that have fields take MESSAGE.
TOVCONF_PB_DECLARE_CODEC(request_prompt);
TOVCONF_PB_DECLARE_CODEC(request_confirm);
TOVCONF_PB_DECLARE_CODEC(request_exit_configuration_mode);
// A new request kind needs a line in this list besides its type, its place at the end of the
// variant and its name at the same place in describe.
TOVCONF_PB_DECLARE_MESSAGE(request_setup_session);
TOVCONF_PB_DECLARE_MESSAGE(request_session_of_pid);
TOVCONF_PB_DECLARE_MESSAGE(request_session_exists);
TOVCONF_PB_DECLARE_MESSAGE(request_get_config);
TOVCONF_PB_DECLARE_MESSAGE(request_discard);
TOVCONF_PB_DECLARE_MESSAGE(request_session_changed);
TOVCONF_PB_DECLARE_MESSAGE(request_set_edit_level_up);
TOVCONF_PB_DECLARE_MESSAGE(request_reset_edit_level);
TOVCONF_PB_DECLARE_MESSAGE(request_get_edit_level);
TOVCONF_PB_DECLARE_MESSAGE(request_edit_level_root);
TOVCONF_PB_DECLARE_MESSAGE(request_teardown);
TOVCONF_PB_DECLARE_MESSAGE(request_reload_reftree);
TOVCONF_PB_DECLARE_MESSAGE(request_set);
TOVCONF_PB_DECLARE_MESSAGE(request_delete);
TOVCONF_PB_DECLARE_MESSAGE(request_exists);
TOVCONF_PB_DECLARE_MESSAGE(request_set_edit_level);
TOVCONF_PB_DECLARE_MESSAGE(request_reference_path_exists);
TOVCONF_PB_DECLARE_MESSAGE(request_validate);
TOVCONF_PB_DECLARE_MESSAGE(request_get_value);
TOVCONF_PB_DECLARE_MESSAGE(request_get_values);
TOVCONF_PB_DECLARE_MESSAGE(request_list_children);
TOVCONF_PB_DECLARE_MESSAGE(request_run_op_mode);
TOVCONF_PB_DECLARE_MESSAGE(request_show_config);
TOVCONF_PB_DECLARE_MESSAGE(request_aux_set);
TOVCONF_PB_DECLARE_MESSAGE(request_aux_delete);
TOVCONF_PB_DECLARE_MESSAGE(request_rename);
TOVCONF_PB_DECLARE_MESSAGE(request_copy);
TOVCONF_PB_DECLARE_MESSAGE(request_comment);
TOVCONF_PB_DECLARE_MESSAGE(request_commit);
TOVCONF_PB_DECLARE_MESSAGE(request_rollback);
TOVCONF_PB_DECLARE_MESSAGE(request_load);
TOVCONF_PB_DECLARE_MESSAGE(request_merge);
TOVCONF_PB_DECLARE_MESSAGE(request_save);
TOVCONF_PB_DECLARE_MESSAGE(request_enter_configuration_mode);
TOVCONF_PB_DECLARE_MESSAGE(request_show_sessions);
TOVCONF_PB_DECLARE_MESSAGE(request_config_unsaved);
TOVCONF_PB_DECLARE_MESSAGE(request_get_path_type);
TOVCONF_PB_DECLARE_MESSAGE(request_get_completion_env);
TOVCONF_PB_DECLARE_VALUE(request);
// The client depends on this line for encode_pb_request_envelope and on the next for
// decode_pb_response.
TOVCONF_PB_DECLARE_MESSAGE(request_envelope);
TOVCONF_PB_DECLARE_MESSAGE(response);

// The constraint keeps this template out of overload resolution for types that are not described
// messages. Argument-dependent lookup finds it for the message types of this namespace, including
// those made from templates, so callers need no using declaration.
template <pbrt::described_message M>
std::ostream& operator<<(std::ostream& out, const M& value) {
  return out << pbrt::print(value);
}

}  // namespace tovconf::tovconf_pbt
