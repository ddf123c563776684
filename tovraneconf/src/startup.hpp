#pragma once

#include <functional>
#include <optional>
#include <string>

#include <asio/awaitable.hpp>
#include <asio/io_context.hpp>
#include <asio/local/stream_protocol.hpp>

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

using acceptor = asio::local::stream_protocol::acceptor;
using socket = asio::local::stream_protocol::socket;
using connection_handler = std::function<asio::awaitable<void>(socket)>;

// Removes whatever file is at the path; fatal for any error but the path's absence.
void delete_socket_if_exists(const std::string& path);

// Removes a stale file, then creates the socket, binds it, gives it the permission bits 0775
// and listens with a backlog of 10. std::system_error when the socket cannot be set up.
acceptor create_socket(asio::io_context& io, const std::string& path);

// The accept loop, bound to its handler and its listening socket.
std::function<asio::awaitable<void>()> create_server(connection_handler handler,
                                                     acceptor& listening);

// Accepts one connection at a time and hands it to the handler, for ever. A failed accept
// (no free descriptor, say) is logged and tried again after a pause: the daemon goes on
// listening.
asio::awaitable<void> serve(acceptor& listening, const connection_handler& handler);

}  // namespace tovconf::startup
