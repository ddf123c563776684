/*
 * Serves client connections as coroutines: accept_connection spawns handle_connection, which reads
 * frames in a loop, has answer turn each payload into a response and writes it with send_response
 * before reading on. Requests of one connection are therefore served strictly one after another.
 * The peer's user and group are read once, before the first frame, and go with every request. A
 * failed decode or handler becomes a Fail response, whereas an exception from a write leaves the
 * loop and ends in the spawn's completion handler.
 */
#include "connection.hpp"

#include <sys/socket.h>

#include <cerrno>
#include <exception>
#include <optional>
#include <system_error>

#include <asio/co_spawn.hpp>

#include "dispatch.hpp"
#include "error.hpp"
#include "logging.hpp"
#include "message.hpp"

namespace tovconf::connection {

namespace {

namespace pb = tovconf_pbt;

pb::response failure(std::string error) {
  return pb::response{.status = pb::errnum::Fail, .error = std::move(error)};
}

handlers::peer peer_of(socket& sock) {
  ucred credentials{};
  socklen_t size = sizeof credentials;
  // The kernel supplies these credentials for a Unix domain socket, so the identity does not
  // depend on what the client sends.
  if (::getsockopt(sock.native_handle(), SOL_SOCKET, SO_PEERCRED, &credentials, &size) != 0)
    throw std::system_error(errno, std::generic_category(), "getsockopt SO_PEERCRED");
  return handlers::peer{credentials.uid, credentials.gid};
}

}  // namespace

// The decoder describes its own errors in this form.
std::string decode_error_text(const pbrt::Decode_error& e) {
  return e.what();
}

asio::awaitable<void> send_response(socket& sock, const pb::response& r) {
  pbrt::encoder e;
  pb::encode_pb_response(r, e);
  co_await message::write(sock, e.view());
}

asio::awaitable<pb::response> answer(handlers::state& st, const handlers::peer& p,
                                     const std::string& payload) {
  pb::request_envelope envelope;
  try {
    pbrt::decoder d(payload);
    envelope = pb::decode_pb_request_envelope(d);
  } catch (const pbrt::Decode_error& e) {
    co_return failure("Decoding error: " + decode_error_text(e));
  }
  // co_await is not allowed inside a catch block, so the handlers only keep the text, and the
  // logging waits until after them.
  std::string error;
  try {
    co_return co_await dispatch::dispatch(st, p, envelope);
  } catch (const tovrane1x::error& e) {
    error = e.text();
  } catch (const std::exception& e) {
    error = e.what();
  } catch (...) {
    error = "Unknown error while serving the request";
  }
  co_await logging::log_and_wait(logging::level::Error, error);
  co_return failure(std::move(error));
}

asio::awaitable<void> handle_connection(handlers::state& st, socket sock) {
  const handlers::peer p = peer_of(sock);
  for (;;) {
    std::optional<std::string> payload;
    std::optional<std::string> bad_length;
    try {
      payload = co_await message::read(sock);
    } catch (const message::End_of_stream&) {
    } catch (const message::Bad_message_length& e) {
      bad_length = e.what();
    }
    // Both are empty only after End_of_stream; a bad length sets bad_length and is answered
    // instead.
    if (!payload && !bad_length) {
      co_await logging::log_and_wait(logging::level::Info, "Connection closed");
      co_return;
    }
    pb::response r;
    if (bad_length) {
      co_await logging::log_and_wait(logging::level::Error, *bad_length);
      r = failure(*bad_length);
    } else {
      r = co_await answer(st, p, *payload);
    }
    co_await send_response(sock, r);
  }
}

asio::awaitable<void> accept_connection(handlers::state& st, socket sock) {
  asio::co_spawn(sock.get_executor(), handle_connection(st, std::move(sock)),
                 [](std::exception_ptr error) {
                   // An empty pointer means that the coroutine returned normally; an exception,
                   // such as peer_of's or a failed write's, is logged here and goes no further.
                   if (!error) return;
                   try {
                     std::rethrow_exception(error);
                   } catch (const std::exception& e) {
                     logging::log(logging::level::Error, e.what());
                   } catch (...) {
                     logging::log(logging::level::Error, "Connection ended by an unknown error");
                   }
                 });
  co_await logging::log_and_wait(logging::level::Info, "New connection");
}

}  // namespace tovconf::connection
