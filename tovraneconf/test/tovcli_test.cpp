// tovcli run as a program against the test's own daemon.

#include <unistd.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "fake_daemon.hpp"
#include "hex.hpp"
#include "program_run.hpp"

namespace {

namespace tp = tovconf::tovconf_pbt;
using tovconf::test::always;
using tovconf::test::close_connection;
using tovconf::test::framed;
using tovconf::test::line;
using tovconf::test::raw_bytes;
using tovconf::test::run_outcome;
using tp::errnum;
using tp::response;

// Compared byte for byte, so the order of the options, their spacing and the two help lines all
// count. The same text goes to standard output for help and follows the message on standard error
// after a command line error.
const std::string usage =
    "Usage: tovcli [options]\n"
    "  --config-format <curly|json>  Configuration output format, default is curly\n"
    "  --out-format <plain|json>  Operational mode output format, default is plain\n"
    "  --token <string>  Session token\n"
    "  --socket <string>  Socket file path\n"
    "  --setup-session Setup a configuration session\n"
    "  --path <string> Configuration path\n"
    "  --get-value Get value at the specified path\n"
    "  --get-values Get values at the specified path\n"
    "  --exists Check if specified path exists\n"
    "  --list-children List children of the node at the specified path\n"
    "  --show-config Show the configuration at the specified path\n"
    "  --prompt Send a status/keepalive message\n"
    "  --validate Validate path\n"
    "  --reload-reftree Reload reference tree\n"
    "  -help  Display this list of options\n"
    "  --help  Display this list of options\n";

// Gives each test a running daemon whose answer is a success with the output "out". A test that
// needs another answer calls start again, after which seen() holds only what the new daemon
// received.
class Tovcli : public tovconf::test::fake_daemon_test {
 protected:
  void SetUp() override {
    fake_daemon_test::SetUp();
    start(always(response{.output = "out"}));
  }

  // tovcli with these arguments after --socket and the daemon's path.
  run_outcome tovcli(std::vector<std::string> args, std::vector<std::string> env = {}) {
    // The fixed words go in front, so argv is tovcli, --socket, the path and then the test's own
    // arguments. The environment is empty unless a test gives one, which keeps the caller's USER
    // out of the requests.
    args.insert(args.begin(), {"tovcli", "--socket", daemon_->path()});
    return tovconf::test::run_program(TOVCLI, std::move(args), std::move(env));
  }
};

TEST_F(Tovcli, HelpListsTheOptionsInOrder) {
  // The --exists before it shows that help wins over an operation already given. No socket is
  // named either, and the status is still 0.
  for (const char* help : {"-help", "--help"})
    EXPECT_EQ(tovconf::test::run_program(TOVCLI, {"tovcli", "--exists", help}, {}),
              (run_outcome{usage, "", 0}));
  EXPECT_EQ(daemon_->connections(), 0u);
}

// Nothing is sent, not even a connection made, when the command line or a format is wrong.
TEST_F(Tovcli, CommandLineAndFormatErrorsStopWithStatusTwo) {
  // Faults in the command line are followed by the usage text, a wrong format name is not. Names
  // are matched with their case, so PLAIN and Curly are refused, and when both formats are wrong
  // only the output format is reported.
  const struct {
    std::vector<std::string> args;
    std::string err;
  } table[] = {
      {{"--exists", "--bogus"}, "tovcli: unknown option '--bogus'.\n" + usage},
      {{"--exists", "--path"}, "tovcli: option '--path' needs an argument.\n" + usage},
      {{"--exists=yes"},
       "tovcli: wrong argument 'yes'; option '--exists' expects no argument.\n" + usage},
      {{"--exists", "--out-format", "PLAIN"},
       "Unknown output format PLAIN, should be plain or json\n"},
      {{"--exists", "--config-format", "xml", "--out-format", "yaml"},
       "Unknown output format yaml, should be plain or json\n"},
      {{"--exists", "--config-format=Curly"},
       "Unknown config format Curly, should be curly or json\n"},
  };
  for (const auto& row : table) {
    SCOPED_TRACE(row.err);
    EXPECT_EQ(tovcli(row.args), (run_outcome{"", row.err, 2}));
  }
  // The daemon was running and its path was on each command line, so a count of zero means that
  // the program stopped before connecting.
  EXPECT_EQ(daemon_->connections(), 0u);
}

// Linux from 5.18 on starts a program given no arguments with one empty argv[0] (then no
// --socket is given); older ones give it none at all. Either way: status 2, a message.
TEST_F(Tovcli, EmptyArgumentVectorEndsWithStatusTwo) {
  const run_outcome r = tovconf::test::run_program(TOVCLI, {}, {});
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.out, "");
  // The text is left open because the two kinds of start need not fail at the same point.
  EXPECT_NE(r.err, "");
}

