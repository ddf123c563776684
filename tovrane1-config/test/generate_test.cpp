/*
 * Takes interface definitions through the whole generator: XML files to a reference tree, the tree
 * to a cache or to JSON, several caches merged into one, and finally the build tool run as a
 * separate process. The helpers directory and cache prepare the inputs inside the test directory,
 * and message_of turns an expected exception into text. Whole trees are compared by the bytes of
 * their cache files or by their JSON, while single nodes are looked up by path.
 */
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "file_fixture.hpp"
#include "generate.hpp"
#include "internal.hpp"
#include "reference_tree.hpp"
#include "tovtree.hpp"

namespace {

namespace generate = tovrane1x::generate;
namespace rt = tovrane1x::reference_tree;
namespace tovtree = tovrane1x::tovtree;
using tovrane1x::internal::I_ref;

std::string definition(const std::string& body) {
  return "<interfaceDefinition>" + body + "</interfaceDefinition>";
}

std::string leaf(const std::string& name) {
  return "<leafNode name=\"" + name + "\"/>";
}

// A directory lists its files in no fixed order, so checks on children that come from several
// files go through this and ignore their order.
std::vector<std::string> sorted(std::vector<std::string> names) {
  std::sort(names.begin(), names.end());
  return names;
}

std::vector<std::string> sorted_children(const rt::t& tree, const rt::path& p = {}) {
  return sorted(tovtree::list_children(p.empty() ? tree : tovtree::get(tree, p)));
}

rt::t tree_of(const std::string& directory) {
  auto tree = generate::load_interface_definitions(directory);
  EXPECT_TRUE(tree) << tree.error();
  // The expectation above records a failed load without ending the test, so an empty tree is
  // returned to let the caller go on without touching a missing value.
  return tree ? tree.value() : rt::empty_tree();
}

// The caller names the exception type, and the callable's type is deduced. An exception of another
// type is not caught and fails the test, and "no failure" matches none of the expected texts. The
// message is dereferenced, so the exception must carry one.
template <class Error, class Run>
std::string message_of(Run run) {
  try {
    run();
  } catch (const Error& e) {
    return e.printed_name() + ": " + *e.message();
  }
  return "no failure";
}

class Generate : public file_test {
 protected:
  // A subdirectory holding the given files.
  std::string directory(const std::string& name,
                        const std::vector<std::pair<std::string, std::string>>& files) const {
    std::filesystem::create_directory(dir_ / name);
    for (const auto& [file, text] : files) write(path(name + "/" + file), text);
    return path(name);
  }

