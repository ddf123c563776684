#pragma once

#include <sys/socket.h>
#include <sys/un.h>

#include <cstring>
#include <stdexcept>
#include <string>
#include <string_view>

#include "message.hpp"

// What the tests put on a socket of their own: its address and the frames they send.
namespace tovconf::test {

// The address of the Unix socket at the path; a path the address cannot hold is refused.
inline sockaddr_un unix_address(const std::string& path) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  if (path.size() >= sizeof address.sun_path)
    throw std::length_error("socket path too long: " + path);
  std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
  return address;
}

// The payload behind its length prefix.
inline std::string framed(std::string_view payload) {
  const message::length_prefix prefix = message::prefix_for(payload.size());
  return std::string(prefix.begin(), prefix.end()) + std::string(payload);
}

}  // namespace tovconf::test
