/*
 * Times two stages of a commit: deriving the commit data from a running and a proposed
 * configuration, and folding the replies back into a configuration. Generated interface trees are
 * paired with one reference tree that names owner scripts, so the added, replaced and updated
 * cases differ only in the ranges and the variant they ask for. Derivation happens inside the
 * timed loop of run_make_commit_data, while the folding benchmark derives its commit once and
 * fills in the replies before timing starts.
 */
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "commit.hpp"
#include "config_tree.hpp"
#include "reference_tree.hpp"

namespace {

using namespace tovrane1x;
using tovconf::commit::commit_data;

// Starts from default_data and overwrites just the type, owner and priority, so the other fields
// of a node keep their defaults. A nullopt owner or priority leaves that node without one.
reference_tree::t ref(std::string name, reference_tree::node_type type,
                      std::optional<std::string> owner, std::optional<std::string> priority,
                      std::vector<reference_tree::t> children = {}) {
  reference_tree::ref_node_data d = reference_tree::default_data();
  d.node_type = type;
  d.owner = std::move(owner);
  d.priority = std::move(priority);
  return reference_tree::t(std::move(name), std::move(d), std::move(children));
}

// Interfaces whose tag node and address leaf name owner scripts.
reference_tree::t interface_reference() {
  using reference_tree::node_type;
  return ref(
      "", node_type::Other, std::nullopt, std::nullopt,
      {ref("interfaces", node_type::Other, std::nullopt, "300",
           {ref("ethernet", node_type::Tag, "/usr/libexec/tovrane/interfaces-ethernet", "318",
                {ref("address", node_type::Leaf, "/usr/libexec/tovrane/address ../", "319"),
                 ref("description", node_type::Leaf, std::nullopt, std::nullopt),
                 ref("mtu", node_type::Leaf, std::nullopt, std::nullopt)})})});
}

// The braces fill the node data by position: one value, an empty second field, then the tag flag
// off and the leaf flag on. The ethernet node below sets the two flags the other way round.
config_tree::t leaf(std::string name, std::string value) {
  return config_tree::t(std::move(name), {{std::move(value)}, {}, false, true});
}

// Interfaces eth<first> to eth<last - 1>, each with three leaves; the description names the
// variant so that two variants differ in every interface.
config_tree::t interfaces(int first, int last, const std::string& variant = "") {
  // The range is half open, so interfaces(0, 0) still returns the interfaces and ethernet nodes,
  // with no tag value below them.
  std::vector<config_tree::t> values;
  for (int i = first; i < last; ++i) {
    const std::string n = std::to_string(i);
    values.push_back(
        config_tree::t("eth" + n, config_tree::default_data(),
                       {leaf("address", "10.0." + n + "/32"),
                        leaf("description", "port " + n + variant), leaf("mtu", "1500")}));
  }
  config_tree::t ethernet("ethernet", {{}, {}, true, false}, std::move(values));
  return config_tree::t("", config_tree::default_data(),
                        {config_tree::t("interfaces", config_tree::default_data(), {ethernet})});
}

commit_data commit_of(const config_tree::t& running, const config_tree::t& proposed) {
  return tovconf::commit::make_commit_data(interface_reference(), running, proposed, "token", 1, "",
                                           "user");
}

void run_make_commit_data(benchmark::State& state, const config_tree::t& running,
                          const config_tree::t& proposed) {
  // Built before the loop so that its cost stays out of the timing; commit_of can build its own
  // because it is called outside any timed loop.
  const reference_tree::t reftree = interface_reference();
  std::size_t calls = 0;
  for (auto _ : state) {
    commit_data c =
        tovconf::commit::make_commit_data(reftree, running, proposed, "token", 1, "", "user");
    // The inputs are constant, so the size from the last iteration holds for all of them and can
    // be reported once after the loop.
    calls = c.node_list.size();
    benchmark::DoNotOptimize(c);
  }
  state.counters["calls"] = static_cast<double>(calls);
}

// 10,000 new tag values.
void BM_MakeCommitData_Added(benchmark::State& state) {
  run_make_commit_data(state, interfaces(0, 0), interfaces(0, 10000));
}
BENCHMARK(BM_MakeCommitData_Added)->Unit(benchmark::kMillisecond);

// 5,000 tag values removed and 5,000 others added.
void BM_MakeCommitData_Replaced(benchmark::State& state) {
  // The ranges overlap: eth5000 to eth9999 are equal on both sides, eth0 to eth4999 are removed
  // and eth10000 to eth14999 are added.
  run_make_commit_data(state, interfaces(0, 10000), interfaces(5000, 15000));
}
BENCHMARK(BM_MakeCommitData_Replaced)->Unit(benchmark::kMillisecond);

// A leaf changed under each of 10,000 tag values: every deletion moves to the add phase.
void BM_MakeCommitData_Updated(benchmark::State& state) {
  run_make_commit_data(state, interfaces(0, 10000), interfaces(0, 10000, "b"));
}
BENCHMARK(BM_MakeCommitData_Updated)->Unit(benchmark::kMillisecond);

// Folding 10,000 successful replies of the replaced case into the resulting configuration.
void BM_CommitUpdate_Replaced(benchmark::State& state) {
  commit_data c = commit_of(interfaces(0, 10000), interfaces(5000, 15000));
  c.init = tovconf::commit::status{true, ""};
  // Gives every node a successful reply with some output, so that no node is left unanswered when
  // the timed loop starts.
  for (auto& node : c.node_list) node.reply = tovconf::commit::status{true, "ok\n"};
  for (auto _ : state) benchmark::DoNotOptimize(tovconf::commit::commit_update(c));
}
BENCHMARK(BM_CommitUpdate_Replaced)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
