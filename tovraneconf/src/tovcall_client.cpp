/*
 * Carries a commit to the commit service and merges the returned statuses into the caller's data.
 * do_commit converts the data to a message, connects, and lets do_call encode, write, read and
 * decode in that order, before the answer is paired with the original nodes. The helpers translate
 * socket, framing and decoding exceptions into one failure type, so callers need to handle just
 * that for these errors.
 */
#include "tovcall_client.hpp"

#include <system_error>
#include <utility>

#include <asio/error.hpp>
#include <asio/redirect_error.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>

#include "error.hpp"
#include "message.hpp"
#include "pbrt.hpp"

namespace tovconf::tovcall_client {

using tovrane1x::Failure;

namespace {

const char* const stream_ended =
    "The commit service closed the connection before its answer was complete";

// The endpoint constructor throws when the path is too long for a Unix socket address; that is
// reported like a failed connection.
asio::local::stream_protocol::endpoint endpoint_of(const std::string& socket_path) {
  try {
    return asio::local::stream_protocol::endpoint(socket_path);
  } catch (const std::system_error& e) {
    throw Failure(e.code().message());
  }
}

tovcall_pbt::commit decode_answer(const std::string& payload) {
  pbrt::decoder d(payload);
  try {
    return tovcall_pbt::decode_pb_commit(d);
  } catch (const pbrt::Decode_error& e) {
    throw Failure(e.what());
  }
}

commit::status status_of(const tovcall_pbt::status& s) {
  return commit::status{s.success, s.out};
}

}  // namespace

asio::awaitable<commit::commit_data> do_commit(commit::commit_data c, std::string socket_path) {
  // The request is a separate copy made before c is moved from below; c itself stays whole to
  // receive the statuses.
  const tovcall_pbt::commit request = commit_data_to_commit_proto(c);
  // On every failure below the connection goes, and its socket is closed with it.
  connection conn = co_await create(std::move(socket_path));
  const tovcall_pbt::commit answer = co_await do_call(conn, request);
  asio::error_code ignored;
  // The full answer is already decoded, so an error while closing cannot change the outcome and is
  // dropped.
  conn.socket.close(ignored);
  co_return commit_proto_to_commit_data(answer, std::move(c));
}

asio::awaitable<connection> create(std::string socket_path) {
  connection conn{stream(co_await asio::this_coro::executor)};
  asio::error_code error;
  // The connect also opens the socket, which was built with an executor alone. If it fails, the
  // throw destroys conn and so closes the socket.
  co_await conn.socket.async_connect(endpoint_of(socket_path),
                                     asio::redirect_error(asio::use_awaitable, error));
  if (error) throw Failure(error.message());
  co_return conn;
}

asio::awaitable<tovcall_pbt::commit> do_call(connection& conn, const tovcall_pbt::commit& request) {
  // The encoder owns the bytes that e.view() refers to. As a local of this coroutine it lives
  // across the suspended write, which the view depends on.
  pbrt::encoder e;
  tovcall_pbt::encode_pb_commit(request, e);
  co_await call_write(conn.socket, e.view());
  const std::string answer = co_await call_read(conn.socket);
  co_return decode_answer(answer);
}

asio::awaitable<void> call_write(stream& oc, std::string_view payload) {
  try {
    co_await message::write(oc, payload);
  } catch (const message::Bad_message_length& e) {
    throw Failure(e.what());
  } catch (const std::system_error& e) {
    throw Failure(e.code().message());
  }
}

// A connection that ends early gets the fixed text above, since the end of a stream has no system
// error to describe it.
asio::awaitable<std::string> call_read(stream& ic) {
  try {
    co_return co_await message::read(ic);
  } catch (const message::End_of_stream&) {
    throw Failure(stream_ended);
  } catch (const message::Bad_message_length& e) {
    throw Failure(e.what());
  } catch (const std::system_error& e) {
    throw Failure(e.code().message());
  }
}

tovcall_pbt::commit commit_data_to_commit_proto(const commit::commit_data& c) {
  tovcall_pbt::commit m{.session_id = c.session_id,
                        .session_pid = c.session_pid,
                        .sudo_user = c.sudo_user,
                        .user = c.user,
                        .dry_run = c.dry_run,
                        .atomic = c.atomic,
                        .background = c.background,
                        .init = std::nullopt,
                        .calls = {}};
  // The order of the nodes must be kept, because replies carry no key and are matched by index
  // alone.
  m.calls.reserve(c.node_list.size());
  for (const commit::node_data& node : c.node_list) m.calls.push_back(node_data_to_call(node));
  return m;
}

tovcall_pbt::call node_data_to_call(const commit::node_data& node) {
  return tovcall_pbt::call{.script_name = node.script_name,
                           .tag_value = node.tag_value,
                           .arg_value = node.arg_value,
                           .reply = std::nullopt};
}

commit::commit_data commit_proto_to_commit_data(const tovcall_pbt::commit& answer,
                                                commit::commit_data c) {
  // Without an initial status the calls are not looked at, so their number is not checked either.
  if (!answer.init) return c;
  // This check guards the indexing below and comes before c is changed: 3 nodes sent and 2 calls
  // returned raise Failure with no status applied.
  if (answer.calls.size() != c.node_list.size())
    throw Failure("The commit service answered " + std::to_string(answer.calls.size()) +
                  " calls for the " + std::to_string(c.node_list.size()) +
                  " it was sent: the number of replies does not match");
  c.init = status_of(*answer.init);
  // Only replies are taken from the answer. Script names, tags and arguments remain those of c,
  // even if the service sent others back.
  for (std::size_t i = 0; i < c.node_list.size(); ++i)
    c.node_list[i] = call_to_node_data(answer.calls[i], std::move(c.node_list[i]));
  return c;
}

commit::node_data call_to_node_data(const tovcall_pbt::call& call, commit::node_data node) {
  // A call without a reply leaves the node's earlier reply in place.
  if (call.reply) node.reply = status_of(*call.reply);
  return node;
}

}  // namespace tovconf::tovcall_client
