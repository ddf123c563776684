// Requests of any content for the daemon's request handlers, on a daemon state built in memory
// afresh for each input, without a socket. The input is the byte stream of one connection:
// frames of a 4-byte big-endian length and a payload (a frame cut short takes the rest). Each
// payload is decoded as a request_envelope and dispatched as the daemon dispatches it, after
// one session has been set up.
//
// Two rewrites let the requests reach the daemon's state and keep them in the scratch
// directory:
// - a token of one byte n names the session set up n-th (modulo their number); other tokens
//   are sent as they are, and name no session;
// - every file named by Load, Merge, Save or Config_unsaved becomes one of four files of the
//   scratch directory, chosen by its first byte: a configuration file, a cache file and two
//   that do not exist when the input starts.
#include <unistd.h>

#include <asio/co_spawn.hpp>
#include <asio/io_context.hpp>
#include <exception>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <variant>
#include <vector>

#include "dispatch.hpp"
#include "fuzz_support.hpp"
#include "internal.hpp"
#include "logging.hpp"
#include "parser.hpp"
#include "session_world.hpp"
#include "tovcall_client.hpp"

namespace {

namespace fs = std::filesystem;
namespace pb = tovconf::tovconf_pbt;
using tovconf::handlers::state;

// What Load and Merge find in the first file.
const char* const client_config_text = R"(interfaces {
    ethernet eth0 {
        address 198.51.100.1/24
        mtu 9000
    }
    ethernet eth2 {
        description "new one"
    }
}
system {
    host-name r2
}
)";

std::string scratch(const char* name) {
  return tovfuzz::scratch().file(name);
}

tovconf::world make_world() {
  const std::string validators_dir = scratch("validators");
  session_world::write_validators(validators_dir);
  tovconf::world w{
      .running_config = tovrane1x::parser::from_string(session_world::running_text),
      .reftree = session_world::fixture_reftree(),
      .config = tovconf::tovconf_config::empty_config(),
      .dirs = {},
  };
  w.config.session_dir = scratch("session");
  w.config.running_cache = "running.cache";
  w.config.session_cache = "session.cache";
  w.config.reftree_dir = tovfuzz::scratch().file("");
  w.config.reference_tree = "reftree.cache";
  w.dirs.validators = validators_dir;
  tovrane1x::internal::I_ref::write_internal(w.reftree, scratch("reftree.cache"));
  return w;
}

const tovconf::world& base_world() {
  static const tovconf::world w = make_world();
  return w;
}

std::string client_file(std::string_view name) {
  const unsigned first = name.empty() ? 0 : static_cast<unsigned char>(name[0]);
  return scratch("files") + "/f" + std::to_string(first % 4);
}

// The session directory and the client files as each input finds them.
void reset_files() {
  fs::remove_all(scratch("session"));
  fs::create_directory(scratch("session"));
  fs::remove_all(scratch("files"));
  fs::create_directory(scratch("files"));
  static const tovrane1x::config_tree::t client_config =
      tovrane1x::parser::from_string(client_config_text);
  tovfuzz::write_file(client_file("\0"), std::string(client_config_text) + "// version 1\n");
  tovrane1x::internal::I_config::write_internal(client_config, client_file("\1"));
}

void rewrite(pb::request_envelope& envelope, const std::vector<std::string>& tokens) {
  if (envelope.token && envelope.token->size() == 1)
    envelope.token = tokens[static_cast<unsigned char>((*envelope.token)[0]) % tokens.size()];
  std::visit(
      [](auto& m) {
        if constexpr (requires { m.location; }) {
          m.location = client_file(m.location);
        } else if constexpr (std::is_same_v<std::decay_t<decltype(m)>,
                                            pb::request_config_unsaved>) {
          if (m.file) m.file = client_file(*m.file);
        }
      },
      envelope.request);
}

std::vector<std::string_view> frames(std::string_view bytes) {
  std::vector<std::string_view> out;
  while (bytes.size() >= 4) {
    std::size_t length = 0;
    for (int i = 0; i < 4; ++i) length = length << 8 | static_cast<unsigned char>(bytes[i]);
    bytes.remove_prefix(4);
    length = std::min(length, bytes.size());
    out.push_back(bytes.substr(0, length));
    bytes.remove_prefix(length);
  }
  return out;
}

// The daemon answers every std::exception of a handler as a failed request. Those that say
// the code is wrong rather than the request are findings.
void expect_request_failure(const std::exception_ptr& failure) {
  try {
    std::rethrow_exception(failure);
  } catch (const std::logic_error&) {
    throw;
  } catch (const std::bad_optional_access&) {
    throw;
  } catch (const std::bad_variant_access&) {
    throw;
  } catch (const std::exception&) {
  }
}

std::optional<pb::response> answer(state& st, const tovconf::handlers::peer& p,
                                   const pb::request_envelope& envelope) {
  asio::io_context io;
  std::optional<pb::response> response;
  std::exception_ptr failure;
  asio::co_spawn(io, tovconf::dispatch::dispatch(st, p, envelope),
                 [&](std::exception_ptr e, pb::response r) {
                   failure = e;
                   if (!e) response = std::move(r);
                 });
  io.run();
  if (failure) expect_request_failure(failure);
  return response;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  // A commit service that is there would run the commits: on a machine that has one, this
  // target must not run.
  if (fs::exists(fs::path(tovconf::tovcall_client::commitd_socket))) {
    std::fprintf(stderr, "a commit service listens at %s: not fuzzing commits into it\n",
                 tovconf::tovcall_client::commitd_socket.data());
    std::exit(1);
  }
  tovconf::logging::set_rules("* -> fatal");
  base_world();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  reset_files();
  state st{.world = base_world(), .sessions = {}, .config_lock = {}};
  const tovconf::handlers::peer p{::getuid(), ::getgid()};
  std::vector<std::string> tokens = {
      *tovconf::handlers::setup_session(st, p, {.client_pid = 42, .client_user = "fuzz"}).output};
  for (const std::string_view payload : frames(tovfuzz::text_of(data, size))) {
    pb::request_envelope envelope;
    try {
      tovconf::pbrt::decoder d(payload);
      envelope = pb::decode_pb_request_envelope(d);
    } catch (const tovconf::pbrt::Decode_error&) {
      continue;
    }
    rewrite(envelope, tokens);
    const std::optional<pb::response> r = answer(st, p, envelope);
    if (!r) continue;
    if (std::holds_alternative<pb::request_setup_session>(envelope.request) && r->output)
      tokens.push_back(*r->output);
    tovconf::pbrt::encoder e;
    pb::encode_pb_response(*r, e);
  }
  return 0;
}
