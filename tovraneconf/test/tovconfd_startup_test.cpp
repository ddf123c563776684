/*
 * Starts the daemon with prepared settings, configuration and cache files and checks what start-up
 * leaves behind: exit status, both output streams, whether it served, and the
 * running-configuration cache. A case changes the fixture's files or its settings maps, writes the
 * settings again if the maps changed, runs the daemon and compares the outcome. Expected standard
 * error is put together in the order of events: records from before the log destination exists
 * come first, then records in the fixture's template. Tables of cases reinstall the fixture's
 * files between runs, so damage done for one case does not reach the next.
 */
#include <sys/stat.h>

#include <functional>

#include <gtest/gtest.h>

#include "config_file.hpp"
#include "daemon_fixture.hpp"
#include "internal.hpp"
#include "version.hpp"

namespace {

namespace internal = tovrane1x::internal;

class startup_test : public daemon_test {
 protected:
  // The records of a message written before the log destination is set up: one per line.
  static std::string early(const std::string& message) {
    std::string records;
    std::size_t start = 0;
    // Starting at 0, this cuts the message at its newlines and gives the pieces separate prefixes;
    // the text after the last newline is added by the return. "a\nb" becomes two records, and a
    // message without a newline becomes one.
    for (std::size_t end; (end = message.find('\n', start)) != std::string::npos; start = end + 1)
      records += "tovconfd: daemon: " + message.substr(start, end - start) + "\n";
    return records + "tovconfd: daemon: " + message.substr(start) + "\n";
  }
  // A record written through the destination, in the fixture's template.
  static std::string late(const std::string& message) { return "[daemon] " + message + "\n"; }

  // The running-configuration cache the daemon must write for this configuration file.
  std::string cache_text_of(const std::string& config_file) {
    // The expected text comes from the loader and writer linked into the test. A comparison with
    // it therefore shows which configuration file the daemon cached, and does not pin down the
    // cache format.
    const auto config = tovrane1x::config_file::load_config(config_file);
    EXPECT_TRUE(config.ok()) << config.error();
    internal::I_config::write_internal(*config, path("expected.cache"));
    return read(path("expected.cache"));
  }

  // What the cache reader says about a file that is not JSON.
  static std::string json_failure_of(const std::string& cache) {
    // The failure text is taken from the reader itself, so the tests do not depend on the JSON
    // parser's wording. If the reader accepts the file, the text returned at the end turns up in
    // the failed comparison.
    try {
      internal::I_ref::read_internal(cache);
    } catch (const tovrane1x::Failure& e) {
      return e.what();
    }
    return "(read without a failure)";
  }

  // A rename over a path changes the inode found there, while writing into the existing file keeps
  // it. Comparing inodes thus tells a replaced file from one that was left in place, even when the
  // text is the same.
  static ino_t inode_of(const std::string& file) {
    struct stat st {};
    stat(file.c_str(), &st);
    return st.st_ino;
  }

  // Goes through a separate other.conf, so the boot and fallback files keep their contents.
  void write_cache_of(const std::string& config_text) {
    write(path("other.conf"), config_text);
    internal::I_config::write_internal(*tovrane1x::config_file::load_config(path("other.conf")),
                                       running_cache());
  }

