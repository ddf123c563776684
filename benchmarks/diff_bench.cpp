#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "config_diff.hpp"
#include "config_tree.hpp"
#include "tovtree.hpp"

namespace {

using namespace tovrane1x;
using config_tree::config_node_data;

// A generated configuration of about 200,000 curly lines: 2,000 tagged interfaces with 12
// leaves and 8 tagged sub-interfaces of 8 leaves each, and 1,000 firewall rules of 8 leaves.
// About 161,000 leaves; every 100th leaf of the changed variant holds another value.
class config_generator {
 public:
  explicit config_generator(bool changed) : changed_(changed) {}

  config_tree::t build() {
    std::vector<config_tree::t> interfaces;
    for (int i = 0; i < 2000; ++i) interfaces.push_back(interface(i));
    std::vector<config_tree::t> rules;
    for (int r = 1; r <= 1000; ++r) rules.push_back(node("rule" + std::to_string(r), leaves(8)));
    return node("", {node("firewall", {tag("name", std::move(rules))}),
                     node("interfaces", {tag("ethernet", std::move(interfaces))})});
  }

 private:
  config_tree::t interface(int i) {
    std::vector<config_tree::t> children = leaves(12);
    std::vector<config_tree::t> vifs;
    for (int v = 1; v <= 8; ++v) vifs.push_back(node(std::to_string(v * 10), leaves(8)));
    children.push_back(tag("vif", std::move(vifs)));
    return node("eth" + std::to_string(i), std::move(children));
  }

  std::vector<config_tree::t> leaves(int n) {
    std::vector<config_tree::t> out;
    for (int k = 0; k < n; ++k) {
      const bool differs = changed_ && counter_ % 100 == 0;
      std::string value = "value" + std::to_string(counter_++) + (differs ? "x" : "");
      out.push_back(
          config_tree::t("leaf" + std::to_string(k), {{std::move(value)}, {}, false, true}));
    }
    return out;
  }

  static config_tree::t node(std::string name, std::vector<config_tree::t> children) {
    return config_tree::t(std::move(name), config_tree::default_data(), std::move(children));
  }
  static config_tree::t tag(std::string name, std::vector<config_tree::t> children) {
    return config_tree::t(std::move(name), {{}, {}, true, false}, std::move(children));
  }

  bool changed_;
  long counter_ = 0;
};

void BM_DiffTree(benchmark::State& state) {
  const config_tree::t left = config_generator(false).build();
  const config_tree::t right = config_generator(true).build();
  for (auto _ : state) benchmark::DoNotOptimize(config_diff::diff_tree({}, left, right));
}
BENCHMARK(BM_DiffTree)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
