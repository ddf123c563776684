/*
 * Carries requests to the daemon over a Unix stream socket and turns the answers into results. A
 * caller gets a handle from create, adds a token through setup_session or session_of_pid if it has
 * none, and then calls one function per request. Each request goes through do_request, and the
 * request functions that return text pass the answer to one of the result rules. Trouble with the
 * socket or the decoding is thrown as Transport_failure, while a refusal by the daemon comes back
 * as an error result. Copies of a handle share one connection.
 */
#include "tovconf_client.hpp"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "message.hpp"

namespace tovconf::tovconf_client {

namespace tp = tovconf_pbt;

namespace {

[[noreturn]] void fail_to_connect(const std::string& socket_path, const std::string& why) {
  throw Transport_failure("Cannot connect to the daemon at " + socket_path + ": " + why);
}

// Returns an open descriptor that the caller owns. The path is checked before the socket is made,
// so those failures have nothing to close.
int connect_to(const std::string& socket_path) {
  if (socket_path.empty()) throw Transport_failure("Cannot connect to the daemon: no socket path");
  // Zeroing the whole structure supplies the terminating NUL, since the memcpy below copies only
  // the path's own bytes.
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // The comparison keeps one byte for that NUL: with the 108-byte sun_path of Linux, 107
  // characters fit and 108 are refused.
  if (socket_path.size() >= sizeof address.sun_path)
    fail_to_connect(socket_path, "socket path too long");
  std::memcpy(address.sun_path, socket_path.data(), socket_path.size());

  // SOCK_CLOEXEC keeps the descriptor from being inherited by programs this process executes.
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) fail_to_connect(socket_path, std::strerror(errno));
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) < 0) {
    // close may change errno, so the reason for the failed connect is saved first.
    const int error = errno;
    ::close(fd);
    fail_to_connect(socket_path, std::strerror(error));
  }
  return fd;
}

// Encoding stands before the try, so only failures of the write are turned into Transport_failure
// here.
void send_request(int fd, const tp::request_envelope& envelope) {
  pbrt::encoder e;
  tp::encode_pb_request_envelope(envelope, e);
  try {
    message::blocking::write(fd, e.view());
  } catch (const std::exception& failure) {
    throw Transport_failure(std::string("Cannot send the request: ") + failure.what());
  }
}

// A connection closed before the answer gets its own text; other read errors keep the text of
// their exception.
std::string receive_answer(int fd) {
  try {
    return message::blocking::read(fd);
  } catch (const message::End_of_stream&) {
    throw Transport_failure("The daemon closed the connection before answering");
  } catch (const std::exception& failure) {
    throw Transport_failure(std::string("Cannot read the answer: ") + failure.what());
  }
}

// Only Decode_error is translated; an unrelated exception such as std::bad_alloc passes through
// unchanged.
response decode_answer(const std::string& payload) {
  try {
    pbrt::decoder d(payload);
    return tp::decode_pb_response(d);
  } catch (const pbrt::Decode_error& failure) {
    throw Transport_failure(std::string("Cannot decode the answer: ") + failure.what());
  }
}

// The result rules: how an answer becomes a text or an error text.

std::string error_text(const response& r) {
  // A failure without a text gives an empty message, so callers cannot count on having one to
  // show.
  return r.error.value_or("");
}

// For requests answered by their status alone: success is an empty string, and an output sent
// along with it is dropped.
result<std::string> status_rule(const response& r) {
  if (r.status == tp::errnum::Success) return std::string();
  return tovrane1x::fail(error_text(r));
}

// The test is for presence and not for length: a Success without output is an error, while an
// empty output string is a valid value.
result<std::string> value_rule(const response& r) {
  if (r.status != tp::errnum::Success) return tovrane1x::fail(error_text(r));
  if (!r.output) return tovrane1x::fail("operation returned None when actual value was expected");
  return *r.output;
}

// Existence and completion drop the daemon's text for a plain Fail: it only means "no".
result<std::string> without_fail_text(result<std::string> ruled, const response& r) {
  // The test is on the status and not on the text, so other failures such as Invalid_path keep the
  // daemon's message.
  if (r.status == tp::errnum::Fail) return tovrane1x::fail("");
  return ruled;
}

result<std::string> existence_rule(const response& r) {
  return without_fail_text(status_rule(r), r);
}

result<std::string> completion_rule(const response& r) {
  return without_fail_text(value_rule(r), r);
}

// Unlike value_rule, this accepts a Success without output and yields an empty string for it.
result<std::string> commit_rule(const response& r) {
  if (r.status != tp::errnum::Success) return tovrane1x::fail(error_text(r));
  return r.output.value_or("");
}

// The copy shares the connection of c. The caller's own handle stays without the token, so the
// returned one must be used from then on.
client with_token(const client& c, std::string token) {
  client next = c;
  next.token = std::move(token);
  return next;
}

}  // namespace

connection::~connection() {
  close();
}

