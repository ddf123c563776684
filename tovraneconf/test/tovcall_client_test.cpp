/*
 * Drives the client's do_commit against a small service on the same io_context and checks both
 * what was sent and what comes back. A case supplies an answer function; commit_with opens the
 * listening socket, spawns the service coroutine and lets run_client run the loop until both sides
 * are done. The request as the service decoded it stays in the fixture, while the client's result
 * or failure text is returned. Success cases compare messages and statuses, failure cases the
 * exact text, and descriptors are counted around the runs to catch leaks.
 */
#include "tovcall_client.hpp"

#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <asio/co_spawn.hpp>
#include <asio/io_context.hpp>
#include <asio/steady_timer.hpp>
#include <asio/use_awaitable.hpp>
#include <asio/write.hpp>

#include "commit.hpp"
#include "daemon_usage.hpp"
#include "error.hpp"
#include "file_fixture.hpp"
#include "message.hpp"
#include "pbrt.hpp"
#include "tovcall_pbt.hpp"
#include "wire.hpp"

namespace {

using namespace tovconf;
using commit::commit_data;
using commit::node_data;
using commit::tree_source;
using wire_commit = tovcall_pbt::commit;
using test::framed;
using unix_socket = asio::local::stream_protocol;

// What the test service sends back for the request it read: raw bytes, nothing for silence.
// Without an answer function the service closes the connection at once.
using answer_fn = std::function<std::string(const wire_commit&)>;

std::string encoded(const wire_commit& m) {
  pbrt::encoder e;
  tovcall_pbt::encode_pb_commit(m, e);
  return e.contents();
}

// The request with init and every call's reply filled in.
wire_commit completed(wire_commit m, tovcall_pbt::status init, const std::vector<bool>& successes) {
  m.init = std::move(init);
  // The successes must cover every call, since at() throws on a shorter list. With {true, false,
  // true} the replies are true/"out0", false/"out1" and true/"out2", so a reply paired with the
  // wrong node shows in its text.
  for (std::size_t i = 0; i < m.calls.size(); ++i)
    m.calls[i].reply = tovcall_pbt::status{successes.at(i), "out" + std::to_string(i)};
  return m;
}

// The change works on a copy of the decoded request, so a case only edits what should differ from
// a plain echo. Encoding and framing happen afterwards, which keeps the length prefix right for
// the changed message.
answer_fn answering(std::function<wire_commit(wire_commit)> change) {
  return [change](const wire_commit& request) { return framed(encoded(change(request))); };
}

node_data node(std::string script, std::optional<std::string> tag, std::optional<std::string> arg,
               tree_source source) {
  // The path and the source stay on the client's side: the wire form of a call has only script
  // name, tag, argument and reply.
  return node_data{std::move(script),          318,    std::move(tag), std::move(arg),
                   {"interfaces", "ethernet"}, source, std::nullopt};
}

// The three nodes cover a tag alone, a tag with an argument, and neither, so absent optional
// fields are seen next to present ones. The negative pid checks that the sign survives the wire.
commit_data sample() {
  commit_data c;
  c.session_id = "0123abcd";
  c.session_pid = -5;
  c.sudo_user = "root";
  c.user = "alice";
  c.dry_run = true;
  c.node_list = {node("eth.sh", "eth10", std::nullopt, tree_source::DELETE),
                 node("eth.sh", "eth2", "x", tree_source::DELETE),
                 node("host.sh", std::nullopt, std::nullopt, tree_source::ADD)};
  return c;
}

// One of the two is filled: data when do_commit returned, failure when it threw a Failure.
struct outcome {
  std::optional<commit_data> data;
  std::string failure;
};

class tovcall_client_test : public file_test {
 protected:
  std::string socket_path() const { return path("commitd.sock"); }

  // Runs one commit against a service that answers as the case says, then checks that every
  // descriptor opened on the way is closed again.
  outcome commit_with(const answer_fn& answer, const commit_data& c = sample()) {
    // A test may call this several times; without the reset a request from an earlier run could
    // pass for this one's.
    received.reset();
    // Binding fails if the path exists, and closing an acceptor leaves its socket file behind.
    std::filesystem::remove(socket_path());
    asio::io_context io;
    unix_socket::acceptor acceptor(io, unix_socket::endpoint(socket_path()));
    // Counted after the acceptor is open, so the listening socket is in both counts and only the
    // connection's two ends can make a difference.
    const std::size_t before = test::open_descriptors(::getpid());
    // Only queues the coroutine; it starts when run_client runs the context. The acceptor is
    // passed by reference and outlives that run, the answer function is copied into the coroutine.
    asio::co_spawn(io, serve_one(acceptor, answer), [](std::exception_ptr e) {
      if (e) ADD_FAILURE() << "the test service failed";
    });
    outcome out = run_client(io, c, socket_path());
    EXPECT_EQ(test::open_descriptors(::getpid()), before);
    return out;
  }