// Each operation sends its one request with the token, the split path and the formats, and
// prints what its result rule makes of the answer {Success; output "out"}.
TEST_F(Tovcli, OperationsSendTheirRequest) {
  // The third component contains a blank, so the quotes in the path text must keep it in one
  // piece.
  const std::vector<std::string> p = {"interfaces", "ethernet", "a b"};
  const std::string path_text = "interfaces ethernet 'a b'";
  const auto plain = tp::request_output_format::Out_plain;
  const auto json = tp::request_output_format::Out_json;
  // Rows without a format option show the defaults, plain and curly. The = form of an option must
  // work like the separate argument, and words left over after --exists are ignored. Where
  // --prompt and --exists are both given, only the exists request is sent.
  const struct {
    std::vector<std::string> args;
    std::optional<std::string> token;
    tp::request request;
    std::string out;
  } table[] = {
      {{"--token", "t", "--path", path_text, "--get-value"},
       "t",
       tp::request_get_value{p, plain},
       "out"},
      {{"--token", "t", "--path", path_text, "--get-values", "--out-format", "json"},
       "t",
       tp::request_get_values{p, json},
       "out"},
      {{"--token=t", "--path=" + path_text, "--list-children", "--out-format=json"},
       "t",
       tp::request_list_children{p, json},
       "out"},
      {{"--path", path_text, "--show-config", "--config-format", "json"},
       std::nullopt,
       tp::request_show_config{p, tp::request_config_format::Json},
       "out"},
      {{"--show-config"},
       std::nullopt,
       tp::request_show_config{{}, tp::request_config_format::Curly},
       "out"},
      {{"--exists", "ignored", "words"}, std::nullopt, tp::request_exists{}, ""},
      {{"--path", "a", "--validate", "--out-format", "json"},
       std::nullopt,
       tp::request_validate{{"a"}, json},
       ""},
      {{"--reload-reftree"}, std::nullopt, tp::request_reload_reftree{}, ""},
      {{"--token", "t", "--prompt"}, "t", tp::request_prompt{}, ""},
      {{"--prompt", "--path", "a", "--exists"}, std::nullopt, tp::request_exists{{"a"}}, ""},
  };
  for (const auto& row : table) {
    SCOPED_TRACE(tp::pp_request(row.request));
    // A fresh daemon for each row starts the connection numbers again, which is why the expected
    // line below always has number 0.
    start(always(response{.output = "out"}));
    EXPECT_EQ(tovcli(row.args), (run_outcome{row.out, "", 0}));
    // Comparing the whole list also proves that nothing else was sent, for instance no session
    // set-up when the token is missing.
    EXPECT_EQ(seen(), std::vector<std::string>{line(0, row.token, row.request)});
  }
}

TEST_F(Tovcli, SetupSessionPrintsTheTokenAsReceived) {
  start(always(response{.output = "0123abc"}));
  EXPECT_EQ(tovcli({"--setup-session"}, {"USER=alice", "SUDO_USER=root"}),
            (run_outcome{"0123abc", "", 0}));
  // Without USER and SUDO_USER the set-up still succeeds, with both names sent as empty strings.
  EXPECT_EQ(tovcli({"--setup-session"}), (run_outcome{"0123abc", "", 0}));
  const auto request = [](std::string user, std::string sudo_user) {
    // The test's own pid is expected because tovcli names its parent process as the client, not
    // itself.
    return tp::request_setup_session{.client_pid = static_cast<std::int32_t>(::getpid()),
                                     .client_application = "tovcli",
                                     .client_user = user,
                                     .client_sudo_user = sudo_user};
  };
  // The daemon was not restarted between the two runs, so the second request comes on connection
  // 1.
  EXPECT_EQ(seen(), (std::vector<std::string>{line(0, std::nullopt, request("alice", "root")),
                                              line(1, std::nullopt, request("", ""))}));
}

