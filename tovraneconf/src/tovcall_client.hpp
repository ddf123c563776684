#pragma once

#include <string>
#include <string_view>

#include <asio/awaitable.hpp>
#include <asio/local/stream_protocol.hpp>

#include "commit.hpp"
#include "tovcall_pbt.hpp"

// Hands one commit to the commit service: a connection of its own, one framed commit out and
// one framed commit back with the service's statuses. Every failure raises tovrane1x::Failure
// with its text, and the connection is closed by then: the caller answers it as a failed
// commit and is never left waiting on a service that went away.
namespace tovconf::tovcall_client {

inline constexpr std::string_view commitd_socket = "/run/tovrane-commitd.sock";

using stream = asio::local::stream_protocol::socket;

// The link to the service; both directions use the one socket, closed when it goes.
struct connection {
  stream socket;
};

// The commit data with the service's initial status and replies; the socket path is for the
// tests' own services.
asio::awaitable<commit::commit_data> do_commit(
    commit::commit_data c, std::string socket_path = std::string(commitd_socket));

asio::awaitable<connection> create(std::string socket_path);
// The service's answer to one commit. The request must outlive the call.
asio::awaitable<tovcall_pbt::commit> do_call(connection& conn, const tovcall_pbt::commit& request);
// One frame; the payload must stay alive until the write is done.
asio::awaitable<void> call_write(stream& oc, std::string_view payload);
// The payload of one frame.
asio::awaitable<std::string> call_read(stream& ic);

tovcall_pbt::commit commit_data_to_commit_proto(const commit::commit_data& c);
tovcall_pbt::call node_data_to_call(const commit::node_data& node);
// c with the answer's statuses, the calls paired with the nodes by position; unchanged when the
// answer has no initial status. Failure when the numbers of calls differ.
commit::commit_data commit_proto_to_commit_data(const tovcall_pbt::commit& answer,
                                                commit::commit_data c);
commit::node_data call_to_node_data(const tovcall_pbt::call& call, commit::node_data node);

}  // namespace tovconf::tovcall_client
