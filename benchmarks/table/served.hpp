#pragma once

#include <memory>
#include <string>
#include <vector>

#include "corpus.hpp"
#include "processes.hpp"

// Round trips over a Unix socket in the daemon's framing: the real daemon in a temporary
// installation, and a bare server of the benchmark's own that sends every frame back.
namespace bench {

// One blocking client connection.
class framed_connection {
 public:
  explicit framed_connection(const std::string& socket);
  ~framed_connection();
  framed_connection(const framed_connection&) = delete;
  framed_connection& operator=(const framed_connection&) = delete;

  // Sends one frame, and returns the payload of the one frame that answers it.
  std::string round_trip(const std::string& payload);

 private:
  int fd_;
};

// Each connection sends its payload `times` times, one round trip after the other, all
// connections at once (a thread each when there are several).
void round_trips(std::vector<std::unique_ptr<framed_connection>>& connections,
                 const std::vector<std::string>& payloads, int times);

// tovconfd serving `boot_config` under the fixture definitions, in an installation of its own
// (settings, configuration files, reference-tree cache and empty session, program and data
// directories), stopped and removed when the object goes.
class daemon_installation {
 public:
  explicit daemon_installation(const std::string& boot_config);

  const std::string& socket() const noexcept { return socket_; }

 private:
  temporary_directory root_{"tovconfd-bench"};
  std::string socket_ = root_.file("tovconfd.sock");
  std::unique_ptr<child_process> daemon_;
};

// The benchmark program serving as the echo server, stopped when the object goes.
class echo_server {
 public:
  explicit echo_server(const std::string& socket);

  const std::string& socket() const noexcept { return socket_; }

 private:
  std::string socket_;
  child_process server_;
};

// The echo server's own loop, on one thread as the daemon's: returns at SIGTERM.
void serve_echo(const std::string& socket);

}  // namespace bench
