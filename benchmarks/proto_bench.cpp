// Encoding and decoding of the two messages on the hot paths: a client's Set request, and a
// large commit on the commit-service link.
#include <benchmark/benchmark.h>

#include <string>

#include "pbrt.hpp"
#include "tovcall_pbt.hpp"
#include "tovconf_pbt.hpp"

namespace {

using namespace tovconf;

tovconf_pbt::request_envelope set_request() {
  return {.token = std::string(40, 'f'),
          .request = tovconf_pbt::request_set{
              {"interfaces", "ethernet", "eth0", "address", "ipv4", "192.0.2.1/24"}}};
}

// As the commit service sends it back: init and every reply filled in.
tovcall_pbt::commit commit_with_calls(int n) {
  tovcall_pbt::commit c{.session_id = std::string(40, 'a'),
                        .session_pid = 4242,
                        .sudo_user = "",
                        .user = "operator",
                        .init = tovcall_pbt::status{true, ""}};
  for (int i = 0; i < n; ++i)
    c.calls.push_back({.script_name = "/opt/tovrane/libexec/owner-" + std::to_string(i % 37),
                       .tag_value = "eth" + std::to_string(i),
                       .arg_value = "apply",
                       .reply = tovcall_pbt::status{true, "ok"}});
  return c;
}

template <class T>
std::string encode(const T& value) {
  pbrt::encoder e;
  pbrt::encode(value, e);
  return e.contents();
}

template <class T>
void encode_benchmark(benchmark::State& state, const T& value) {
  std::size_t size = 0;
  for (auto _ : state) {
    const std::string bytes = encode(value);
    size = bytes.size();
    benchmark::DoNotOptimize(bytes.data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * size));
  state.counters["payload_bytes"] = static_cast<double>(size);
}

template <class T>
void decode_benchmark(benchmark::State& state, const T& value) {
  const std::string bytes = encode(value);
  for (auto _ : state) {
    pbrt::decoder d(bytes);
    T decoded = pbrt::decode<T>(d);
    benchmark::DoNotOptimize(&decoded);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes.size()));
}

void BM_encode_request_envelope_set(benchmark::State& state) {
  encode_benchmark(state, set_request());
}
void BM_decode_request_envelope_set(benchmark::State& state) {
  decode_benchmark(state, set_request());
}
void BM_encode_commit_1000_calls(benchmark::State& state) {
  encode_benchmark(state, commit_with_calls(1000));
}
void BM_decode_commit_1000_calls(benchmark::State& state) {
  decode_benchmark(state, commit_with_calls(1000));
}

BENCHMARK(BM_encode_request_envelope_set);
BENCHMARK(BM_decode_request_envelope_set);
BENCHMARK(BM_encode_commit_1000_calls);
BENCHMARK(BM_decode_commit_1000_calls);

}  // namespace

BENCHMARK_MAIN();