  // A cache file in a subdirectory made for caches.
  std::string cache(const std::string& name, const rt::t& tree) const {
    // Accepts a directory that already exists, so several caches of one test end up side by side,
    // as the merge test needs.
    std::filesystem::create_directories(dir_ / "caches");
    I_ref::write_internal(tree, path("caches/" + name));
    return path("caches/" + name);
  }
};

TEST_F(Generate, OnlyFilesWithTheExactXmlExtensionAreLoaded) {
  // Loading any file with this text would fail, so a successful load shows that those files were
  // passed over. That includes "..xml", for which std::filesystem would report the extension
  // ".xml", so testing extension() alone would not be enough.
  const std::string garbage = "<not closed";
  const std::string dir = directory("defs", {{"a.xml", definition(leaf("a"))},
                                             {"x.y.xml", definition(leaf("x-y"))},
                                             {"notes.txt", garbage},
                                             {"b.XML", garbage},
                                             {".xml", garbage},
                                             {"..xml", garbage},
                                             {"c.xml~", garbage},
                                             {"dxml", garbage}});
  EXPECT_EQ(sorted_children(tree_of(dir)), (std::vector<std::string>{"a", "x-y"}));
}

// Node x is defined in both files but has help text in just one. The resulting node must hold that
// text and the leaves of both.
TEST_F(Generate, FilesDefiningOneNodeAddTheirChildrenToIt) {
  const std::string dir = directory(
      "defs", {{"one.xml",
                definition("<node name=\"x\"><children>" + leaf("p") + "</children>" + "</node>")},
               {"two.xml", definition("<node name=\"x\"><properties><help>X</help></properties>"
                                      "<children>" +
                                      leaf("q") + "</children></node>")}});
  const rt::t tree = tree_of(dir);
  EXPECT_EQ(tovtree::list_children(tree), (std::vector<std::string>{"x"}));
  EXPECT_EQ(sorted_children(tree, {"x"}), (std::vector<std::string>{"p", "q"}));
  EXPECT_EQ(tovtree::get_data(tree, {"x"}).help, "X");
}

TEST_F(Generate, LoadFailuresCarryTheLoaderTextWithAbsolutePaths) {
  const std::string dir = directory("defs", {{"bad.xml", definition("<node name=\"x\"/>")}});
  auto tree = generate::load_interface_definitions(dir);
  ASSERT_FALSE(tree);
  EXPECT_EQ(tree.error(), "Node x has no children");
  // The same failure takes two forms: the loader returns the bare text, while writing a cache
  // throws Load_error, with the exception's name in front. The cache file must not exist
  // afterwards.
  EXPECT_EQ(message_of<generate::Load_error>(
                [&] { generate::interface_definitions_to_cache(dir, path("cache")); }),
            "Tovrane1x.Generate.Load_error: Node x has no children");
  EXPECT_FALSE(std::filesystem::exists(path("cache")));

  // Relative to the current directory, a directory named like a definition file fails
  // with its absolute name.
  directory("rel", {});
  std::filesystem::create_directory(dir_ / "rel" / "sub.xml");
  const auto cwd = std::filesystem::current_path();
  std::filesystem::current_path(dir_);
  auto relative = generate::load_interface_definitions("rel");
  // The old directory is restored before the checks, because a failing ASSERT returns at once and
  // would leave later tests in the wrong directory.
  std::filesystem::current_path(cwd);
  ASSERT_FALSE(relative);
  // The temporary directory may be reached through a symbolic link, while the current directory is
  // reported with links resolved, so the expected name is made canonical first.
  EXPECT_EQ(relative.error(), std::filesystem::canonical(dir_).string() + "/rel/sub.xml");

  // A directory that does not exist throws a filesystem error; it does not come back as a failed
  // result like a bad definition.
  EXPECT_THROW(generate::load_interface_definitions(path("missing")),
               std::filesystem::filesystem_error);
}

TEST_F(Generate, CacheHoldsTheLoadedTree) {
  const std::string fixtures = std::string(TOV_FIXTURES_DIR) + "/interface-definitions";
  generate::interface_definitions_to_cache(fixtures, path("cache"));
  const rt::t cached = I_ref::read_internal(path("cache"));
  // Same tree as loading directly: compare through the cache form.
  I_ref::write_internal(tree_of(fixtures), path("direct"));
  EXPECT_EQ(read(path("cache")), read(path("direct")));
  EXPECT_EQ(sorted_children(cached), (std::vector<std::string>{"interfaces", "system"}));

  EXPECT_EQ(message_of<generate::Write_error>(
                [&] { generate::interface_definitions_to_cache(fixtures, path("no/cache")); }),
            "Tovrane1x.Generate.Write_error: No such file or directory open: " + path("no/cache"));
}

TEST_F(Generate, JsonRenderingOfCacheAndOfDefinitions) {
  const std::string dir = directory("defs", {{"a.xml", definition(leaf("a"))}});
  const rt::t tree = tree_of(dir);
  // With the mask cleared, the file shows exactly the mode it was created with. Under a common
  // mask of 022, 0666 would appear as 0644 and the check below would fail.
  const mode_t old_mask = ::umask(0);
  generate::reference_tree_cache_to_json(cache("ref", tree), path("from-cache.json"));
  ::umask(old_mask);
  EXPECT_EQ(read(path("from-cache.json")), rt::render_json(tree));
  EXPECT_EQ(mode_of(path("from-cache.json")), 0666u);

  // The old content is longer than the new JSON, so a file that was overwritten without being cut
  // short would keep a tail of x's and differ.
  write(path("longer.json"), std::string(10000, 'x'));
  generate::reference_tree_to_json(dir, path("longer.json"));
  EXPECT_EQ(read(path("longer.json")), rt::render_json(tree));

  // The JSON file is written before the cache, and only a named cache is written.
  const auto before = entries();
  EXPECT_EQ(message_of<generate::Write_error>([&] {
              generate::reference_tree_to_json(dir, path("both.json"), path("no/cache"));
            }),
            "Tovrane1x.Generate.Write_error: No such file or directory open: " + path("no/cache"));
  EXPECT_EQ(read(path("both.json")), rt::render_json(tree));
  // The one new entry is both.json, so the failed attempt to write the cache left nothing else at
  // the top of the directory.
  EXPECT_EQ(entries(), before + 1);
  generate::reference_tree_to_json(dir, path("both.json"), path("both.cache"));
  // caches/ref was written near the start of this test from the same definitions, so this
  // comparison depends on that earlier step.
  EXPECT_EQ(read(path("both.cache")), read(path("caches/ref")));

  generate::reference_tree_to_json(directory("empty", {}), path("empty.json"));
  EXPECT_EQ(read(path("empty.json")), rt::render_json(rt::empty_tree()));

  // The side that fails decides the type: an input cache that cannot be opened is a Load_error, an
  // output that cannot be opened is a Write_error.
  EXPECT_EQ(message_of<generate::Load_error>(
                [&] { generate::reference_tree_cache_to_json(path("missing"), path("x.json")); }),
            "Tovrane1x.Generate.Load_error: No such file or directory open: " + path("missing"));
  EXPECT_EQ(message_of<generate::Write_error>([&] {
              generate::reference_tree_cache_to_json(path("caches/ref"), path("no/x.json"));
            }),
            "Tovrane1x.Generate.Write_error: No such file or directory open: " + path("no/x.json"));
  EXPECT_THROW(
      generate::reference_tree_to_json(directory("bad", {{"b.xml", "<x"}}), path("bad.json")),
      generate::Load_error);
  // The definitions are loaded before the output is opened, so a bad definition leaves no JSON
  // file behind.
  EXPECT_FALSE(std::filesystem::exists(path("bad.json")));
}

// Adds one node with the given help text after its existing siblings. In the nested calls below
// the innermost runs first, so x is in place before x/b or x/a is added to it.
rt::t with_node(const rt::t& tree, const rt::path& p, const std::string& help) {
  rt::ref_node_data data = rt::default_data();
  data.help = help;
  return tovtree::insert(tree, p, data, tovtree::Append{});
}

TEST_F(Generate, MergeKeepsPrimaryDataAndAddsWhatOnlyOthersHave) {
  const rt::t primary = with_node(with_node(rt::empty_tree(), {"x"}, "primary x"), {"x", "b"}, "");
  cache("primary", primary);
  // With no other cache in the directory, the merge must reproduce the primary byte for byte.
  generate::merge_reference_tree_cache(path("caches"), "primary", "result");
  EXPECT_EQ(read(path("caches/result")), read(path("caches/primary")));

  const rt::t other =
      with_node(with_node(with_node(rt::empty_tree(), {"x"}, "other x"), {"x", "a"}, "only other"),
                {"y"}, "y");
  cache("other", other);
  // A file that holds JSON but not a reference tree is skipped, and the merge goes on. The result
  // of the first merge is also still in the directory; it equals the primary, so it can add
  // nothing new.
  write(path("caches/undecodable"), "{}");
  generate::merge_reference_tree_cache(path("caches"), "primary", "result");
  const rt::t merged = I_ref::read_internal(path("caches/result"));
  EXPECT_EQ(tovtree::list_children(merged), (std::vector<std::string>{"x", "y"}));
  EXPECT_EQ(tovtree::get_data(merged, {"x"}).help, "primary x");
  // The order is checked here without sorting: a, which just the other cache has, must come out
  // before b of the primary.
  EXPECT_EQ(tovtree::list_children(tovtree::get(merged, {"x"})),
            (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(tovtree::get_data(merged, {"x", "a"}).help, "only other");

  // A completely empty file is not skipped like the one above; it makes the whole merge fail.
  write(path("caches/empty"), "");
  EXPECT_THROW(generate::merge_reference_tree_cache(path("caches"), "primary", "result"),
               tovrane1x::Failure);
  // The empty file is still there, so getting Load_error for the missing primary shows that the
  // primary is read before the others.
  EXPECT_EQ(
      message_of<generate::Load_error>(
          [&] { generate::merge_reference_tree_cache(path("caches"), "missing", "result"); }),
      "Tovrane1x.Generate.Load_error: No such file or directory open: " + path("caches/missing"));
}

// The build tool writes the same cache and reports failures with a status.
TEST_F(Generate, BuildToolWritesTheCache) {
  const std::string fixtures = std::string(TOV_FIXTURES_DIR) + "/interface-definitions";
  // Runs the tool through the shell and returns its exit status, or -1 if it did not exit
  // normally. Each run overwrites the stderr file, so its text has to be read before the next run.
  const auto run = [&](const std::string& arguments) {
    const int status = std::system(
        (std::string(TOV_BUILD_REFTREE_CACHE) + " " + arguments + " 2>" + path("stderr")).c_str());
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  };
  EXPECT_EQ(run(fixtures + " " + path("cache")), 0);
  generate::interface_definitions_to_cache(fixtures, path("direct"));
  EXPECT_EQ(read(path("cache")), read(path("direct")));

  const std::string bad = directory("bad", {{"b.xml", definition("<foo/>")}});
  // A definition that cannot be loaded gives status 1 and a message that begins with the program's
  // name. Leaving out the cache argument gives status 2, which lets a build script tell wrong
  // usage from bad input.
  EXPECT_EQ(run(bad + " " + path("bad-cache")), 1);
  EXPECT_EQ(read(path("stderr")), std::string(TOV_BUILD_REFTREE_CACHE) +
                                      ": Tovrane1x.Generate.Load_error: node, tagNode, or "
                                      "leafNode expected, foo found\n");
  EXPECT_EQ(run(bad), 2);
}

}  // namespace