TEST_F(Tovcli, SetupSessionWithATokenConnectsButSendsNothing) {
  EXPECT_EQ(tovcli({"--token", "t", "--setup-session"}),
            (run_outcome{"", "Client is already associated with a session\n", 1}));
  // The connection is made before the token is checked, so the daemon sees a client that leaves
  // without a word.
  EXPECT_EQ(daemon_->connections(), 1u);
  EXPECT_EQ(seen(), std::vector<std::string>{});
}

TEST_F(Tovcli, NoOperationConnectsThenFails) {
  EXPECT_EQ(tovcli({"--path", "a"}), (run_outcome{"", "Operation required\n", 1}));
  EXPECT_EQ(daemon_->connections(), 1u);
  EXPECT_EQ(seen(), std::vector<std::string>{});
  const std::string missing = path("missing.sock");
  // The connection also comes before the check for an operation: with no daemon there, the
  // connection error and status 2 win over "Operation required".
  EXPECT_EQ(
      tovconf::test::run_program(TOVCLI, {"tovcli", "--socket", missing}, {}),
      (run_outcome{
          "", "Cannot connect to the daemon at " + missing + ": No such file or directory\n", 2}));
}

// Success texts go out exactly as received; error texts get a newline on standard error.
TEST_F(Tovcli, OutputRules) {
  // An empty output is a valid value and prints nothing, while an absent one is an error for
  // --get-value. On failure the output "o" is dropped. A missing error text still gives the
  // newline, and --exists prints only that newline even when the daemon sent a text.
  const struct {
    std::string option;
    response answer;
    run_outcome outcome;
  } table[] = {
      {"--get-value", {errnum::Success, "a\nb", {}, {}}, {"a\nb", "", 0}},
      {"--get-value", {errnum::Success, "", {}, {}}, {"", "", 0}},
      {"--get-value",
       {errnum::Success, {}, {}, {}},
       {"", "operation returned None when actual value was expected\n", 1}},
      {"--get-value", {errnum::Fail, "o", "no value", {}}, {"", "no value\n", 1}},
      {"--exists", {errnum::Fail, {}, "e", {}}, {"", "\n", 1}},
      {"--validate", {errnum::Invalid_path, {}, {}, {}}, {"", "\n", 1}},
      {"--prompt", {errnum::Fail, "o", "down", {}}, {"", "down\n", 1}},
      {"--prompt", {errnum::Internal_error, {}, {}, {}}, {"", "\n", 1}},
  };
  for (const auto& row : table) {
    SCOPED_TRACE(row.option + " " + tp::pp_response(row.answer));
    start(always(row.answer));
    // The token is there for every option, so no row can fail for want of a session.
    EXPECT_EQ(tovcli({"--token", "t", row.option}), row.outcome);
  }
}

TEST_F(Tovcli, UnreachableOrUnreadableDaemonEndsWithStatusTwo) {
  // Started without the helper above, which would add --socket.
  EXPECT_EQ(tovconf::test::run_program(TOVCLI, {"tovcli", "--prompt"}, {}),
            (run_outcome{"", "Cannot connect to the daemon: no socket path\n", 2}));
  // The three rows fail at different stages: no answer at all, a whole message that does not
  // decode, and a bad length. The byte ff promises a further byte that is not there, and 80 00 00
  // 00 is the lowest signed 32-bit length.
  const struct {
    tovconf::test::reply answer;
    std::string err;
  } table[] = {
      {close_connection{}, "The daemon closed the connection before answering\n"},
      {raw_bytes{framed("\xff")}, "Cannot decode the answer: Incomplete\n"},
      {raw_bytes{tovconf::test::bytes("80 00 00 00")},
       "Cannot read the answer: Bad message length: -2147483648\n"},
  };
  for (const auto& row : table) {
    start(always(row.answer));
    EXPECT_EQ(tovcli({"--token", "t", "--get-value"}), (run_outcome{"", row.err, 2}));
  }
}

}  // namespace
