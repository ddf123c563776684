#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "tovconf_client.hpp"

// What tovconf_cli and tovconf_cli_compat share: the session keyed by the calling shell's
// process id, the teardown outside configuration mode, and the printing of the answer.
namespace tovconf::cli_session {

using tovconf_client::client;
using tovconf_client::path;
using tovconf_client::result;

inline constexpr const char* socket_path = "/var/run/tovconfd.sock";

// Who the session belongs to: the process id that keys it and the users sent at set-up.
struct identity {
  std::int32_t pid;
  std::string user;
  std::string sudo_user;
};

// SESSION_PID (decimal, signed 32-bit) or else the parent's process id, with USER and
// SUDO_USER. An error text when SESSION_PID is malformed.
result<identity> caller();

// Finds the caller's session on a new connection, or sets one up for `application`.
result<client> get_session(const std::string& application, const identity& who);

// Some environment entry begins "_QRV_CONFIGURE": the shell is in configuration mode.
bool in_cli_config_session();

// Tears the caller's session down over a connection of its own. Whatever happens is dropped.
void close_session(const std::string& application, const identity& who);

// One operation a program offers: its name, how many path words it needs, its client call.
struct operation {
  std::string name;
  std::size_t required_words;
  std::function<result<std::string>(const client&, const path&)> call;
};

// A usage error: the message and a newline on standard output; returns the exit status 1.
int usage_error(const std::string& message);

// The whole program once the operation's name is known: checks the name and the path words,
// runs the operation on the caller's session, tears the session down unless in configuration
// mode, prints the outcome and returns the exit status.
int run(const std::string& application, const std::vector<operation>& operations,
        const std::string& name, const path& words);

}  // namespace tovconf::cli_session
