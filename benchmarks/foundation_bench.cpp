/*
 * Times small building blocks on their own: name comparison, lookup and insertion in a generic
 * tree, and string escaping. The tree benchmarks share one generated tree shape and aim at nodes
 * in the middle of it.
 */
#include <benchmark/benchmark.h>

#include <string>

#include "config_tree.hpp"
#include "lexical_numeric_compare.hpp"
#include "tovtree.hpp"
#include "util.hpp"

namespace {

using namespace tovrane1x;

void BM_LexicalNumericCompare(benchmark::State& state) {
  // The two strings differ only in the last digit of 4094 and 4095, so the long common prefix has
  // to be passed before the order is decided.
  const std::string a = "interfaces ethernet eth123 vif 4094 address";
  const std::string b = "interfaces ethernet eth123 vif 4095 address";
  for (auto _ : state) benchmark::DoNotOptimize(lexical_numeric_compare::compare(a, b));
}
BENCHMARK(BM_LexicalNumericCompare);

// 100 groups of 1,000 children: 100,100 nodes.
tovtree::t<int> big_tree() {
  // Members get even numbers, member0 to member1998, which leaves the odd names free for the
  // insertion benchmark.
  std::vector<tovtree::t<int>> groups;
  for (int g = 0; g < 100; ++g) {
    std::vector<tovtree::t<int>> members;
    for (int m = 0; m < 1000; ++m)
      members.push_back(tovtree::make(m, "member" + std::to_string(m * 2)));
    groups.push_back(tovtree::make_full(g, "group" + std::to_string(g), std::move(members)));
  }
  return tovtree::make_full(0, "", std::move(groups));
}

void BM_TovtreeInsertSorted(benchmark::State& state) {
  const auto tree = big_tree();
  // An odd number, so the name is not yet in the group. The result is not assigned back to the
  // tree, so each iteration inserts the same new node into the same tree.
  const util::path p = {"group57", "member1001"};
  for (auto _ : state) benchmark::DoNotOptimize(tovtree::insert(tree, p, 1, tovtree::Sorted{}));
}
BENCHMARK(BM_TovtreeInsertSorted);

void BM_TovtreeGet(benchmark::State& state) {
  const auto tree = big_tree();
  const util::path p = {"group57", "member1000"};
  for (auto _ : state) benchmark::DoNotOptimize(tovtree::get(tree, p));
}
BENCHMARK(BM_TovtreeGet);

void BM_EscapeStringUnchanged(benchmark::State& state) {
  std::string text = "interfaces ethernet eth0 description uplink-to-core";
  for (auto _ : state) {
    // The string is moved in and assigned back, so the loop makes no copy of it for the call; the
    // text must be one that escaping leaves unchanged.
    text = util::escape_string(std::move(text));
    benchmark::DoNotOptimize(text.data());
  }
}
BENCHMARK(BM_EscapeStringUnchanged);

}  // namespace

BENCHMARK_MAIN();
