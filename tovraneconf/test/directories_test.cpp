/*
 * Checks how paths are joined, how the configured directories are placed under a base path, and
 * how a validators directory is tested before use. The expected strings are compared exactly,
 * doubled slashes included.
 */
#include "directories.hpp"

#include <gtest/gtest.h>

#include "file_fixture.hpp"

namespace {

using namespace tovconf::directories;

TEST(PathJoin, AddsOneSlashUnlessThereIsOne) {
  // Only the end of the left part decides: it has its slash here, so none is added, and the right
  // part keeps its own.
  EXPECT_EQ(join("/", "/var/run/tovconfd.sock"), "//var/run/tovconfd.sock");
  EXPECT_EQ(join("/srv/root", "/var/run/tovconfd.sock"), "/srv/root//var/run/tovconfd.sock");
  // An empty left part adds no slash, which would turn the relative "a" into "/a".
  EXPECT_EQ(join("", "a"), "a");
  EXPECT_EQ(join("a/", "b"), "a/b");
  EXPECT_EQ(join({"a", "b", "c"}), "a/b/c");
}

TEST(Directories, AreJoinedUnderTheBasePath) {
  tovconf::tovconf_config::t config;
  config.program_dir = "/usr/lib/tovrane";
  config.data_dir = "/usr/share/tovrane";
  EXPECT_EQ(make("/", config).validators, "//usr/lib/tovrane/validators");
  EXPECT_EQ(make("/srv/root", config).validators, "/srv/root//usr/lib/tovrane/validators");
  const t dirs = make("/", config);
  EXPECT_EQ(dirs.components, "//usr/lib/tovrane/components");
  EXPECT_EQ(dirs.migration, "//usr/lib/tovrane/migration");
  EXPECT_EQ(dirs.component_definitions, "//usr/share/tovrane/components");
  EXPECT_EQ(dirs.interface_definitions, "//usr/share/tovrane/interfaces");
  // A relative directory gives a single slash, the base path's own.
  config.program_dir = "lib";
  EXPECT_EQ(make("/", config).validators, "/lib/validators");
}

using validators_dir_test = file_test;

TEST_F(validators_dir_test, OnlyADirectoryPasses) {
  t dirs;
  dirs.validators = dir_.string();
  EXPECT_TRUE(test_validators_dir(dirs).ok());
  // The first path is a regular file, the second is never created; both get the same message.
  for (const std::string& missing : {path("file"), path("absent")}) {
    write(path("file"), "x");
    dirs.validators = missing;
    const auto checked = test_validators_dir(dirs);
    ASSERT_FALSE(checked.ok());
    EXPECT_EQ(checked.error(), missing + " does not exist or is not a directory");
  }
}

}  // namespace
