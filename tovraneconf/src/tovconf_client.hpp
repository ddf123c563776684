#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "result.hpp"
#include "tovconf_pbt.hpp"

// The one way the command-line programs talk to the daemon: a connection to its socket, the
// session token, and one function per request kind the programs send. Calls block until the
// answer is in; a handle carries one request at a time.
namespace tovconf::tovconf_client {

using tovconf_pbt::request;
using tovconf_pbt::request_config_format;
using tovconf_pbt::request_output_format;
using tovconf_pbt::response;
using tovrane1x::result;

using path = std::vector<std::string>;

// The daemon could not be reached, the request could not be written, or the answer could not
// be read or decoded. Never an answer of the daemon: those are error results.
class Transport_failure : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The socket descriptor, shared by every handle made from one `create`; closed by `shutdown`
// or when the last handle goes.
class connection {
 public:
  explicit connection(int fd) noexcept : fd_(fd) {}
  ~connection();
  connection(const connection&) = delete;
  connection& operator=(const connection&) = delete;

  int fd() const noexcept { return fd_; }
  void close() noexcept;

 private:
  int fd_;
};

// Requests and answers go straight over the descriptor, so the one `sock` stands for the
// socket and both of its channels.
struct client {
  std::shared_ptr<connection> sock;
  std::optional<std::string> token;
  bool closed = false;
  request_output_format out_format = request_output_format::Out_plain;
  request_config_format conf_format = request_config_format::Curly;
};

// Connects; nothing is sent. Transport_failure when the socket cannot be reached.
client create(std::optional<std::string> token, const std::string& socket_path,
              request_output_format out_format, request_config_format conf_format);

result<std::string> get_token(const client& c);

// Closes the socket without sending anything.
client shutdown(const client& c);

// Sends the request in an envelope with the handle's token and returns the one answer.
// Transport_failure on any failure to write, read or decode.
response do_request(const client& c, const request& r);

// Every function below can also throw Transport_failure.

response prompt(const client& c);
result<client> setup_session(std::optional<std::int32_t> on_behalf_of, const client& c,
                             const std::string& client_application,
                             const std::string& client_sudo_user, const std::string& client_user,
                             std::int32_t client_pid);
result<client> session_of_pid(const client& c, std::int32_t client_pid);
result<std::string> teardown_session(std::optional<std::int32_t> on_behalf_of, const client& c);
result<std::string> exists(const client& c, const path& p);
result<std::string> get_value(const client& c, const path& p);
result<std::string> get_values(const client& c, const path& p);
result<std::string> list_children(const client& c, const path& p);
result<std::string> show_config(const client& c, const path& p);
result<std::string> validate(const client& c, const path& p);
result<std::string> set(const client& c, const path& p);
result<std::string> delete_(const client& c, const path& p);
result<std::string> session_changed(const client& c);
result<std::string> discard(const client& c);
result<std::string> commit(const client& c);
result<std::string> reload_reftree(std::optional<std::int32_t> on_behalf_of, const client& c);
result<std::string> set_edit_level(const client& c, const path& p);
result<std::string> set_edit_level_up(const client& c);
result<std::string> reset_edit_level(const client& c);
result<std::string> get_edit_level(const client& c);
result<std::string> edit_level_root(const client& c);
result<std::string> config_unsaved(const client& c, const std::optional<std::string>& file);
result<std::string> reference_path_exists(const client& c, const path& p);
result<std::string> get_path_type(const client& c, const path& p);
result<std::string> get_completion_env(const client& c, const path& p);

}  // namespace tovconf::tovconf_client
