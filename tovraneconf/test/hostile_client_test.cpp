#include <fcntl.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <climits>
#include <cstdint>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "daemon_usage.hpp"
#include "serving_fixture.hpp"

namespace {

namespace pb = tovconf::tovconf_pbt;
using pb::errnum;
using tovconf::test::answer;
using tovconf::test::framed;
using tovconf::test::protocol_client;

std::string length_bytes(std::int32_t length) {
  const auto bits = static_cast<std::uint32_t>(length);
  return {static_cast<char>(bits >> 24), static_cast<char>(bits >> 16),
          static_cast<char>(bits >> 8), static_cast<char>(bits)};
}

std::string framed(const pb::request& r, std::optional<std::string> token) {
  tovconf::pbrt::encoder e;
  pb::encode_pb_request_envelope(pb::request_envelope{std::move(token), r}, e);
  return framed(e.contents());
}

// Raises this process's soft limit on open files to at least `needed`, so that the daemon
// started afterwards inherits it; false when the hard limit is lower.
bool allow_descriptors(rlim_t needed) {
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) return false;
  if (limit.rlim_cur >= needed) return true;
  if (limit.rlim_max != RLIM_INFINITY && limit.rlim_max < needed) return false;
  limit.rlim_cur = needed;
  return ::setrlimit(RLIMIT_NOFILE, &limit) == 0;
}

// While alive, this process's soft limit on open files is `limit`, and so is that of the
// programs it starts.
class descriptor_limit {
 public:
  explicit descriptor_limit(rlim_t limit) {
    ::getrlimit(RLIMIT_NOFILE, &saved_);
    rlimit lower = saved_;
    lower.rlim_cur = limit;
    ::setrlimit(RLIMIT_NOFILE, &lower);
  }
  ~descriptor_limit() { ::setrlimit(RLIMIT_NOFILE, &saved_); }
  descriptor_limit(const descriptor_limit&) = delete;
  descriptor_limit& operator=(const descriptor_limit&) = delete;

 private:
  rlimit saved_{};
};

// A connection begun without waiting; -1 when the daemon's queue of connections to accept
// is full.
int connect_without_waiting(const std::string& socket_path) {
  const sockaddr_un address = tovconf::test::unix_address(socket_path);
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0) return fd;
  ::close(fd);
  return -1;
}

// Every test runs the real daemon with one well-behaved client, which must be answered
// whatever the others do, and measures what the daemon holds before and after.
class hostile_client_test : public serving_test {
 protected:
  // A forged length or answers piling up would cost hundreds of MiB or more; what the daemon
  // keeps for its connections, plus the sanitizer's quarantine of freed memory, stays well
  // below this.
  static constexpr std::size_t resident_growth_kib = 64 * 1024;

  void serve() {
    start();
    good_ = std::make_unique<protocol_client>(serving_socket);
    tovconf::test::give_up_after(good_->fd());
    token_ = good_->setup_session(100);
    descriptors_ = tovconf::test::settled_descriptors(daemon_->pid());
    resident_ = tovconf::test::resident_kib(daemon_->pid());
  }

  // The well-behaved client asks and is answered in time.
  void expect_served(const std::string& while_what) {
    try {
      EXPECT_EQ(good_->request(pb::request_get_values{.path = eth0_address}, token_),
                answer(errnum::Success, "'192.0.2.1/24'"))
          << while_what;
    } catch (const std::exception& e) {
      ADD_FAILURE() << "the well-behaved client was not answered " << while_what << ": "
                    << e.what();
    }
  }

  void expect_bounded_memory(const std::string& when) const {
    const std::size_t now = tovconf::test::resident_kib(daemon_->pid());
    EXPECT_LT(now, resident_ + resident_growth_kib)
        << when << ": resident " << now << " KiB, " << resident_ << " KiB at the start";
  }

  // Once the hostile connections are closed, the daemon holds the descriptors it held before
  // them, and still serves.
  void expect_released(const std::string& after_what) {
    EXPECT_EQ(tovconf::test::wait_for_descriptors(daemon_->pid(), descriptors_), descriptors_)
        << after_what;
    expect_bounded_memory(after_what);
    expect_served(after_what);
  }

