// tovconf_cli and tovconf_cli_compat run as programs. Their socket path is fixed under
// /var/run, so each run gets a mount namespace of its own with the test's directory there.

#include <unistd.h>

#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "fake_daemon.hpp"
#include "program_run.hpp"

namespace {

namespace tp = tovconf::tovconf_pbt;
using tovconf::test::close_connection;
using tovconf::test::line;
using tovconf::test::reply;
using tovconf::test::run_outcome;
using tp::errnum;
using tp::response;

const std::string cli_dir = TOVCONF_CLI_DIR;
// The program takes its operation from the name it is started under; started as tovconf_cli it
// knows none, as the usage test shows.
const std::string tov_set = cli_dir + "/tov_set";
const std::string tov_delete = cli_dir + "/tov_delete";
const std::string tov_discard = cli_dir + "/tov_discard";
const std::string compat = TOVCONF_CLI_COMPAT;

// How the test's daemon answers: the session lookup, the set-up, the teardown and, for every
// other request, the operation's answer.
struct daemon_answers {
  bool has_session = true;
  // The token "new" differs from the "tok" of a session that was found, so the recorded requests
  // show which way the session was obtained.
  response setup = {errnum::Success, "new", {}, {}};
  reply teardown = response{};
  reply operation = response{.output = "out"};
  // Closes the connection at the second session lookup, which is the first request on the
  // teardown's connection.
  bool close_second_connection = false;
};

tovconf::test::script answering(const daemon_answers& a) {
  // The counter belongs to this script and lives across connections, so it starts at 0 with each
  // new script. In a run outside configuration mode, lookup 1 comes before the operation and
  // lookup 2 before the teardown.
  return [a, lookups = 0](const tp::request_envelope& e) mutable -> reply {
    if (std::holds_alternative<tp::request_session_of_pid>(e.request)) {
      if (++lookups == 2 && a.close_second_connection) return close_connection{};
      // A success without output means that the pid has no session, and the program goes on to set
      // one up.
      return a.has_session ? response{.output = "tok"} : response{};
    }
    if (std::holds_alternative<tp::request_setup_session>(e.request)) return a.setup;
    if (std::holds_alternative<tp::request_teardown>(e.request)) return a.teardown;
    return a.operation;
  };
}

class SessionCli : public tovconf::test::fake_daemon_test {
 protected:
  void SetUp() override {
    // Checked before the daemon is started; a skip here also keeps the test's body from running.
    if (!tovconf::test::private_var_run_allowed())
      GTEST_SKIP() << "cannot mount over /var/run in a private mount namespace here "
                      "(needs unshare --mount and the right to mount)";
    fake_daemon_test::SetUp();
    start(answering({}));
  }

  // The program with these path words (for tovconf_cli_compat, the operation first).
  run_outcome run(const std::string& program, std::vector<std::string> args,
                  std::vector<std::string> env = {"SESSION_PID=77"}) {
    // The directory that holds the daemon's socket appears as /var/run to the program, so its
    // fixed path leads to this test's daemon. The default SESSION_PID makes the looked-up pid the
    // same in every run.
    return tovconf::test::run_with_var_run(dir_.string(), program, std::move(args), std::move(env));
  }

