/*
 * Checks how the daemon's settings are read from a TOML file: which keys are required, which have
 * defaults, and what text a refused file gives. A test builds its text from one valid [appliance]
 * section, by appending, removing or replacing parts, and the fixture writes it to a file and
 * loads that. Errors come back in the result, so a test looks at ok() before it reads fields.
 */
#include "tovconf_config.hpp"

#include <gtest/gtest.h>

#include "file_fixture.hpp"

namespace {

using namespace tovconf::tovconf_config;

// Each key starts a line and is followed by a blank, the form that without() searches for. The
// final newline lets tests append a [tovconf] section on a line of its own.
const std::string appliance_keys = R"toml(
[appliance]
name = "tovrane"
data_dir = "/usr/share/tovrane"
program_dir = "/usr/lib/tovrane"
config_dir = "/config"
reftree_dir = "/usr/share/tovrane/reftree"
session_dir = "/var/run/tovrane/sessions"
primary_config = "config.boot"
fallback_config = "config.failsafe"
reference_tree = "reftree.cache"
running_cache = "running.cache"
session_cache = "session.cache"
)toml";

class settings_test : public file_test {
 protected:
  tovrane1x::result<t> load_text(const std::string& text) {
    write(path("tovconfd.conf"), text);
    return load(path("tovconfd.conf"));
  }
};

TEST_F(settings_test, MandatoryKeysAloneGiveTheDefaults) {
  const auto config = load_text(appliance_keys);
  ASSERT_TRUE(config.ok()) << config.error();
  EXPECT_EQ(config->app_name, "tovrane");
  EXPECT_EQ(config->program_dir, "/usr/lib/tovrane");
  EXPECT_EQ(config->session_cache, "session.cache");
  EXPECT_EQ(config->socket, "/var/run/tovconfd.sock");
  EXPECT_EQ(config->pid_file, "/var/run/tovconfd.pid");
  EXPECT_EQ(config->log_template, "$(date) $(name)[$(pid)]: $(message)");
  EXPECT_EQ(config->log_level, "notice");
  EXPECT_EQ(config->log_file, std::nullopt);
}

TEST_F(settings_test, OptionalKeysAreTakenAsTheyStand) {
  const auto config = load_text(appliance_keys + R"toml(
[tovconf]
socket = "/tmp/t.sock"
pid_file = "/tmp/t.pid"
log_file = "/tmp/t.log"
log_template = "$(message)"
log_level = "verbose"
)toml");
  ASSERT_TRUE(config.ok()) << config.error();
  EXPECT_EQ(config->socket, "/tmp/t.sock");
  EXPECT_EQ(config->pid_file, "/tmp/t.pid");
  EXPECT_EQ(config->log_file, "/tmp/t.log");
  EXPECT_EQ(config->log_template, "$(message)");
  EXPECT_EQ(config->log_level, "verbose");
}

// Removes the line of a key together with the newline before it, leaving the newline after it. The
// newline and blank around the key keep "name" from matching inside a longer key. The key must be
// present: otherwise at is npos and erase throws std::out_of_range.
std::string without(std::string text, const std::string& key) {
  const auto at = text.find("\n" + key + " ");
  const auto end = text.find('\n', at + 1);
  return text.erase(at, end - at);
}

TEST_F(settings_test, FirstAbsentMandatoryKeyInReadOrderIsReported) {
  // Read order is not file order: with program_dir and session_dir both gone, session_dir is
  // reported although it stands later in the text. In the last case appliance is a string instead
  // of a table, so all its keys count as absent and name, the first one read, is reported.
  struct {
    std::string text;
    std::string key;
  } cases[] = {
      {without(without(appliance_keys, "config_dir"), "data_dir"), "data_dir"},
      {without(appliance_keys, "name"), "name"},
      {without(without(appliance_keys, "program_dir"), "session_dir"), "session_dir"},
      {"appliance = \"flat\"\n", "name"},
  };
  for (const auto& c : cases) {
    const auto config = load_text(c.text);
    ASSERT_FALSE(config.ok());
    EXPECT_EQ(config.error(),
              "Invalid config: Missing mandatory field \"" + c.key + "\" in section [appliance]");
  }
}

TEST_F(settings_test, ValuesOfAnotherTypeCountAsAbsent) {
  std::string text = appliance_keys;
  // 16 is the length of name = "tovrane" with its quotes, so exactly that assignment is replaced
  // and the newline stays.
  text.replace(text.find("name = \"tovrane\""), 16, "name = 5");
  const auto config = load_text(text);
  ASSERT_FALSE(config.ok());
  EXPECT_EQ(config.error(),
            "Invalid config: Missing mandatory field \"name\" in section [appliance]");

  const auto level = load_text(appliance_keys + "[tovconf]\nlog_level = 3\n");
  ASSERT_TRUE(level.ok()) << level.error();
  EXPECT_EQ(level->log_level, "notice");
}

TEST_F(settings_test, UnreadableFilesGiveTheSystemText) {
  EXPECT_EQ(load(path("absent")).error(), path("absent") + ": No such file or directory");
  // On Linux a directory can be opened for reading and fails only when it is read, so a failed
  // read has to be reported as well.
  EXPECT_EQ(load(dir_.string()).error(), dir_.string() + ": Is a directory");
}

TEST_F(settings_test, TomlSyntaxErrorNamesFileLineAndColumn) {
  const auto config = load_text("[appliance\nname = 1\n");
  ASSERT_FALSE(config.ok());
  EXPECT_NE(config.error().find(path("tovconfd.conf")), std::string::npos) << config.error();
  EXPECT_NE(config.error().find("line 1"), std::string::npos) << config.error();
  EXPECT_NE(config.error().find("column"), std::string::npos) << config.error();
}

// Texts that reach states the TOML reader marks impossible: a table name that starts with a
// character no name may start with, and characters beyond ASCII where blanks may stand. Each
// is read like any other text: refused with the reader's message or, in a multi-line string
// after a line-ending backslash, taken as it stands.
TEST_F(settings_test, TextsAtTheReadersBlindSpotsAreReadSoundly) {
  for (const std::string text :
       {"\n[!1", "\xc3\xa9 = 1\n", "a = 1 \xc3\xa9\n", "a = 1\xef\xbb\xbe\n"}) {
    const auto config = load_text(text);
    ASSERT_FALSE(config.ok()) << text;
    EXPECT_NE(config.error().find("line "), std::string::npos) << config.error();
  }
  // The backslash at the line end drops the newline and the two blanks after it, so both parts
  // join directly. The character beyond ASCII must end that skipping and be kept.
  const auto config =
      load_text(appliance_keys + "[tovconf]\nsocket = \"\"\"/run/\\\n  \xc3\xa9\"\"\"\n");
  ASSERT_TRUE(config.ok()) << config.error();
  EXPECT_EQ(config->socket, "/run/\xc3\xa9");
  // The blanks beyond ASCII are still told apart from other characters.
  EXPECT_NE(load_text("a = 1\xc2\xa0\n").error(), load_text("a = 1\xc2\xa1\n").error());
}

}  // namespace
