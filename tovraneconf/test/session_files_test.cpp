/*
 * Checks the session operations that read or write files: save, load and merge of configuration
 * texts, the binary-flagged cache form, per-session copies, and the two caches written when a
 * commit is prepared. Tests work on the fixture's world w and session s, with files in its
 * temporary directory reached through path() and write(). Load and merge return a new record, so
 * pending changes last when a test assigns the result to s, while aux_set changes a list that
 * copies of the record share. Trees are compared by the text shape() gives. The commit tests
 * follow a commit from the prepared node list, through script replies filled in by hand, to the
 * running and proposed trees that come out.
 */
#include <dirent.h>

#include <filesystem>
#include <set>
#include <string>

#include <gtest/gtest.h>

#include "commit.hpp"
#include "config_file.hpp"
#include "internal.hpp"
#include "session.hpp"
#include "session_fixture.hpp"

namespace {

using namespace session_fixture;
using session::session_data;
using tovrane1x::internal::I_config;
using tovrane1x::test::shape;

const config_path e0{"interfaces", "ethernet", "eth0"};

class session_files_test : public session_test {
 protected:
  // Reads the file without a session, which gives an independent expected side when a test checks
  // what save or load did.
  std::string shape_of_file(const std::string& file) const {
    return shape(tovrane1x::config_file::load_config(file).value());
  }
  std::string proposed_shape(const session_data& t) const {
    return shape(session::get_proposed_config(w, t));
  }
};

// Against the running configuration this changes the address and mtu of eth0, keeps its
// description, adds eth2, renames the host, and leaves out eth1, the loopback and the name
// servers. Loading it therefore needs deletions as well as sets.
const char* const changed_text = R"(interfaces {
    ethernet eth0 {
        address 10.0.0.1/8
        description uplink
        mtu 9000
    }
    ethernet eth2 {
        description new
    }
}
system {
    host-name r2
}
)";

// The pending host name must not reach the file, since save writes w.running_config. Loading that
// file back finds no difference from the running configuration, so the resulting changeset is
// empty and the pending set is gone too.
TEST_F(session_files_test, SaveWritesTheRunningConfigurationAndLoadsBack) {
  s = session::set(w, s, {"system", "host-name", "pending"});
  const std::string before = snapshot(s);
  EXPECT_EQ(snapshot(session::save(w, s, path("saved"))), before);
  EXPECT_EQ(shape_of_file(path("saved")), shape(w.running_config));
  EXPECT_TRUE(session::load(w, s, path("saved"), false).changeset.empty());
}

// The edit level is eth0 here, yet the file is taken as a whole configuration from the root. The
// level and the auxiliary changes must survive the load.
TEST_F(session_files_test, LoadReplacesThePendingChangesOnly) {
  s = session::set_edit_level(w, s, e0).first;
  session::aux_set(w, s, {"system", "time-zone", "UTC"}, "tz", std::nullopt);
  write(path("changed"), changed_text);
  const session_data loaded = session::load(w, s, path("changed"), false);
  EXPECT_EQ(proposed_shape(loaded), shape_of_file(path("changed")));
  EXPECT_EQ(loaded.edit_level, e0);
  // Compares the pointers: the loaded record shares the same auxiliary list and does not hold a
  // copy of it.
  EXPECT_EQ(loaded.aux_changeset, s.aux_changeset);
  EXPECT_EQ(loaded.aux_changeset->size(), 1u);
}

// The last argument of load selects the cache form that write_internal produces instead of
// configuration text. A missing file gives a Session_error with its text, and content in the wrong
// form raises a tovrane1x::Failure.
TEST_F(session_files_test, LoadOfACacheFile) {
  const auto changed = tovrane1x::parser::from_string(changed_text);
  I_config::write_internal(changed, path("cache"));
  EXPECT_EQ(proposed_shape(session::load(w, s, path("cache"), true)), shape(changed));
  EXPECT_EQ(session_error_of([&] { session::load(w, s, path("missing"), true); }),
            "Error loading config: No such file or directory open: " + path("missing"));
  write(path("not-json"), "interfaces {\n}\n");
  EXPECT_THROW(session::load(w, s, path("not-json"), true), tovrane1x::Failure);
}

