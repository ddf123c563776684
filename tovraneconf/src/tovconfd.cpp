// The configuration daemon: start-up, then serving clients on its socket.

#include <cstdlib>
#include <exception>
#include <iostream>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include <asio/co_spawn.hpp>
#include <asio/io_context.hpp>

#include "config_tree.hpp"
#include "connection.hpp"
#include "defaults.hpp"
#include "directories.hpp"
#include "handlers.hpp"
#include "logging.hpp"
#include "options.hpp"
#include "session.hpp"
#include "startup.hpp"
#include "tovconf_config.hpp"
#include "version.hpp"
#include "world.hpp"

namespace tovconf::tovconfd {

namespace {

// The initial values are what a start without options uses, and the actions in
// command_line_options overwrite them. log_file stays empty unless --log-file is given, which is
// how main_loop tells no log file from a path.
struct command_line {
  bool daemonize = true;
  std::string settings_file{defaults::config_file};
  std::string base_path = "/";
  std::optional<std::string> log_file;
  bool legacy_config_path = false;
  bool reload_active_config = false;
};

// std::exit does not return to main, so the flush at the end of main is never reached on this path
// and the log is flushed here instead.
[[noreturn]] void print_version_and_exit() {
  std::cout << version::version_info() << "\n" << std::flush;
  logging::flush();
  std::exit(0);
}

// The actions hold a reference to cl, so the list must not outlive it. run keeps to this by
// building the list as a temporary inside the call to options::parse.
std::vector<options::option> command_line_options(command_line& cl) {
  using options::flag_action;
  using options::text_action;
  return {
      {"--no-daemon", flag_action([&cl] { cl.daemonize = false; }), "Do not daemonize"},
      {"--config", text_action([&cl](const std::string& s) { cl.settings_file = s; }),
       "<string>  Configuration file, default is " + std::string(defaults::config_file)},
      {"--log-file", text_action([&cl](const std::string& s) { cl.log_file = s; }),
       "<string>  Log file"},
      {"--base-path", text_action([&cl](const std::string& s) { cl.base_path = s; }),
       "<string>  Appliance base path"},
      {"--version", flag_action(print_version_and_exit), "Print version and exit"},
      {"--legacy-config-path", flag_action([&cl] { cl.legacy_config_path = true; }),
       "Load config file from legacy path " + std::string(defaults::legacy_config_path)},
      {"--reload-active-config", flag_action([&cl] { cl.reload_active_config = true; }),
       "Reload active config file"},
  };
}

// The value is taken straight after the error check, so this relies on startup::panic not
// returning.
tovrane1x::reference_tree::t read_reference_tree(const std::string& cache_file) {
  auto tree = startup::read_reference_tree(cache_file);
  if (!tree) startup::panic(tree.error());
  return std::move(tree).value();
}

// The world gets its own copies of config and dirs. running_config is only a placeholder here: run
// replaces it once the active configuration has been loaded.
world make_world(const tovconf_config::t& config, const directories::t& dirs) {
  return world{
      .running_config = tovrane1x::config_tree::empty_tree(),
      .reftree = read_reference_tree(directories::join(config.reftree_dir, config.reference_tree)),
      .config = config,
      .dirs = dirs,
  };
}

// Either kind of failure, a returned error or a thrown system_error, ends up in the log alone, and
// start-up goes on without the cache.
void init_write_cache(const world& w) {
  std::optional<std::string> error;
  try {
    error = session::write_running_cache(w);
  } catch (const std::system_error& e) {
    // A cache that cannot be written to its end is as harmless here as one not opened.
    error = "Write error caching running config: " + std::string(e.what());
  }
  if (error) logging::log(logging::level::Error, *error);
}

// Chooses the source of the first running configuration. The legacy option changes only the boot
// file, and that path is used as it stands rather than joined to config_dir; the fallback file
// stays the same either way.
tovrane1x::config_tree::t load_active_config(const command_line& cl,
                                             const tovconf_config::t& config) {
  const std::string boot_file = cl.legacy_config_path
                                    ? std::string(defaults::legacy_config_path)
                                    : directories::join(config.config_dir, config.primary_config);
  const std::string fallback_file = directories::join(config.config_dir, config.fallback_config);
  const std::string running_cache = directories::join(config.session_dir, config.running_cache);
  // A cache that fails to load is logged and control falls through to the boot file, so a reload
  // request alone cannot stop the daemon from starting.
  if (cl.reload_active_config) {
    auto cached = startup::load_config_cache(running_cache);
    if (cached) return std::move(cached).value();
    logging::log(logging::level::Error, cached.error());
  }
  return startup::load_config_failsafe(boot_file, fallback_file);
}

// The last part of start-up, on the event loop, and then serving until the process ends.
asio::awaitable<void> main_loop(const command_line& cl, handlers::state& st, asio::io_context& io) {
  std::optional<std::string> log_file;
  if (cl.log_file) log_file = directories::join(cl.base_path, *cl.log_file);
  startup::setup_logger(cl.daemonize, log_file, st.world.config.log_template);
  // The coroutine waits for this notice before it creates the socket, so the start is logged ahead
  // of anything a client can cause.
  co_await logging::log_and_wait(logging::level::Notice,
                                 "Starting TovConf for " + st.world.config.app_name);
  startup::acceptor listening =
      startup::create_socket(io, directories::join(cl.base_path, st.world.config.socket));
  // The handler keeps a reference to st, which lives in run's frame. That frame outlasts the loop
  // because run_event_loop blocks until loop.run() returns.
  const auto serve = startup::create_server(
      [&st](startup::socket sock) { return connection::accept_connection(st, std::move(sock)); },
      listening);
  co_await serve();
}

// Runs the event loop until main_loop ends. An error that ends it (a log file that cannot be
// opened, a socket that cannot be set up) goes to standard error with status 2.
int run_event_loop(const command_line& cl, handlers::state& st) {
  // The hint of 1 tells asio that a single thread runs this loop, so run() must not be called on
  // it from several threads.
  asio::io_context loop(1);
  std::exception_ptr failure;
  // The handler receives a null pointer when main_loop returns normally, and the null test after
  // the run relies on that to return 0.
  asio::co_spawn(loop, main_loop(cl, st, loop), [&failure](std::exception_ptr e) { failure = e; });
  loop.run();
  logging::flush();
  if (!failure) return 0;
  try {
    std::rethrow_exception(failure);
  } catch (const std::exception& e) {
    std::cerr << e.what() << "\n";
  }
  return 2;
}

// The order matters: a log rule is set before anything can report, the options give the settings
// file and base path, the settings give the final log level and directories, and the world is
// built from those. A status from options::parse ends the run before any settings are read.
int run(const std::vector<std::string>& args) {
  // Session tokens come from the system's random source; there is no generator to seed.
  logging::set_rules("* -> info");
  command_line cl;
  if (const std::optional<int> status =
          options::parse(args, command_line_options(cl), std::cout, std::cerr))
    return *status;
  const tovconf_config::t config = startup::load_daemon_config(cl.settings_file);
  logging::set_rules("* -> " + config.log_level);
  const directories::t dirs = directories::make(cl.base_path, config);
  startup::check_validators_dir(dirs);
  handlers::state st{.world = make_world(config, dirs), .sessions = {}, .config_lock = {}};
  st.world.running_config = load_active_config(cl, config);
  // The cache must be written after running_config has been loaded, or it would hold the empty
  // tree from make_world. With --reload-active-config the cache is the input and is left as it is.
  if (!cl.reload_active_config) init_write_cache(st.world);
  return run_event_loop(cl, st);
}

}  // namespace

}  // namespace tovconf::tovconfd

int main(int argc, char** argv) {
  // Without a program name there is nothing to report errors under.
  if (argc < 1 || argv[0][0] == '\0') {
    std::cerr << "tovconfd: started without a program name\n";
    return 2;
  }
  const int status = tovconf::tovconfd::run(std::vector<std::string>(argv, argv + argc));
  tovconf::logging::flush();
  return status;
}
