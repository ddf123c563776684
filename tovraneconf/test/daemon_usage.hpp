#pragma once

#include <sys/socket.h>
#include <sys/time.h>
#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>
#include <thread>

// What a running daemon holds, as the system sees it, and clients that give up waiting.
namespace tovconf::test {

// The process's resident size (VmRSS) in KiB; 0 when it cannot be read.
inline std::size_t resident_kib(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(status, line);) {
    if (line.rfind("VmRSS:", 0) == 0) return std::stoul(line.substr(6));
  }
  return 0;
}

inline std::size_t open_descriptors(pid_t pid) {
  std::size_t count = 0;
  std::error_code error;
  for (std::filesystem::directory_iterator at("/proc/" + std::to_string(pid) + "/fd", error), end;
       !error && at != end; at.increment(error))
    ++count;
  return count;
}

// The count once the daemon has closed what it was closing (such as the connection that
// found it listening): the same in two looks 50 ms apart.
inline std::size_t settled_descriptors(pid_t pid) {
  std::size_t before = open_descriptors(pid);
  for (int look = 0; look < 100; ++look) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    const std::size_t now = open_descriptors(pid);
    if (now == before) break;
    before = now;
  }
  return before;
}

// Closing happens on the daemon's own time: waits up to `limit` until the process holds no
// more than `count` descriptors, and gives the last count seen.
inline std::size_t wait_for_descriptors(pid_t pid, std::size_t count,
                                        std::chrono::seconds limit = std::chrono::seconds(20)) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  std::size_t now = open_descriptors(pid);
  while (now > count && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    now = open_descriptors(pid);
  }
  return now;
}

// As wait_for_descriptors, until the process holds at least `count`.
inline std::size_t wait_for_descriptors_at_least(
    pid_t pid, std::size_t count, std::chrono::seconds limit = std::chrono::seconds(20)) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  std::size_t now = open_descriptors(pid);
  while (now < count && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    now = open_descriptors(pid);
  }
  return now;
}

// A blocking read or write on the socket fails (EAGAIN) after `limit` instead of hanging, so a
// stalled daemon fails the test rather than holding it.
inline void give_up_after(int socket, std::chrono::seconds limit = std::chrono::seconds(20)) {
  const timeval t{.tv_sec = static_cast<time_t>(limit.count()), .tv_usec = 0};
  if (::setsockopt(socket, SOL_SOCKET, SO_RCVTIMEO, &t, sizeof t) != 0 ||
      ::setsockopt(socket, SOL_SOCKET, SO_SNDTIMEO, &t, sizeof t) != 0)
    throw std::system_error(errno, std::generic_category(), "setsockopt");
}

}  // namespace tovconf::test
