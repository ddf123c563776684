/*
 * Provides both ends of the socket benchmarks. On the client side, `framed_connection` sends a
 * frame and blocks for the answer, and `round_trips` drives one or several such connections. On
 * the server side, `daemon_installation` writes a complete directory tree and starts the daemon on
 * it, while `echo_server` starts this same program again, which ends up in `serve_echo`. Both wait
 * until their server accepts connections before the constructor returns, so a constructed object
 * can be used at once.
 */
#include "served.hpp"

#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <system_error>
#include <thread>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/io_context.hpp>
#include <asio/local/stream_protocol.hpp>
#include <asio/signal_set.hpp>

#include "generate.hpp"
#include "message.hpp"

namespace bench {

framed_connection::framed_connection(const std::string& socket) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // The path must leave room for its terminating null, which the copy below includes: with Linux's
  // 108-byte `sun_path`, at most 107 characters fit.
  if (socket.size() >= sizeof address.sun_path) throw std::runtime_error("socket path too long");
  std::memcpy(address.sun_path, socket.c_str(), socket.size() + 1);
  fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd_ < 0) throw std::system_error(errno, std::generic_category(), "socket");
  if (::connect(fd_, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    // Saved first because `close` may overwrite `errno`. The descriptor has to be closed here, as
    // the destructor does not run for an object whose constructor throws.
    const int error = errno;
    ::close(fd_);
    throw std::system_error(error, std::generic_category(), "connect " + socket);
  }
}

framed_connection::~framed_connection() {
  ::close(fd_);
}

std::string framed_connection::round_trip(const std::string& payload) {
  tovconf::message::blocking::write(fd_, payload);
  return tovconf::message::blocking::read(fd_);
}

// Connection `i` sends `payloads[i]`, so there must be at least as many payloads as connections. A
// single connection runs on the calling thread, which keeps the cost of starting a thread out of
// the measurement. Otherwise the `std::jthread` destructors join at the closing brace, so
// returning means that all clients are done.
void round_trips(std::vector<std::unique_ptr<framed_connection>>& connections,
                 const std::vector<std::string>& payloads, int times) {
  const auto run = [&](std::size_t i) {
    for (int n = 0; n < times; ++n) connections[i]->round_trip(payloads[i]);
  };
  if (connections.size() == 1) return run(0);
  std::vector<std::jthread> clients;
  for (std::size_t i = 0; i < connections.size(); ++i) clients.emplace_back(run, i);
}

daemon_installation::daemon_installation(const std::string& boot_config) {
  for (const char* d : {"etc", "config", "reftree", "sessions", "lib/validators", "share"})
    std::filesystem::create_directories(root_.path() / d);
  tovrane1x::generate::interface_definitions_to_cache(fixture_definitions(),
                                                      root_.file("reftree/reftree.cache"));
  std::ofstream(root_.file("config/config.boot")) << boot_config;
  std::ofstream(root_.file("config/config.failsafe")) << "system {\n    host-name failsafe\n}\n";
  std::ofstream settings(root_.file("etc/tovconfd.conf"));
  settings << "[appliance]\nname = \"bench\"\n"
           << "data_dir = \"" << root_.file("share") << "\"\n"
           << "program_dir = \"" << root_.file("lib") << "\"\n"
           << "config_dir = \"" << root_.file("config") << "\"\n"
           << "reftree_dir = \"" << root_.file("reftree") << "\"\n"
           << "session_dir = \"" << root_.file("sessions") << "\"\n"
           << "primary_config = \"config.boot\"\nfallback_config = \"config.failsafe\"\n"
           << "reference_tree = \"reftree.cache\"\nrunning_cache = \"running.cache\"\n"
           << "session_cache = \"session.cache\"\n"
           << "[tovconf]\nsocket = \"" << socket_ << "\"\n";
  // Flushes the settings to disk before the daemon is started to read them; the streams above were
  // temporaries, closed at the end of their statements.
  settings.close();
  // `daemon_` is declared after `root_` and so is destroyed first: the process is stopped before
  // its directory is removed, also when the constructor throws below.
  daemon_ = std::make_unique<child_process>(
      std::vector<std::string>{TOVCONFD_BINARY, "--config", root_.file("etc/tovconfd.conf"),
                               "--no-daemon"},
      root_.file("daemon.out"), root_.file("daemon.err"));
  if (!wait_until_listening(*daemon_, socket_))
    throw std::runtime_error("tovconfd did not come to serve: " +
                             read_file(root_.file("daemon.err")));
}

echo_server::echo_server(const std::string& socket)
    : socket_(socket), server_({this_program(), "--echo-server", socket}) {
  if (!wait_until_listening(server_, socket_))
    throw std::runtime_error("the echo server did not come to serve");
}

namespace {

using stream = asio::local::stream_protocol;

// Taking the socket by value lets the coroutine's frame own it, so the connection lives until the
// client closes it or fails. Frames are answered strictly one after the other.
asio::awaitable<void> echo(stream::socket peer) {
  try {
    for (;;) {
      const std::string payload = co_await tovconf::message::read(peer);
      co_await tovconf::message::write(peer, payload);
    }
  } catch (const tovconf::message::End_of_stream&) {
  } catch (const std::system_error&) {
    // The client went away in the middle of a frame.
  }
}

asio::awaitable<void> accept_all(stream::acceptor& listening) {
  for (;;) {
    stream::socket peer = co_await listening.async_accept(asio::use_awaitable);
    // Detached, so the loop accepts the next client while earlier ones are still being served.
    asio::co_spawn(listening.get_executor(), echo(std::move(peer)), asio::detached);
  }
}

}  // namespace

// A socket file left from an earlier run would make the bind fail, so it is removed first. The
// signal handler stops the context, which makes `run()` return despite the pending accept and lets
// the file be removed at the end.
void serve_echo(const std::string& socket) {
  asio::io_context io;
  ::unlink(socket.c_str());
  stream::acceptor listening(io, stream::endpoint(socket));
  asio::signal_set stop(io, SIGTERM, SIGINT);
  stop.async_wait([&](const asio::error_code&, int) { io.stop(); });
  asio::co_spawn(io, accept_all(listening), asio::detached);
  io.run();
  ::unlink(socket.c_str());
}

}  // namespace bench
