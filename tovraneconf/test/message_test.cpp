/*
 * Sends length-prefixed frames over a Unix socket pair and checks that the blocking and the
 * asynchronous form read and write the same bytes. A test writes to one end, closes it and reads
 * the other until the stream ends, so closing the writer is what lets the reading loops finish.
 * Outcomes are collected as text, payloads in hex and bad lengths by their message, which lets one
 * table serve both readers. The run() helpers drive an io_context until the given coroutine is
 * done.
 */
#include "message.hpp"

#include <gtest/gtest.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <unistd.h>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/io_context.hpp>
#include <asio/local/stream_protocol.hpp>
#include <string>
#include <thread>
#include <vector>

#include "hex.hpp"
#include "tovconf_pbt.hpp"

namespace {

using namespace tovconf;
using test::bytes;
using test::hex;
using stream_socket = asio::local::stream_protocol::socket;

// Both ends of a connected Unix stream socket pair, closed at the end of the test.
struct socket_pair {
  // The first is the writer, the second the reader; -1 marks an end that is closed or now belongs
  // to somebody else.
  int ends[2];
  socket_pair() {
    if (::socketpair(AF_UNIX, SOCK_STREAM, 0, ends) != 0)
      throw std::system_error(errno, std::system_category());
  }
  ~socket_pair() {
    for (const int fd : ends)
      if (fd >= 0) ::close(fd);
  }
  int writer() const { return ends[0]; }
  int reader() const { return ends[1]; }
  // Hands one end over to an Asio socket, which closes it from then on.
  stream_socket adopt(asio::io_context& io, int which) {
    stream_socket s(io, asio::local::stream_protocol(), ends[which]);
    // Without this the destructor would close the number a second time, and by then it could
    // belong to another descriptor.
    ends[which] = -1;
    return s;
  }
  void close_writer() {
    ::close(ends[0]);
    // The close gives the reader its end of stream; the mark keeps the destructor from closing
    // again.
    ends[0] = -1;
  }
};

void send_raw(int fd, const std::string& data) {
  // MSG_NOSIGNAL turns a closed peer into a failed assertion instead of a SIGPIPE that ends the
  // process. Nobody reads yet, so the data has to fit the socket's buffer.
  ASSERT_EQ(::send(fd, data.data(), data.size(), MSG_NOSIGNAL), static_cast<ssize_t>(data.size()));
}

// Everything the peer sent until it closed its end.
std::string receive_all(int fd) {
  std::string out;
  char chunk[4096];
  ssize_t n;
  while ((n = ::read(fd, chunk, sizeof chunk)) > 0) out.append(chunk, static_cast<std::size_t>(n));
  return out;
}

// Neither hex nor the text of a bad length, so it cannot be mistaken for another outcome.
constexpr const char* end_of_stream = "end of stream";

// Reads frames until the stream ends: each payload as hex, a bad length by its text.
template <class Read>
std::vector<std::string> read_frames(Read read) {
  std::vector<std::string> outcomes;
  while (true) {
    try {
      outcomes.push_back(hex(read()));
    } catch (const message::End_of_stream&) {
      outcomes.push_back(end_of_stream);
      return outcomes;
    } catch (const message::Bad_message_length& e) {
      // The loop goes on after a bad length, since the stream still stands right behind the
      // prefix. Exceptions other than these two leave the function.
      outcomes.push_back(e.what());
    }
  }
}

std::vector<std::string> read_frames_blocking(int fd) {
  return read_frames([&] { return message::blocking::read(fd); });
}

asio::awaitable<std::vector<std::string>> read_frames_async(stream_socket& socket) {
  // The same loop as in read_frames(), written out because co_await has to stand in the coroutine
  // itself and cannot hide in a plain callable.
  std::vector<std::string> outcomes;
  while (true) {
    try {
      outcomes.push_back(hex(co_await message::read(socket)));
    } catch (const message::End_of_stream&) {
      outcomes.push_back(end_of_stream);
      co_return outcomes;
    } catch (const message::Bad_message_length& e) {
      outcomes.push_back(e.what());
    }
  }
}

template <class T>
T run(asio::io_context& io, asio::awaitable<T> task) {
  std::optional<T> result;
  asio::co_spawn(
      io, [&]() -> asio::awaitable<void> { result = co_await std::move(task); }, asio::detached);
  io.run();
  // run() leaves the context stopped when it is out of work; without restart() a later run() would
  // return at once.
  io.restart();
  return std::move(*result);
}

void run(asio::io_context& io, asio::awaitable<void> task) {
  // Rethrown from the completion handler, an exception of the task comes out of io.run() and so
  // reaches the test.
  asio::co_spawn(io, std::move(task), [](std::exception_ptr e) {
    if (e) std::rethrow_exception(e);
  });
  io.run();
  io.restart();
}

// The input is given in hex and followed by the close of the writer, so the last outcome is the
// end of the stream.
struct stream_case {
  const char* input;
  std::vector<std::string> outcomes;
};

// The prefix is a signed 32-bit number, highest byte first: FF FF FF FF is -1 and refused, while
// zero is a valid frame with an empty payload. A stream that ends within a prefix or a payload
// counts as ended; with 61 62 for a length of 3, the two bytes are not handed out.
const stream_case stream_cases[] = {
    {"00 00 00 00", {"", end_of_stream}},
    {"FF FF FF FF", {"Bad message length: -1", end_of_stream}},
    {"80 00 00 00", {"Bad message length: -2147483648", end_of_stream}},
    {"00 00 00 03 61 62", {end_of_stream}},
    {"00 00", {end_of_stream}},
    {"", {end_of_stream}},
    {"00 00 00 01 61 00 00 00 00", {"61", "", end_of_stream}},
    {"00 00 00 05 12 01 78 08 00", {"12 01 78 08 00", end_of_stream}},
    // Reading goes on right after the prefix of a bad length.
    {"FF FF FF FF 00 00 00 01 61", {"Bad message length: -1", "61", end_of_stream}},
    // A forged length costs only the bytes that actually arrive.
    {"7F FF FF FF 61 62 63", {end_of_stream}},
};

TEST(MessageRead, BlockingFormFollowsTheFramingRules) {
  for (const auto& c : stream_cases) {
    SCOPED_TRACE(c.input);
    socket_pair pair;
    send_raw(pair.writer(), bytes(c.input));
    pair.close_writer();
    EXPECT_EQ(read_frames_blocking(pair.reader()), c.outcomes);
  }
}

TEST(MessageRead, AsynchronousFormFollowsTheFramingRules) {
  for (const auto& c : stream_cases) {
    SCOPED_TRACE(c.input);
    asio::io_context io;
    socket_pair pair;
    // Declared after io, the socket is destroyed before the context it uses.
    stream_socket reader = pair.adopt(io, 1);
    send_raw(pair.writer(), bytes(c.input));
    pair.close_writer();
    EXPECT_EQ(run(io, read_frames_async(reader)), c.outcomes);
  }
}

TEST(MessageRead, OtherStreamErrorsAreNotEndOfStream) {
  socket_pair pair;
  ::close(pair.ends[1]);
  // Reading a closed descriptor fails with EBADF, where an ended stream would give zero bytes.
  const int closed = pair.ends[1];
  pair.ends[1] = -1;
  EXPECT_THROW(message::blocking::read(closed), std::system_error);
}

TEST(PayloadBuffer, GrowsOnlyAsBytesArrive) {
  // The largest length a prefix can carry; only 64 KiB are set aside for it at first.
  message::payload_buffer forged(2147483647);
  EXPECT_EQ(forged.next_chunk().size(), 64u * 1024);

  message::payload_buffer payload(300000);
  std::vector<std::size_t> chunks;
  while (!payload.complete()) chunks.push_back(payload.next_chunk().size());
  // A chunk is as large as all before it together, at least 64 KiB and at most what is missing.
  // After 65536 + 65536 + 131072 = 262144 bytes, 300000 - 262144 = 37856 remain.
  EXPECT_EQ(chunks, (std::vector<std::size_t>{65536, 65536, 131072, 37856}));
  EXPECT_EQ(std::move(payload).take().size(), 300000u);
}

// What a writer puts on the stream, read raw by the peer.
template <class Write>
std::string written_by(Write write) {
  // Writing is over before reading starts, all in one thread, so only output that fits the
  // socket's buffer can be tested this way.
  socket_pair pair;
  write(pair);
  pair.close_writer();
  return receive_all(pair.reader());
}

TEST(MessageWrite, BothFormsWriteTheLengthThenThePayload) {
  const std::string three_hundred(300, 'z');
  for (const std::string& payload : {std::string(), std::string("x"), three_hundred}) {
    const std::string blocking =
        written_by([&](socket_pair& pair) { message::blocking::write(pair.writer(), payload); });
    const std::string async = written_by([&](socket_pair& pair) {
      asio::io_context io;
      // The Asio socket closes the descriptor it gets, so it is given a copy. Both copies must be
      // closed before receive_all() can see the end; this one goes when the lambda returns.
      stream_socket writer(io, asio::local::stream_protocol(), ::dup(pair.writer()));
      run(io, message::write(writer, payload));
    });
    EXPECT_EQ(blocking, async);
    EXPECT_EQ(blocking.size(), payload.size() + 4);
    EXPECT_EQ(blocking.substr(4), payload);
  }
  EXPECT_EQ(hex(written_by([](socket_pair& p) { message::blocking::write(p.writer(), ""); })),
            "00 00 00 00");
  EXPECT_EQ(hex(written_by([](socket_pair& p) { message::blocking::write(p.writer(), "x"); })),
            "00 00 00 01 78");
  // 300 is 0x012C, the one length here that fills two bytes of the prefix and so shows their
  // order.
  EXPECT_EQ(hex(written_by([&](socket_pair& p) {
                  message::blocking::write(p.writer(), three_hundred);
                }).substr(0, 4)),
            "00 00 01 2C");
}

// A payload of 2^31 bytes, mapped but never touched.
struct huge_payload {
  // One more than 2147483647, the largest length the signed prefix can express.
  static constexpr std::size_t size = std::size_t{1} << 31;
  // MAP_NORESERVE and untouched pages keep the mapping from costing 2 GiB of memory; reading the
  // payload would change that.
  void* bytes =
      ::mmap(nullptr, size, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  ~huge_payload() { ::munmap(bytes, size); }
  std::string_view view() const { return {static_cast<const char*>(bytes), size}; }
};

TEST(MessageWrite, TooLongPayloadFailsAtTheCallAndWritesNothing) {
  const huge_payload huge;
  ASSERT_NE(huge.bytes, MAP_FAILED);
  const auto expect_refused = [](auto&& call) {
    try {
      call();
      ADD_FAILURE() << "no failure";
    } catch (const message::Bad_message_length& e) {
      // The size appears as it is, not wrapped around to a negative number.
      EXPECT_STREQ(e.what(), "Bad message length: 2147483648");
    }
  };
  EXPECT_EQ(written_by([&](socket_pair& pair) {
              expect_refused([&] { message::blocking::write(pair.writer(), huge.view()); });
            }),
            "");
  // Were the check inside a lazily started coroutine, the exception would come only with co_await,
  // and expect_refused would report "no failure".
  EXPECT_EQ(written_by([&](socket_pair& pair) {
              asio::io_context io;
              stream_socket writer(io, asio::local::stream_protocol(), ::dup(pair.writer()));
              // The call itself fails: no awaitable is returned, no I/O starts.
              expect_refused([&] { (void)message::write(writer, huge.view()); });
            }),
            "");
}

TEST(Message, FramesCrossBetweenTheTwoFormsIntact) {
  std::string large(200 * 1024 + 3, '\0');  // crosses several chunks
  // The pattern repeats every 251 bytes, which divides no chunk size, so a lost or swapped chunk
  // would change the contents.
  for (std::size_t i = 0; i < large.size(); ++i) large[i] = static_cast<char>(i * 7 % 251);
  tovconf::pbrt::encoder e;
  tovconf_pbt::encode_pb_request_envelope(
      {.token = "token", .request = tovconf_pbt::request_set{{"system", "host-name", "r1"}}}, e);
  const std::string envelope = e.contents();

  {  // asynchronous writer, blocking reader
    asio::io_context io;
    socket_pair pair;
    stream_socket writer = pair.adopt(io, 0);
    std::vector<std::string> received;
    // The reader needs its own thread, since the large frame may not fit the socket's buffer and
    // the writer would then wait for somebody to read.
    std::thread reader([&] { received = read_frames_blocking(pair.reader()); });
    run(io, [&]() -> asio::awaitable<void> {
      co_await message::write(writer, envelope);
      co_await message::write(writer, large);
      // Ends the stream; without it the reader thread would wait for another frame and the join
      // below would never return.
      writer.close();
    }());
    reader.join();
    EXPECT_EQ(received, (std::vector<std::string>{hex(envelope), hex(large), end_of_stream}));
  }
  {  // blocking writer, asynchronous reader
    asio::io_context io;
    socket_pair pair;
    stream_socket reader = pair.adopt(io, 1);
    std::thread writer([&] {
      message::blocking::write(pair.writer(), large);
      message::blocking::write(pair.writer(), envelope);
      pair.close_writer();
    });
    const auto received = run(io, read_frames_async(reader));
    // The reader has seen the end of the stream, so the writer has closed its end and the join is
    // short.
    writer.join();
    EXPECT_EQ(received, (std::vector<std::string>{hex(large), hex(envelope), end_of_stream}));
    // Goes from the hex text back to bytes and decodes them, so the envelope is checked as a
    // message too.
    const std::string payload = bytes(received[1]);
    pbrt::decoder d(payload);
    EXPECT_EQ(tovconf_pbt::decode_pb_request_envelope(d).token, "token");
  }
}

// Lower-case digits with a blank before the first byte as well, unlike the upper-case hex() of
// these tests.
TEST(Message, HexdumpGivesABlankAndTwoDigitsPerByte) {
  EXPECT_EQ(message::hexdump(""), "");
  EXPECT_EQ(message::hexdump(bytes("0A 00")), " 0a 00");
  EXPECT_EQ(message::hexdump(bytes("00 FF")), " 00 ff");
}

}  // namespace