TEST_F(session_files_test, FailedLoadsLeaveTheSessionAsItWas) {
  // Gives the session a pending change, so that a failed load or merge that dropped it would show
  // in the snapshot.
  s = session::set(w, s, {"system", "time-zone", "UTC"});
  write(path("invalid"), "interfaces {\n    ethernet eth0 {\n        mtu 10\n    }\n}\n");
  write(path("syntax"), "interfaces {\n");
  const std::string before = snapshot(s);
  const std::pair<std::string, std::string> failures[] = {
      {path("missing"), "Error loading config: " + path("missing") + ": No such file or directory"},
      {path("invalid"),
       "[interfaces ethernet eth0 mtu 10]\nNumber 10 is out of range\nInvalid value\n\n"},
      {path("syntax"), "Error loading config: Parse error: Invalid syntax. line 2 pos 1\n"},
  };
  for (const auto& [file, text] : failures) {
    SCOPED_TRACE(file);
    EXPECT_EQ(session_error_of([&] { session::load(w, s, file, false); }), text);
    EXPECT_EQ(session_error_of([&] { session::merge(w, s, file, false); }), text);
    EXPECT_EQ(snapshot(s), before);
  }
}

// Merge starts from the proposed configuration, not the running one: the pending host name and the
// deleted loopback are both still in effect afterwards. With false, a value already proposed wins
// over the file's and the missing time zone is added; with true, the file's host name replaces the
// pending one.
TEST_F(session_files_test, MergeKeepsOrTakesTheFilesData) {
  s = session::set(w, s, {"system", "host-name", "pending"});
  s = session::delete_(w, s, {"interfaces", "loopback"});
  write(path("merge"), "system {\n    host-name fromfile\n    time-zone UTC\n}\n");
  const session_data kept = session::merge(w, s, path("merge"), false);
  EXPECT_EQ(proposed_at(kept, {"system"}),
            "system {host-name:pending name-server:192.0.2.53,192.0.2.54 time-zone:UTC}");
  EXPECT_EQ(proposed_at(kept, {"interfaces", "loopback"}), "(absent)");
  const session_data taken = session::merge(w, s, path("merge"), true);
  EXPECT_EQ(proposed_at(taken, {"system", "host-name"}), "host-name:fromfile");
}

TEST_F(session_files_test, SaveFailure) {
  EXPECT_EQ(session_error_of([&] { session::save(w, s, path("missing/saved")); }),
            "Error saving config: " + path("missing/saved") + ": No such file or directory");
}

// Lists the files in /tmp whose names start with config.running_. The test compares this set
// before and after its calls, so files that were already there do not count against it.
std::set<std::string> unsaved_test_files() {
  std::set<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator("/tmp")) {
    const std::string name = entry.path().filename().string();
    if (name.starts_with("config.running_")) names.insert(name);
  }
  return names;
}

TEST_F(session_files_test, ConfigUnsavedComparesSignificantLines) {
  const std::string token = "0123456789abcdef0123456789abcdef01234567";
  session::save(w, s, path("saved"));
  // Holds the same nodes and values as the running configuration, but with other indentation,
  // blank lines, trailing spaces, quoted values and comment lines. None of that may count as an
  // unsaved change.
  write(path("reformatted"),
        "// comment\ninterfaces {\n ethernet eth0 {\n  address \"192.0.2.1/24\"\n"
        "  description \"uplink\"\n\n  mtu \"1500\"\n }\n\t ethernet eth1 {\n  disable\n }\n"
        " loopback lo {\n }\n}\nsystem {\n host-name \"r1\"   \n name-server \"192.0.2.53\"\n"
        " name-server \"192.0.2.54\"\n}\n// trailer \"1.0\"\n");
  write(path("changed"), changed_text);
  const auto left_before = unsaved_test_files();
  // Pending changes do not count: the running configuration is compared.
  s = session::set(w, s, {"system", "host-name", "pending"});
  // A file that does not exist counts as unsaved, and raises no error.
  const std::pair<std::string, bool> cases[] = {
      {path("saved"), false},
      {path("reformatted"), false},
      {path("changed"), true},
      {path("missing"), true},
  };
  for (const auto& [file, unsaved] : cases) {
    SCOPED_TRACE(file);
    EXPECT_EQ(session::config_unsaved(w, s, file, token), unsaved);
  }
  EXPECT_EQ(unsaved_test_files(), left_before);
}

// Cache files and per-session copies.

TEST_F(session_files_test, GetConfigWritesBothCopiesAndCleanupRemovesThem) {
  // The token becomes the suffix of both copies: with the cache names of the fixture, "feedface"
  // gives running.cache_feedface and session.cache_feedface in the session directory.
  const std::string token = "feedface";
  s = session::set(w, s, {"system", "time-zone", "UTC"});
  EXPECT_EQ(session::get_config(w, s, token), token);
  EXPECT_EQ(shape(I_config::read_internal(path("running.cache_feedface"))),
            shape(w.running_config));
  EXPECT_EQ(shape(I_config::read_internal(path("session.cache_feedface"))),
            shape(session::get_proposed_config(w, s)));
  session::cleanup_config(w, token);
  EXPECT_FALSE(std::filesystem::exists(path("running.cache_feedface")));
  EXPECT_FALSE(std::filesystem::exists(path("session.cache_feedface")));
  // Both copies are already gone, and removing them a second time must not be an error.
  EXPECT_NO_THROW(session::cleanup_config(w, token));
}