  // The record that announces a failed boot file and the move to the fallback. The reason is
  // embedded in the sentence, so a reason with newlines spreads it over several records.
  std::string boot_failed(const std::string& reason) const {
    return early("Failed to load config file " + boot_file() + ": " + reason +
                 ". Attempting to load fallback config " + fallback_file());
  }
};

TEST_F(startup_test, StartsWithTheBootFileAndReplacesTheRunningCache) {
  write(running_cache(), "stale");
  // Taken before the run. The stale file still holds its inode while the temporary file beside it
  // is created, so the new cache cannot get the same number by reuse.
  const ino_t stale = inode_of(running_cache());
  const outcome o = run_daemon();
  EXPECT_TRUE(o.served);
  EXPECT_EQ(o.out, "");
  EXPECT_EQ(o.err, late("Starting TovConf for testbox"));
  EXPECT_EQ(read(running_cache()), cache_text_of(boot_file()));
  // Replaced by a rename: a reader sees the old or the new file, never part of one.
  EXPECT_NE(inode_of(running_cache()), stale);
  EXPECT_FALSE(std::filesystem::exists(running_cache() + ".tmp"));
}

TEST_F(startup_test, FatalStopsNameTheirCause) {
  const struct {
    const char* name;
    // Both members are functions so that they run late: prepare after the files are reinstalled,
    // and message after the daemon has stopped. The JSON cases read the broken cache again to get
    // their text, so it must still be on disk then.
    std::function<void()> prepare;
    std::function<std::string()> message;
  } cases[] = {
      {"settings file missing", [this] { std::filesystem::remove(settings_file()); },
       [this] {
         return "Could not load the configuration file " + settings_file() +
                ": No such file or directory";
       }},
      {"settings file is a directory",
       [this] {
         std::filesystem::remove(settings_file());
         std::filesystem::create_directory(settings_file());
       },
       [this] {
         return "Could not load the configuration file " + settings_file() + ": Is a directory";
       }},
      {"mandatory key missing",
       [this] {
         // Two keys are taken out but the expected message names one, "name": checking ends at the
         // first missing field.
         appliance.erase("name");
         appliance.erase("data_dir");
         write_settings();
       },
       [] {
         return std::string(
             "Could not load the configuration file Invalid config: Missing mandatory field "
             "\"name\" in section [appliance]");
       }},
      {"validators directory missing", [this] { std::filesystem::remove(path("lib/validators")); },
       [this] { return "/" + path("lib/validators") + " does not exist or is not a directory"; }},
      {"reference-tree cache missing", [this] { std::filesystem::remove(reftree_cache()); },
       [this] { return "No such file or directory open: " + reftree_cache(); }},
      {"reference-tree cache not JSON", [this] { write(reftree_cache(), "{\"name\": "); },
       [this] { return json_failure_of(reftree_cache()); }},
      {"reference-tree cache empty", [this] { write(reftree_cache(), ""); },
       [this] { return json_failure_of(reftree_cache()); }},
  };
  for (const auto& c : cases) {
    reinstall();
    c.prepare();
    const outcome o = run_daemon();
    EXPECT_EQ(o.status, 1) << c.name;
    EXPECT_EQ(o.err, early(c.message())) << c.name;
    // No cache at all shows that the stop came before the running configuration was written.
    EXPECT_FALSE(std::filesystem::exists(running_cache())) << c.name;
  }
}

TEST_F(startup_test, SettingsFileThatIsNotTomlIsFatalWithTheReadersText) {
  write(settings_file(), "[appliance\nname = 1\n");
  const outcome o = run(std::vector<std::string>{"--config", settings_file()});
  EXPECT_EQ(o.status, 1);
  const std::string prefix = "tovconfd: daemon: Could not load the configuration file ";
  EXPECT_EQ(o.err.substr(0, prefix.size()), prefix);
  EXPECT_NE(o.err.find(settings_file()), std::string::npos) << o.err;
  EXPECT_NE(o.err.find("line 1"), std::string::npos) << o.err;
}

TEST_F(startup_test, FailedBootFileGivesWayToTheFallback) {
  // Empty text deletes the boot file, so this table cannot express a boot file that exists but is
  // empty. In the last case the two "a" blocks count as one node, which is why "b" is a duplicate
  // although neither block repeats it.
  const struct {
    const char* name;
    std::string text;    // nothing: no boot file at all
    std::string reason;  // nothing: the system's text for the missing file
  } cases[] = {
      {"missing", "", ""},
      {"unknown escape", "interfaces {\n    ethernet \"e\\qth0\" {\n    }\n}\n",
       "lexing: empty token"},
      {"duplicate children", "a {\nb 1\n}\na {\nb 2\n}\n",
       "Node \"a\" has two children named \"b\""},
  };
  for (const auto& c : cases) {
    reinstall();
    if (c.text.empty())
      std::filesystem::remove(boot_file());
    else
      write(boot_file(), c.text);
    const outcome o = run_daemon();
    EXPECT_TRUE(o.served) << c.name;
    // For the missing file the path appears twice in the record: once from the daemon's sentence
    // and once at the head of the reason.
    const std::string reason =
        c.reason.empty() ? boot_file() + ": No such file or directory" : c.reason;
    EXPECT_EQ(o.err, boot_failed(reason) + late("Starting TovConf for testbox"))
        << c.name;
    EXPECT_EQ(read(running_cache()), cache_text_of(fallback_file())) << c.name;
  }
}

TEST_F(startup_test, BinaryGarbageBootFileGivesWayToTheFallback) {
  std::string garbage;
  // 37 is odd and so shares no factor with 256: the values 11, 48, 85 and so on go through all 256
  // byte values before repeating, and 512 steps cover them twice. The text therefore holds zero
  // bytes, control characters and bytes above 127.
  for (int i = 0; i < 512; ++i) garbage += static_cast<char>((i * 37 + 11) % 256);
  write(boot_file(), garbage);
  const outcome o = run_daemon();
  EXPECT_TRUE(o.served);
  const std::string prefix = "tovconfd: daemon: Failed to load config file " + boot_file() + ": ";
  EXPECT_EQ(o.err.substr(0, prefix.size()), prefix) << o.err;
  EXPECT_NE(o.err.find(late("Starting TovConf for testbox")), std::string::npos) << o.err;
  EXPECT_EQ(read(running_cache()), cache_text_of(fallback_file()));
}

TEST_F(startup_test, NeitherConfigurationFileLoads) {
  std::filesystem::remove(boot_file());
  write(fallback_file(), "a {\n");
  // The loader's own text is used as the expected reason. It may span lines, in which case the ",
  // exiting" added below lands on its last record.
  const std::string fallback_error = tovrane1x::config_file::load_config(fallback_file()).error();
  const outcome o = run_daemon();
  EXPECT_EQ(o.status, 1);
  EXPECT_EQ(o.err, boot_failed(boot_file() + ": No such file or directory") +
                       early("Failed to load fallback config " + fallback_file() + ": " +
                             fallback_error + ", exiting"));
  EXPECT_FALSE(std::filesystem::exists(running_cache()));
}

TEST_F(startup_test, ReloadTakesTheRunningCacheAndLeavesItAlone) {
  write_cache_of("system {\n    host-name cached\n}\n");
  const std::string cached = read(running_cache());
  const ino_t inode = inode_of(running_cache());
  // With both configuration files gone, the cache is the one source left, so serving proves that
  // it was used.
  std::filesystem::remove(boot_file());
  std::filesystem::remove(fallback_file());
  const outcome o = run_daemon({"--reload-active-config"});
  EXPECT_TRUE(o.served);
  EXPECT_EQ(o.err, late("Starting TovConf for testbox"));
  EXPECT_EQ(read(running_cache()), cached);
  EXPECT_EQ(inode_of(running_cache()), inode);
}

TEST_F(startup_test, ReloadWithoutACacheLoadsTheBootFileAndWritesNoCache) {
  const outcome o = run_daemon({"--reload-active-config"});
  EXPECT_TRUE(o.served);
  // No boot failure is recorded after this, so the boot file loaded. The path occurs twice because
  // the reader's message names the file as well.
  EXPECT_EQ(o.err, early("Failed to load active config " + running_cache() +
                         ": No such file or directory open: " + running_cache() + ", exiting") +
                       late("Starting TovConf for testbox"));
  EXPECT_FALSE(std::filesystem::exists(running_cache()));
}

// Both files are valid JSON but lack the expected structure. Unlike the broken JSON among the
// fatal cases, this neither stops the daemon nor leaves a record.
TEST_F(startup_test, CachesOfAnotherShapeReadAsEmptyTrees) {
  write(reftree_cache(), "[1, 2]");
  write(running_cache(), "{\"other\": true}");
  const outcome o = run_daemon({"--reload-active-config"});
  EXPECT_TRUE(o.served);
  EXPECT_EQ(o.err, late("Starting TovConf for testbox"));
}

TEST_F(startup_test, LegacyPathReplacesOnlyTheBootFile) {
  const std::string legacy = "/opt/tovrane/etc/config/config.boot";
  // The path is absolute and outside the fixture's directory. A real file there could load and
  // make the expected failure disappear, so the test steps aside.
  if (std::filesystem::exists(legacy)) GTEST_SKIP() << legacy << " exists on this machine";
  const outcome o = run_daemon({"--legacy-config-path"});
  EXPECT_TRUE(o.served);
  EXPECT_EQ(o.err, early("Failed to load config file " + legacy + ": " + legacy +
                         ": No such file or directory. Attempting to load fallback config " +
                         fallback_file()) +
                       late("Starting TovConf for testbox"));
  EXPECT_EQ(read(running_cache()), cache_text_of(fallback_file()));
}

TEST_F(startup_test, RunningCacheThatCannotBeWrittenIsNotFatal) {
  // The running cache lives in the session directory. The error names running.cache.tmp because
  // the temporary file is opened before any rename.
  appliance["session_dir"] = path("no-such-dir");
  write_settings();
  const outcome o = run_daemon();
  EXPECT_TRUE(o.served);
  EXPECT_EQ(o.err, early("Write error caching running config: No such file or directory open: " +
                         path("no-such-dir/running.cache.tmp")) +
                       late("Starting TovConf for testbox"));
}

TEST_F(startup_test, LogFileGoesUnderTheBasePath) {
  const std::string base = path("root");
  std::filesystem::create_directories(base + "/lib/validators");
  appliance["program_dir"] = "/lib";
  tovconf["socket"] = "tovconfd.sock";
  // The relative socket name is resolved under the base path, so the fixture must be told the
  // resulting place.
  serving_socket = base + "/tovconfd.sock";
  write_settings();
  // Earlier content shows that the daemon appends to an existing log and does not truncate it.
  write(path("root/tovconfd.log"), "earlier\n");
  // A missing boot file forces a record before the log is open, so one run shows both
  // destinations.
  std::filesystem::remove(boot_file());
  const outcome o = run_daemon({"--base-path", base, "--log-file", "tovconfd.log"});
  EXPECT_TRUE(o.served);
  // Records before the destination is set up still go to standard error.
  EXPECT_EQ(o.err, boot_failed(boot_file() + ": No such file or directory"));
  EXPECT_EQ(read(path("root/tovconfd.log")), "earlier\n" + late("Starting TovConf for testbox"));
  // The caches stay where the settings put them.
  EXPECT_EQ(read(running_cache()), cache_text_of(fallback_file()));
}

TEST_F(startup_test, NewLogFileIsPrivate) {
  const outcome o = run_daemon({"--base-path", "/", "--log-file", path("tovconfd.log")});
  EXPECT_TRUE(o.served);
  // Owner may read and write, group may read, others get nothing.
  EXPECT_EQ(mode_of(path("tovconfd.log")), 0640u);
}

TEST_F(startup_test, LogFileThatCannotBeOpenedEndsWithStatus2) {
  // The message shows the option's value with a slash in front, although no base path is passed
  // here. It also lacks the usual record prefix.
  const std::string log_file = "/" + path("missing/tovconfd.log");
  const outcome o = run_daemon({"--log-file", path("missing/tovconfd.log")});
  EXPECT_EQ(o.status, 2);
  EXPECT_EQ(o.err, log_file + ": No such file or directory\n");
  // Start-up got that far: the cache is written.
  EXPECT_TRUE(std::filesystem::exists(running_cache()));
}

TEST_F(startup_test, LogLevelDecidesWhichRecordsAreWritten) {
  const struct {
    std::string level;
    bool info_written;
    std::string notice;
  } cases[] = {
      {"", false, ""},  // the default: notice
      {"debug", true, ""},    {"INFO", true, ""},
      {"warning", false, ""}, {"verbose", false, "invalid log level (verbose)\n"},
  };
  for (const auto& c : cases) {
    reinstall();
    // The reference tree is read before the log destination is set up, so this record has the
    // early form.
    const std::string info =
        c.info_written ? early("Reading interface definitions from " + reftree_cache()) : "";
    // Notice is the lowest level that shows the start, so warning hides it.
    const std::string start = c.level == "warning" ? "" : late("Starting TovConf for testbox");
    if (!c.level.empty()) {
      tovconf["log_level"] = c.level;
      write_settings();
    }
    const outcome o = run_daemon();
    EXPECT_TRUE(o.served) << c.level;
    // An unknown level is reported without a prefix, ahead of the records, and the default then
    // applies: "verbose" gives the notice, no info record, and the start record.
    EXPECT_EQ(o.err, c.notice + info + start) << c.level;
  }
}

TEST_F(startup_test, VersionIsPrintedAsSoonAsItIsReached) {
  const std::string version = tovconf::version::version_info() + "\n";
  // "TovConf version: 0.0.1" is 22 characters and the newline makes 23; what follows is left open.
  EXPECT_EQ(version.substr(0, 23), "TovConf version: 0.0.1\n");
  // Options take effect from left to right. Here --version ends the run before the missing file or
  // the unknown option matters; below, the unknown option comes first and wins.
  const outcome first = run({"--version", "--config", path("missing.conf"), "--bogus"});
  EXPECT_EQ(first.status, 0);
  EXPECT_EQ(first.out, version);
  EXPECT_EQ(first.err, "");

  const outcome after_error = run({"--bogus", "--version"});
  EXPECT_EQ(after_error.status, 2);
  EXPECT_EQ(after_error.out, "");
}

// The complete help text, expected on standard output for --help and on standard error after a
// command-line error. Adding, rewording or reordering a daemon option means changing it here too.
const std::string usage = std::string("Usage: ") + TOVCONFD_BINARY +
                          " [options]\n"
                          "  --no-daemon Do not daemonize\n"
                          "  --config <string>  Configuration file, default is "
                          "/etc/tovrane/tovconfd.conf\n"
                          "  --log-file <string>  Log file\n"
                          "  --base-path <string>  Appliance base path\n"
                          "  --version Print version and exit\n"
                          "  --legacy-config-path Load config file from legacy path "
                          "/opt/tovrane/etc/config/config.boot\n"
                          "  --reload-active-config Reload active config file\n"
                          "  -help  Display this list of options\n"
                          "  --help  Display this list of options\n";

TEST_F(startup_test, HelpAndCommandLineErrors) {
  const outcome help = run({"--help", "--bogus"});
  EXPECT_EQ(help.status, 0);
  EXPECT_EQ(help.out, usage);
  EXPECT_EQ(help.err, "");

  const std::string program = TOVCONFD_BINARY;
  const struct {
    std::vector<std::string> options;
    std::string message;
  } errors[] = {
      {{"--bogus"}, "unknown option '--bogus'."},
      {{"--no-daemon", "--config"}, "option '--config' needs an argument."},
  };
  for (const auto& e : errors) {
    const outcome o = run(e.options);
    EXPECT_EQ(o.status, 2) << e.message;
    EXPECT_EQ(o.out, "");
    EXPECT_EQ(o.err, program + ": " + e.message + "\n" + usage);
  }
}

TEST_F(startup_test, EqualsSignJoinsAnArgumentAndOtherWordsAreIgnored) {
  // The stray words stand before and between the options to show that they do not end option
  // parsing.
  const outcome o = run({"stray", "--config=" + settings_file(), "--no-daemon", "words"});
  EXPECT_TRUE(o.served);
  EXPECT_EQ(o.err, late("Starting TovConf for testbox"));
}

TEST_F(startup_test, EmptyArgumentVectorEndsWithStatus2) {
  // The kernel may hand a program started without arguments one empty word instead.
  const outcome o = start_argv({}).wait();
  EXPECT_EQ(o.status, 2);
  EXPECT_EQ(o.out, "");
  // The wording is left open, since the daemon may see either no words or one empty word.
  EXPECT_NE(o.err, "");
}

}  // namespace
