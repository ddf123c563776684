// The input is the byte stream of one connection. The blocking reader and the asynchronous
// reader take the same frames from it as the framing rules give, and stop at the same point
// for the same reason.
#include <sys/socket.h>
#include <unistd.h>

#include <asio/co_spawn.hpp>
#include <asio/io_context.hpp>
#include <asio/local/stream_protocol.hpp>
#include <cerrno>
#include <exception>
#include <string>
#include <thread>
#include <vector>

#include "fuzz_support.hpp"
#include "message.hpp"

namespace {

using namespace tovconf;

struct outcome {
  std::vector<std::string> frames;
  std::string end;  // what stopped the reading

  bool operator==(const outcome&) const = default;
};

outcome by_the_rules(std::string_view bytes) {
  outcome o;
  for (;;) {
    if (bytes.size() < 4) {
      o.end = message::End_of_stream().what();
      return o;
    }
    std::uint32_t bits = 0;
    for (int i = 0; i < 4; ++i) bits = bits << 8 | static_cast<unsigned char>(bytes[i]);
    const auto length = static_cast<std::int32_t>(bits);
    if (length < 0) {
      o.end = message::Bad_message_length(length).what();
      return o;
    }
    if (bytes.size() - 4 < static_cast<std::size_t>(length)) {
      o.end = message::End_of_stream().what();
      return o;
    }
    o.frames.emplace_back(bytes.substr(4, static_cast<std::size_t>(length)));
    bytes.remove_prefix(4 + static_cast<std::size_t>(length));
  }
}

// A connected socket pair whose writing end sends the bytes from a thread of its own and then
// closes. The reading end must be closed before the pair goes, so a writer that still has
// bytes to send is never left waiting.
class connection {
 public:
  explicit connection(std::string_view bytes) {
    int ends[2];
    tovfuzz::check(::socketpair(AF_UNIX, SOCK_STREAM, 0, ends) == 0, "a socket pair can be made");
    reader_ = ends[1];
    writer_ = std::thread([fd = ends[0], bytes] {
      std::string_view rest = bytes;
      while (!rest.empty()) {
        const ssize_t n = ::send(fd, rest.data(), rest.size(), MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) break;  // the reader has gone
        rest.remove_prefix(static_cast<std::size_t>(n));
      }
      ::close(fd);
    });
  }
  ~connection() { writer_.join(); }
  connection(const connection&) = delete;
  connection& operator=(const connection&) = delete;

  int reader() const { return reader_; }

 private:
  int reader_;
  std::thread writer_;
};

outcome read_blocking(std::string_view bytes) {
  const connection c(bytes);
  outcome o;
  try {
    for (;;) o.frames.push_back(message::blocking::read(c.reader()));
  } catch (const message::End_of_stream& e) {
    o.end = e.what();
  } catch (const message::Bad_message_length& e) {
    o.end = e.what();
  }
  ::close(c.reader());
  return o;
}

asio::awaitable<outcome> read_frames(asio::local::stream_protocol::socket& socket) {
  outcome o;
  try {
    for (;;) o.frames.push_back(co_await message::read(socket));
  } catch (const message::End_of_stream& e) {
    o.end = e.what();
  } catch (const message::Bad_message_length& e) {
    o.end = e.what();
  }
  co_return o;
}

outcome read_async(std::string_view bytes) {
  const connection c(bytes);
  asio::io_context io;
  asio::local::stream_protocol::socket socket(io, asio::local::stream_protocol(), c.reader());
  outcome o;
  std::exception_ptr failure;
  asio::co_spawn(io, read_frames(socket), [&](std::exception_ptr e, outcome result) {
    failure = e;
    o = std::move(result);
  });
  io.run();
  socket.close();
  if (failure) std::rethrow_exception(failure);
  return o;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes = tovfuzz::text_of(data, size);
  const outcome expected = by_the_rules(bytes);
  tovfuzz::check(read_blocking(bytes) == expected, "the blocking reader follows the rules");
  tovfuzz::check(read_async(bytes) == expected, "the asynchronous reader follows the rules");
  return 0;
}
