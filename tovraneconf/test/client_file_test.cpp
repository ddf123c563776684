/*
 * Checks that file operations use the rights of the peer in a live peer_scope, and the daemon's
 * own again after it ends. The fixture needs root, and makes one file for its owner alone and one
 * that everybody may read.
 */
#include "client_file.hpp"

#include <unistd.h>

#include <gtest/gtest.h>

#include "file_fixture.hpp"
#include "internal.hpp"

namespace {

using namespace tovconf::client_file;

class client_file_test : public file_test {
 protected:
  void SetUp() override {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to take another user's rights";
    file_test::SetUp();
    ::chmod(dir_.c_str(), 0755);
    // Mode 0755 lets other users pass through the directory but not create files in it, so reading
    // private fails on the file's mode and saving new on the directory's.
    write(path("private"), "a b\n");
    ::chmod(path("private").c_str(), 0600);
    write(path("public"), "a b\n");
    ::chmod(path("public").c_str(), 0644);
  }
  static constexpr peer nobody{65534, 65534};
};

TEST_F(client_file_test, FilesAreOpenedWithThePeersRights) {
  {
    const peer_scope scope(nobody);
    EXPECT_EQ(load_config(path("private")).error(), path("private") + ": Permission denied");
    EXPECT_EQ(read_text(path("private")).error(), path("private") + ": Permission denied");
    EXPECT_TRUE(load_config(path("public")).ok());
    EXPECT_EQ(save_config(tovrane1x::config_tree::empty_tree(), path("new")).error(),
              path("new") + ": Permission denied");
    // read_config_cache reports by throwing, where the other calls return an error.
    EXPECT_THROW(read_config_cache(path("private")), tovrane1x::internal::Read_error);
  }
  // The daemon's own rights are back once the scope ends.
  EXPECT_TRUE(load_config(path("private")).ok());
  EXPECT_TRUE(save_config(tovrane1x::config_tree::empty_tree(), path("new")).ok());
  EXPECT_EQ(::access(path("private").c_str(), R_OK), 0);
}

TEST_F(client_file_test, RootPeerAndNoScopeUseTheDaemonsRights) {
  const peer_scope scope(peer{0, 0});
  EXPECT_TRUE(read_text(path("private")).ok());
}

}  // namespace
