/*
 * Connects a test to a Unix stream socket and exchanges encoded requests and decoded responses
 * over it. request() is send() followed by receive(); send() puts the request and its optional
 * token into an envelope and passes the encoded bytes to send_payload(), which leaves the framing
 * to message::blocking. send_raw() goes around that framing on the same connection. Nothing here
 * matches a response to its request, so a caller must receive once for each answer it expects, in
 * order.
 */
#pragma once

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <optional>
#include <stdexcept>
#include <string>
#include <system_error>
#include <vector>

#include "message.hpp"
#include "pbrt.hpp"
#include "tovconf_pbt.hpp"
#include "wire.hpp"

// A blocking client of the daemon's protocol for the tests: one connection, one request at a
// time, plus raw bytes for the tests of malformed input.
namespace tovconf::test {

namespace pb = tovconf_pbt;

inline int connect_unix(const std::string& path) {
  const sockaddr_un address = unix_address(path);
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) throw std::system_error(errno, std::generic_category(), "socket");
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    // close() may overwrite errno, so the connect error is saved first.
    const int error = errno;
    ::close(fd);
    throw std::system_error(error, std::generic_category(), "connect " + path);
  }
  return fd;
}

class protocol_client {
 public:
  explicit protocol_client(const std::string& socket_path) : fd_(connect_unix(socket_path)) {}
  ~protocol_client() {
    if (fd_ >= 0) ::close(fd_);
  }
  // The destructor closes fd_, so a copy would close the same descriptor twice.
  protocol_client(const protocol_client&) = delete;
  protocol_client& operator=(const protocol_client&) = delete;

  pb::response request(const pb::request& r, std::optional<std::string> token = std::nullopt) {
    send(r, std::move(token));
    return receive();
  }
  void send(const pb::request& r, std::optional<std::string> token = std::nullopt) {
    pbrt::encoder e;
    pb::encode_pb_request_envelope(pb::request_envelope{std::move(token), r}, e);
    send_payload(e.contents());
  }
  void send_payload(const std::string& payload) { message::blocking::write(fd_, payload); }
  void send_raw(const std::string& bytes) {
    // With MSG_NOSIGNAL a closed peer gives EPIPE instead of a SIGPIPE that would end the test
    // program.
    if (::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(bytes.size()))
      throw std::system_error(errno, std::generic_category(), "send");
  }
  pb::response receive() {
    const std::string payload = message::blocking::read(fd_);
    pbrt::decoder d(payload);
    return pb::decode_pb_response(d);
  }
  // A session of this client's own, keyed by the given process id.
  std::string setup_session(std::int32_t pid, const std::string& user = "tester") {
    const pb::response r = request(pb::request_setup_session{
        .client_pid = pid, .client_application = "tests", .client_user = user});
    // Success without an output is refused too, because the output is the token later requests
    // need.
    if (r.status != pb::errnum::Success || !r.output)
      throw std::runtime_error("session set-up failed");
    return *r.output;
  }
  int fd() const noexcept { return fd_; }

 private:
  int fd_;
};

inline pb::response answer(pb::errnum status, std::optional<std::string> output = std::nullopt,
                           std::optional<std::string> error = std::nullopt) {
  return pb::response{.status = status, .output = std::move(output), .error = std::move(error)};
}

}  // namespace tovconf::test
