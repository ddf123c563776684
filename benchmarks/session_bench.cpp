#include <benchmark/benchmark.h>

#include <map>
#include <string>

#include "generate.hpp"
#include "parser.hpp"
#include "session.hpp"

namespace {

using namespace tovconf;

constexpr int interfaces = 20000;
constexpr int users = 20000;

// About 200,000 curly lines: 20,000 Ethernet interfaces of six lines and 20,000 user logins
// of four.
std::string running_text() {
  std::string text = "interfaces {\n";
  for (int i = 0; i < interfaces; ++i) {
    const std::string n = std::to_string(i);
    text += "    ethernet eth" + n + " {\n        address 10.0.0.1/8\n        address 10.1.0." +
            std::to_string(i % 250) + "/16\n        description port" + n +
            "\n        mtu 1500\n    }\n";
  }
  text += "}\nsystem {\n    host-name r1\n    login {\n";
  for (int u = 0; u < users; ++u) {
    const std::string n = std::to_string(u);
    text += "        user u" + n + " {\n            encrypted-password x" + n +
            "\n            uid " + n + "\n        }\n";
  }
  return text + "    }\n}\n";
}

const world& the_world() {
  static const world w{tovrane1x::parser::from_string(running_text()),
                       tovrane1x::generate::load_interface_definitions(
                           std::string(TOV_FIXTURES_DIR) + "/interface-definitions")
                           .value(),
                       tovconf_config::empty_config(),
                       {}};
  return w;
}

// A session with `pending` changes spread over both lists: new descriptions and new uids.
const session::session_data& session_with(int pending) {
  static std::map<int, session::session_data> sessions;
  auto found = sessions.find(pending);
  if (found != sessions.end()) return found->second;
  session::session_data s = session::make(the_world(), "bench", "", "bench", 1);
  for (int k = 0; k < pending; ++k) {
    const std::string n = std::to_string(k);
    s = k % 2 == 0
            ? session::set(the_world(), s,
                           {"interfaces", "ethernet", "eth" + n, "description", "new" + n})
            : session::set(the_world(), s, {"system", "login", "user", "u" + n, "uid", "1" + n});
  }
  return sessions.emplace(pending, std::move(s)).first->second;
}

void BM_get_proposed_config(benchmark::State& state) {
  const session::session_data& s = session_with(static_cast<int>(state.range(0)));
  for (auto _ : state) benchmark::DoNotOptimize(session::get_proposed_config(the_world(), s));
}
BENCHMARK(BM_get_proposed_config)->Arg(0)->Arg(10000)->Unit(benchmark::kMicrosecond);

void BM_get_value(benchmark::State& state) {
  const session::session_data& s = session_with(static_cast<int>(state.range(0)));
  const tovrane1x::util::path uid{"system", "login", "user", "u9999", "uid"};
  for (auto _ : state) benchmark::DoNotOptimize(session::get_value(the_world(), s, uid));
}
BENCHMARK(BM_get_value)->Arg(0)->Arg(10000)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
