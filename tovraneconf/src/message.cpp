/*
 * Reads and writes length-prefixed frames on a blocking socket, and holds the length checks and
 * the growing receive buffer that the asynchronous templates use too. A read takes the prefix,
 * checks the announced length and fills the buffer chunk by chunk; a write sends prefix and
 * payload together and steps over whatever part was accepted until nothing is left.
 */
#include "message.hpp"

#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>

namespace tovconf::message {

namespace {

constexpr std::size_t first_chunk = 64 * 1024;
constexpr std::uint64_t too_long = std::uint64_t{1} << 31;

// Call this right after the failing call, before anything else can change errno.
[[noreturn]] void throw_errno() {
  throw std::system_error(errno, std::system_category());
}

void read_exactly(int socket, std::span<char> buffer) {
  while (!buffer.empty()) {
    const ssize_t n = ::read(socket, buffer.data(), buffer.size());
    // End of stream counts as such even in the middle of the buffer. An empty buffer never gets
    // here, so it needs no read.
    if (n == 0) throw End_of_stream();
    if (n < 0) {
      if (errno == EINTR) continue;
      throw_errno();
    }
    buffer = buffer.subspan(static_cast<std::size_t>(n));
  }
}

// After a partial send: the parts still to go.
void step_over(msghdr& message, std::size_t sent) {
  // With a 4-byte prefix, a 10-byte payload and 6 bytes sent, the prefix is passed and the payload
  // advances by 2, leaving 8. sent must not exceed what the parts still hold, or the loop would
  // not end.
  while (sent > 0) {
    iovec& part = message.msg_iov[0];
    const std::size_t step = std::min(sent, part.iov_len);
    part.iov_base = static_cast<char*>(part.iov_base) + step;
    part.iov_len -= step;
    sent -= step;
    if (part.iov_len == 0 && message.msg_iovlen > 1) {
      ++message.msg_iov;
      --message.msg_iovlen;
    }
  }
}

}  // namespace

Bad_message_length::Bad_message_length(std::int64_t length)
    : std::runtime_error("Bad message length: " + std::to_string(length)) {}

std::string hexdump(std::string_view bytes) {
  std::string text;
  text.reserve(bytes.size() * 3);
  for (const char byte : bytes) {
    // Room for a blank, two digits and the terminating zero. The cast below keeps a negative char
    // from printing as more than two digits.
    char digits[4];
    std::snprintf(digits, sizeof digits, " %02x", static_cast<unsigned char>(byte));
    text += digits;
  }
  return text;
}

length_prefix prefix_for(std::size_t payload_size) {
  if (payload_size >= too_long) throw Bad_message_length(static_cast<std::int64_t>(payload_size));
  const auto n = static_cast<std::uint32_t>(payload_size);
  // Most significant byte first: 258 becomes 0, 0, 1, 2.
  return {static_cast<unsigned char>(n >> 24), static_cast<unsigned char>(n >> 16),
          static_cast<unsigned char>(n >> 8), static_cast<unsigned char>(n)};
}

std::size_t announced_length(const length_prefix& prefix) {
  const std::uint32_t bits = std::uint32_t{prefix[0]} << 24 | std::uint32_t{prefix[1]} << 16 |
                             std::uint32_t{prefix[2]} << 8 | std::uint32_t{prefix[3]};
  // Four bytes of 0xff read as -1 and are refused.
  const auto n = static_cast<std::int32_t>(bits);
  if (n < 0) throw Bad_message_length(n);
  return static_cast<std::size_t>(n);
}

std::span<char> payload_buffer::next_chunk() {
  const std::size_t have = bytes_.size();
  // For a length of 200000 the chunks are 65536, 65536 and 68928. Resizing may move the bytes, so
  // earlier spans are no longer valid.
  const std::size_t chunk = std::min(length_ - have, std::max(have, first_chunk));
  bytes_.resize(have + chunk);
  return std::span<char>(bytes_).subspan(have);
}

namespace blocking {

std::string read(int socket) {
  length_prefix prefix;
  read_exactly(socket, std::span(reinterpret_cast<char*>(prefix.data()), prefix.size()));
  payload_buffer payload(announced_length(prefix));
  while (!payload.complete()) read_exactly(socket, payload.next_chunk());
  return std::move(payload).take();
}

void write(int socket, std::string_view payload) {
  length_prefix prefix = prefix_for(payload.size());
  // iovec has no const form, hence the cast; sendmsg only reads the payload.
  iovec parts[2] = {{prefix.data(), prefix.size()},
                    {const_cast<char*>(payload.data()), payload.size()}};
  msghdr message{};
  message.msg_iov = parts;
  message.msg_iovlen = 2;
  std::size_t left = prefix.size() + payload.size();
  while (left > 0) {
    const ssize_t n = ::sendmsg(socket, &message, MSG_NOSIGNAL);
    if (n < 0) {
      if (errno == EINTR) continue;
      throw_errno();
    }
    left -= static_cast<std::size_t>(n);
    step_over(message, static_cast<std::size_t>(n));
  }
}

}  // namespace blocking

}  // namespace tovconf::message
