#include <pthread.h>

#include <gtest/gtest.h>

#include <cstddef>
#include <exception>
#include <functional>
#include <string>
#include <vector>

#include "config_diff.hpp"
#include "config_file.hpp"
#include "config_tree.hpp"
#include "file_fixture.hpp"
#include "internal.hpp"
#include "reference_tree.hpp"
#include "reference_tree_xml.hpp"

// The deepest trees the readers accept: every reader takes them, every walk of them fits a
// bounded stack, and one level more is refused by each reader.
namespace {

namespace cd = tovrane1x::config_diff;
namespace cf = tovrane1x::config_file;
namespace ct = tovrane1x::config_tree;
namespace rt = tovrane1x::reference_tree;
namespace tt = tovrane1x::tovtree;
using tovrane1x::internal::I_config;
using tovrane1x::internal::I_ref;
using words = tovrane1x::util::path;

// A quarter of the 8 MiB a main thread usually has, and twice what the walks of the deepest
// trees take with the sanitizers' larger frames.
constexpr std::size_t stack_budget = std::size_t{2} << 20;

// Runs f on a thread of stack_budget bytes of stack; what f throws is thrown here.
void on_bounded_stack(const std::function<void()>& f) {
  struct job {
    const std::function<void()>& f;
    std::exception_ptr failure;
  } work{f, nullptr};
  pthread_attr_t attributes;
  ASSERT_EQ(pthread_attr_init(&attributes), 0);
  ASSERT_EQ(pthread_attr_setstacksize(&attributes, stack_budget), 0);
  pthread_t thread;
  const auto run = [](void* arg) -> void* {
    auto* w = static_cast<job*>(arg);
    try {
      w->f();
    } catch (...) {
      w->failure = std::current_exception();
    }
    return nullptr;
  };
  ASSERT_EQ(pthread_create(&thread, &attributes, run, &work), 0);
  pthread_join(thread, nullptr);
  pthread_attr_destroy(&attributes);
  if (work.failure) std::rethrow_exception(work.failure);
}

// `levels` tag nodes named n, each inside the one before, one per line.
std::string nested_tag_nodes(std::size_t levels) {
  std::string open = "<interfaceDefinition>\n";
  std::string close;
  for (std::size_t i = 0; i < levels; ++i) {
    open += "<tagNode name=\"n\"><children>\n";
    close += "</children></tagNode>";
  }
  return open + close + "</interfaceDefinition>\n";
}

rt::t nested_reference_tree(std::size_t levels) {
  rt::ref_node_data tag = rt::default_data();
  tag.node_type = rt::node_type::Tag;
  rt::t tree("n", tag);
  for (std::size_t i = 1; i < levels; ++i) tree = rt::t("n", tag, {tree});
  return rt::t("", rt::default_data(), {tree});
}

// n v n v ...: a tag value under each of `pairs` nested tag nodes.
words tag_path(std::size_t pairs) {
  words p;
  for (std::size_t i = 0; i < pairs; ++i) p.insert(p.end(), {"n", "v"});
  return p;
}

// A chain of plain nodes `levels` deep under the root.
ct::t nested_configuration(std::size_t levels) {
  ct::t tree("a", {{"1"}, std::nullopt, false, true});
  for (std::size_t i = 1; i < levels; ++i) tree = ct::t("a", ct::default_data(), {tree});
  return ct::t("", ct::default_data(), {tree});
}

std::string json_of(const rt::t& tree) {
  tovrane1x::json::writer w;
  rt::to_json(w, tree);
  return std::move(w).str();
}

using DeepestTrees = file_test;

TEST_F(DeepestTrees, ReferenceTreeLoadsCachesAndReadsBack) {
  write(path("deep.xml"), nested_tag_nodes(rt::max_depth));
  on_bounded_stack([&] {
    const rt::t reference = rt::load_from_xml(rt::empty_tree(), path("deep.xml"));
    EXPECT_EQ(tt::depth(reference), rt::max_depth);
    I_ref::write_internal(reference, path("cache"));
    EXPECT_EQ(json_of(I_ref::read_internal(path("cache"))), json_of(reference));
    EXPECT_FALSE(rt::render_json(reference).empty());
  });
}

// The deepest configuration the deepest reference tree admits: tag nodes all the way down.
TEST_F(DeepestTrees, ConfigurationSetBuildsSavesAndLoadsBack) {
  const rt::t reference = nested_reference_tree(rt::max_depth);
  const words p = tag_path(rt::max_depth);
  on_bounded_stack([&] {
    rt::validate_path("/nonexistent", reference, p);
    const ct::t config = rt::set_tag_data(
        reference, ct::set(ct::empty_tree(), p, std::nullopt, ct::value_behaviour::AddValue), p);
    EXPECT_EQ(tt::depth(config), ct::max_depth);

    ASSERT_TRUE(cf::save_config(config, path("config.boot")).ok());
    const auto loaded = cf::load_config(path("config.boot"));
    ASSERT_TRUE(loaded.ok()) << loaded.error();
    const std::string curly = ct::render_config(config);
    // Compared whole, not printed: the texts are megabytes.
    EXPECT_TRUE(ct::render_config(*loaded) == curly);
    EXPECT_EQ(rt::validate_tree_filter("/nonexistent", reference, *loaded).second, "");

    I_config::write_internal_atomic(config, path("cache"));
    EXPECT_TRUE(ct::render_json_ast(I_config::read_internal(path("cache"))) ==
                ct::render_json_ast(config));

    // The walks of a commit, a merge and the displays.
    EXPECT_EQ(ct::value_paths_of_tree(config), std::vector<words>{p});
    EXPECT_FALSE(ct::render_commands(config, {}).empty());
    EXPECT_FALSE(ct::render_json(config).empty());
    EXPECT_EQ(tt::depth(cd::diff_tree({}, ct::empty_tree(), config)), ct::max_depth + 1);
    EXPECT_FALSE(
        cd::get_tagged_delete_tree(cd::diff_tree({}, config, ct::empty_tree())).children().empty());
    EXPECT_FALSE(cd::show_diff({}, ct::empty_tree(), config).empty());
    EXPECT_FALSE(cd::show_diff({}, ct::empty_tree(), config, true).empty());
    EXPECT_TRUE(ct::render_config(cd::tree_union(ct::empty_tree(), config)) == curly);
    EXPECT_TRUE(ct::render_config(cd::tree_merge(ct::empty_tree(), config)) == curly);
  });
}

TEST_F(DeepestTrees, EveryReaderRefusesOneLevelMore) {
  const std::string config_refusal = tt::too_deep(ct::max_depth);
  const std::string reference_refusal = tt::too_deep(rt::max_depth);
  on_bounded_stack([&] {
    const ct::t config = nested_configuration(ct::max_depth + 1);
    ASSERT_TRUE(cf::save_config(config, path("config.boot")).ok());
    const auto loaded = cf::load_config(path("config.boot"));
    ASSERT_FALSE(loaded.ok());
    // At the name of the first node too deep.
    EXPECT_EQ(loaded.error(), "Parse error: " + config_refusal + ". line " +
                                  std::to_string(ct::max_depth + 1) + " pos " +
                                  std::to_string(4 * ct::max_depth + 1) + "\n");
    I_config::write_internal(config, path("config.cache"));
    try {
      I_config::read_internal(path("config.cache"));
      ADD_FAILURE() << "read a configuration cache too deep";
    } catch (const tovrane1x::Failure& e) {
      EXPECT_EQ(e.what(), config_refusal);
    }

    I_ref::write_internal(nested_reference_tree(rt::max_depth + 1), path("reference.cache"));
    try {
      I_ref::read_internal(path("reference.cache"));
      ADD_FAILURE() << "read a reference cache too deep";
    } catch (const tovrane1x::Failure& e) {
      EXPECT_EQ(e.what(), reference_refusal);
    }
    write(path("deep.xml"), nested_tag_nodes(rt::max_depth + 1));
    try {
      rt::load_from_xml(rt::empty_tree(), path("deep.xml"));
      ADD_FAILURE() << "loaded a definition too deep";
    } catch (const rt::Bad_interface_definition& e) {
      // The first node too deep is on the last line of openings.
      EXPECT_EQ(e.what(), reference_refusal + ": line " + std::to_string(rt::max_depth + 2) +
                              " in file " + path("deep.xml"));
    }
  });
}

}  // namespace
