/*
 * Runs the client functions against a fake daemon and checks both directions: the requests that
 * reach the daemon, and the result, new handle or exception that the client makes of an answer. A
 * test usually starts the daemon with a fixed answer, connects through the fixture, calls the
 * client and reads back what the daemon recorded. The daemon has to be started before connecting,
 * because the fixture takes the socket path from it. An answer that reports a failure becomes an
 * error result, while a broken connection or an unreadable answer is thrown as Transport_failure.
 */
#include "tovconf_client.hpp"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "daemon_usage.hpp"
#include "fake_daemon.hpp"
#include "hex.hpp"

namespace {

namespace tc = tovconf::tovconf_client;
namespace tp = tovconf::tovconf_pbt;
using tovconf::test::always;
using tovconf::test::close_connection;
using tovconf::test::framed;
using tovconf::test::raw_bytes;
using tovconf::test::reply;
using tp::errnum;
using tp::request_config_format;
using tp::request_output_format;
using tp::response;

// Folds outcome and text into one string, so a single comparison covers both. A success with an
// empty value gives "ok " with the blank, and an error without text gives "error ".
std::string shown(const tc::result<std::string>& r) {
  return r ? "ok " + *r : "error " + r.error();
}

// Gives the bytes expected on the wire. Comparing bytes is stricter than comparing envelopes,
// since the decoder can accept several encodings of one message.
std::string wire(const tp::request_envelope& envelope) {
  tovconf::pbrt::encoder e;
  tp::encode_pb_request_envelope(envelope, e);
  return e.contents();
}

class ClientTest : public tovconf::test::fake_daemon_test {
 protected:
  tc::client connect(std::optional<std::string> token = std::nullopt,
                     request_output_format out = request_output_format::Out_plain,
                     request_config_format conf = request_config_format::Curly) {
    return tc::create(std::move(token), daemon_->path(), out, conf);
  }