// With a session directory that does not exist, the error names the running copy.
TEST_F(session_files_test, GetConfigWriteFailure) {
  w.config.session_dir = path("missing");
  EXPECT_EQ(session_error_of([&] { session::get_config(w, s, "feedface"); }),
            "No such file or directory open: " + path("missing/running.cache_feedface"));
}

TEST_F(session_files_test, CleanupConfigExplainsACopyItCannotRemove) {
  // A directory under the copy's name cannot be removed as a file, and the one inside keeps it
  // from being empty.
  std::filesystem::create_directories(path("session.cache_feedface/inside"));
  write(path("running.cache_feedface"), "{}");
  try {
    session::cleanup_config(w, "feedface");
    ADD_FAILURE() << "no failure";
  } catch (const tovrane1x::Failure& e) {
    EXPECT_EQ(std::string(e.what()),
              "Cannot remove " + path("session.cache_feedface") + ": Is a directory");
  }
  // The copy that can be removed is gone even though the other one failed.
  EXPECT_FALSE(std::filesystem::exists(path("running.cache_feedface")));
}

TEST_F(session_files_test, CleanupConfigIgnoresATokenThatIsNotAName) {
  // Without this directory the path running.cache_x/../victim would not resolve, and the victim
  // file would survive whatever cleanup did. With it, the token "x/../victim" pasted into the name
  // would lead to path("victim").
  std::filesystem::create_directories(path("running.cache_x"));
  write(path("victim"), "keep");
  session::cleanup_config(w, "x/../victim");
  EXPECT_TRUE(std::filesystem::exists(path("victim")));
}

// Success is nullopt and failure is returned as text, not thrown. The text names
// session.cache.tmp, the file opened on the way to session.cache.
TEST_F(session_files_test, SessionCacheWrite) {
  EXPECT_EQ(session::write_session_cache(w, w.running_config), std::nullopt);
  EXPECT_EQ(shape(I_config::read_internal(path("session.cache"))), shape(w.running_config));
  w.config.session_dir = path("missing");
  EXPECT_EQ(session::write_session_cache(w, w.running_config),
            "Write error caching session config: No such file or directory open: " +
                path("missing/session.cache.tmp"));
}

// Commits.

TEST_F(session_files_test, PrepareCommitReportsCacheWriteFailures) {
  const auto proposed = session::get_proposed_config(w, s);
  // Cache names are taken relative to the session directory, so this one points into a directory
  // that does not exist and just the running cache fails.
  w.config.running_cache = "missing/running.cache";
  // Hides the fixture's running_text: here it is the expected error, used alone and as the first
  // part of the combined one.
  const std::string running_text =
      "Write error caching running config: No such file or "
      "directory open: " +
      path("missing/running.cache.tmp");
  EXPECT_EQ(session::prepare_commit(w, s, proposed, "t").error(), running_text);
  w.config.session_cache = "missing/session.cache";
  // Failure of the first cache does not stop the attempt at the second, and both texts come back
  // joined by a newline and a space.
  EXPECT_EQ(session::prepare_commit(w, s, proposed, "t", true).error(),
            running_text +
                "\n Write error caching session config: No such file or directory "
                "open: " +
                path("missing/session.cache.tmp"));
  w.config.running_cache = "running.cache";
  EXPECT_EQ(session::prepare_commit(w, s, proposed, "t").error(),
            "Write error caching session config: No such file or directory open: " +
                path("missing/session.cache.tmp"));
  // The running cache is written although the session cache failed, so a failed preparation can
  // leave a file behind.
  EXPECT_TRUE(std::filesystem::exists(path("running.cache")));
}

// Builds a commit node with what post-processing matches on: the script name and tag value that
// select a group of auxiliary changes, and the reply that decides whether the group applies. An
// empty reply means the script gave none.
tovconf::commit::node_data called(std::string script, std::optional<std::string> tag_value,
                                  std::optional<tovconf::commit::status> reply) {
  tovconf::commit::node_data node;
  node.script_name = std::move(script);
  node.tag_value = std::move(tag_value);
  node.reply = std::move(reply);
  return node;
}

