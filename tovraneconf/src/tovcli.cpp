// One request to the daemon per run, chosen by options; prints the answer as received.

#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <functional>
#include <iostream>
#include <optional>
#include <string>
#include <vector>

#include "options.hpp"
#include "tovconf_client.hpp"
#include "util.hpp"

namespace {

namespace tc = tovconf::tovconf_client;
namespace opt = tovconf::options;
using tc::result;

// The request an operation option chooses, on the connected handle and the split path.
using operation = std::function<result<std::string>(const tc::client&, const tc::path&)>;

// The match is exact and case-sensitive: "JSON" gives nullopt, which main reports as an unknown
// format.
std::optional<tc::request_output_format> output_format_of_string(const std::string& text) {
  if (text == "plain") return tc::request_output_format::Out_plain;
  if (text == "json") return tc::request_output_format::Out_json;
  return std::nullopt;
}

std::optional<tc::request_config_format> config_format_of_string(const std::string& text) {
  if (text == "curly") return tc::request_config_format::Curly;
  if (text == "json") return tc::request_config_format::Json;
  return std::nullopt;
}

// A std::string must not be built from a null pointer, so an unset variable becomes an empty
// string and looks the same as one set to nothing.
std::string environment(const char* name) {
  const char* value = std::getenv(name);
  return value == nullptr ? std::string() : std::string(value);
}

// The session is registered under the parent's process id, because tovcli itself ends after this
// one request. The path is unused and is there to fit the operation type. On success the output is
// the new session's token.
result<std::string> setup_session(const tc::client& c, const tc::path&) {
  const result<tc::client> session =
      tc::setup_session(std::nullopt, c, "tovcli", environment("SUDO_USER"), environment("USER"),
                        static_cast<std::int32_t>(::getppid()));
  if (!session) return tovrane1x::fail(session.error());
  return tc::get_token(*session);
}

// Success prints nothing and exits with 0. A failure without an error text still exits with 1,
// after an empty line on standard error.
result<std::string> prompt(const tc::client& c, const tc::path&) {
  const tc::response r = tc::prompt(c);
  if (r.status == tovconf::tovconf_pbt::errnum::Success) return std::string();
  return tovrane1x::fail(r.error.value_or(""));
}

result<std::string> reload_reftree(const tc::client& c, const tc::path&) {
  return tc::reload_reftree(std::nullopt, c);
}

// The initial values are what applies when an option is absent. The token is optional so that one
// not given can be told from an empty one.
struct command_line {
  std::string config_format = "curly";
  std::string out_format = "plain";
  std::optional<std::string> token;
  std::string socket;
  std::string path;
  operation op;  // empty until an operation option is given
};

// The actions write through references into cl, so cl must outlive the table and its parsing.
std::vector<opt::option> option_table(command_line& cl) {
  const auto text = [](std::string& into) {
    // This captures the string that into refers to, a member of cl, so the action remains valid
    // after text has returned.
    return opt::text_action([&into](const std::string& value) { into = value; });
  };
  // op is captured by copy because the parameter is gone once choose returns. Each action
  // overwrites cl.op, so the one run last decides the request.
  const auto choose = [&cl](operation op) { return opt::flag_action([&cl, op] { cl.op = op; }); };
  return {
      {"--config-format", text(cl.config_format),
       "<curly|json>  Configuration output format, default is curly"},
      {"--out-format", text(cl.out_format),
       "<plain|json>  Operational mode output format, default is plain"},
      {"--token", opt::text_action([&cl](const std::string& value) { cl.token = value; }),
       "<string>  Session token"},
      {"--socket", text(cl.socket), "<string>  Socket file path"},
      {"--setup-session", choose(setup_session), "Setup a configuration session"},
      {"--path", text(cl.path), "<string> Configuration path"},
      {"--get-value", choose(tc::get_value), "Get value at the specified path"},
      {"--get-values", choose(tc::get_values), "Get values at the specified path"},
      {"--exists", choose(tc::exists), "Check if specified path exists"},
      {"--list-children", choose(tc::list_children),
       "List children of the node at the specified path"},
      {"--show-config", choose(tc::show_config), "Show the configuration at the specified path"},
      {"--prompt", choose(prompt), "Send a status/keepalive message"},
      {"--validate", choose(tc::validate), "Validate path"},
      {"--reload-reftree", choose(reload_reftree), "Reload reference tree"},
  };
}

// The answer goes out without an added newline, so a script gets exactly what the daemon sent. A
// request that failed gives status 1, apart from the 2 that fatal returns.
int print(const result<std::string>& outcome) {
  if (outcome) {
    std::cout << *outcome;
    return 0;
  }
  std::cerr << outcome.error() << "\n";
  return 1;
}

int fatal(const std::string& message) {
  std::cerr << message << "\n";
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  command_line cl;
  // An engaged result ends the run whatever its value, so a status of 0 stops here too. The
  // temporary table lives until parse has returned.
  if (const auto stop = opt::parse(std::vector<std::string>(argv, argv + argc), option_table(cl),
                                   std::cout, std::cerr))
    return *stop;
  const tc::path path = tovrane1x::util::list_of_path(cl.path);
  // Both formats are checked before the client is created, so a misspelt one exits with 2 without
  // any contact with the daemon.
  const auto out_format = output_format_of_string(cl.out_format);
  if (!out_format)
    return fatal("Unknown output format " + cl.out_format + ", should be plain or json");
  const auto config_format = config_format_of_string(cl.config_format);
  if (!config_format)
    return fatal("Unknown config format " + cl.config_format + ", should be curly or json");
  try {
    const tc::client c = tc::create(cl.token, cl.socket, *out_format, *config_format);
    // A missing operation is noticed only once the client exists, so a transport failure in
    // tc::create is reported first, with status 2 instead of 1.
    if (!cl.op) return print(tovrane1x::fail("Operation required"));
    // The handle is used for this single call and released when the block ends. A transport
    // failure during the call is also caught below and gives 2, while an error result gives 1.
    return print(cl.op(c, path));
  } catch (const tc::Transport_failure& failure) {
    return fatal(failure.what());
  }
}