  std::vector<tp::request_envelope> sent() {
    std::vector<tp::request_envelope> envelopes;
    for (const auto& r : daemon_->requests()) envelopes.push_back(r.envelope);
    return envelopes;
  }
};

TEST_F(ClientTest, CreateConnectsAndSendsNothing) {
  start(always(response{}));
  const tc::client c = connect("tok", request_output_format::Out_json, request_config_format::Json);
  EXPECT_EQ(c.token, "tok");
  EXPECT_FALSE(c.closed);
  EXPECT_EQ(c.out_format, request_output_format::Out_json);
  EXPECT_EQ(c.conf_format, request_config_format::Json);
  EXPECT_EQ(daemon_->connections(), 1u);
  EXPECT_TRUE(daemon_->requests().empty());
}

// Each request function sends its kind with exactly its fields and the handle's token and
// formats, all over the one connection.
TEST_F(ClientTest, EveryRequestFunctionSendsItsRequest) {
  start(always(response{.status = errnum::Success, .output = "o"}));
  // The token and both formats differ from the defaults of connect, so a function that ignored the
  // handle and used defaults would send a different envelope.
  const tc::client c = connect("tok", request_output_format::Out_json, request_config_format::Json);
  const tc::path p = {"a", "b"};
  using call = std::function<void(const tc::client&)>;
  // Pairs a call with the request it must cause. Where an argument is optional, the absent and the
  // present form each have a row; for config_unsaved the present text is empty, which must not be
  // sent as absent. The path type and completion calls take no flag from the caller, yet their
  // requests carry true.
  const std::vector<std::pair<call, tp::request>> table = {
      {[](auto& c) { tc::prompt(c); }, tp::request_prompt{}},
      {[](auto& c) { tc::session_of_pid(c, -3); }, tp::request_session_of_pid{-3}},
      {[](auto& c) { tc::teardown_session(std::nullopt, c); }, tp::request_teardown{}},
      {[](auto& c) { tc::teardown_session(5, c); }, tp::request_teardown{5}},
      {[&](auto& c) { tc::exists(c, p); }, tp::request_exists{p}},
      {[&](auto& c) { tc::get_value(c, p); },
       tp::request_get_value{p, request_output_format::Out_json}},
      {[&](auto& c) { tc::get_values(c, p); },
       tp::request_get_values{p, request_output_format::Out_json}},
      {[&](auto& c) { tc::list_children(c, p); },
       tp::request_list_children{p, request_output_format::Out_json}},
      {[&](auto& c) { tc::show_config(c, p); },
       tp::request_show_config{p, request_config_format::Json}},
      {[&](auto& c) { tc::validate(c, p); },
       tp::request_validate{p, request_output_format::Out_json}},
      {[&](auto& c) { tc::set(c, p); }, tp::request_set{p}},
      {[&](auto& c) { tc::delete_(c, p); }, tp::request_delete{p}},
      {[](auto& c) { tc::session_changed(c); }, tp::request_session_changed{}},
      {[](auto& c) { tc::discard(c); }, tp::request_discard{}},
      {[](auto& c) { tc::commit(c); }, tp::request_commit{}},
      {[](auto& c) { tc::reload_reftree(std::nullopt, c); }, tp::request_reload_reftree{}},
      {[](auto& c) { tc::reload_reftree(9, c); }, tp::request_reload_reftree{9}},
      {[&](auto& c) { tc::set_edit_level(c, p); }, tp::request_set_edit_level{p}},
      {[](auto& c) { tc::set_edit_level_up(c); }, tp::request_set_edit_level_up{}},
      {[](auto& c) { tc::reset_edit_level(c); }, tp::request_reset_edit_level{}},
      {[](auto& c) { tc::get_edit_level(c); }, tp::request_get_edit_level{}},
      {[](auto& c) { tc::edit_level_root(c); }, tp::request_edit_level_root{}},
      {[](auto& c) { tc::config_unsaved(c, std::nullopt); }, tp::request_config_unsaved{}},
      {[](auto& c) { tc::config_unsaved(c, ""); }, tp::request_config_unsaved{""}},
      {[&](auto& c) { tc::reference_path_exists(c, p); }, tp::request_reference_path_exists{p}},
      {[&](auto& c) { tc::get_path_type(c, p); }, tp::request_get_path_type{p, true}},
      {[&](auto& c) { tc::get_completion_env(c, p); }, tp::request_get_completion_env{p, true}},
  };
  // The whole table runs before the record is read, so row i belongs to request i and a surplus
  // request changes the count.
  for (const auto& [run, request] : table) run(c);

  const auto received = daemon_->requests();
  ASSERT_EQ(received.size(), table.size());
  for (std::size_t i = 0; i < table.size(); ++i) {
    const tp::request_envelope expected{"tok", table[i].second};
    SCOPED_TRACE(tp::pp_request_envelope(expected));
    EXPECT_EQ(received[i].connection, 0u);
    EXPECT_EQ(received[i].envelope, expected);
    EXPECT_EQ(received[i].payload, wire(expected));
  }
}

TEST_F(ClientTest, EmptyPathSendsNoPathElementsAndNoTokenWhenThereIsNone) {
  start(always(response{.output = "o"}));
  const tc::client c = connect();
  tc::set(c, {});
  tc::get_value(c, {});
  const auto received = daemon_->requests();
  ASSERT_EQ(received.size(), 2u);
  // 12 02 opens envelope field 2 with two bytes, and 1A 00 is alternative 3, Set, with an empty
  // body. A token would add a field with key 0A.
  EXPECT_EQ(tovconf::test::hex(received[0].payload), "12 02 1A 00");
  // 72 is the key of alternative 14, Get_value (14 * 8 + 2 = 114). Its body 10 00 is just the
  // output format, 0 for plain; the empty path adds no bytes.
  EXPECT_EQ(tovconf::test::hex(received[1].payload), "12 04 72 02 10 00");
}

// How each result rule reads each kind of answer; `warning` never matters.
TEST_F(ClientTest, ResultRules) {
  const std::string none = "error operation returned None when actual value was expected";
  // The five texts are the outcomes of set, get_value, exists, get_completion_env and commit. With
  // Success and no output, set and exists still succeed and commit gives an empty text, but the
  // two calls that need a value fail. With Fail, exists and get_completion_env drop the error text
  // "e", yet they keep it for Invalid_path.
  const struct {
    response answer;
    std::string status, value, existence, completion, commit;
  } table[] = {
      {{errnum::Success, "o", "e", "w"}, "ok ", "ok o", "ok ", "ok o", "ok o"},
      {{errnum::Success, {}, {}, "w"}, "ok ", none, "ok ", none, "ok "},
      {{errnum::Fail, "o", "e", {}}, "error e", "error e", "error ", "error ", "error e"},
      {{errnum::Fail, {}, {}, "w"}, "error ", "error ", "error ", "error ", "error "},
      {{errnum::Invalid_path, "o", "e", {}}, "error e", "error e", "error e", "error e", "error e"},
      {{errnum::Internal_error, "o", {}, {}}, "error ", "error ", "error ", "error ", "error "},
  };
  for (const auto& row : table) {
    SCOPED_TRACE(tp::pp_response(row.answer));
    start(always(row.answer));
    const tc::client c = connect("tok");
    EXPECT_EQ(shown(tc::set(c, {"x"})), row.status);
    EXPECT_EQ(shown(tc::get_value(c, {"x"})), row.value);
    EXPECT_EQ(shown(tc::exists(c, {"x"})), row.existence);
    EXPECT_EQ(shown(tc::get_completion_env(c, {"x"})), row.completion);
    EXPECT_EQ(shown(tc::commit(c)), row.commit);
  }
}

TEST_F(ClientTest, PromptGivesTheAnswerItself) {
  const response answer{errnum::Internal_error, "o", "e", "w"};
  start(always(answer));
  // The temporary handle lives to the end of the full expression, so the connection stays open
  // until the answer has been read.
  EXPECT_EQ(tc::prompt(connect()), answer);
}

TEST_F(ClientTest, SetupSessionSendsEveryFieldAndTakesTheToken) {
  start(always(response{.output = "new"}));
  const tc::client c = connect();
  // The arguments are not in field order: 7 is on_behalf_of, then come application, sudo user,
  // user and finally the pid 42. Distinct values make a swap visible.
  const auto session = tc::setup_session(7, c, "app", "sudoer", "user", 42);
  ASSERT_TRUE(session) << session.error();
  EXPECT_EQ(session->token, "new");
  // The handle passed in stays without a token; the session belongs to the returned handle, and
  // both remain usable.
  EXPECT_EQ(c.token, std::nullopt);
  tc::setup_session(std::nullopt, c, "", "", "", -1);
  tc::discard(*session);

  const auto received = daemon_->requests();
  ASSERT_EQ(received.size(), 3u);
  EXPECT_EQ(received[0].envelope,
            (tp::request_envelope{std::nullopt,
                                  tp::request_setup_session{.client_pid = 42,
                                                            .client_application = "app",
                                                            .on_behalf_of = 7,
                                                            .client_user = "user",
                                                            .client_sudo_user = "sudoer"}}));
  // Empty texts are still sent.
  EXPECT_EQ(
      received[1].envelope,
      (tp::request_envelope{std::nullopt, tp::request_setup_session{.client_pid = -1,
                                                                    .client_application = "",
                                                                    .client_user = "",
                                                                    .client_sudo_user = ""}}));
  // The new handle shares the connection.
  EXPECT_EQ(received[2].connection, 0u);
  EXPECT_EQ(received[2].envelope.token, "new");
}

TEST_F(ClientTest, SetupSessionErrors) {
  // Success without output is an error with its own text, and the error field "e" is ignored
  // there. For the other statuses the error text is passed on, or "Unknown error" if it is absent,
  // and the output "o" is not taken as a token.
  const struct {
    response answer;
    std::string error;
  } table[] = {
      {{errnum::Success, {}, "e", {}}, "setup_session did not return a session token!"},
      {{errnum::Fail, "o", {}, {}}, "Unknown error"},
      {{errnum::Internal_error, "o", "boom", {}}, "boom"},
  };
  for (const auto& row : table) {
    start(always(row.answer));
    const auto session = tc::setup_session(std::nullopt, connect(), "a", "s", "u", 1);
    ASSERT_FALSE(session);
    EXPECT_EQ(session.error(), row.error);
  }
}

TEST_F(ClientTest, SetupSessionOnAHandleWithATokenSendsNothing) {
  start(always(response{.output = "new"}));
  const auto session = tc::setup_session(std::nullopt, connect("tok"), "a", "s", "u", 1);
  ASSERT_FALSE(session);
  EXPECT_EQ(session.error(), "Client is already associated with a session");
  EXPECT_TRUE(daemon_->requests().empty());
}

TEST_F(ClientTest, SessionOfPidLooksOnlyAtTheOutput) {
  // Fail with an output still gives a handle, and further down Success without an output gives an
  // error, so the status does not decide. The request goes out with the old token, while the
  // returned handle holds the found one.
  start(always(response{errnum::Fail, "found", "e", {}}));
  const auto found = tc::session_of_pid(connect("old"), 12);
  ASSERT_TRUE(found);
  EXPECT_EQ(found->token, "found");
  EXPECT_EQ(sent().at(0), (tp::request_envelope{"old", tp::request_session_of_pid{12}}));

  start(always(response{}));
  const auto missing = tc::session_of_pid(connect(), 12);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "no such session");
}

