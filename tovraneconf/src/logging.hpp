#pragma once

#include <array>
#include <cstddef>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>

#include <asio/awaitable.hpp>

// The daemon's log: six levels, a threshold set by rule texts, a line template, and one
// destination at a time (a log file, the system logger or standard error).
//
// Records are written by one writer thread of the facility's own, so that a slow destination
// never holds up the caller. The queue in front of it is bounded: when it is full, a record
// that nobody waits for is dropped and counted, and a Warning "N log records dropped: the log
// destination is too slow" is queued as soon as there is room again (or at the next flush).
// Records that are waited for are always queued. Everything queued is written before the
// process exits.
namespace tovconf::logging {

enum class level { Debug, Info, Notice, Warning, Error, Fatal };

// The section of every record of the daemon.
inline constexpr std::string_view section = "daemon";

// How records look before a destination is set up; they go to standard error.
inline constexpr std::string_view early_template = "$(name): $(section): $(message)";

// Where the system logger listens, in the order they are tried.
inline constexpr std::array<std::string_view, 3> syslog_sockets = {"/dev/log", "/var/run/log",
                                                                   "/var/run/syslog"};

// Records not waited for that may be queued at one time.
inline constexpr std::size_t queue_capacity = 4096;

// Replaces every rule by those of `text`: rules "PATTERN -> LEVEL" separated by commas, where
// PATTERN is "*" (every section) or a section's name and LEVEL a level's name in any letter
// case; the first rule that names a section sets its threshold, Notice where none does.
// A rule with an unknown level is dropped after "invalid log level (%s)" on standard error;
// a text that is not such a list changes nothing, after "Invalid log rules".
void set_rules(std::string_view text);

// Whether a record of this level passes the daemon section's threshold.
bool enabled(level l);

// Queues the message: one record per line (a message that ends in a newline gives a last,
// empty record). Returns at once.
void log(level l, std::string message);

// Completes once the message is written; the event loop runs on meanwhile.
asio::awaitable<void> log_and_wait(level l, std::string message);

// Blocks until everything queued so far is written.
void flush();

// A destination that cannot be set up: "<path>: <system's description>".
struct Destination_error : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// Each set-up takes effect for the records queued after it, with the given line template
// ($(date), $(name), $(pid), $(section), $(message)).

// Opened for appending, created with the permission bits 0640; Destination_error when it
// cannot be opened.
void to_file(const std::string& path, std::string line_template);
// Datagrams with the facility daemon to the first of `sockets` that is a socket. When none
// is, records go to standard error, after a Warning saying so. A logger that cannot be
// reached is tried again for each record; a record that cannot be sent goes to standard
// error.
void to_syslog(std::string line_template,
               std::span<const std::string_view> sockets = syslog_sockets);
// Never closed by the facility.
void to_stderr(std::string line_template);

}  // namespace tovconf::logging
