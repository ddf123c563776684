/*
 * Times the comparison of two large configurations and the validation of one against a reference
 * tree. A generator builds the configurations with numbered leaf values; an unchanged and a
 * changed generator number them alike, so their trees have the same shape and differ only in
 * marked values. The reference tree mirrors that shape and its patterns accept the marked values
 * too. All trees are built before the timed loops.
 */
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "config_diff.hpp"
#include "config_tree.hpp"
#include "reference_tree.hpp"
#include "tovtree.hpp"

namespace {

using namespace tovrane1x;
using config_tree::config_node_data;

// A generated configuration of about 200,000 curly lines: 2,000 tagged interfaces with 12
// leaves and 8 tagged sub-interfaces of 8 leaves each, and 1,000 firewall rules of 8 leaves,
// every tag node and leaf flagged as it would be after loading.
// About 161,000 leaves; every 100th leaf of the changed variant holds another value.
class config_generator {
 public:
  explicit config_generator(bool changed) : changed_(changed) {}

  // The order of the calls fixes the numbering. The 2,000 interfaces take 76 leaves each, 12 + 8 *
  // 8, so the first leaf of rule1 gets number 152000. Reordering them would change which leaves
  // carry the mark.
  config_tree::t build() {
    std::vector<config_tree::t> interfaces;
    for (int i = 0; i < 2000; ++i) interfaces.push_back(interface(i));
    std::vector<config_tree::t> rules;
    for (int r = 1; r <= 1000; ++r) rules.push_back(node("rule" + std::to_string(r), leaves(8)));
    return node("", {node("firewall", {tag("name", std::move(rules))}),
                     node("interfaces", {tag("ethernet", std::move(interfaces))})});
  }

 private:
  // The interface's own leaves are numbered before those of its sub-interfaces: eth0 holds value0
  // to value11, and its vif 10 starts at value12.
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
      // Decided before the counter moves on, so the mark belongs to the number in the value: the
      // changed variant has value200x where the other has value200, and both have value201.
      const bool differs = changed_ && counter_ % 100 == 0;
      std::string value = "value" + std::to_string(counter_++) + (differs ? "x" : "");
      out.push_back(
          config_tree::t("leaf" + std::to_string(k), {{std::move(value)}, {}, false, true}));
    }
    return out;
  }

  // Plain nodes take the default data; tag() below differs from it by setting the tag flag, the
  // third field.
  static config_tree::t node(std::string name, std::vector<config_tree::t> children) {
    return config_tree::t(std::move(name), config_tree::default_data(), std::move(children));
  }
  static config_tree::t tag(std::string name, std::vector<config_tree::t> children) {
    return config_tree::t(std::move(name), {{}, {}, true, false}, std::move(children));
  }

  bool changed_;
  // Runs on across all leaves of the tree and is not reset by build(), so two trees can be
  // compared leaf by leaf only if each comes from a fresh generator.
  long counter_ = 0;
};

void BM_DiffTree(benchmark::State& state) {
  const config_tree::t left = config_generator(false).build();
  const config_tree::t right = config_generator(true).build();
  // The empty first argument is the path, so the comparison covers the trees from their roots.
  for (auto _ : state) benchmark::DoNotOptimize(config_diff::diff_tree({}, left, right));
}
BENCHMARK(BM_DiffTree)->Unit(benchmark::kMillisecond);

// The reference tree the generated configurations conform to; every tag value and leaf value
// is checked against a pattern.
reference_tree::t matching_reference() {
  auto node = [](std::string name, reference_tree::node_type type,
                 std::vector<reference_tree::t> children, std::string pattern = "") {
    reference_tree::ref_node_data d = reference_tree::default_data();
    d.node_type = type;
    // Without a pattern the node keeps its default constraints; the plain nodes rely on this.
    if (!pattern.empty()) d.constraints = {value_checker::Regex{std::move(pattern)}};
    return reference_tree::t(std::move(name), std::move(d), std::move(children));
  };
  // The optional x in the pattern lets both value17 and value200x pass, as the changed variant
  // needs.
  auto leaves = [&](int n) {
    std::vector<reference_tree::t> out;
    for (int k = 0; k < n; ++k)
      out.push_back(
          node("leaf" + std::to_string(k), reference_tree::node_type::Leaf, {}, "value[0-9]+x?"));
    return out;
  };
  std::vector<reference_tree::t> ethernet = leaves(12);
  // A tag node's pattern applies to the names of its tag values, here 10 to 80 for the
  // sub-interfaces.
  ethernet.push_back(node("vif", reference_tree::node_type::Tag, leaves(8), "[0-9]+"));
  using reference_tree::node_type;
  return node(
      "", node_type::Other,
      {node("firewall", node_type::Other, {node("name", node_type::Tag, leaves(8), "rule[0-9]+")}),
       node("interfaces", node_type::Other,
            {node("ethernet", node_type::Tag, std::move(ethernet), "eth[0-9]+")})});
}

void BM_ValidateTreeFilter(benchmark::State& state) {
  // The changed variant is used, so the marked values are validated along with the plain ones.
  const config_tree::t config = config_generator(true).build();
  const reference_tree::t reference = matching_reference();
  for (auto _ : state) {
    auto [pruned, messages] =
        reference_tree::validate_tree_filter("/nonexistent", reference, config);
    // A mismatch between generator and reference tree is reported as an error, so that the time of
    // a failing validation is not taken for a result.
    if (!messages.empty()) state.SkipWithError("the configuration does not conform");
    benchmark::DoNotOptimize(pruned);
  }
}
BENCHMARK(BM_ValidateTreeFilter)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