TEST_F(ClientTest, GetToken) {
  start(always(response{}));
  EXPECT_EQ(shown(tc::get_token(connect("tok"))), "ok tok");
  EXPECT_EQ(shown(tc::get_token(connect())), "error failed to get a session token");
}

TEST_F(ClientTest, TeardownKeepsTheToken) {
  start(always(response{.output = "o"}));
  const tc::client c = connect("tok");
  EXPECT_EQ(shown(tc::teardown_session(std::nullopt, c)), "ok ");
  tc::get_value(c, {"x"});
  // Index 1 is the get_value sent after the teardown, and it still carries the token of the
  // handle.
  EXPECT_EQ(sent().at(1).token, "tok");
}

TEST_F(ClientTest, TheSocketIsReleasedByShutdownAndByTheLastHandle) {
  start(always(response{}));
  {
    const tc::client c = connect();
    EXPECT_EQ(daemon_->open_connections(), 1u);
  }
  EXPECT_EQ(daemon_->open_connections(), 0u);

  const tc::client c = connect("tok");
  // shutdown returns a handle marked closed and leaves c as it was, but both share one socket.
  // That is why the daemon counts no open connection although c.closed is still false.
  const tc::client shut = tc::shutdown(c);
  EXPECT_TRUE(shut.closed);
  EXPECT_FALSE(c.closed);
  EXPECT_EQ(shut.token, "tok");
  EXPECT_EQ(daemon_->open_connections(), 0u);
  EXPECT_THROW(tc::set(shut, {"a"}), tc::Transport_failure);
  EXPECT_TRUE(daemon_->requests().empty());
}

