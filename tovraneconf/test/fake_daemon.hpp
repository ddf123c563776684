#pragma once

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>
#include <variant>
#include <vector>

#include "file_fixture.hpp"
#include "message.hpp"
#include "tovconf_pbt.hpp"
#include "wire.hpp"

// A stand-in for the daemon in the client tests: listens on a Unix socket, records every framed
// request it reads, and answers each as the test's script says. One thread serves all
// connections, so a client may keep one connection open while it talks over another.
namespace tovconf::test {

// Close the connection instead of answering.
struct close_connection {};
// Bytes written as they are, no frame added; then the connection is closed if asked.
struct raw_bytes {
  std::string bytes;
  bool then_close = false;
};
using reply = std::variant<tovconf_pbt::response, close_connection, raw_bytes>;
using script = std::function<reply(const tovconf_pbt::request_envelope&)>;

// The same reply to every request.
inline script always(reply r) {
  return [r](const tovconf_pbt::request_envelope&) { return r; };
}

struct received {
  std::size_t connection;  // 0 for the first connection accepted
  std::string payload;     // the frame's bytes as the client sent them
  tovconf_pbt::request_envelope envelope;
};

class fake_daemon {
 public:
  fake_daemon(std::string socket_path, script answer)
      : path_(std::move(socket_path)), answer_(std::move(answer)) {
    listener_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (listener_ < 0) throw std::runtime_error("fake daemon: no socket for " + path_);
    const sockaddr_un address = unix_address(path_);
    if (::bind(listener_, reinterpret_cast<const sockaddr*>(&address), sizeof address) < 0 ||
        ::listen(listener_, 16) < 0 || ::pipe2(wake_, O_CLOEXEC) < 0)
      throw std::system_error(errno, std::system_category(), "fake daemon " + path_);
    loop_ = std::thread([this] { serve(); });
  }

  ~fake_daemon() {
    poke('q');
    loop_.join();
    for (const peer& p : open_) ::close(p.fd);
    ::close(listener_);
    ::close(wake_[0]);
    ::close(wake_[1]);
    ::unlink(path_.c_str());
  }

  fake_daemon(const fake_daemon&) = delete;
  fake_daemon& operator=(const fake_daemon&) = delete;

  const std::string& path() const { return path_; }

  // Every request read so far.
  std::vector<received> requests() {
    sync();
    std::lock_guard lock(mutex_);
    return received_;
  }

  // Connections made so far, also those not yet accepted when asked.
  std::size_t connections() {
    sync();
    std::lock_guard lock(mutex_);
    return accepted_;
  }

  // Connections the clients have not closed yet.
  std::size_t open_connections() {
    sync();
    std::lock_guard lock(mutex_);
    return open_count_;
  }

 private:
  struct peer {
    int fd;
    std::size_t number;
  };

  void poke(char command) {
    while (::write(wake_[1], &command, 1) < 0 && errno == EINTR) {
    }
  }

  // Waits until the loop has taken in every connection and every close that happened before.
  void sync() {
    std::unique_lock lock(mutex_);
    const std::size_t wanted = ++sync_asked_;
    lock.unlock();
    poke('s');
    lock.lock();
    synced_.wait(lock, [&] { return sync_done_ >= wanted; });
  }

  // One round: accepts waiting connections, serves every connection that has a frame or its
  // end to read, and tells whether a command waits on the wake-up pipe.
  bool serve_round(int timeout) {
    std::vector<pollfd> watched = {{listener_, POLLIN, 0}, {wake_[0], POLLIN, 0}};
    const std::vector<peer> peers = open_;
    for (const peer& p : peers) watched.push_back({p.fd, POLLIN, 0});
    if (::poll(watched.data(), watched.size(), timeout) <= 0) return false;
    if (watched[0].revents != 0) accept_waiting();
    for (std::size_t i = 2; i < watched.size(); ++i)
      if (watched[i].revents != 0) serve_one(peers[i - 2]);
    return watched[1].revents != 0;
  }

  void serve() {
    for (;;) {
      if (!serve_round(-1)) continue;
      char command = 0;
      if (::read(wake_[0], &command, 1) == 1 && command == 'q') return;
      // Everything the clients did before the sync was asked can be seen by now.
      accept_waiting();
      serve_round(0);
      std::lock_guard lock(mutex_);
      open_count_ = open_.size();
      sync_done_ = sync_asked_;
      synced_.notify_all();
    }
  }

  void accept_waiting() {
    for (;;) {
      const int fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd < 0) return;
      std::lock_guard lock(mutex_);
      open_.push_back({fd, accepted_++});
    }
  }

  void drop(int fd) {
    std::erase_if(open_, [&](const peer& p) { return p.fd == fd; });
    ::close(fd);
  }

  void serve_one(const peer& p) {
    const int fd = p.fd;
    received r{p.number, {}, {}};
    try {
      r.payload = message::blocking::read(fd);
      pbrt::decoder d(r.payload);
      r.envelope = tovconf_pbt::decode_pb_request_envelope(d);
    } catch (const std::exception&) {
      drop(fd);  // the client went away, or sent what no client should
      return;
    }
    {
      std::lock_guard lock(mutex_);
      received_.push_back(r);
    }
    answer(fd, answer_(r.envelope));
  }

  void answer(int fd, const reply& what) {
    if (std::holds_alternative<close_connection>(what)) return drop(fd);
    raw_bytes out;
    if (const auto* raw = std::get_if<raw_bytes>(&what)) {
      out = *raw;
    } else {
      pbrt::encoder e;
      tovconf_pbt::encode_pb_response(std::get<tovconf_pbt::response>(what), e);
      out.bytes = framed(e.contents());
    }
    const ssize_t sent = ::send(fd, out.bytes.data(), out.bytes.size(), MSG_NOSIGNAL);
    if (sent != static_cast<ssize_t>(out.bytes.size()) || out.then_close) drop(fd);
  }

  std::string path_;
  script answer_;
  int listener_ = -1;
  int wake_[2] = {-1, -1};
  std::thread loop_;
  std::vector<peer> open_;  // the loop thread's own
  // Shared with the test's thread.
  std::mutex mutex_;
  std::condition_variable synced_;
  std::size_t sync_asked_ = 0;
  std::size_t sync_done_ = 0;
  std::size_t accepted_ = 0;
  std::size_t open_count_ = 0;
  std::vector<received> received_;
};

// A test with a fresh directory that holds the fake daemon's socket "tovconfd.sock".
class fake_daemon_test : public file_test {
 protected:
  void TearDown() override {
    daemon_.reset();
    file_test::TearDown();
  }

  // Starts a daemon, replacing the one before.
  fake_daemon& start(script answer) {
    daemon_.reset();
    return daemon_.emplace(path("tovconfd.sock"), std::move(answer));
  }

  // What the daemon read, one "connection: envelope" line per request.
  std::vector<std::string> seen() {
    std::vector<std::string> lines;
    for (const received& r : daemon_->requests())
      lines.push_back(std::to_string(r.connection) + ": " +
                      tovconf_pbt::pp_request_envelope(r.envelope));
    return lines;
  }

  std::optional<fake_daemon> daemon_;
};

// The line `seen` shows for a request.
inline std::string line(std::size_t connection, std::optional<std::string> token,
                        tovconf_pbt::request r) {
  return std::to_string(connection) + ": " +
         tovconf_pbt::pp_request_envelope({std::move(token), std::move(r)});
}

}  // namespace tovconf::test
