#pragma once

#include <string_view>

// The daemon's built-in defaults, used before and where the settings file says nothing.
namespace tovconf::defaults {

inline constexpr std::string_view config_file = "/etc/tovrane/tovconfd.conf";
inline constexpr std::string_view pid_file = "/var/run/tovconfd.pid";
inline constexpr std::string_view socket = "/var/run/tovconfd.sock";
inline constexpr std::string_view log_template = "$(date) $(name)[$(pid)]: $(message)";
inline constexpr std::string_view log_level = "notice";
inline constexpr std::string_view legacy_config_path = "/opt/tovrane/etc/config/config.boot";

}  // namespace tovconf::defaults
