/*
 * Takes one command-line operation from its name to an exit status. run checks the name and word
 * count before anything is sent, then identifies the caller, obtains a session over the daemon's
 * socket, makes the call and prints the answer. The caller's process id ties these steps together:
 * get_session looks the session up by it, and close_session finds the same one again through a
 * second connection. Status 1 covers usage errors and failed operations, 2 an unidentified caller
 * or a broken transport.
 */
#include "cli_session.hpp"

#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <cstdlib>
#include <iostream>
#include <string_view>

extern char** environ;

namespace tovconf::cli_session {

namespace tc = tovconf_client;

namespace {

// An unset variable and an empty one give the same result.
std::string environment(const char* name) {
  const char* value = std::getenv(name);
  return value == nullptr ? std::string() : std::string(value);
}

std::optional<std::int32_t> decimal_int32(std::string_view text) {
  std::int32_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  // from_chars stops at the first character it cannot use, so the end check refuses "12ab"; "",
  // "+5" and 2147483648 give an error instead.
  if (error != std::errc{} || end != text.data() + text.size()) return std::nullopt;
  return value;
}

result<std::int32_t> session_pid() {
  const char* text = std::getenv("SESSION_PID");
  // Only an unset variable falls back to the parent; a set but empty one is an error.
  if (text == nullptr) return static_cast<std::int32_t>(::getppid());
  if (const auto pid = decimal_int32(text)) return *pid;
  return tovrane1x::fail(std::string("SESSION_PID is not a signed 32-bit decimal integer: ") +
                         text);
}

int print(const result<std::string>& outcome) {
  if (outcome) {
    if (!outcome->empty()) std::cout << *outcome << "\n";
    return 0;
  }
  if (!outcome.error().empty()) std::cerr << outcome.error() << "\n";
  return 1;
}

// The pointer refers into the caller's vector, which must outlive it.
const operation* find(const std::vector<operation>& operations, const std::string& name) {
  const auto at = std::find_if(operations.begin(), operations.end(),
                               [&](const operation& o) { return o.name == name; });
  return at == operations.end() ? nullptr : &*at;
}

// With two words required, none gives the first message and one gives the second; surplus words
// pass.
std::optional<std::string> word_count_error(const operation& o, const path& words) {
  if (o.required_words > 0 && words.empty()) return "Must specify config path";
  if (words.size() < o.required_words) return "Must specify command and at least one component";
  return std::nullopt;
}

}  // namespace

result<identity> caller() {
  const result<std::int32_t> pid = session_pid();
  if (!pid) return tovrane1x::fail(pid.error());
  return identity{*pid, environment("USER"), environment("SUDO_USER")};
}

result<client> get_session(const std::string& application, const identity& who) {
  const client c = tc::create(std::nullopt, socket_path, tc::request_output_format::Out_plain,
                              tc::request_config_format::Curly);
  result<client> found = tc::session_of_pid(c, who.pid);
  if (found) return found;
  // sudo_user goes before user; both are strings, so the compiler would not catch a swap.
  return tc::setup_session(std::nullopt, c, application, who.sudo_user, who.user, who.pid);
}

bool in_cli_config_session() {
  constexpr std::string_view marker = "_QRV_CONFIGURE";
  // A prefix test, so the entry's value does not matter.
  for (char** entry = environ; *entry != nullptr; ++entry)
    if (std::string_view(*entry).starts_with(marker)) return true;
  return false;
}

void close_session(const std::string& application, const identity& who) {
  try {
    const result<client> session = get_session(application, who);
    if (session) tc::teardown_session(std::nullopt, *session);
  } catch (const tc::Transport_failure&) {
  }
}

int usage_error(const std::string& message) {
  std::cout << message << "\n";
  return 1;
}

int run(const std::string& application, const std::vector<operation>& operations,
        const std::string& name, const path& words) {
  const operation* o = find(operations, name);
  if (o == nullptr) return usage_error("Unknown operation " + name);
  if (const auto message = word_count_error(*o, words)) return usage_error(*message);

  const result<identity> who = caller();
  if (!who) {
    std::cerr << who.error() << "\n";
    return 2;
  }
  // The operation's connection stays open until the process ends.
  std::optional<result<client>> session;
  std::optional<result<std::string>> outcome;
  try {
    session = get_session(application, *who);
    // A session that cannot be obtained becomes a failed outcome, hence status 1.
    outcome = *session ? o->call(**session, words) : tovrane1x::fail(session->error());
  } catch (const tc::Transport_failure& failure) {
    std::cerr << failure.what() << "\n";
    return 2;
  }
  // Runs after failed operations too; in configuration mode the session stays for later commands.
  if (!in_cli_config_session()) close_session(application, *who);
  return print(*outcome);
}

}  // namespace tovconf::cli_session