// Setting fd_ to -1 makes a second call do nothing, which matters because the destructor closes
// again after a shutdown.
void connection::close() noexcept {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

client create(std::optional<std::string> token, const std::string& socket_path,
              request_output_format out_format, request_config_format conf_format) {
  return client{std::make_shared<connection>(connect_to(socket_path)), std::move(token), false,
                out_format, conf_format};
}

result<std::string> get_token(const client& c) {
  if (c.token) return *c.token;
  return tovrane1x::fail("failed to get a session token");
}

// The connection is closed for all copies of the handle, but closed is set only in the returned
// one.
client shutdown(const client& c) {
  c.sock->close();
  client next = c;
  next.closed = true;
  return next;
}

// Nothing here matches an answer to its request except their order on the stream, so a second
// request on the same connection must wait until this call has returned.
response do_request(const client& c, const request& r) {
  send_request(c.sock->fd(), tp::request_envelope{c.token, r});
  return decode_answer(receive_answer(c.sock->fd()));
}

response prompt(const client& c) {
  return do_request(c, tp::request_prompt{});
}

result<client> setup_session(std::optional<std::int32_t> on_behalf_of, const client& c,
                             const std::string& client_application,
                             const std::string& client_sudo_user, const std::string& client_user,
                             std::int32_t client_pid) {
  // Checked before anything is sent, so a handle that has a token does not make the daemon open
  // another session.
  if (c.token) return tovrane1x::fail("Client is already associated with a session");
  const response r =
      do_request(c, tp::request_setup_session{.client_pid = client_pid,
                                              .client_application = client_application,
                                              .on_behalf_of = on_behalf_of,
                                              .client_user = client_user,
                                              .client_sudo_user = client_sudo_user});
  if (r.status != tp::errnum::Success) return tovrane1x::fail(r.error.value_or("Unknown error"));
  // The token travels in the output field, so a Success without one is an error too.
  if (!r.output) return tovrane1x::fail("setup_session did not return a session token!");
  return with_token(c, *r.output);
}

result<client> session_of_pid(const client& c, std::int32_t client_pid) {
  // Only the output counts: the daemon answers Success also when no session matches.
  const response r = do_request(c, tp::request_session_of_pid{client_pid});
  if (!r.output) return tovrane1x::fail("no such session");
  return with_token(c, *r.output);
}

// The token stays in the handle afterwards, as c is const and no new handle is returned.
result<std::string> teardown_session(std::optional<std::int32_t> on_behalf_of, const client& c) {
  return status_rule(do_request(c, tp::request_teardown{on_behalf_of}));
}

result<std::string> exists(const client& c, const path& p) {
  return existence_rule(do_request(c, tp::request_exists{p}));
}

result<std::string> get_value(const client& c, const path& p) {
  return value_rule(do_request(c, tp::request_get_value{p, c.out_format}));
}

result<std::string> get_values(const client& c, const path& p) {
  return value_rule(do_request(c, tp::request_get_values{p, c.out_format}));
}

result<std::string> list_children(const client& c, const path& p) {
  return value_rule(do_request(c, tp::request_list_children{p, c.out_format}));
}

// Sends conf_format, the choice between Curly and Json, where the value functions above send
// out_format.
result<std::string> show_config(const client& c, const path& p) {
  return value_rule(do_request(c, tp::request_show_config{p, c.conf_format}));
}

result<std::string> validate(const client& c, const path& p) {
  return status_rule(do_request(c, tp::request_validate{p, c.out_format}));
}

result<std::string> set(const client& c, const path& p) {
  return status_rule(do_request(c, tp::request_set{p}));
}

result<std::string> delete_(const client& c, const path& p) {
  return status_rule(do_request(c, tp::request_delete{p}));
}

// The reply is read from the status alone, so callers test for an error and not for a text.
// edit_level_root, config_unsaved and reference_path_exists work the same way.
result<std::string> session_changed(const client& c) {
  return status_rule(do_request(c, tp::request_session_changed{}));
}

result<std::string> discard(const client& c) {
  return status_rule(do_request(c, tp::request_discard{}));
}

// The empty initializer leaves confirm, confirm_timeout, comment and dry_run all absent.
result<std::string> commit(const client& c) {
  return commit_rule(do_request(c, tp::request_commit{}));
}

result<std::string> reload_reftree(std::optional<std::int32_t> on_behalf_of, const client& c) {
  return status_rule(do_request(c, tp::request_reload_reftree{on_behalf_of}));
}

result<std::string> set_edit_level(const client& c, const path& p) {
  return value_rule(do_request(c, tp::request_set_edit_level{p}));
}

result<std::string> set_edit_level_up(const client& c) {
  return value_rule(do_request(c, tp::request_set_edit_level_up{}));
}

result<std::string> reset_edit_level(const client& c) {
  return value_rule(do_request(c, tp::request_reset_edit_level{}));
}

result<std::string> get_edit_level(const client& c) {
  return value_rule(do_request(c, tp::request_get_edit_level{}));
}

result<std::string> edit_level_root(const client& c) {
  return status_rule(do_request(c, tp::request_edit_level_root{}));
}

result<std::string> config_unsaved(const client& c, const std::optional<std::string>& file) {
  return status_rule(do_request(c, tp::request_config_unsaved{file}));
}

result<std::string> reference_path_exists(const client& c, const path& p) {
  return status_rule(do_request(c, tp::request_reference_path_exists{p}));
}

// The true sets legacy_format in the message; get_completion_env does the same.
result<std::string> get_path_type(const client& c, const path& p) {
  return value_rule(do_request(c, tp::request_get_path_type{p, true}));
}

result<std::string> get_completion_env(const client& c, const path& p) {
  return completion_rule(do_request(c, tp::request_get_completion_env{p, true}));
}

}  // namespace tovconf::tovconf_client
