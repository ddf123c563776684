#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <system_error>

#include <asio/awaitable.hpp>
#include <asio/buffer.hpp>
#include <asio/error.hpp>
#include <asio/read.hpp>
#include <asio/redirect_error.hpp>
#include <asio/use_awaitable.hpp>
#include <asio/write.hpp>

// Frames on a byte stream: a 4-byte big-endian signed length, then that many payload bytes.
// Two forms share the rules below: asynchronous on Asio streams for the daemon, blocking on a
// plain socket descriptor for the command-line clients.
namespace tovconf::message {

// A negative length read, or a payload of 2^31 bytes or more to write:
// "Bad message length: %d".
class Bad_message_length : public std::runtime_error {
 public:
  explicit Bad_message_length(std::int64_t length);
};

// The stream ended before a whole frame arrived; the bytes already read are dropped. The
// daemon takes it as the peer closing the connection, so it is kept apart from other errors.
class End_of_stream : public std::runtime_error {
 public:
  End_of_stream() : std::runtime_error("End of file") {}
};

// " 0a 00" for the bytes 0x0a 0x00: a blank and two lower-case hex digits per byte.
std::string hexdump(std::string_view bytes);

using length_prefix = std::array<unsigned char, 4>;

// The prefix of a payload of this size; Bad_message_length from 2^31 on.
length_prefix prefix_for(std::size_t payload_size);

// The length a prefix announces; Bad_message_length when it is negative.
std::size_t announced_length(const length_prefix& prefix);

// Receives a payload of an announced length. The buffer grows only as bytes arrive (each
// chunk asked for is at most as large as what has arrived, or a first 64 KiB), so a forged
// length costs no more memory than the bytes actually sent.
class payload_buffer {
 public:
  explicit payload_buffer(std::size_t length) : length_(length) {}

  bool complete() const noexcept { return bytes_.size() == length_; }

  // Room for the next bytes, to be filled completely before asking again.
  std::span<char> next_chunk();

  std::string take() && { return std::move(bytes_); }

 private:
  std::size_t length_;
  std::string bytes_;
};

// ---------------------------------------------------------------------------------------------
// Asynchronous form

template <class AsyncStream>
asio::awaitable<void> read_exactly(AsyncStream& stream, asio::mutable_buffer buffer) {
  asio::error_code error;
  co_await asio::async_read(stream, buffer, asio::redirect_error(asio::use_awaitable, error));
  if (error == asio::error::eof) throw End_of_stream();
  if (error) throw std::system_error(error);
}

// One frame's payload. Fails with Bad_message_length (the prefix stays consumed, nothing more
// is read), End_of_stream, or the stream's own error.
template <class AsyncStream>
asio::awaitable<std::string> read(AsyncStream& stream) {
  length_prefix prefix;
  co_await read_exactly(stream, asio::buffer(prefix));
  payload_buffer payload(announced_length(prefix));
  while (!payload.complete()) {
    const std::span<char> chunk = payload.next_chunk();
    co_await read_exactly(stream, asio::buffer(chunk.data(), chunk.size()));
  }
  co_return std::move(payload).take();
}

template <class AsyncStream>
asio::awaitable<void> write_frame(AsyncStream& stream, length_prefix prefix,
                                  std::string_view payload) {
  // One gather write: the payload is sent from the caller's buffer, and the two parts of a
  // frame cannot be separated on the stream.
  const std::array<asio::const_buffer, 2> parts = {asio::buffer(prefix), asio::buffer(payload)};
  co_await asio::async_write(stream, parts, asio::use_awaitable);
}

// Writes one frame. A payload that is too long throws Bad_message_length from this call
// itself, before any I/O starts. The payload's bytes must stay alive until the write is done.
template <class AsyncStream>
asio::awaitable<void> write(AsyncStream& stream, std::string_view payload) {
  return write_frame(stream, prefix_for(payload.size()), payload);
}

// ---------------------------------------------------------------------------------------------
// Blocking form, on a connected stream socket

namespace blocking {

std::string read(int socket);

// Never raises SIGPIPE: a peer that went away is a std::system_error.
void write(int socket, std::string_view payload);

}  // namespace blocking

}  // namespace tovconf::message