  std::unique_ptr<protocol_client> hostile() const {
    auto client = std::make_unique<protocol_client>(serving_socket);
    tovconf::test::give_up_after(client->fd());
    return client;
  }

  const std::vector<std::string> eth0_address = {"interfaces", "ethernet", "eth0", "address"};
  std::unique_ptr<protocol_client> good_;
  std::string token_;
  std::size_t descriptors_ = 0;
  std::size_t resident_ = 0;
};

TEST_F(hostile_client_test, ForgedLengthsAndGarbageAreAnsweredAndReadingGoesOn) {
  serve();
  const auto client = hostile();
  for (const std::int32_t length : {-1, -2, INT_MIN}) {
    client->send_raw(length_bytes(length));
    EXPECT_EQ(client->receive(),
              answer(errnum::Fail, std::nullopt, "Bad message length: " + std::to_string(length)));
    expect_served("after a negative length");
  }

  const std::string garbage[] = {
      "",
      "\xff",
      "\x0a",
      "\x0a\x7f\x01",
      "\x0f",
      "\x08\xff\xff\xff\xff\xff\xff\xff\xff\xff\xff\x01",
      std::string(64, '\0'),
      "\x12\x03\x9a\x01\x00",
  };
  for (const std::string& payload : garbage) {
    client->send_payload(payload);
    const pb::response r = client->receive();
    EXPECT_EQ(r.status, errnum::Fail) << tovconf::message::hexdump(payload);
    EXPECT_EQ(r.error.value_or("").rfind("Decoding error: ", 0), 0u)
        << tovconf::message::hexdump(payload) << ": " << r.error.value_or("(no error)");
  }

  // Random bytes, several frames sent before their answers are read: each frame gets one
  // answer and the stream stays in step.
  std::mt19937 random(17);
  for (int batch = 0; batch < 20; ++batch) {
    std::vector<std::string> payloads;
    for (int i = 0; i < 20; ++i) {
      std::string payload(random() % 48, '\0');
      for (char& c : payload) c = static_cast<char>(random());
      payloads.push_back(payload);
      client->send_payload(payload);
    }
    for (const std::string& payload : payloads) {
      const pb::response r = client->receive();
      EXPECT_EQ(r.error.value_or("").rfind("Decoding error: ", 0), 0u)
          << tovconf::message::hexdump(payload) << ": " << r.error.value_or("(no error)");
    }
    expect_served("between frames of garbage");
  }
  EXPECT_EQ(client->request(pb::request_prompt{}), answer(errnum::Success));
}

TEST_F(hostile_client_test, IncompleteFramesHoldOnlyTheirOwnConnection) {
  serve();
  const struct {
    const char* name;
    std::string bytes;
  } cases[] = {
      {"half a length", std::string("\x00\x00", 2)},
      {"half a payload", length_bytes(100) + std::string(50, 'x')},
      {"2^31-1 announced, nothing behind", length_bytes(INT_MAX)},
      {"2^31-1 announced, 4 MiB behind", length_bytes(INT_MAX) + std::string(4 << 20, 'x')},
  };
  std::vector<std::unique_ptr<protocol_client>> silent;
  for (const auto& c : cases) {
    silent.push_back(hostile());
    silent.back()->send_raw(c.bytes);
    expect_served(std::string("while a client stays silent after ") + c.name);
  }
  expect_bounded_memory("while the incomplete frames wait");
  // The frames end cut short.
  silent.clear();
  expect_released("after the incomplete frames were cut short");
}

TEST_F(hostile_client_test, ClientThatNeverReadsItsAnswers) {
  serve();
  // Long answers fill the socket's buffers sooner.
  for (int pid = 200; pid < 220; ++pid) good_->setup_session(pid);
  auto client = hostile();
  ASSERT_EQ(::fcntl(client->fd(), F_SETFL, O_NONBLOCK), 0);
  const std::string request = framed(pb::request_show_sessions{}, "any");

  // Sends until the daemon has stopped reading: the buffer stays full for a while.
  std::size_t sent = 0, at = 0;
  constexpr std::size_t most = std::size_t{256} << 20;
  for (;;) {
    const ssize_t n = ::send(client->fd(), request.data() + at, request.size() - at, MSG_NOSIGNAL);
    if (n > 0) {
      sent += static_cast<std::size_t>(n);
      at = (at + static_cast<std::size_t>(n)) % request.size();
      if (sent > most) break;
      continue;
    }
    ASSERT_TRUE(errno == EAGAIN || errno == EWOULDBLOCK) << std::strerror(errno);
    pollfd writable{.fd = client->fd(), .events = POLLOUT, .revents = 0};
    if (::poll(&writable, 1, 300) == 0) break;
  }
  ASSERT_LE(sent, most) << "the daemon went on reading requests whose answers were not read";
  expect_served("while a client does not read its answers");
  expect_bounded_memory("while a client does not read its answers");
  // It goes away with its answers unread: the daemon's waiting write fails.
  client.reset();
  expect_released("after the client that did not read went away");
}

