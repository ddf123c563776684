/*
 * Times path validation, regular expressions and lookups on reference trees. A small tree with
 * patterns serves the validation, and the regex benchmarks split such a check into compiling and
 * matching. A wide tree without constraints serves the lookups, whose paths go to the last sibling
 * at each level. Trees and paths are made before the timed loops.
 */
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "reference_tree.hpp"
#include "regex.hpp"
#include "tovtree.hpp"

namespace {

using namespace tovrane1x;

// Sets the type and the constraints and leaves the other fields as the type initialises them;
// without a second argument the node accepts any value as far as constraints go.
reference_tree::ref_node_data data(reference_tree::node_type type,
                                   std::vector<value_checker::value_constraint> constraints = {}) {
  reference_tree::ref_node_data d;
  d.node_type = type;
  d.constraints = std::move(constraints);
  return d;
}

// interfaces -> ethernet (tag, "eth[0-9]+") -> mtu (leaf, "[0-9]+").
reference_tree::t constrained_tree() {
  using reference_tree::node_type;
  // Built from the leaf upwards, because each node takes its finished children when it is made.
  const auto mtu = tovtree::make(data(node_type::Leaf, {value_checker::Regex{"[0-9]+"}}), "mtu");
  const auto ethernet = tovtree::make_full(
      data(node_type::Tag, {value_checker::Regex{"eth[0-9]+"}}), "ethernet", {mtu});
  const auto interfaces = tovtree::make_full(data(node_type::Other), "interfaces", {ethernet});
  return tovtree::make_full(reference_tree::default_data(), "", {interfaces});
}

void BM_ValidatePathPatternLeaf(benchmark::State& state) {
  const auto tree = constrained_tree();
  // The path holds names and values: eth0 is checked against the pattern of ethernet and 1500
  // against that of mtu, so one call passes two patterns.
  const util::path p = {"interfaces", "ethernet", "eth0", "mtu", "1500"};
  for (auto _ : state) reference_tree::validate_path("/nonexistent", tree, p);
}
BENCHMARK(BM_ValidatePathPatternLeaf);

void BM_RegexCompile(benchmark::State& state) {
  // Constructs and destroys a pattern in every iteration; BM_RegexMatchOnly compiles the same
  // expression once, so the two times can be compared.
  for (auto _ : state) benchmark::DoNotOptimize(regex::pattern("^[0-9]+$"));
}
BENCHMARK(BM_RegexCompile);

void BM_RegexMatchOnly(benchmark::State& state) {
  const regex::pattern compiled("^[0-9]+$");
  for (auto _ : state) benchmark::DoNotOptimize(compiled.first_match("1500"));
}
BENCHMARK(BM_RegexMatchOnly);

// 10 plain nodes, each with 10 tag nodes of 99 leaves: 10,000 nodes below the root.
reference_tree::t wide_tree() {
  using reference_tree::node_type;
  std::vector<reference_tree::t> tops;
  for (int a = 0; a < 10; ++a) {
    std::vector<reference_tree::t> tags;
    for (int b = 0; b < 10; ++b) {
      std::vector<reference_tree::t> leaves;
      // Names run from leaf0 to leaf97. Both lookup paths below end at leaf97, so a new bound here
      // needs new paths there.
      for (int c = 0; c < 98; ++c)
        leaves.push_back(tovtree::make(data(node_type::Leaf), "leaf" + std::to_string(c)));
      tags.push_back(
          tovtree::make_full(data(node_type::Tag), "tag" + std::to_string(b), std::move(leaves)));
    }
    tops.push_back(
        tovtree::make_full(data(node_type::Other), "top" + std::to_string(a), std::move(tags)));
  }
  return tovtree::make_full(reference_tree::default_data(), "", std::move(tops));
}

void BM_RefpathWideTree(benchmark::State& state) {
  const auto tree = wide_tree();
  // The last sibling at every level: the longest lookups.
  const util::path p = {"top9", "tag9", "some-value", "leaf97"};
  for (auto _ : state) benchmark::DoNotOptimize(reference_tree::refpath(tree, p));
}
BENCHMARK(BM_RefpathWideTree);

void BM_GetPathTypeWideTree(benchmark::State& state) {
  const auto tree = wide_tree();
  // One component longer than the refpath lookup: "v" is a value of leaf97, as "some-value" is a
  // value of tag9. Neither has to exist as a node.
  const util::path p = {"top9", "tag9", "some-value", "leaf97", "v"};
  for (auto _ : state) benchmark::DoNotOptimize(reference_tree::get_path_type(tree, p));
}
BENCHMARK(BM_GetPathTypeWideTree);

}  // namespace

BENCHMARK_MAIN();
