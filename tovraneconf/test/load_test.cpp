#include <latch>
#include <optional>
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
using tovconf::test::protocol_client;

class load_test : public serving_test {
 protected:
  static constexpr int connections = 200;
  static constexpr int requests = 1000;
  // Requests sent ahead of their answers, so that answers can come out of order if the daemon
  // mixed them up.
  static constexpr int window = 50;

  // Every tenth request names a word of its own, which its answer repeats; the others are the
  // cheapest there is, so that the run stays short under the sanitizers. An answer out of
  // place, or another connection's, does not match.
  static bool echoed(int request) { return request % 10 == 9; }
  static std::string word(int connection, int request) {
    return "c" + std::to_string(connection) + "r" + std::to_string(request);
  }
  static pb::request request_for(int connection, int request) {
    if (!echoed(request)) return pb::request_prompt{};
    return pb::request_validate{
        .path = {"interfaces", "ethernet", "eth0", word(connection, request)}};
  }
  static pb::response expected(int connection, int request) {
    if (!echoed(request)) return answer(errnum::Success);
    return answer(errnum::Fail, std::nullopt,
                  "Node [interfaces ethernet] has no child " + word(connection, request));
  }

  // One connection's whole run; empty when every answer came, in order. The requests start
  // once every connection is open.
  std::string run_connection(int connection, std::latch& opened, std::latch& go) const {
    std::optional<protocol_client> client;
    std::string token, failure;
    try {
      client.emplace(serving_socket);
      tovconf::test::give_up_after(client->fd());
      token = client->setup_session(1000 + connection);
    } catch (const std::exception& e) {
      failure = e.what();
    }
    opened.count_down();
    go.wait();
    if (!failure.empty()) return failure;
    try {
      return exchange(*client, token, connection);
    } catch (const std::exception& e) {
      return e.what();
    }
  }

  static std::string exchange(protocol_client& client, const std::string& token, int connection) {
    for (int first = 0; first < requests; first += window) {
      for (int r = first; r < first + window; ++r) client.send(request_for(connection, r), token);
      for (int r = first; r < first + window; ++r) {
        const pb::response got = client.receive();
        if (got != expected(connection, r))
          return "answer " + std::to_string(r) + " is " + got.error.value_or("(no error)");
      }
    }
    return "";
  }
};

TEST_F(load_test, ConcurrentConnectionsGetEveryAnswerInOrder) {
  start();
  const pid_t daemon = daemon_->pid();
  const std::size_t descriptors = tovconf::test::settled_descriptors(daemon);
  std::vector<std::string> failures(connections);
  std::latch opened(connections), go(1);
  std::vector<std::thread> clients;
  for (int c = 0; c < connections; ++c)
    clients.emplace_back(
        [this, c, &failures, &opened, &go] { failures[c] = run_connection(c, opened, go); });
  opened.wait();
  EXPECT_GE(tovconf::test::open_descriptors(daemon), descriptors + connections);
  go.count_down();
  for (std::thread& t : clients) t.join();
  for (int c = 0; c < connections; ++c) EXPECT_EQ(failures[c], "") << "connection " << c;
  EXPECT_EQ(tovconf::test::wait_for_descriptors(daemon, descriptors), descriptors);
}

}  // namespace