TEST_F(hostile_client_test, AThousandIdleConnections) {
  constexpr std::size_t idle = 1000;
  if (!allow_descriptors(idle + 256))
    GTEST_SKIP() << "the hard limit on open files is below " << idle + 256
                 << ": this process cannot hold a thousand connections and its own files";
  serve();
  std::vector<std::unique_ptr<protocol_client>> connections;
  for (std::size_t i = 0; i < idle; ++i) connections.push_back(hostile());
  EXPECT_GE(tovconf::test::wait_for_descriptors_at_least(daemon_->pid(), descriptors_ + idle),
            descriptors_ + idle)
      << "the daemon did not accept every connection";
  expect_served("while a thousand connections stay idle");
  EXPECT_EQ(connections.front()->request(pb::request_prompt{}), answer(errnum::Success));
  EXPECT_EQ(connections.back()->request(pb::request_prompt{}), answer(errnum::Success));
  expect_bounded_memory("with a thousand idle connections");
  connections.clear();
  expect_released("after a thousand idle connections closed");
}

TEST_F(hostile_client_test, MoreConnectionsThanTheDaemonHasDescriptorsFor) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "built with the sanitizers, whose checks need a pipe: a daemon out of "
                  "descriptors fails them; this runs in a build without them";
#endif
  {
    const descriptor_limit low(64);
    serve();
  }
  // Connections until the daemon can accept no more and its queue stays full.
  std::vector<int> waiting;
  auto refused_since = std::chrono::steady_clock::now();
  while (waiting.size() < 1000 &&
         std::chrono::steady_clock::now() - refused_since < std::chrono::milliseconds(300)) {
    if (const int fd = connect_without_waiting(serving_socket); fd >= 0) {
      waiting.push_back(fd);
      refused_since = std::chrono::steady_clock::now();
    } else {
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
  }
  EXPECT_LT(waiting.size(), 1000u) << "the daemon had more descriptors than it was given";
  expect_served("while the daemon has no descriptor left");
  EXPECT_NE(read(path("output/stderr")).find("Could not accept a connection: Too many open files"),
            std::string::npos);
  for (const int fd : waiting) ::close(fd);
  expect_released("after the connections that took every descriptor closed");
  // It went on listening.
  EXPECT_EQ(hostile()->request(pb::request_prompt{}), answer(errnum::Success));
}

TEST_F(hostile_client_test, ConnectionsOpenedAndDroppedInATightLoop) {
  serve();
  const std::string whole_request = framed(pb::request_prompt{}, std::nullopt);
  // Each connection goes at once, after nothing, half a frame, or a request it does not wait
  // to have answered.
  const std::string leaving_after[] = {"", whole_request.substr(0, 5), whole_request};
  std::atomic<bool> done = false;
  std::string failure;
  std::thread churn([&] {
    try {
      for (int i = 0; i < 3000; ++i) {
        const int fd = tovconf::test::connect_unix(serving_socket);
        const std::string& bytes = leaving_after[i % 3];
        if (!bytes.empty() && ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL) < 0)
          failure = std::string("send: ") + std::strerror(errno);
        ::close(fd);
      }
    } catch (const std::exception& e) {
      failure = e.what();
    }
    done = true;
  });
  int answered = 0;
  for (; !done; ++answered) expect_served("while connections come and go");
  churn.join();
  EXPECT_EQ(failure, "");
  EXPECT_GT(answered, 0);
  expect_released("after connections came and went");
}

}  // namespace