TEST_F(session_files_test, PostProcessAppliesTheAuxChangesOfSucceededScripts) {
  using tovconf::commit::status;
  session::aux_set(w, s, {"system", "time-zone", "UTC"}, "tz", std::nullopt);
  // Stored newest first and applied in that order: the first value registered is set last.
  session::aux_set(w, s, {"system", "host-name", "first"}, "host", std::nullopt);
  session::aux_set(w, s, {"system", "host-name", "second"}, "host", std::nullopt);
  // Same script as the next line but another tag value. The node for eth0 gets no reply below, so
  // its mtu must stay at 1500 while eth1 gets 1400.
  session::aux_set(w, s, {"interfaces", "ethernet", "eth0", "mtu", "9000"}, "eth", "eth0");
  session::aux_set(w, s, {"interfaces", "ethernet", "eth1", "mtu", "1400"}, "eth", "eth1");
  tovconf::commit::commit_data c;
  c.config_result = w.running_config;
  c.node_list = {
      called("host", std::nullopt, status{true, ""}),
      called("tz", std::nullopt, status{false, "failed"}),
      called("eth", "eth0", std::nullopt),
      called("eth", "eth1", status{true, ""}),
      called("none", std::nullopt, status{true, ""}),
  };
  // A tree with little in it, so that whatever else appears in new_proposed must come from the
  // auxiliary changes.
  const auto proposed = tovrane1x::parser::from_string("system {\n    host-name p\n}\n");
  const auto [running, new_proposed] = session::post_process_commit(w, s, c, proposed);
  EXPECT_EQ(shape(tovrane1x::tovtree::get(running, {"system"})),
            "system {host-name:first name-server:192.0.2.53,192.0.2.54}");
  EXPECT_EQ(
      shape(running.children()[0]),
      "interfaces {ethernet {" + std::string("eth0 {address:192.0.2.1/24 description:uplink "
                                             "mtu:1500} eth1 {disable mtu:1400}} loopback {lo}}"));
  // The changes go into the proposed tree as well as the running one: the host name p is replaced,
  // and the path to the mtu of eth1 is created.
  EXPECT_EQ(shape(new_proposed),
            " {interfaces {ethernet {eth1 {mtu:1400}}} system {host-name:first}}");
}

TEST_F(session_files_test, CommitFromPreparationToPostProcessing) {
  using tovconf::commit::status;
  s = session::set(w, s, {"system", "host-name", "r2"});
  s = session::delete_(w, s, {"interfaces", "ethernet", "eth1"});
  // Registered under the name of a script this commit will call, so that a successful reply makes
  // the time zone part of the result.
  session::aux_set(w, s, {"system", "time-zone", "UTC"}, "system-host-name", std::nullopt);
  const auto proposed = session::get_proposed_config(w, s);
  auto prepared = session::prepare_commit(w, s, proposed, "tok", true);
  ASSERT_TRUE(prepared.ok()) << prepared.error();
  tovconf::commit::commit_data c = std::move(prepared).value();
  EXPECT_EQ(c.session_id, "tok");
  EXPECT_EQ(c.session_pid, 42);
  EXPECT_EQ(c.sudo_user, "admin");
  EXPECT_EQ(c.user, "alice");
  EXPECT_TRUE(c.dry_run);
  std::vector<std::string> scripts;
  for (const auto& node : c.node_list) scripts.push_back(node.script_name);
  // The replaced host name is a deletion and an addition, ordered with the additions.
  EXPECT_EQ(scripts, (std::vector<std::string>{"interfaces-ethernet", "system-host-name",
                                               "system-host-name"}));
  EXPECT_EQ(shape(I_config::read_internal(path("running.cache"))), shape(w.running_config));
  EXPECT_EQ(shape(I_config::read_internal(path("session.cache"))), shape(proposed));

  // Stands in for running the scripts: the commit and its nodes are marked as succeeded before
  // commit_update and post-processing look at them.
  c.init = status{true, ""};
  for (auto& node : c.node_list) node.reply = status{true, ""};
  const auto [running, new_proposed] =
      session::post_process_commit(w, s, tovconf::commit::commit_update(c), proposed);
  EXPECT_EQ(tovrane1x::config_tree::get_value(running, {"system", "time-zone"}), "UTC");
  EXPECT_EQ(tovrane1x::config_tree::get_value(running, {"system", "host-name"}), "r2");
  EXPECT_FALSE(tovrane1x::tovtree::exists(running, {"interfaces", "ethernet", "eth1"}));
  // The auxiliary time zone is in both trees, so nothing is left pending after the commit. Had it
  // reached just the running one, the difference would show here as a change to undo it.
  EXPECT_TRUE(session::get_changeset(w, s, running, new_proposed).empty());
}

}  // namespace
