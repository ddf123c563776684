/*
 * Drives a running daemon through its socket and checks its responses, from dispatch and malformed
 * frames to sessions, commits and access by another user. A plain test calls start() and
 * connect(), then names its session by the token from setup_session(); tokens are not bound to a
 * connection, so two clients can act on one session. Commit tests use start_with_commits() and put
 * a test_commitd, whose callback makes the reply, at commitd_socket() before they commit. The last
 * group forks a child that changes its user id, so the daemon meets a peer other than root.
 */
#include <grp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <condition_variable>
#include <filesystem>
#include <future>
#include <mutex>

#include <gtest/gtest.h>

#include "serving_fixture.hpp"

namespace {

namespace pb = tovconf::tovconf_pbt;
namespace cp = tovconf::tovcall_pbt;
using pb::errnum;
using tovconf::test::answer;
using tovconf::test::protocol_client;
using tovconf::test::test_commitd;

class server_test : public serving_test {};

TEST_F(server_test, DispatchRulesInTheirOrder) {
  start();
  auto client = connect();
  const std::string token = client.setup_session(100);
  // The rows pin which check wins. A missing token is reported before the request is looked at
  // further, and rename answers Unimplemented even for "any", which no set-up returned, so that
  // answer does not depend on a session. The second argument of answer() is the output and the
  // third the error: the missing-token text is expected as output, "Path is empty" as error.
  const struct {
    const char* name;
    pb::request request;
    std::optional<std::string> token;
    pb::response expected;
  } cases[] = {
      {"prompt without token", pb::request_prompt{}, std::nullopt, answer(errnum::Success)},
      {"prompt, unknown token", pb::request_prompt{}, "nobody", answer(errnum::Success)},
      {"query without token", pb::request_get_value{.path = {"a"}}, std::nullopt,
       answer(errnum::Fail, "Operation requires session token")},
      {"commit without token", pb::request_commit{}, std::nullopt,
       answer(errnum::Fail, "Operation requires session token")},
      {"commit, unknown token", pb::request_commit{}, "nobody", answer(errnum::Fail)},
      {"rename without token", pb::request_rename{}, std::nullopt,
       answer(errnum::Fail, "Operation requires session token")},
      {"rename", pb::request_rename{}, "any", answer(errnum::Fail, std::nullopt, "Unimplemented")},
      {"query, unknown token", pb::request_exists{.path = {"interfaces"}}, "nobody",
       answer(errnum::Fail)},
      {"session exists", pb::request_session_exists{}, token, answer(errnum::Success, token)},
      {"exists, empty path", pb::request_exists{}, token,
       answer(errnum::Fail, std::nullopt, "Path is empty")},
  };
  // The rows share one connection, so a failed request must also leave it usable for the next one.
  for (const auto& c : cases) EXPECT_EQ(client.request(c.request, c.token), c.expected) << c.name;
  const outcome o = stop();
  // The text goes to the daemon's stderr as well as to the client.
  EXPECT_NE(o.err.find("Unimplemented\n"), std::string::npos) << o.err;
}

TEST_F(server_test, BadFramesAndPayloadsAreAnsweredAndTheConnectionGoesOn) {
  start();
  auto client = connect();
  client.send_payload("\xff");
  const pb::response garbage = client.receive();
  EXPECT_EQ(garbage.status, errnum::Fail);
  // rfind with position 0 can match only at the start, so a result of 0 means the text begins with
  // the prefix. The rest of the message is left open.
  EXPECT_EQ(garbage.error.value_or("").rfind("Decoding error: ", 0), 0u) << *garbage.error;

  // A Setup_session without its required client_pid.
  client.send_payload(std::string("\x12\x02\x12\x00", 4));
  // The payload ends in a zero byte, so its length 4 is given explicitly; built from the bare
  // literal, the string would stop after three bytes.
  EXPECT_EQ(client.receive(),
            answer(errnum::Fail, std::nullopt, "Decoding error: Missing_field(\"client_pid\")"));

  // After a negative length the next four bytes are the next length.
  client.send_raw(std::string("\xff\xff\xff\xff", 4));
  EXPECT_EQ(client.receive(), answer(errnum::Fail, std::nullopt, "Bad message length: -1"));
  // The prompt proves that the daemon skipped nothing after the length -1: had it dropped further
  // bytes, this frame would be read from the wrong place.
  EXPECT_EQ(client.request(pb::request_prompt{}), answer(errnum::Success));
  EXPECT_NE(stop().err.find("Bad message length: -1\n"), std::string::npos);
}

TEST_F(server_test, SessionsLiveUntilTheirTeardown) {
  start();
  auto client = connect();
  const std::string first = client.setup_session(7);
  const std::string second = client.setup_session(7);
  EXPECT_NE(first, second);
  // A token is 40 lowercase hexadecimal digits.
  EXPECT_EQ(first.size(), 40u);
  EXPECT_EQ(first.find_first_not_of("0123456789abcdef"), std::string::npos);

  // Both sessions were set up for pid 7, so either token is a right answer and the test relies on
  // no order.
  const pb::response found = client.request(pb::request_session_of_pid{.client_pid = 7});
  ASSERT_TRUE(found.output);
  EXPECT_TRUE(*found.output == first || *found.output == second);
  // A pid without a session still gives Success, just with no output; a caller has to look at the
  // output, not the status.
  EXPECT_EQ(client.request(pb::request_session_of_pid{.client_pid = 8}), answer(errnum::Success));

  // A closed connection leaves the sessions in place.
  auto again = connect();
  EXPECT_EQ(again.request(pb::request_session_exists{}, first), answer(errnum::Success, first));
  // Teardown of an unknown token is a Success, whereas session_exists and get_edit_level answer
  // Fail once the session is gone.
  EXPECT_EQ(again.request(pb::request_teardown{}, "unknown"), answer(errnum::Success));
  EXPECT_EQ(again.request(pb::request_teardown{}, first), answer(errnum::Success));
  EXPECT_EQ(again.request(pb::request_session_exists{}, first), answer(errnum::Fail));
  EXPECT_EQ(again.request(pb::request_get_edit_level{}, first), answer(errnum::Fail));
  // The second session has the same pid as the first but survives, so teardown goes by token.
  EXPECT_EQ(again.request(pb::request_session_exists{}, second), answer(errnum::Success, second));
}

TEST_F(server_test, ConfigurationLockHoldsTheFirstExclusiveEntrant) {
  start();
  auto client = connect();
  const std::string first = client.setup_session(41);
  const std::string second = client.setup_session(42);
  const auto enter = [&](const std::string& token, bool exclusive, bool override_exclusive) {
    return client.request(
        pb::request_enter_configuration_mode{.exclusive = exclusive,
                                             .override_exclusive = override_exclusive},
        token);
  };
  // The lock's holder is named by the process id given at set-up, here 41, not by its token.
  const pb::response locked =
      answer(errnum::Configuration_locked, std::nullopt, "Configuration was locked by 41");
  EXPECT_EQ(enter(first, true, false), answer(errnum::Success));
  EXPECT_EQ(enter(second, false, false), locked);
  // The holder itself is refused when it enters again without the override.
  EXPECT_EQ(enter(first, false, false), locked);
  EXPECT_EQ(client.request(pb::request_teardown{}, first), answer(errnum::Success));
  // Teardown of the holder does not free the lock: the answer still names 41 although that session
  // no longer exists.
  EXPECT_EQ(enter(second, true, false), locked);
  // The same session that was just refused gets in with override_exclusive.
  EXPECT_EQ(enter(second, false, true), answer(errnum::Success));
}

TEST_F(server_test, ExitingConfigurationModeDropsThePendingChanges) {
  start();
  auto client = connect();
  const std::string token = client.setup_session(5);
  ASSERT_EQ(client.request(pb::request_enter_configuration_mode{}, token), answer(errnum::Success));
  for (const char* name : {"eth1", "eth2", "eth3"})
    ASSERT_EQ(client.request(pb::request_set{.path = {"interfaces", "ethernet", name}}, token),
              answer(errnum::Success));
  // The status is the whole answer to session_changed: Success means there are pending changes,
  // Fail that there are none.
  EXPECT_EQ(client.request(pb::request_session_changed{}, token), answer(errnum::Success));
  EXPECT_EQ(client.request(pb::request_exit_configuration_mode{}, token), answer(errnum::Success));
  EXPECT_EQ(client.request(pb::request_session_changed{}, token), answer(errnum::Fail));
  const pb::response listed =
      client.request(pb::request_show_sessions{.exclude_other = true}, token);
  // The client fields repeat what setup_session() sent: "tests", pid 5 and the default user
  // "tester". The empty changeset and modified false show that the three sets are gone, while
  // conf_mode is still true after the exit.
  EXPECT_EQ(listed.output,
            "[{\"modified\":false,\"conf_mode\":true,\"changeset\":[],\"aux_changeset\":[],"
            "\"edit_level\":[],\"client_app\":\"tests\",\"client_pid\":5,\"client_user\":"
            "\"tester\",\"client_sudo_user\":\"\"}]");
}

TEST_F(server_test, ValuesAndListsInBothOutputFormats) {
  // No request sets these values, so the daemon has to find them in this file, which is therefore
  // written before start(). With the C++ escapes removed, the file holds "say \"hi\"", which
  // stands for the value say "hi".
  write(boot_file(),
        "interfaces {\n    ethernet eth0 {\n        address a\n        address b\n"
        "        description \"say \\\"hi\\\"\"\n    }\n}\n");
  start();
  auto client = connect();
  const std::string token = client.setup_session(9);
  const pb::request_get_values plain{.path = {"interfaces", "ethernet", "eth0", "address"}};
  pb::request_get_values json = plain;
  json.output_format = pb::request_output_format::Out_json;
  // The plain format puts single quotes around the values and a space between them; the JSON
  // format makes one array of the same values.
  EXPECT_EQ(client.request(plain, token), answer(errnum::Success, "'a' 'b'"));
  EXPECT_EQ(client.request(json, token), answer(errnum::Success, "[\"a\",\"b\"]"));
  // A single value in JSON is a string, not an array. The inner quotes, unescaped when the file
  // was read, are escaped again on output.
  EXPECT_EQ(client.request(
                pb::request_get_value{.path = {"interfaces", "ethernet", "eth0", "description"},
                                      .output_format = pb::request_output_format::Out_json},
                token),
            answer(errnum::Success, R"("say \"hi\"")"));
  EXPECT_EQ(client.request(pb::request_list_children{.path = {"interfaces", "ethernet"}}, token),
            answer(errnum::Success, "'eth0'"));
}

TEST_F(server_test, ReloadingAMissingReferenceTreeKeepsTheOldOne) {
  start();
  auto client = connect();
  const std::string token = client.setup_session(3);
  // The daemon is already running with its tree loaded, so removing the file affects just the
  // reload.
  std::filesystem::remove(reftree_cache());
  // No token is passed: this request gets past the token check that stops a query or a commit.
  const pb::response reload = client.request(pb::request_reload_reftree{});
  EXPECT_EQ(reload.status, errnum::Fail);
  EXPECT_EQ(reload.error, "No such file or directory open: " + reftree_cache());
  // Validation still needs a reference tree, so this Success shows that the failed reload did not
  // discard the loaded one.
  EXPECT_EQ(client.request(pb::request_validate{.path = {"interfaces", "ethernet", "eth7"}}, token),
            answer(errnum::Success));
}

TEST_F(server_test, SocketIsGroupWritableAndASecondDaemonTakesItOver) {
  start();
  struct stat st {};
  ASSERT_EQ(::stat(serving_socket.c_str(), &st), 0);
  // The mask 07777 includes the setuid, setgid and sticky bits, so the comparison also requires
  // them to be clear. On Linux, connecting needs write permission on the socket file: 0775 gives
  // it to owner and group but not to others.
  EXPECT_EQ(st.st_mode & 07777, 0775u);
  const outcome first = stop();
  EXPECT_TRUE(std::filesystem::exists(serving_socket));  // left behind
  // bind() fails with EADDRINUSE on a path that exists, so this start works only if the daemon
  // clears the leftover socket first.
  start();
  EXPECT_EQ(connect().request(pb::request_prompt{}), answer(errnum::Success));
}

// ---------------------------------------------------------------------------------------------
// Commits

class commit_test : public commit_serving_test {
 protected:
  // A set path whose last element is the value; a test that reads the value back drops that
  // element.
  const std::vector<std::string> eth1 = {"interfaces", "ethernet", "eth1", "description", "new"};
};

TEST_F(commit_test, SucceededCommitReplacesTheRunningConfigurationAndItsCache) {
  start_with_commits();
  // The daemon is already up at this point; the service need not listen until a commit is
  // requested.
  test_commitd service(commitd_socket(), test_commitd::all_succeed);
  auto client = connect();
  const std::string token = client.setup_session(100);
  const std::string cache_before = read(running_cache());
  ASSERT_EQ(client.request(pb::request_set{.path = eth1}, token), answer(errnum::Success));
  EXPECT_EQ(client.request(pb::request_commit{}, token),
            answer(errnum::Success, "interfaces-ethernet;"));
  // The size is asserted first because the next line indexes the vector.
  ASSERT_EQ(service.received().size(), 1u);
  const cp::commit sent = service.received()[0];
  EXPECT_EQ(sent.session_id, token);
  EXPECT_EQ(sent.session_pid, 100);
  EXPECT_EQ(sent.user, "tester");
  ASSERT_EQ(sent.calls.size(), 1u);
  // The one changed node, ethernet eth1, becomes one call that carries the tag value eth1.
  EXPECT_EQ(sent.calls[0].tag_value, "eth1");
  // After the commit the session no longer differs from the running configuration, so it has no
  // changes left.
  EXPECT_EQ(client.request(pb::request_session_changed{}, token), answer(errnum::Fail));
  // Another session sees the new running configuration.
  const std::string other = client.setup_session(101);
  EXPECT_EQ(client.request(pb::request_get_value{.path = {eth1.begin(), eth1.end() - 1}}, other),
            answer(errnum::Success, "new"));
  EXPECT_NE(read(running_cache()), cache_before);
  EXPECT_NE(read(running_cache()).find("\"new\""), std::string::npos);
}

TEST_F(commit_test, DryRunAnswersButChangesNothing) {
  start_with_commits();
  test_commitd service(commitd_socket(), test_commitd::all_succeed);
  auto client = connect();
  const std::string token = client.setup_session(100);
  ASSERT_EQ(client.request(pb::request_set{.path = eth1}, token), answer(errnum::Success));
  // Taken after the set, so the later comparison covers the dry run alone.
  const std::string cache_before = read(running_cache());
  EXPECT_EQ(client.request(pb::request_commit{.dry_run = true}, token),
            answer(errnum::Success, "interfaces-ethernet;"));
  // The daemon passes the dry run on to the service with its flag set. at(0) throws, and so fails
  // the test, if no commit arrived.
  EXPECT_TRUE(service.received().at(0).dry_run);
  // Success here means that the change is still pending, ready for a real commit.
  EXPECT_EQ(client.request(pb::request_session_changed{}, token), answer(errnum::Success));
  EXPECT_EQ(read(running_cache()), cache_before);
}

TEST_F(commit_test, FailedScriptsAndFailedServiceAnswers) {
  start_with_commits();
  // A script turns the received commit into the encoded reply; nullopt makes the service close the
  // connection without one. A failed call gives Fail with its text as output, while a failed or
  // absent init gives Internal_error with the text as error.
  const struct {
    const char* name;
    test_commitd::script script;
    pb::response expected;
    bool still_changed;
  } cases[] = {
      {"script fails",
       [](const cp::commit& c) -> std::optional<std::string> {
         cp::commit reply = c;
         // The init status succeeds here, so the failure comes from the calls alone.
         reply.init = cp::status{true, ""};
         for (cp::call& call : reply.calls) call.reply = cp::status{false, "no;"};
         return test_commitd::encode(reply);
       },
       answer(errnum::Fail, "no;"), true},
      {"init fails",
       [](const cp::commit& c) -> std::optional<std::string> {
         cp::commit reply = c;
         reply.init = cp::status{false, "not now"};
         // The calls all succeed, so the expected Internal_error shows that a failed init
         // outweighs them.
         for (cp::call& call : reply.calls) call.reply = cp::status{true, ""};
         return test_commitd::encode(reply);
       },
       answer(errnum::Internal_error, std::nullopt, "not now"), true},
      {"no init",
       [](const cp::commit& c) -> std::optional<std::string> { return test_commitd::encode(c); },
       answer(errnum::Internal_error, std::nullopt, "commitd failure: no init status provided"),
       true},
      {"closes without answer",
       [](const cp::commit&) -> std::optional<std::string> { return std::nullopt; },
       answer(errnum::Fail, std::nullopt,
              "The commit service closed the connection before its answer was complete"),
       true},
  };
  auto client = connect();
  // Each round has its own service on the same socket path, destroyed at the end of the round, so
  // after the loop nothing listens there. Each round also sets up a new session, because the
  // failed commit leaves the previous one with its change pending.
  for (const auto& c : cases) {
    test_commitd service(commitd_socket(), c.script);
    const std::string token = client.setup_session(100);
    ASSERT_EQ(client.request(pb::request_set{.path = eth1}, token), answer(errnum::Success));
    EXPECT_EQ(client.request(pb::request_commit{}, token), c.expected) << c.name;
    // A failed commit must keep the session's changes, so that the user can try again.
    EXPECT_EQ(client.request(pb::request_session_changed{}, token), answer(errnum::Success))
        << c.name;
  }
  // Nothing listening: the connection's error, at once.
  const std::string token = client.setup_session(100);
  const pb::response refused = client.request(pb::request_commit{}, token);
  EXPECT_EQ(refused.status, errnum::Fail);
  EXPECT_TRUE(refused.error);
}

// A commit service that holds its answer until the test lets it go.
class held_service {
 public:
  // The callback blocks until release(), so the service has to run it on a thread other than the
  // test's. It reports through waiting_ that the commit has arrived, then sleeps until released_
  // is set. The inner block ends the lock before the answer is made.
  explicit held_service(const std::string& socket)
      : service_(socket, [this](const cp::commit& c) {
          {
            std::unique_lock lock(mutex_);
            waiting_ = true;
            changed_.notify_all();
            // wait() gives up the mutex while it sleeps, so release() can take it. The predicate
            // covers spurious wake-ups and a release() that came first.
            changed_.wait(lock, [this] { return released_; });
          }
          return test_commitd::all_succeed(c);
        }) {}
  // Runs before the members are destroyed. A test that leaves early through a failed ASSERT would
  // otherwise leave the callback waiting on a mutex and a condition variable that are about to go.
  ~held_service() { release(); }

  void wait_until_holding() {
    std::unique_lock lock(mutex_);
    // Returns at once if the commit has already arrived, since waiting_ stays true.
    changed_.wait(lock, [this] { return waiting_; });
  }
  void release() {
    const std::lock_guard lock(mutex_);
    // Set under the mutex, so the change cannot fall between the callback's check of released_ and
    // its sleep, where the notification would be lost.
    released_ = true;
    changed_.notify_all();
  }

 private:
  std::mutex mutex_;
  // One variable serves both directions, so both sides use notify_all and each waits for its own
  // flag.
  std::condition_variable changed_;
  bool waiting_ = false;
  bool released_ = false;
  // Declared last, so it is built after the mutex, the condition variable and the flags its
  // callback uses, and destroyed before them.
  test_commitd service_;
};

TEST_F(commit_test, WhileACommitWaitsOthersAreServedAndNothingIsLost) {
  start_with_commits();
  held_service service(commitd_socket());
  // Two connections are needed: the committer's is taken up by the unanswered commit, so the other
  // one makes the requests meanwhile, some of them with the committer's token.
  auto committer = connect();
  auto other = connect();
  const std::string token = committer.setup_session(100);
  const std::string second = other.setup_session(200);
  ASSERT_EQ(committer.request(pb::request_set{.path = eth1}, token), answer(errnum::Success));
  ASSERT_EQ(other.request(pb::request_set{.path = {"interfaces", "ethernet", "eth2"}}, second),
            answer(errnum::Success));
  // send() alone, because request() would block in receive() until the release that comes further
  // down in this same thread.
  committer.send(pb::request_commit{}, token);
  // Without this wait the requests below could reach the daemon before the commit is under way,
  // and their answers would depend on timing.
  service.wait_until_holding();

  // Another client is served meanwhile.
  EXPECT_EQ(other.request(pb::request_prompt{}), answer(errnum::Success));
  // This session has a pending change of its own, eth2, and is still refused: a commit in progress
  // blocks commits from other sessions as well.
  const pb::response busy = other.request(pb::request_commit{}, second);
  EXPECT_EQ(busy.status, errnum::Commit_in_progress);
  EXPECT_TRUE(busy.error);
  // The committing session takes no new record, except what its owner scripts register.
  EXPECT_EQ(
      other.request(pb::request_set{.path = {"interfaces", "ethernet", "eth3"}}, token).status,
      errnum::Commit_in_progress);
  // Teardown is refused too, so the session cannot vanish before its commit is answered.
  EXPECT_EQ(other.request(pb::request_teardown{}, token).status, errnum::Commit_in_progress);
  EXPECT_EQ(other.request(pb::request_aux_set{.path = {"interfaces", "ethernet", "eth1", "disable"},
                                              .script_name = "interfaces-ethernet",
                                              .tag_value = "eth1"},
                          token),
            answer(errnum::Success));
  service.release();
  // Reads the answer to the commit sent above. The session's eth1 change and the registered one
  // are in force by now, as the second session's request shows.
  EXPECT_EQ(committer.receive(), answer(errnum::Success, "interfaces-ethernet;"));
  // The owner script's registered change reached the new running configuration.
  EXPECT_EQ(other.request(pb::request_exists{.path = {"interfaces", "ethernet", "eth1", "disable"}},
                          second),
            answer(errnum::Success));
  // Nothing waits any more: the next commit goes through.
  EXPECT_EQ(other.request(pb::request_commit{}, second),
            answer(errnum::Success, "interfaces-ethernet;"));
}

TEST_F(commit_test, RunningCacheThatCannotBeWrittenAfterTheAnswerFollowsTheOutput) {
  start_with_commits();
  // Once the service has the commit, the cache's temporary name is taken by a directory.
  test_commitd service(commitd_socket(), [this](const cp::commit& c) {
    // A directory cannot be opened for writing even by root, which a mere change of permissions
    // would not ensure. Making it inside the callback leaves earlier writes of the cache
    // undisturbed and falls before the write that follows the answer.
    std::filesystem::create_directory(running_cache() + ".tmp");
    return test_commitd::all_succeed(c);
  });
  auto client = connect();
  const std::string token = client.setup_session(100);
  ASSERT_EQ(client.request(pb::request_set{.path = eth1}, token), answer(errnum::Success));
  const pb::response r = client.request(pb::request_commit{}, token);
  EXPECT_EQ(r.status, errnum::Success);
  // Only the beginning is compared, because the system's own error text follows it. The commit
  // stays a Success, with the cache error appended to its output.
  EXPECT_EQ(
      r.output.value_or("").rfind("interfaces-ethernet;\n Write error caching running config: ", 0),
      0u)
      << r.output.value_or("");
  // The session has no pending changes left, so the commit took effect although its cache could
  // not be written.
  EXPECT_EQ(client.request(pb::request_session_changed{}, token), answer(errnum::Fail));
}

// ---------------------------------------------------------------------------------------------
// Sessions belong to the Unix user who set them up.

class peer_test : public serving_test {
 protected:
  // Serves as both the user id and the group id of the child.
  static constexpr uid_t nobody = 65534;
  void SetUp() override {
    // GTEST_SKIP returns from SetUp, so the base set-up below does not run without root.
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to connect as another user";
    // The mode change after this lets other users search the temporary directory; without it
    // nobody could not reach the files inside.
    serving_test::SetUp();
    ::chmod(dir_.c_str(), 0755);
  }
  // Runs `requests` on a connection of the user nobody, in a child process.
  std::string as_nobody(const std::function<std::string(protocol_client&)>& requests) {
    int out[2];
    EXPECT_EQ(::pipe(out), 0);
    const pid_t pid = fork();
    if (pid == 0) {
      ::close(out[0]);
      std::string result;
      // The group goes first: after setuid() the process would no longer have the right to change
      // it.
      if (::setgid(nobody) != 0 || ::setuid(nobody) != 0) _exit(1);
      try {
        protocol_client client(serving_socket);
        result = requests(client);
      } catch (const std::exception& e) {
        // An exception must not leave the child, which would then carry on as a second copy of the
        // test program. Its text is sent as the result instead, so the parent's comparison shows
        // it.
        result = std::string("exception: ") + e.what();
      }
      if (::write(out[1], result.data(), result.size()) < 0) _exit(1);
      // _exit() runs no destructors or exit handlers, so the child does not clean up the daemon
      // and the files that belong to the parent's fixture.
      _exit(0);
    }
    ::close(out[1]);
    std::string result;
    char chunk[512];
    // Reading ends when no write end is open, which is why the parent closed its own first.
    // Reading before waitpid() also keeps a child with a long result from blocking on a full pipe.
    for (ssize_t n; (n = ::read(out[0], chunk, sizeof chunk)) > 0;) result.append(chunk, n);
    ::close(out[0]);
    ::waitpid(pid, nullptr, 0);
    return result;
  }
};

TEST_F(peer_test, AnotherUsersTokenIsUnknownAndTheirFilesOpenWithTheirRights) {
  start();
  // Members of the socket's group may connect.
  ASSERT_EQ(::chown(serving_socket.c_str(), 0, nobody), 0);
  auto client = connect();
  const std::string mine = client.setup_session(300);
  // Written and owned by root; with mode 0600 it is closed to nobody.
  write(path("private.conf"), "interfaces {\n}\n");
  ::chmod(path("private.conf").c_str(), 0600);

  // The lambda runs in the child, where a failed EXPECT would not reach the parent's test result,
  // so it returns the responses as text to be compared here.
  const std::string seen = as_nobody([&](protocol_client& theirs) {
    std::string seen;
    seen += pb::pp_response(theirs.request(pb::request_session_exists{}, mine)) + "\n";
    seen += pb::pp_response(theirs.request(pb::request_session_of_pid{.client_pid = 300})) + "\n";
    const std::string own = theirs.setup_session(301, "nobody");
    seen +=
        pb::pp_response(theirs.request(pb::request_load{.location = path("private.conf")}, own));
    return seen;
  });
  // Root's token gets Fail, and the search for pid 300 a Success without output, the same answers
  // as for a session that does not exist. The load is denied although the session is nobody's own,
  // so the file is opened with the client's rights.
  EXPECT_EQ(seen, pb::pp_response(answer(errnum::Fail)) + "\n" +
                      pb::pp_response(answer(errnum::Success)) + "\n" +
                      pb::pp_response(answer(errnum::Fail, std::nullopt,
                                             "Error loading config: " + path("private.conf") +
                                                 ": Permission denied")));
  // Root may use every session.
  const pb::response theirs = client.request(pb::request_session_of_pid{.client_pid = 301});
  ASSERT_TRUE(theirs.output);
  EXPECT_EQ(client.request(pb::request_session_exists{}, *theirs.output),
            answer(errnum::Success, *theirs.output));
}

}  // namespace