  static outcome run_client(asio::io_context& io, const commit_data& c, const std::string& path) {
    outcome out;
    // The lambda refers to locals of this function, which is sound because io.run() below does not
    // return before the coroutine has finished.
    asio::co_spawn(
        io,
        [&]() -> asio::awaitable<void> {
          try {
            out.data = co_await tovcall_client::do_commit(c, path);
          } catch (const tovrane1x::Failure& e) {
            out.failure = e.what();
          }
        },
        [](std::exception_ptr e) {
          // Only a Failure is an expected result. Any other exception leaves the coroutine,
          // arrives here and fails the test.
          if (e) ADD_FAILURE() << "do_commit raised something other than a Failure";
        });
    // Returns once no work is left, which for commit_with means that the service coroutine has
    // ended too. The context is then stopped, and a caller that wants to use it again must call
    // restart() first.
    io.run();
    return out;
  }

  asio::awaitable<void> serve_one(unix_socket::acceptor& acceptor, answer_fn answer) {
    unix_socket::socket peer = co_await acceptor.async_accept(asio::use_awaitable);
    // Leaving the coroutine destroys the peer socket and so closes the connection.
    if (!answer) co_return;  // gone before reading anything
    const std::string payload = co_await message::read(peer);
    pbrt::decoder d(payload);
    // Stored before the answer is made, so the test can inspect the request even when the exchange
    // then fails.
    received = tovcall_pbt::decode_pb_commit(d);
    const std::string reply = answer(*received);
    if (!reply.empty()) {
      co_await asio::async_write(peer, asio::buffer(reply), asio::use_awaitable);
    } else {
      // Keeps the connection open for a while without a byte, so the client is already waiting for
      // its answer when the end of the stream comes. The request has been read in full by then.
      asio::steady_timer silence(peer.get_executor(), std::chrono::milliseconds(50));
      co_await silence.async_wait(asio::use_awaitable);
    }
  }

