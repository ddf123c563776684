/*
 * Loads the daemon's settings and configuration trees, picks the log destination, and opens and
 * serves the Unix socket. The loaders turn the readers' exceptions into results, so that one
 * failure path serves both; a step then either hands the error text back or ends the process
 * through panic. For the socket, create_socket yields the acceptor, create_server binds it to a
 * handler, and the resulting function starts the serve loop, which holds references to both.
 */
#include "startup.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <system_error>

#include <asio/redirect_error.hpp>
#include <asio/steady_timer.hpp>
#include <asio/use_awaitable.hpp>

#include "config_file.hpp"
#include "error.hpp"
#include "file_io.hpp"
#include "internal.hpp"
#include "logging.hpp"

namespace tovconf::startup {

namespace internal = tovrane1x::internal;
using tovrane1x::config_tree::t;

namespace {

// A cache file that cannot be opened, does not hold JSON, or cannot be read to its end:
// the reader's text.
template <class Reader>
tovrane1x::result<typename Reader::tree> read_cache(const std::string& cache_file) {
  // An error from the reader is passed on with its text as it stands, while a system error carries
  // only a code, so the file name is put in front of its description.
  try {
    return Reader::read_internal(cache_file);
  } catch (const tovrane1x::error& e) {
    return tovrane1x::fail(e.text());
  } catch (const std::system_error& e) {
    return tovrane1x::fail(cache_file + ": " + tovrane1x::file_io::description(e.code().value()));
  }
}

// The curly reader raises some of its failures instead of returning them; here they count
// as a file that did not load.
tovrane1x::result<t> load_config_file(const std::string& file_name) {
  try {
    return tovrane1x::config_file::load_config(file_name);
  } catch (const tovrane1x::error& e) {
    return tovrane1x::fail(e.text());
  }
}

}  // namespace

// The flush comes before the exit so that the last record is not lost with the process. std::exit
// does not unwind the stack, so destructors of the callers' local objects do not run.
void panic(const std::string& message) {
  logging::log(logging::level::Fatal, message);
  logging::flush();
  std::exit(1);
}

void log_info(const std::string& message) {
  logging::log(logging::level::Info, message);
}

tovconf_config::t load_daemon_config(const std::string& settings_file) {
  tovrane1x::result<tovconf_config::t> config = tovconf_config::load(settings_file);
  if (!config) panic("Could not load the configuration file " + config.error());
  // panic does not return, so a value is present here and can be moved out.
  return std::move(config).value();
}

void check_validators_dir(const directories::t& dirs) {
  const tovrane1x::result<std::monostate> checked = directories::test_validators_dir(dirs);
  if (!checked) panic(checked.error());
}

tovrane1x::result<tovrane1x::reference_tree::t> read_reference_tree(const std::string& cache_file) {
  auto tree = read_cache<internal::I_ref>(cache_file);
  if (tree) log_info("Reading interface definitions from " + cache_file);
  return tree;
}

tovrane1x::result<t> load_config_cache(const std::string& cache_file) {
  auto tree = read_cache<internal::I_config>(cache_file);
  if (!tree)
    return tovrane1x::fail("Failed to load active config " + cache_file + ": " + tree.error() +
                           ", exiting");
  log_info("Reading active config from " + cache_file);
  return tree;
}

// The fallback file is read only after the boot file has failed. If both fail, the log holds an
// Error record with the boot file's reason and then a Fatal one with the fallback's.
t load_config_failsafe(const std::string& boot_file, const std::string& fallback_file) {
  tovrane1x::result<t> boot = load_config_file(boot_file);
  if (boot) return std::move(boot).value();
  logging::log(logging::level::Error, "Failed to load config file " + boot_file + ": " +
                                          boot.error() + ". Attempting to load fallback config " +
                                          fallback_file);
  tovrane1x::result<t> fallback = load_config_file(fallback_file);
  if (!fallback)
    panic("Failed to load fallback config " + fallback_file + ": " + fallback.error() +
          ", exiting");
  return std::move(fallback).value();
}

void setup_logger(bool daemonize, const std::optional<std::string>& log_file,
                  const std::string& line_template) {
  if (log_file)
    logging::to_file(*log_file, line_template);
  else if (daemonize)
    logging::to_syslog(line_template);
  else
    logging::to_stderr(line_template);
}

void delete_socket_if_exists(const std::string& path) {
  struct stat st {};
  const bool present = ::stat(path.c_str(), &st) == 0;
  // errno still belongs to stat here, as no other call has come between. A path that is already
  // absent needs no work.
  if (!present && errno == ENOENT) return;
  // ENOENT from unlink means that the file vanished after stat saw it, which is the wanted outcome
  // and not an error.
  if (!present || (::unlink(path.c_str()) != 0 && errno != ENOENT))
    panic("Could not delete old socket file, exiting");
}

acceptor create_socket(asio::io_context& io, const std::string& path) {
  // bind fails with "address in use" when the path exists, even if no process listens there any
  // more, so the old file must go first.
  delete_socket_if_exists(path);
  acceptor listening(io);
  listening.open(asio::local::stream_protocol());
  listening.bind(asio::local::stream_protocol::endpoint(path));
  // bind creates the file with a mode cut down by the umask, so the bits are set afterwards. Doing
  // it before listen means that no client can connect while the mode is still the old one.
  if (::chmod(path.c_str(), 0775) != 0)
    throw std::system_error(errno, std::generic_category(), "chmod " + path);
  listening.listen(10);
  return listening;
}

std::function<asio::awaitable<void>()> create_server(connection_handler handler,
                                                     acceptor& listening) {
  // The closure owns the handler, but serve takes it by reference, so the returned function must
  // outlive the awaitable it produces. The acceptor is not owned at all and must outlive both.
  return [handler = std::move(handler), &listening] { return serve(listening, handler); };
}

asio::awaitable<void> serve(acceptor& listening, const connection_handler& handler) {
  for (;;) {
    asio::error_code error;
    // redirect_error stores a failure in error instead of throwing, which keeps the loop alive.
    socket sock = co_await listening.async_accept(asio::redirect_error(asio::use_awaitable, error));
    if (error) {
      logging::log(logging::level::Error, "Could not accept a connection: " + error.message());
      // A lack of descriptors may last, and retrying at once would spin and flood the log. The
      // timer suspends only this coroutine, so other work on the executor goes on.
      asio::steady_timer pause(listening.get_executor(), std::chrono::milliseconds(100));
      co_await pause.async_wait(asio::use_awaitable);
      continue;
    }
    // The next accept waits until the handler has finished; meanwhile new clients queue in the
    // backlog. An exception from the handler leaves serve and ends the loop.
    co_await handler(std::move(sock));
  }
}

}  // namespace tovconf::startup
