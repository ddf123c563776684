/*
 * Models the commit exchange as plain structs, each with a schema() that ties field numbers and
 * names to members. The same commit type serves as request and answer; the optional parts show
 * which statuses have been filled in. A new member needs a schema() entry as well, since == covers
 * it by default but the schema does not.
 */
#pragma once

#include <cstdint>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "pbrt.hpp"

// The messages of the commit-service link: the daemon sends one commit with its calls in
// order, the service sends it back with init and each call's reply filled in.
namespace tovconf::tovcall_pbt {

using pbrt::field;

// Defined ahead of call and commit, which hold it by value and so need the complete type.
struct status {
  bool success = false;
  std::string out{};

  bool operator==(const status&) const = default;
  static constexpr auto schema() {
    return pbrt::message("status", field{1, "success", &status::success},
                         field{2, "out", &status::out});
  }
};

struct call {
  std::string script_name{};
  std::optional<std::string> tag_value{};
  std::optional<std::string> arg_value{};
  // Empty means that no reply was given, which differs from a reply whose success is false.
  std::optional<status> reply{};

  bool operator==(const call&) const = default;
  static constexpr auto schema() {
    return pbrt::message("call", field{1, "script_name", &call::script_name},
                         field{2, "tag_value", &call::tag_value},
                         field{3, "arg_value", &call::arg_value}, field{4, "reply", &call::reply});
  }
};

struct commit {
  std::string session_id{};
  std::int32_t session_pid = 0;
  std::string sudo_user{};
  std::string user{};
  bool dry_run = false;
  bool atomic = false;
  bool background = false;
  // Stays empty in a request; an answer that leaves it empty is treated as carrying no statuses.
  std::optional<status> init{};
  std::vector<call> calls{};

  bool operator==(const commit&) const = default;
  static constexpr auto schema() {
    using m = commit;
    return pbrt::message("commit", field{1, "session_id", &m::session_id},
                         field{2, "session_pid", &m::session_pid},
                         field{3, "sudo_user", &m::sudo_user}, field{4, "user", &m::user},
                         field{5, "dry_run", &m::dry_run}, field{6, "atomic", &m::atomic},
                         field{7, "background", &m::background}, field{8, "init", &m::init},
                         field{9, "calls", &m::calls});
  }
};

TOVCONF_PB_DECLARE_MESSAGE(status);
TOVCONF_PB_DECLARE_MESSAGE(call);
TOVCONF_PB_DECLARE_MESSAGE(commit);

// The constraint limits this operator to described messages, so it does not compete for other
// types.
template <pbrt::described_message M>
std::ostream& operator<<(std::ostream& out, const M& value) {
  return out << pbrt::print(value);
}

}  // namespace tovconf::tovcall_pbt