  std::optional<wire_commit> received;
};

TEST_F(tovcall_client_test, SendsTheCallsInOrderAndPairsTheRepliesByPosition) {
  const outcome out = commit_with(answering([](wire_commit m) {
    return completed(std::move(m), {true, "init"}, {true, false, true});
  }));
  ASSERT_TRUE(out.data) << out.failure;

  ASSERT_TRUE(received);
  // Neither init nor any reply is set in a request; those are for the service to fill in.
  EXPECT_EQ(*received,
            (wire_commit{.session_id = "0123abcd",
                         .session_pid = -5,
                         .sudo_user = "root",
                         .user = "alice",
                         .dry_run = true,
                         .atomic = false,
                         .background = false,
                         .init = std::nullopt,
                         .calls = {{"eth.sh", "eth10", std::nullopt, std::nullopt},
                                   {"eth.sh", "eth2", "x", std::nullopt},
                                   {"host.sh", std::nullopt, std::nullopt, std::nullopt}}}));

  const commit_data& c = *out.data;
  EXPECT_EQ(c.init, (commit::status{true, "init"}));
  ASSERT_EQ(c.node_list.size(), 3u);
  EXPECT_EQ(c.node_list[0].reply, (commit::status{true, "out0"}));
  EXPECT_EQ(c.node_list[1].reply, (commit::status{false, "out1"}));
  EXPECT_EQ(c.node_list[2].reply, (commit::status{true, "out2"}));
  // Everything but the statuses stays as sent.
  commit_data without_statuses = c;
  // With the statuses taken off again, the nodes must equal those of a fresh sample, including the
  // path and source that never went over the wire.
  without_statuses.init.reset();
  for (auto& n : without_statuses.node_list) n.reply.reset();
  EXPECT_EQ(without_statuses.node_list, sample().node_list);
  EXPECT_EQ(without_statuses.session_id, "0123abcd");
}

TEST_F(tovcall_client_test, ACommitWithoutCallsIsStillSent) {
  commit_data empty = sample();
  empty.node_list.clear();
  const outcome out = commit_with(answering([](wire_commit m) {
                                    m.init = tovcall_pbt::status{true, ""};
                                    return m;
                                  }),
                                  empty);
  ASSERT_TRUE(out.data) << out.failure;
  ASSERT_TRUE(received);
  EXPECT_TRUE(received->calls.empty());
  EXPECT_EQ(out.data->init, (commit::status{true, ""}));
}

TEST_F(tovcall_client_test, AnAnswerWithoutInitLeavesTheCommitDataUnchanged) {
  const outcome out = commit_with(answering([](wire_commit m) {
    wire_commit answer = completed(std::move(m), {true, ""}, {true, true, true});
    answer.init.reset();
    // Two calls against three sent would be a failure if init were there; the missing init is
    // noticed first.
    answer.calls.pop_back();  // not even compared with the request
    return answer;
  }));
  ASSERT_TRUE(out.data) << out.failure;
  EXPECT_FALSE(out.data->init);
  EXPECT_EQ(out.data->node_list, sample().node_list);
  // The missing status becomes an error only here, when commit_update evaluates the data.
  EXPECT_EQ(commit::commit_update(*out.data).init,
            (commit::status{false, "commitd failure: no init status provided"}));
}

TEST_F(tovcall_client_test, CallsWithoutReplyLeaveTheirNodesWithout) {
  const outcome out = commit_with(answering([](wire_commit m) {
    wire_commit answer = completed(std::move(m), {true, ""}, {true, true, true});
    // The call itself stays, so the count still matches and the other replies keep their
    // positions.
    answer.calls[1].reply.reset();
    return answer;
  }));
  ASSERT_TRUE(out.data) << out.failure;
  EXPECT_TRUE(out.data->node_list[0].reply);
  EXPECT_FALSE(out.data->node_list[1].reply);
  EXPECT_TRUE(out.data->node_list[2].reply);
}

// Takes the expected text from the decoder itself, so the cases check that do_commit passes it on
// unaltered. A payload that decodes gives "decodes", which would then not match.
std::string decode_error_of(const std::string& payload) {
  try {
    pbrt::decoder d(payload);
    tovcall_pbt::decode_pb_commit(d);
  } catch (const pbrt::Decode_error& e) {
    return e.what();
  }
  return "decodes";
}

struct failure_case {
  const char* name;
  answer_fn answer;
  std::string failure;
};

TEST_F(tovcall_client_test, FailedExchangesEndWithTheirTextAndCloseTheSocket) {
  const std::string ended =
      "The commit service closed the connection before its answer was complete";
  // The count cases set init, since without it the number of calls is not compared. The four 0xff
  // bytes of the last case read as the signed length -1.
  const failure_case cases[] = {
      {"fewer calls", answering([](wire_commit m) {
         wire_commit answer = completed(std::move(m), {true, ""}, {true, true, true});
         answer.calls.pop_back();
         return answer;
       }),
       "The commit service answered 2 calls for the 3 it was sent: the number of replies does "
       "not match"},
      {"more calls", answering([](wire_commit m) {
         wire_commit answer = completed(std::move(m), {true, ""}, {true, true, true});
         answer.calls.push_back(answer.calls.front());
         return answer;
       }),
       "The commit service answered 4 calls for the 3 it was sent: the number of replies does "
       "not match"},
      {"garbage", [](const wire_commit&) { return framed("garbage"); }, decode_error_of("garbage")},
      {"missing fields", [](const wire_commit&) { return framed(""); }, decode_error_of("")},
      {"silence then close", [](const wire_commit&) { return std::string(); }, ended},
      {"half a prefix", [](const wire_commit&) { return std::string("\0\0", 2); }, ended},
      {"half a payload",
       [](const wire_commit&) {
         // The prefix announces 16 bytes and only 3 follow. The explicit size 7 keeps the zero
         // bytes, and the literal is split because a, b and c would otherwise be read as further
         // digits of the hex escape.
         return std::string(
             "\0\0\0\x10"
             "abc",
             7);
       },
       ended},
      {"negative length", [](const wire_commit&) { return std::string("\xff\xff\xff\xff", 4); },
       "Bad message length: -1"},
  };
  for (const auto& c : cases) {
    const outcome out = commit_with(c.answer);
    EXPECT_FALSE(out.data) << c.name;
    EXPECT_EQ(out.failure, c.failure) << c.name;
  }
}

TEST_F(tovcall_client_test, AServiceThatClosesAtOnceIsAFailureNotASignal) {
  // A null function is the service that closes without reading. Writing to such a socket may raise
  // SIGPIPE, which would end the whole test program.
  const outcome out = commit_with(nullptr);
  EXPECT_FALSE(out.data);
  const std::string ended =
      "The commit service closed the connection before its answer was complete";
  // Which text appears depends on timing: the write may find the peer gone, the close may discard
  // an unread request and reset the connection, or the client may just see the end of the stream.
  EXPECT_TRUE(out.failure == "Broken pipe" || out.failure == "Connection reset by peer" ||
              out.failure == ended)
      << out.failure;
}

TEST_F(tovcall_client_test, NoServiceListeningIsASystemError) {
  asio::io_context io;
  {
    // A socket file that nobody listens on any more.
    unix_socket::acceptor gone(io, unix_socket::endpoint(socket_path()));
  }
  const std::size_t before = test::open_descriptors(::getpid());
  EXPECT_EQ(run_client(io, sample(), socket_path()).failure, "Connection refused");
  // Without the restart the next run() would return at once and leave the failure text empty.
  io.restart();
  EXPECT_EQ(run_client(io, sample(), path("missing.sock")).failure, "No such file or directory");
  io.restart();
  // The 200 characters would do as a file name but exceed what a Unix socket address can hold, 108
  // bytes on Linux.
  EXPECT_EQ(run_client(io, sample(), path(std::string(200, 'x'))).failure, "File name too long");
  EXPECT_EQ(test::open_descriptors(::getpid()), before);
}

}  // namespace
