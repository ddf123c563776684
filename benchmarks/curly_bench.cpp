// Loading, rendering and caching a large configuration: a few thousand tag values with
// nested leaves, about 200,000 lines of curly text.
#include <benchmark/benchmark.h>
#include <rapidjson/document.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "config_file.hpp"
#include "config_tree.hpp"
#include "internal.hpp"
#include "parser.hpp"

namespace ct = tovrane1x::config_tree;
using tovrane1x::internal::I_config;

namespace {

void interface_block(std::string& out, int n) {
  const std::string id = std::to_string(n);
  out += "    ethernet eth" + id + " {\n";
  out += "        address \"10." + std::to_string(n / 250) + "." + std::to_string(n % 250) +
         ".1/24\"\n";
  out += "        address \"2001:db8:" + id + "::1/64\"\n";
  out += "        /* port " + id + " */\n";
  out += "        description \"access port " + id + " \\\"floor " + std::to_string(n % 9) +
         "\\\"\"\n";
  out += "        duplex auto\n        speed auto\n        mtu 1500\n";
  out += "        hw-id \"00:11:22:33:" + std::to_string(10 + n % 90) + ":" +
         std::to_string(10 + n % 89) + "\"\n";
  out +=
      "        ip {\n            ospf {\n                cost 10\n"
      "                priority 1\n                hello-interval 10\n"
      "                dead-interval 40\n            }\n        }\n";
  out += "        firewall {\n            in {\n                name \"IN-" + id +
         "\"\n            }\n            out {\n                name \"OUT-" + id +
         "\"\n            }\n        }\n";
  for (int vif = 100; vif < 103; ++vif) {
    out += "        vif " + std::to_string(vif) + " {\n";
    out += "            address \"172." + std::to_string(vif - 84) + "." + std::to_string(n % 250) +
           ".1/24\"\n";
    out += "            description \"vlan " + std::to_string(vif) + "\"\n";
    out += "            mtu 1496\n        }\n";
  }
  out += "    }\n";
}

std::string generated_config() {
  std::string out = "interfaces {\n";
  for (int n = 0; n < 5000; ++n) interface_block(out, n);
  out += "}\nsystem {\n    host-name \"bench\"\n}\n// version trailer\n";
  return out;
}

std::string read_file(const std::string& name) {
  std::ifstream in(name, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// One configuration, its curly file and its cache file, shared by every benchmark.
struct corpus {
  std::filesystem::path dir;
  std::string config_file;
  std::string cache_file;
  ct::t tree = ct::empty_tree();
  std::string cache_text;

  corpus() {
    std::string name = (std::filesystem::temp_directory_path() / "curlybench.XXXXXX").string();
    if (!mkdtemp(name.data())) std::abort();
    dir = name;
    config_file = (dir / "config.boot").string();
    cache_file = (dir / "running.cache").string();
    std::ofstream(config_file, std::ios::binary) << generated_config();
    tree = *tovrane1x::config_file::load_config(config_file);
    I_config::write_internal(tree, cache_file);
    cache_text = read_file(cache_file);
  }
  ~corpus() { std::filesystem::remove_all(dir); }
};

corpus& data() {
  static corpus c;
  return c;
}

void BM_load_config(benchmark::State& state) {
  const auto& c = data();
  const auto size = std::filesystem::file_size(c.config_file);
  for (auto _ : state) benchmark::DoNotOptimize(tovrane1x::config_file::load_config(c.config_file));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * size));
  state.counters["lines"] = static_cast<double>(
      std::count(std::istreambuf_iterator<char>(std::ifstream(c.config_file).rdbuf()), {}, '\n'));
}

void BM_render_config(benchmark::State& state) {
  const auto& c = data();
  std::size_t size = 0;
  for (auto _ : state) {
    std::string text = ct::render_config(c.tree);
    size = text.size();
    benchmark::DoNotOptimize(text);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * size));
}

void BM_write_internal_atomic(benchmark::State& state) {
  const auto& c = data();
  const std::string target = (c.dir / "written.cache").string();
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