std::string connect_failure(const std::string& socket_path) {
  try {
    tc::create(std::nullopt, socket_path, request_output_format::Out_plain,
               request_config_format::Curly);
  } catch (const tc::Transport_failure& failure) {
    return failure.what();
  }
  return "(connected)";
}

TEST_F(ClientTest, ConnectionFailuresNameTheirCause) {
  // A socket file that nobody listens on.
  const std::string deaf = path("deaf.sock");
  // bind creates the socket file, and closing the descriptor without listen leaves the file in
  // place. Connecting to it is then refused instead of finding no file.
  const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
  const sockaddr_un address = tovconf::test::unix_address(deaf);
  ASSERT_EQ(::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
  ::close(fd);

  const std::string missing = path("missing.sock");
  // These 201 characters exceed what sun_path can hold. Cutting the path short instead of refusing
  // it could reach another socket.
  const std::string long_path = "/" + std::string(200, 'x');
  // Counted after fd is closed and before the failing attempts, so an equal count at the end shows
  // that they left no socket open.
  const std::size_t descriptors = tovconf::test::open_descriptors(::getpid());
  EXPECT_EQ(connect_failure(missing),
            "Cannot connect to the daemon at " + missing + ": No such file or directory");
  EXPECT_EQ(connect_failure(deaf),
            "Cannot connect to the daemon at " + deaf + ": Connection refused");
  EXPECT_EQ(connect_failure(long_path),
            "Cannot connect to the daemon at " + long_path + ": socket path too long");
  EXPECT_EQ(connect_failure(""), "Cannot connect to the daemon: no socket path");
  EXPECT_EQ(tovconf::test::open_descriptors(::getpid()), descriptors);
}

// A daemon that goes away or answers what is not an answer: a failure, never a result.
TEST_F(ClientTest, UnreadableAnswersAreTransportFailures) {
  // In the second row the length prefix announces 10 bytes but just two follow. FF FF FF FF reads
  // as the signed length -1. A lone ff is a varint byte that promises another one, hence
  // Incomplete, and an empty frame is well formed but lacks the required status.
  const struct {
    reply answer;
    std::string failure;
  } table[] = {
      {close_connection{}, "The daemon closed the connection before answering"},
      {raw_bytes{tovconf::test::bytes("00 00 00 0A 08 00"), true},
       "The daemon closed the connection before answering"},
      {raw_bytes{tovconf::test::bytes("FF FF FF FF")},
       "Cannot read the answer: Bad message length: -1"},
      {raw_bytes{framed("\xff")}, "Cannot decode the answer: Incomplete"},
      {raw_bytes{framed("")}, "Cannot decode the answer: Missing_field(\"status\")"},
  };
  for (const auto& row : table) {
    start(always(row.answer));
    const tc::client c = connect("tok");
    try {
      tc::get_value(c, {"x"});
      ADD_FAILURE() << "no failure for " << row.failure;
    } catch (const tc::Transport_failure& failure) {
      EXPECT_EQ(failure.what(), row.failure);
    }
  }
}

TEST_F(ClientTest, WritingToAClosedConnectionIsATransportFailure) {
  start(always(close_connection{}));
  const tc::client c = connect();
  // After this first failure the daemon's end is closed, so the second prompt fails while writing.
  // That has to surface as an exception, since an unhandled SIGPIPE would end the test process.
  EXPECT_THROW(tc::prompt(c), tc::Transport_failure);
  try {
    tc::prompt(c);
    ADD_FAILURE() << "no failure";
  } catch (const tc::Transport_failure& failure) {
    EXPECT_EQ(std::string(failure.what()), "Cannot send the request: Broken pipe");
  }
}

}  // namespace
