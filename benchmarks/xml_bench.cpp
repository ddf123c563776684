// Generating the reference-tree cache from a directory of 200 interface-definition files
// holding 20,000 node elements in all, 100 per file. Every ten files share one top-level
// node, as definitions of one area of the system do.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "generate.hpp"

namespace {

// 200 files of 100 node elements make the 20,000 per iteration. The 100 is written out in the
// benchmarks below, so it has to be changed along with the two constants that follow.
constexpr int files = 200;
constexpr int groups_per_file = 8;
constexpr int leaves_per_group = 11;

// Appends one leaf whose optional parts depend on `n`, giving a varied but repeatable mix. For `n`
// from 0 to 10, leaf 0 has the owner; 0, 3, 6 and 9 are multi; 0, 4 and 8 have a completion list;
// 0, 5 and 10 have a default. Leaf 3 thus gets `<multi/>` and the range 1-300, and leaf 1 none of
// these extras.
void leaf(std::string& out, int file, int group, int n) {
  const std::string id = std::to_string(n);
  out += "<leafNode name=\"setting-" + id + "\"";
  if (n == 0) out += " owner=\"${tovrane_libexec_dir}/feature-" + std::to_string(file) + "\"";
  out += "><properties><help>Setting " + id + " of group " + std::to_string(group) + "</help>";
  if (n % 3 == 0) out += "<multi/>";
  out +=
      "<constraint><regex>[a-z0-9-]{1,32}</regex><validator name=\"numeric\" "
      "argument=\"--range 1-" +
      id + "00\"/></constraint>";
  out += "<valueHelp><format>txt</format><description>Value of setting " + id +
         "</description></valueHelp>";
  if (n % 4 == 0) out += "<completionHelp><list>one two three</list></completionHelp>";
  out += "</properties>";
  if (n % 5 == 0) out += "<defaultValue>" + id + "</defaultValue>";
  out += "</leafNode>\n";
}

// 1 shared area node + 1 tag node + 8 groups of 11 leaves and the group node + 2 leaves.
std::string definition_file(int file) {
  // The counts are 1 + 1 + 8 × (11 + 1) + 2 = 100 elements. The area repeats every 20 files, so
  // files 7, 27 and so on up to 187 all contribute to `area-7`, while the feature number keeps
  // their tag nodes distinct.
  std::string out = "<?xml version=\"1.0\"?>\n<interfaceDefinition>\n";
  out += "<node name=\"area-" + std::to_string(file % 20) + "\"><children>\n";
  out += "<tagNode name=\"feature-" + std::to_string(file) +
         "\"><properties><help>Feature</help><priority>" + std::to_string(300 + file) +
         "</priority><constraint><regex>[a-z]+[0-9]*</regex></constraint></properties>"
         "<children>\n";
  for (int group = 0; group < groups_per_file; ++group) {
    out += "<node name=\"group-" + std::to_string(group) +
           "\"><properties><help>Group</help></properties><children>\n";
    for (int n = 0; n < leaves_per_group; ++n) leaf(out, file, group, n);
    out += "</children></node>\n";
  }
  out += "<leafNode name=\"disable\"><properties><valueless/></properties></leafNode>\n";
  out += "<leafNode name=\"description\"><properties><help>Text</help></properties></leafNode>\n";
  out += "</children></tagNode>\n</children></node>\n</interfaceDefinition>\n";
  return out;
}

// Writes the generated files into a fresh temporary directory and removes it all at the end. The
// definitions have a subdirectory to themselves, so the cache is written beside the input and not
// among it.
class definitions_directory {
 public:
  definitions_directory() {
    std::string name = (std::filesystem::temp_directory_path() / "tovxmlbench.XXXXXX").string();
    // `mkdtemp` replaces the X's in place, so it needs the string's own writable buffer, and
    // `name` holds the real path afterwards.
    if (!mkdtemp(name.data())) std::abort();
    dir_ = name;
    std::filesystem::create_directory(dir_ / "definitions");
    for (int file = 0; file < files; ++file)
      std::ofstream(dir_ / "definitions" / ("feature-" + std::to_string(file) + ".xml"))
          << definition_file(file);
  }
  ~definitions_directory() { std::filesystem::remove_all(dir_); }

  std::string definitions() const { return (dir_ / "definitions").string(); }
  std::string cache() const { return (dir_ / "reftree.cache").string(); }

 private:
  std::filesystem::path dir_;
};

void BM_interface_definitions_to_cache(benchmark::State& state) {
  // Built before the loop, so writing the 200 files is not timed.
  const definitions_directory dir;
  for (auto _ : state)
    tovrane1x::generate::interface_definitions_to_cache(dir.definitions(), dir.cache());
  // Read after the loop, when the cache exists: its size on disk is reported beside the time.
  state.counters["bytes"] = static_cast<double>(std::filesystem::file_size(dir.cache()));
  // Counted in node elements, 20,000 per iteration, so the reported rate is elements per second.
  state.SetItemsProcessed(state.iterations() * files * 100);
}
BENCHMARK(BM_interface_definitions_to_cache)->Unit(benchmark::kMillisecond);

// Times loading alone: the call gets the definitions directory and no cache path. A load without a
// result aborts, so a failure cannot pass for a fast run. Since `tree` is local to the loop body,
// destroying it is part of the measured time.
void BM_load_interface_definitions(benchmark::State& state) {
  const definitions_directory dir;
  for (auto _ : state) {
    auto tree = tovrane1x::generate::load_interface_definitions(dir.definitions());
    if (!tree) std::abort();
    benchmark::DoNotOptimize(tree);
  }
  state.SetItemsProcessed(state.iterations() * files * 100);
}
BENCHMARK(BM_load_interface_definitions)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
