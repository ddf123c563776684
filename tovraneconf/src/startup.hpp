#pragma once

#include <optional>
#include <string>

#include "config_tree.hpp"
#include "directories.hpp"
#include "reference_tree.hpp"
#include "result.hpp"
#include "tovconf_config.hpp"

// The daemon's start-up steps that can fail, each with its own message and outcome: a fatal
// stop, or an error text for the caller to decide on.
namespace tovconf::startup {

// Logs the message at Fatal, waits until it is written, and exits with status 1.
[[noreturn]] void panic(const std::string& message);

// Logs the message at Info without waiting for it.
void log_info(const std::string& message);

// The settings; fatal when they cannot be loaded.
tovconf_config::t load_daemon_config(const std::string& settings_file);

// Fatal unless the validators directory exists.
void check_validators_dir(const directories::t& dirs);

// The reference tree of the cache file, or the reader's error text.
tovrane1x::result<tovrane1x::reference_tree::t> read_reference_tree(const std::string& cache_file);

// The running configuration of its cache file, or
// "Failed to load active config <file>: <reader's text>, exiting".
tovrane1x::result<tovrane1x::config_tree::t> load_config_cache(const std::string& cache_file);

// The boot file's configuration, else, after an Error record, the fallback file's; fatal
// when neither loads.
tovrane1x::config_tree::t load_config_failsafe(const std::string& boot_file,
                                               const std::string& fallback_file);

// The log file when one is given, else the system logger when daemonizing, else standard
// error. logging::Destination_error when the log file cannot be opened.
void setup_logger(bool daemonize, const std::optional<std::string>& log_file,
                  const std::string& line_template);

}  // namespace tovconf::startup
