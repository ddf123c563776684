#pragma once

#include <string>

#include <asio/awaitable.hpp>
#include <asio/local/stream_protocol.hpp>

#include "handlers.hpp"
#include "pbrt.hpp"
#include "tovconf_pbt.hpp"

// One client connection: read a frame, decode the envelope, dispatch, answer, repeat until the
// client closes. A failing or vanished client ends only its own connection.
namespace tovconf::connection {

using socket = asio::local::stream_protocol::socket;

// "Missing_field(\"client_pid\")" and the like.
std::string decode_error_text(const pbrt::Decode_error& e);

// Encodes and writes one answer as one frame.
asio::awaitable<void> send_response(socket& sock, const tovconf_pbt::response& r);

// The answer to one frame's payload; never raises.
asio::awaitable<tovconf_pbt::response> answer(handlers::state& st, const handlers::peer& p,
                                              const std::string& payload);

asio::awaitable<void> handle_connection(handlers::state& st, socket sock);

// Starts the connection's task and returns once "New connection" is written.
asio::awaitable<void> accept_connection(handlers::state& st, socket sock);

}  // namespace tovconf::connection