  std::size_t connections() { return daemon_->connections(); }
};

const tp::request session_of_77 = tp::request_session_of_pid{77};

TEST_F(SessionCli, UsageErrorsGoToStandardOutputBeforeConnecting) {
  // Operation names are matched with their case, so showcfg is unknown although showCfg exists.
  // getCompletionEnv needs a command and at least one component, hence the message of its own when
  // only "set" follows.
  const struct {
    std::string program;
    std::vector<std::string> args;
    std::string out;
  } table[] = {
      {tov_set, {}, "Must specify config path\n"},
      {tov_delete, {}, "Must specify config path\n"},
      {TOVCONF_CLI, {"a"}, "Unknown operation tovconf_cli\n"},
      {compat, {}, "Must specify operation\n"},
      {compat, {"bogus", "a"}, "Unknown operation bogus\n"},
      {compat, {"showcfg"}, "Unknown operation showcfg\n"},
      {compat, {"getEditEnv"}, "Must specify config path\n"},
      {compat, {"validateTmplPath"}, "Must specify config path\n"},
      {compat, {"getNodeType"}, "Must specify config path\n"},
      {compat, {"getCompletionEnv"}, "Must specify config path\n"},
      {compat, {"getCompletionEnv", "set"}, "Must specify command and at least one component\n"},
  };
  for (const auto& row : table) {
    SCOPED_TRACE(row.program + " " + row.out);
    // A malformed SESSION_PID is looked at only after the arguments.
    EXPECT_EQ(run(row.program, row.args, {"SESSION_PID=x"}), (run_outcome{row.out, "", 1}));
  }
  EXPECT_EQ(connections(), 0u);
}

// Linux from 5.18 on starts a program given no arguments with one empty argv[0]; older ones
// give it none at all. Either way it is a usage error.
TEST_F(SessionCli, EmptyArgumentVectorIsAUsageError) {
  // Started directly, without the mount over /var/run, since the run ends before any connection.
  // The two accepted results match the two ways the system may start it: no argv[0], or an empty
  // one.
  const run_outcome r = tovconf::test::run_program(TOVCONF_CLI, {}, {});
  EXPECT_TRUE(r == (run_outcome{"Must specify operation\n", "", 1}) ||
              r == (run_outcome{"Unknown operation \n", "", 1}))
      << r;
}

TEST_F(SessionCli, MalformedSessionPidStopsWithStatusTwoBeforeConnecting) {
  // The numbers lie one above and one below the signed 32-bit range. An empty value counts as
  // malformed, not as unset, and a trailing blank is not skipped.
  for (const char* pid : {"abc", "", "2147483648", "-2147483649", "12 "}) {
    SCOPED_TRACE(pid);
    EXPECT_EQ(
        run(tov_discard, {}, {std::string("SESSION_PID=") + pid}),
        (run_outcome{
            "", "SESSION_PID is not a signed 32-bit decimal integer: " + std::string(pid) + "\n",
            2}));
  }
  EXPECT_EQ(connections(), 0u);
}

// Each operation's request, with its path words unchanged, and what is printed of the answer
// {Success; output "out"}. In configuration mode only the operation's connection is made.
TEST_F(SessionCli, OperationsSendTheirRequest) {
  // The blank and the leading dashes show that words are passed on as they are, neither split nor
  // taken for options.
  const std::vector<std::string> words = {"a b", "--x"};
  // Operations without a path drop extra words, as tov_discard does with x and y. Those that
  // return a text print it with a newline; the others print nothing although the answer has an
  // output.
  const struct {
    std::string program;
    std::vector<std::string> args;
    tp::request request;
    std::string out;
  } table[] = {
      {tov_set, words, tp::request_set{words}, ""},
      {tov_delete, {"a"}, tp::request_delete{{"a"}}, ""},
      {tov_discard, {"x", "y"}, tp::request_discard{}, ""},
      {compat, {"getEditEnv", "a", "b"}, tp::request_set_edit_level{{"a", "b"}}, "out\n"},
      {compat, {"getEditUpEnv", "x"}, tp::request_set_edit_level_up{}, "out\n"},
      {compat, {"getEditResetEnv"}, tp::request_reset_edit_level{}, "out\n"},
      {compat, {"getEditLevelStr"}, tp::request_get_edit_level{}, "out\n"},
      {compat, {"editLevelAtRoot"}, tp::request_edit_level_root{}, ""},
      {compat, {"showCfg"}, tp::request_show_config{{}, tp::request_config_format::Curly}, "out\n"},
      {compat,
       {"showCfg", "a"},
       tp::request_show_config{{"a"}, tp::request_config_format::Curly},
       "out\n"},
      {compat, {"sessionChanged"}, tp::request_session_changed{}, ""},
      {compat, {"sessionUnsaved", "file"}, tp::request_config_unsaved{}, ""},
      {compat, {"validateTmplPath", "a"}, tp::request_reference_path_exists{{"a"}}, ""},
      {compat, {"getNodeType", "a"}, tp::request_get_path_type{{"a"}, true}, "out\n"},
      {compat,
       {"getCompletionEnv", "set", "a"},
       tp::request_get_completion_env{{"set", "a"}, true},
       "out\n"},
  };
  for (const auto& row : table) {
    SCOPED_TRACE(tp::pp_request(row.request));
    start(answering({}));
    // The second variable puts the program in configuration mode, so no teardown follows and
    // exactly two requests are expected.
    EXPECT_EQ(run(row.program, row.args, {"SESSION_PID=77", "_QRV_CONFIGURE=1"}),
              (run_outcome{row.out, "", 0}));
    // The lookup goes out without a token; its answer "tok" is then the token of the operation on
    // the same connection.
    EXPECT_EQ(seen(), (std::vector<std::string>{line(0, std::nullopt, session_of_77),
                                                line(0, "tok", row.request)}));
  }
}

TEST_F(SessionCli, OutputRules) {
  // A failure without a text prints nothing here, not even a newline, and getCompletionEnv keeps
  // silent even about the text "e". As with tovcli, a success without output is an error where a
  // value is expected.
  const struct {
    std::string program;
    std::vector<std::string> args;
    response answer;
    run_outcome outcome;
  } table[] = {
      {tov_set, {"a"}, {errnum::Success, "ignored", {}, {}}, {"", "", 0}},
      {tov_set, {"a"}, {errnum::Invalid_value, {}, "bad value", {}}, {"", "bad value\n", 1}},
      {tov_delete, {"a"}, {errnum::Fail, {}, {}, {}}, {"", "", 1}},
      {compat, {"getEditLevelStr"}, {errnum::Success, "a b", {}, {}}, {"a b\n", "", 0}},
      {compat,
       {"getEditLevelStr"},
       {errnum::Success, {}, {}, {}},
       {"", "operation returned None when actual value was expected\n", 1}},
      {compat, {"getCompletionEnv", "a", "b"}, {errnum::Fail, "o", "e", {}}, {"", "", 1}},
      {compat, {"sessionUnsaved"}, {errnum::Fail, {}, {}, {}}, {"", "", 1}},
  };
  for (const auto& row : table) {
    SCOPED_TRACE(row.program + " " + tp::pp_response(row.answer));
    // Only the operation's answer changes. The session lookup and the teardown that also run here
    // keep their good defaults.
    start(answering({.operation = row.answer}));
    EXPECT_EQ(run(row.program, row.args), row.outcome);
  }
}

TEST_F(SessionCli, OutsideConfigurationModeTheSessionIsTornDownOnASecondConnection) {
  EXPECT_EQ(run(tov_set, {"a"}), (run_outcome{"", "", 0}));
  // The second connection looks the session up again instead of reusing the token from the first.
  EXPECT_EQ(seen(), (std::vector<std::string>{
                        line(0, std::nullopt, session_of_77),
                        line(0, "tok", tp::request_set{{"a"}}),
                        line(1, std::nullopt, session_of_77),
                        line(1, "tok", tp::request_teardown{}),
                    }));
  EXPECT_EQ(connections(), 2u);
}

TEST_F(SessionCli, ASessionIsSetUpWhenNoneIsFound) {
  start(answering({.has_session = false}));
  // The lowest 32-bit value is still accepted, which marks the limit from the inside; the
  // malformed cases above have the one below it.
  EXPECT_EQ(run(compat, {"getEditLevelStr"}, {"SESSION_PID=-2147483648", "USER=u", "SUDO_USER=s"}),
            (run_outcome{"out\n", "", 0}));
  const tp::request lookup = tp::request_session_of_pid{INT32_MIN};
  const tp::request setup = tp::request_setup_session{.client_pid = INT32_MIN,
                                                      .client_application = "tovconf_cli_compat",
                                                      .client_user = "u",
                                                      .client_sudo_user = "s"};
  // The daemon still reports no session on the second connection, so the program sets one up there
  // as well before tearing it down.
  EXPECT_EQ(seen(), (std::vector<std::string>{
                        line(0, std::nullopt, lookup),
                        line(0, std::nullopt, setup),
                        line(0, "new", tp::request_get_edit_level{}),
                        line(1, std::nullopt, lookup),
                        line(1, std::nullopt, setup),
                        line(1, "new", tp::request_teardown{}),
                    }));
}

TEST_F(SessionCli, WithoutSessionPidTheParentProcessKeysTheSession) {
  start(answering({.has_session = false}));
  EXPECT_EQ(run(tov_discard, {}, {}), (run_outcome{"", "", 0}));
  // With SESSION_PID unset the program uses its parent's pid. That is this test's pid, so the
  // helper that prepares the mount must leave the program a direct child.
  const auto pid = static_cast<std::int32_t>(::getpid());
  // The name sent is tovconf_cli even though the program was started as tov_discard.
  const tp::request setup = tp::request_setup_session{.client_pid = pid,
                                                      .client_application = "tovconf_cli",
                                                      .client_user = "",
                                                      .client_sudo_user = ""};
  EXPECT_EQ(seen(), (std::vector<std::string>{
                        line(0, std::nullopt, tp::request_session_of_pid{pid}),
                        line(0, std::nullopt, setup),
                        line(0, "new", tp::request_discard{}),
                        line(1, std::nullopt, tp::request_session_of_pid{pid}),
                        line(1, std::nullopt, setup),
                        line(1, "new", tp::request_teardown{}),
                    }));
}

TEST_F(SessionCli, InConfigurationModeNoTeardownIsSent) {
  // An empty value and a longer name both count: what matters is that some variable's name begins
  // with _QRV_CONFIGURE, not what it holds.
  for (const char* entry : {"_QRV_CONFIGURE=", "_QRV_CONFIGURE_LEVEL=1"}) {
    SCOPED_TRACE(entry);
    start(answering({}));
    EXPECT_EQ(run(tov_set, {"a"}, {"SESSION_PID=77", entry}), (run_outcome{"", "", 0}));
    EXPECT_EQ(connections(), 1u);
    // The lookup and the operation, with no teardown after them.
    EXPECT_EQ(seen().size(), 2u);
  }
  // Only a name that begins so counts.
  start(answering({}));
  run(tov_set, {"a"}, {"SESSION_PID=77", "X_QRV_CONFIGURE=1"});
  // The prefix stands inside the name, not at its start, so this run is outside configuration mode
  // and makes the teardown's connection.
  EXPECT_EQ(connections(), 2u);
}

TEST_F(SessionCli, TheTeardownsOutcomeIsNeverReported) {
  // The teardown is refused, left without an answer, or never reached because the connection
  // closes at its lookup.
  const daemon_answers table[] = {
      {.teardown = response{errnum::Fail, "o", "teardown failed", {}}},
      {.teardown = close_connection{}},
      {.close_second_connection = true},
  };
  for (const auto& answers : table) {
    start(answering(answers));
    EXPECT_EQ(run(compat, {"getEditLevelStr"}), (run_outcome{"out\n", "", 0}));
    // Shows that the teardown was tried in each case; its failure is dropped, not avoided.
    EXPECT_EQ(connections(), 2u);
  }
}

TEST_F(SessionCli, ASessionThatCannotBeSetUpIsTheResult) {
  // The lookup finds nothing and the set-up is refused, so the operation is never sent and the
  // refusal's text and status become the program's own.
  start(answering({.has_session = false, .setup = {errnum::Fail, {}, "no room", {}}}));
  EXPECT_EQ(run(tov_set, {"a"}), (run_outcome{"", "no room\n", 1}));
  // The teardown still tries, on its own connection.
  const tp::request setup = tp::request_setup_session{.client_pid = 77,
                                                      .client_application = "tovconf_cli",
                                                      .client_user = "",
                                                      .client_sudo_user = ""};
  // The set-up is refused on the second connection too, so there is no token and no teardown
  // request follows.
  EXPECT_EQ(seen(), (std::vector<std::string>{
                        line(0, std::nullopt, session_of_77),
                        line(0, std::nullopt, setup),
                        line(1, std::nullopt, session_of_77),
                        line(1, std::nullopt, setup),
                    }));
}

TEST_F(SessionCli, UnreachableOrUnreadableDaemonEndsWithStatusTwo) {
  // Ends the daemon before the run. The expected message names the fixed path under /var/run, as
  // the program sees it, not the test's directory.
  daemon_.reset();
  EXPECT_EQ(run(tov_set, {"a"}),
            (run_outcome{"",
                         "Cannot connect to the daemon at /var/run/tovconfd.sock: No such file or "
                         "directory\n",
                         2}));
  const struct {
    reply answer;
    std::string err;
  } table[] = {
      {close_connection{}, "The daemon closed the connection before answering\n"},
      {tovconf::test::raw_bytes{tovconf::test::framed("\xff")},
       "Cannot decode the answer: Incomplete\n"},
  };
  for (const auto& row : table) {
    // The lookup is answered as usual, so the run gets as far as the operation and fails only on
    // that answer.
    start(answering({.operation = row.answer}));
    EXPECT_EQ(run(compat, {"showCfg"}), (run_outcome{"", row.err, 2}));
  }
}

}  // namespace
