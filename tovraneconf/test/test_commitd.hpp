/*
 * Plays the service side of a commit exchange on a thread of its own, one connection after
 * another. Each commit is decoded, stored and handed to the script, whose text goes back before
 * the connection is closed. The socket is already listening when the constructor returns, so a
 * client may connect at once. The destructor wakes the thread, joins it and only then closes the
 * socket. The stored commits are shared with the test's thread under one mutex.
 */
#pragma once

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "message.hpp"
#include "pbrt.hpp"
#include "tovcall_pbt.hpp"
#include "wire.hpp"

// A commit service for the tests: listens on a socket path, reads one commit per connection
// and answers as the test's script says.
namespace tovconf::test {

namespace cp = tovcall_pbt;

class test_commitd {
 public:
  // What to send back for a received commit; nothing closes the connection without answer.
  using script = std::function<std::optional<std::string>(const cp::commit&)>;

  test_commitd(const std::string& socket_path, script answer)
      : path_(socket_path), answer_(std::move(answer)) {
    ::unlink(path_.c_str());
    listening_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const sockaddr_un address = unix_address(path_);
    if (::bind(listening_, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(listening_, 16) != 0)
      throw std::system_error(errno, std::generic_category(), "test commit service");
    thread_ = std::thread([this] { run(); });
  }
  ~test_commitd() {
    // Set before the shutdown that makes accept4 fail: run() then finds the flag and returns,
    // where otherwise it would take the failure for a passing one and accept again.
    stopping_ = true;
    ::shutdown(listening_, SHUT_RDWR);
    thread_.join();
    ::close(listening_);
    ::unlink(path_.c_str());
  }
  test_commitd(const test_commitd&) = delete;
  test_commitd& operator=(const test_commitd&) = delete;

  std::vector<cp::commit> received() {
    const std::lock_guard lock(mutex_);
    return received_;
  }

  // Every call succeeds with its script name as output.
  static std::optional<std::string> all_succeed(const cp::commit& c) {
    cp::commit reply = c;
    reply.init = cp::status{true, ""};
    // Replies keep the order and number of the calls; a call of eth.sh gets the output "eth.sh;".
    for (cp::call& call : reply.calls) call.reply = cp::status{true, call.script_name + ";"};
    return encode(reply);
  }
  static std::string encode(const cp::commit& c) {
    pbrt::encoder e;
    cp::encode_pb_commit(c, e);
    return e.contents();
  }

 private:
  void run() {
    for (;;) {
      const int connection = ::accept4(listening_, nullptr, nullptr, SOCK_CLOEXEC);
      if (connection < 0) {
        if (stopping_) return;
        continue;
      }
      serve(connection);
      ::close(connection);
    }
  }
  void serve(int connection) {
    try {
      const std::string payload = message::blocking::read(connection);
      pbrt::decoder d(payload);
      const cp::commit c = cp::decode_pb_commit(d);
      {
        // Held only for the append, so the commit is visible to received() before the answer goes
        // out and the script itself may call received().
        const std::lock_guard lock(mutex_);
        received_.push_back(c);
      }
      if (const auto reply = answer_(c)) message::blocking::write(connection, *reply);
    } catch (const std::exception&) {
    }
  }

  std::string path_;
  script answer_;
  int listening_ = -1;
  std::atomic<bool> stopping_ = false;
  std::mutex mutex_;
  std::vector<cp::commit> received_;
  std::thread thread_;
};

}  // namespace tovconf::test
