#pragma once

#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "daemon_fixture.hpp"
#include "protocol_client.hpp"
#include "test_commitd.hpp"

// The real daemon serving on its socket for the whole test, in the temporary installation
// of daemon_test, with clients of its protocol and, where a test needs commits, a commit
// service of the test's own at the daemon's fixed path.
class serving_test : public daemon_test {
 protected:
  void TearDown() override {
    if (daemon_) daemon_->stop();
    daemon_.reset();
    daemon_test::TearDown();
  }

  // Starts the daemon with the usual options and these, and waits until it accepts
  // connections. With commits, it runs where the test's commit service is its /run; the
  // test's fixture is then a commit_serving_test.
  void start(std::vector<std::string> more = {}, bool with_commits = false) {
    private_run = with_commits;
    std::vector<std::string> argv = {TOVCONFD_BINARY, "--config", settings_file(), "--no-daemon"};
    argv.insert(argv.end(), more.begin(), more.end());
    daemon_.emplace(start_argv(argv));
    ASSERT_TRUE(daemon_->wait_until_listening(serving_socket)) << read(path("output/stderr"));
  }
  void start_with_commits(std::vector<std::string> more = {}) { start(std::move(more), true); }

  // Stops the daemon; what it wrote and how it ended.
  outcome stop() {
    outcome o = daemon_->stop();
    daemon_.reset();
    return o;
  }

  // Where the test's commit service must listen for the daemon to reach it.
  std::string commitd_socket() const { return path("run/tovrane-commitd.sock"); }

  tovconf::test::protocol_client connect() const {
    return tovconf::test::protocol_client(serving_socket);
  }

  std::optional<process> daemon_;
};

// For tests whose daemon reaches the test's commit service: skipped before they start where
// this process may not make a mount namespace, since the service cannot stand at the daemon's
// fixed path then. (A skip inside start() would end only start(), not the test.)
class commit_serving_test : public serving_test {
 protected:
  void SetUp() override {
    serving_test::SetUp();
    if (!can_mount_over_run())
      GTEST_SKIP() << "this process may not make a mount namespace: the test's commit service "
                      "cannot stand at /run/tovrane-commitd.sock";
  }
};
