/*
 * Times queries on a session with no pending changes and with 10,000. The world and each session
 * are made once and shared by the benchmarks, so the repeated calls that the library makes to a
 * benchmark function do not rebuild them.
 */
#include <benchmark/benchmark.h>

#include <map>
#include <string>

#include "corpus.hpp"
#include "session.hpp"

namespace {

using namespace tovconf;

const world& the_world() {
  static const world w = bench::login_world();
  return w;
}

// The session with `pending` changes, made once.
const session::session_data& session_with(int pending) {
  // A reference into a map stays valid when other entries are added, so sessions already handed
  // out survive the making of later ones.
  static std::map<int, session::session_data> sessions;
  auto found = sessions.find(pending);
  if (found != sessions.end()) return found->second;
  return sessions.emplace(pending, bench::session_with_changes(the_world(), pending)).first->second;
}

void BM_get_proposed_config(benchmark::State& state) {
  const session::session_data& s = session_with(static_cast<int>(state.range(0)));
  for (auto _ : state) benchmark::DoNotOptimize(session::get_proposed_config(the_world(), s));
}
BENCHMARK(BM_get_proposed_config)->Arg(0)->Arg(10000)->Unit(benchmark::kMicrosecond);

void BM_get_value(benchmark::State& state) {
  const session::session_data& s = session_with(static_cast<int>(state.range(0)));
  // With 10,000 changes the last one, number 9999, sets this uid to 19999; with none the value
  // comes from the running configuration, 9999.
  const tovrane1x::util::path uid{"system", "login", "user", "u9999", "uid"};
  for (auto _ : state) benchmark::DoNotOptimize(session::get_value(the_world(), s, uid));
}
BENCHMARK(BM_get_value)->Arg(0)->Arg(10000)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
