// Encoding and decoding of the two messages on the hot paths: a client's Set request, and a
// large commit on the commit-service link.
#include <benchmark/benchmark.h>

#include <string>

#include "messages.hpp"
#include "pbrt.hpp"

namespace {

using namespace tovconf;

// Encodes into a new string in every iteration, so the cost of growing the output is part of the
// time.
template <class T>
void encode_benchmark(benchmark::State& state, const T& value) {
  std::size_t size = 0;
  for (auto _ : state) {
    const std::string bytes = bench::encoded(value);
    // Every iteration encodes the same value, so the last size gives both the byte rate and the
    // payload counter.
    size = bytes.size();
    benchmark::DoNotOptimize(bytes.data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * size));
  state.counters["payload_bytes"] = static_cast<double>(size);
}

template <class T>
void decode_benchmark(benchmark::State& state, const T& value) {
  // Encoded once before the loop, so that only decoding is timed. The decoder is given these
  // bytes, which stay alive and unchanged throughout.
  const std::string bytes = bench::encoded(value);
  for (auto _ : state) {
    // A new decoder for each iteration, so that every decode begins at the first byte.
    pbrt::decoder d(bytes);
    T decoded = pbrt::decode<T>(d);
    // Passing the address keeps the compiler from dropping the decoded message as unused.
    benchmark::DoNotOptimize(&decoded);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes.size()));
}

void BM_encode_request_envelope_set(benchmark::State& state) {
  encode_benchmark(state, bench::set_request());
}
void BM_decode_request_envelope_set(benchmark::State& state) {
  decode_benchmark(state, bench::set_request());
}
void BM_encode_commit_1000_calls(benchmark::State& state) {
  encode_benchmark(state, bench::commit_with_calls(1000));
}
void BM_decode_commit_1000_calls(benchmark::State& state) {
  decode_benchmark(state, bench::commit_with_calls(1000));
}

BENCHMARK(BM_encode_request_envelope_set);
BENCHMARK(BM_decode_request_envelope_set);
BENCHMARK(BM_encode_commit_1000_calls);
BENCHMARK(BM_decode_commit_1000_calls);

}  // namespace

BENCHMARK_MAIN();
