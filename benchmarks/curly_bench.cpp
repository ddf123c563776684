// Loading, rendering and caching a large configuration: a few thousand tag values with
// nested leaves, about 200,000 lines of curly text.
#include <benchmark/benchmark.h>
#include <rapidjson/document.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "config_file.hpp"
#include "config_tree.hpp"
#include "corpus.hpp"
#include "internal.hpp"
#include "parser.hpp"

namespace ct = tovrane1x::config_tree;
using tovrane1x::internal::I_config;

namespace {

// One configuration, its curly file and its cache file, shared by every benchmark.
struct corpus {
  // Declared first because the two file names below are initialised from it; being destroyed last,
  // it removes the files after the other members are gone.
  bench::temporary_directory dir{"curlybench"};
  std::string config_file = dir.file("config.boot");
  std::string cache_file = dir.file("running.cache");
  ct::t tree = ct::empty_tree();
  std::string cache_text;

  corpus() {
    // The unnamed stream is closed at the end of this statement, so the text is complete on disk
    // before load_config reads it.
    std::ofstream(config_file, std::ios::binary) << bench::interfaces_config();
    tree = *tovrane1x::config_file::load_config(config_file);
    // The cache is written from the loaded tree, so the curly file and the cache file describe the
    // same configuration.
    I_config::write_internal(tree, cache_file);
    cache_text = bench::read_file(cache_file);
  }
};

// The corpus is made on the first call. Each benchmark calls this before its loop, so whichever
// runs first pays for the setup outside its timing.
corpus& data() {
  static corpus c;
  return c;
}

void BM_load_config(benchmark::State& state) {
  const auto& c = data();
  const auto size = std::filesystem::file_size(c.config_file);
  for (auto _ : state) benchmark::DoNotOptimize(tovrane1x::config_file::load_config(c.config_file));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * size));
  // Counted once after the timed loop. The temporary stream lives until the end of the whole
  // expression, which keeps its buffer valid while count reads it.
  state.counters["lines"] = static_cast<double>(
      std::count(std::istreambuf_iterator<char>(std::ifstream(c.config_file).rdbuf()), {}, '\n'));
}

void BM_render_config(benchmark::State& state) {
  const auto& c = data();
  std::size_t size = 0;
  for (auto _ : state) {
    std::string text = ct::render_config(c.tree);
    // Kept for the byte rate: the rendered length is known only after rendering and need not equal
    // the size of the file.
    size = text.size();
    benchmark::DoNotOptimize(text);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * size));
}

void BM_write_internal_atomic(benchmark::State& state) {
  const auto& c = data();
  // A file of its own, so that the cache file which BM_read_internal reads is left as the corpus
  // made it.
  const std::string target = c.dir.file("written.cache");
  for (auto _ : state) I_config::write_internal_atomic(c.tree, target);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * c.cache_text.size()));
}

void BM_read_internal(benchmark::State& state) {
  const auto& c = data();
  for (auto _ : state) benchmark::DoNotOptimize(I_config::read_internal(c.cache_file));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * c.cache_text.size()));
}

// The limit for read_internal: RapidJSON alone building its document from the same text.
void BM_rapidjson_parse(benchmark::State& state) {
  const auto& c = data();
  for (auto _ : state) {
    rapidjson::Document doc;
    // Parses from a pointer and a length and leaves the text unchanged, so every iteration can use
    // the same cache_text.
    doc.Parse(c.cache_text.data(), c.cache_text.size());
    benchmark::DoNotOptimize(doc.HasParseError());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * c.cache_text.size()));
}

BENCHMARK(BM_load_config)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_render_config)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_write_internal_atomic)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_read_internal)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_rapidjson_parse)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
