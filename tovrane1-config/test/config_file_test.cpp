/*
 * Checks how configuration files are read and written, first through the text passes alone and
 * then through real files in a test directory. Loading cuts the version trailer, doubles
 * backslashes in quoted strings that end their line, and parses the result; saving halves the
 * backslashes again and puts the new text in place of the old file. Errors of reading and syntax
 * come back in the result object, while some faults of the content are thrown. The random tests
 * use fixed seeds.
 */
#include <gtest/gtest.h>

#include <grp.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <random>
#include <string>

#include "config_file.hpp"
#include "config_tree.hpp"
#include "file_fixture.hpp"
#include "parser.hpp"
#include "regex.hpp"

namespace cf = tovrane1x::config_file;
namespace ct = tovrane1x::config_tree;

namespace {

// The two flags at the end of the data say whether the node is a tag node and whether it is a
// leaf.
ct::t leaf(std::string name, std::vector<std::string> values) {
  return ct::t(std::move(name), {std::move(values), std::nullopt, false, true});
}

// The root has an empty name and default data, as the root of a loaded tree does, so the two can
// be compared as JSON.
ct::t root(std::vector<ct::t> children) {
  return ct::t("", ct::default_data(), std::move(children));
}

// Two slashes count only at the very start of a line, so a//b and a quoted x//y stay. Everything
// after such a line goes, even a setting like "a 1".
TEST(StripVersion, CutsFromTheFirstLineStartingWithSlashes) {
  const std::pair<std::string, std::string> cases[] = {
      {"a 1\n// version 1\n// more\n", "a 1\n"},
      {"// only a trailer\na 1\n", ""},
      {"a//b 1\nc \"x//y\"\n", "a//b 1\nc \"x//y\"\n"},
      {"a 1\n//x\nb 2\n", "a 1\n"},
      {"\n\n", "\n\n"},
  };
  for (const auto& [text, kept] : cases) {
    const auto stripped = cf::strip_version(text);
    ASSERT_TRUE(stripped.ok()) << text;
    EXPECT_EQ(*stripped, kept);
  }
  // Empty input is a failure, while text that becomes empty through the cut is a success.
  const auto empty = cf::strip_version("");
  ASSERT_FALSE(empty.ok());
  EXPECT_EQ(empty.error(), "Failure stripping version string from config");
}

TEST(Backslashes, OnlyInQuotedStringsThatEndTheirLine) {
  // A string followed by " {" or by the end of the text is left alone. In the last row the
  // backslash before the closing quote does not protect that quote: the string ends there and its
  // one backslash is doubled.
  const std::pair<std::string, std::string> cases[] = {
      {"a \"x\\d\"\n", "a \"x\\\\d\"\n"},
      {"a 'x\\d'\n", "a 'x\\\\d'\n"},
      {"e \"a\\q\" {\n}\n", "e \"a\\q\" {\n}\n"},
      {"a \"x\\d\"", "a \"x\\d\""},  // no newline after it
      {"a x\\d\n", "a x\\d\n"},
      {"a \"\"\nb \"\\\"\n", "a \"\"\nb \"\\\\\"\n"},
  };
  for (const auto& [plain, escaped] : cases) {
    EXPECT_EQ(cf::escape_backslash(plain), escaped) << plain;
    EXPECT_EQ(cf::unescape_backslash(escaped), plain) << escaped;
  }
  // A single backslash stays.
  EXPECT_EQ(cf::unescape_backslash("a \"\\\\\\x\"\n"), "a \"\\\\x\"\n");
}

// The passes rewrite exactly the leftmost matches of the pattern that defines a quoted string
// ending its line, on texts dense with quotes, backslashes and newlines.
TEST(Backslashes, RewriteTheMatchesOfTheQuotedStringPattern) {
  // Only the closing quote is excluded from the content, so a match may run over several lines.
  const tovrane1x::regex::pattern quoted("\"[^\"]*\"\n|'[^']*'\n");
  // A slow reference for both directions: it copies the text between matches unchanged and
  // rewrites backslashes inside them.
  const auto by_pattern = [&](const std::string& text, bool escape) {
    std::string out;
    std::size_t done = 0;
    // Each search sees only the text after the previous match, so offsets are relative to done. A
    // match is at least three bytes long, so the loop moves on.
    while (const auto m = quoted.first_match(std::string_view(text).substr(done))) {
      out += text.substr(done, m->offset);
      const std::string match = text.substr(done + m->offset, m->length);
      for (std::size_t i = 0; i < match.size(); ++i) {
        out += match[i];
        if (match[i] != '\\') continue;
        if (escape) {
          out += '\\';
        } else if (i + 1 < match.size() && match[i + 1] == '\\') {
          // Skips the second of a pair, so a run of backslashes is halved, rounding up.
          ++i;
        }
      }
      done += m->offset + m->length;
    }
    return out + text.substr(done);
  };
  std::mt19937 random(11);
  const std::string bytes = "\"'\\\n a";
  for (int round = 0; round < 3000; ++round) {
    std::string text;
    // Texts of 0 to 23 bytes from six characters, so that quotes often pair up in unexpected ways.
    for (std::size_t n = random() % 24; n > 0; --n) text += bytes[random() % bytes.size()];
    EXPECT_EQ(cf::escape_backslash(text), by_pattern(text, true)) << text;
    EXPECT_EQ(cf::unescape_backslash(text), by_pattern(text, false)) << text;
  }
}

using ConfigFile = file_test;

TEST_F(ConfigFile, LoadCutsTheTrailerAndKeepsBackslashesLiteral) {
  // The trailer holds an open brace that would not parse, which shows that it is cut before
  // parsing.
  write(path("c"), "a \"x\\d\"\nb {\n  c 1\n}\n// vyatta-config-version\nnot { curly\n");
  const auto tree = cf::load_config(path("c"));
  ASSERT_TRUE(tree.ok()) << tree.error();
  // Rendering doubles the backslash again, although the stored value holds just one.
  EXPECT_EQ(ct::render_config(*tree), "a \"x\\\\d\"\nb {\n    c \"1\"\n}\n");
  EXPECT_EQ(ct::get_value(*tree, {"a"}), "x\\d");
}

// A trailer or blank lines alone give an empty tree; only a file of zero bytes is an error.
TEST_F(ConfigFile, LoadOfEmptyAndTrailerOnlyFiles) {
  write(path("trailer"), "// version\n");
  write(path("blank"), "\n  \n");
  write(path("empty"), "");
  for (const char* name : {"trailer", "blank"}) {
    const auto tree = cf::load_config(path(name));
    ASSERT_TRUE(tree.ok()) << name;
    EXPECT_TRUE(tree->children().empty());
  }
  const auto empty = cf::load_config(path("empty"));
  ASSERT_FALSE(empty.ok());
  EXPECT_EQ(empty.error(), "Failure stripping version string from config");
}

TEST_F(ConfigFile, LoadErrors) {
  const auto missing = cf::load_config(path("missing"));
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error(), path("missing") + ": No such file or directory");

  const std::pair<std::string, std::string> cases[] = {
      {"a { b c }\n", "Parse error: Invalid syntax. line 1 pos 9\n"},
      {"a 1\nb \"open\n",
       "Parse error: Quoted string is missing the closing double quote line 2 pos 3\n"},
  };
  for (const auto& [text, message] : cases) {
    write(path("bad"), text);
    const auto tree = cf::load_config(path("bad"));
    ASSERT_FALSE(tree.ok());
    EXPECT_EQ(tree.error(), message);
  }
  // These reach the caller as failures.
  for (const char* text : {"ethernet \"a\\q\" {\n}\n", "a {\nb 1\n}\na {\nb 2\n}\n"}) {
    write(path("bad"), text);
    // The first text has \q in a string followed by a brace, which the backslash pass does not
    // touch, so the parser meets it as an escape. The second has two nodes named a side by side.
    EXPECT_THROW(cf::load_config(path("bad")), tovrane1x::Failure) << text;
  }
}

// The memory of a large text is given back behind the parser as it goes: what it reads is
// still the text.
TEST_F(ConfigFile, LargeFileLoadsAsItsText) {
  // Grows to at least 614400 bytes, with a comment, a quoted value holding two backslashes and an
  // unquoted value in each node.
  std::string text;
  for (int i = 0; text.size() < (std::size_t{600} << 10); ++i)
    text += "node" + std::to_string(i) + " {\n    /* c */\n    value \"v\\\\" + std::to_string(i) +
            "\"\n    other w" + std::to_string(i % 7) + "\n}\n";
  write(path("big"), text + "// trailer\n");
  const auto loaded = cf::load_config(path("big"));
  ASSERT_TRUE(loaded.ok()) << loaded.error();
  // Compared whole, not printed: the texts are long.
  EXPECT_TRUE(ct::render_json_ast(*loaded) ==
              ct::render_json_ast(tovrane1x::parser::from_string(cf::escape_backslash(text))));
}

TEST_F(ConfigFile, SaveAndLoadGiveTheSameTree) {
  // No value here has two slashes in a row, so finding them in the saved file could only mean a
  // trailer. The values do contain both kinds of quote and single and double backslashes.
  const ct::t tree = root({
      ct::t("interfaces", {{}, std::nullopt, false, false},
            {ct::t("ethernet", {{}, std::nullopt, true, false},
                   {ct::t("eth0", {{}, "uplink", false, false},
                          {leaf("address", {"10.0.0.1/24", "10.0.0.2/24"}),
                           leaf("description", {"back\\slash \\\\ twice"})})})}),
      leaf("name", {"it's \"quoted\""}),
  });
  ASSERT_TRUE(cf::save_config(tree, path("config.boot")).ok());
  // The file holds each backslash once and no trailer.
  EXPECT_EQ(read(path("config.boot")).find("//"), std::string::npos);
  EXPECT_NE(read(path("config.boot")).find("\"back\\slash \\\\ twice\"\n"), std::string::npos);
  const auto loaded = cf::load_config(path("config.boot"));
  ASSERT_TRUE(loaded.ok()) << loaded.error();
  EXPECT_EQ(ct::render_json_ast(*loaded), ct::render_json_ast(tree));
}

TEST_F(ConfigFile, ValuesWithQuotesBackslashesAndBracesRoundTrip) {
  std::mt19937 random(7);
  // Slashes and stars can form comment marks inside a value, and a quote or backslash at its end
  // tests where the string closes. There is no newline, as control bytes do not read back
  // unchanged.
  const std::string bytes = "ab\\\"' /{}*";
  std::vector<ct::t> leaves;
  for (int i = 0; i < 3000; ++i) {
    std::string value;
    for (std::size_t n = random() % 7; n > 0; --n) value += bytes[random() % bytes.size()];
    // The names are numbered because siblings must not share one.
    leaves.push_back(leaf("l" + std::to_string(i), {value}));
  }
  const ct::t tree = root(std::move(leaves));
  ASSERT_TRUE(cf::save_config(tree, path("c")).ok());
  const auto loaded = cf::load_config(path("c"));
  ASSERT_TRUE(loaded.ok()) << loaded.error();
  EXPECT_EQ(ct::render_json_ast(*loaded), ct::render_json_ast(tree));
}

// The newline is written as a backslash and an n. Loading takes backslashes literally, so the
// value comes back as these two characters, four in all instead of three.
TEST_F(ConfigFile, ControlBytesReadBackAsTheirEscapes) {
  ASSERT_TRUE(cf::save_config(root({leaf("a", {"x\ny"}), leaf("b", {"\x01"})}), path("c")).ok());
  const auto loaded = cf::load_config(path("c"));
  ASSERT_TRUE(loaded.ok()) << loaded.error();
  EXPECT_EQ(ct::get_value(*loaded, {"a"}), "x\\ny");
  EXPECT_EQ(ct::get_value(*loaded, {"b"}), "\\001");
}

// The newline matters: a file of zero bytes would be refused on loading.
TEST_F(ConfigFile, EmptyConfigurationSavesAsOneNewlineAndLoadsBack) {
  ASSERT_TRUE(cf::save_config(ct::empty_tree(), path("c")).ok());
  EXPECT_EQ(read(path("c")), "\n");
  const auto loaded = cf::load_config(path("c"));
  ASSERT_TRUE(loaded.ok()) << loaded.error();
  EXPECT_TRUE(loaded->children().empty());
}

TEST_F(ConfigFile, SaveReplacesTheFileWithMode664) {
  // Longer than the new text, so that leftovers would show if the file were overwritten in place
  // without being cut.
  write(path("c"), "old content that is longer than the new one\n");
  // A mode different from the expected one, which shows that the old file's mode is not carried
  // over.
  chmod(path("c").c_str(), 0600);
  ASSERT_TRUE(cf::save_config(root({leaf("a", {"1"})}), path("c")).ok());
  EXPECT_EQ(read(path("c")), "a \"1\"\n");
  EXPECT_EQ(mode_of(path("c")), 0664u);
  EXPECT_EQ(entries(), 1u);  // no temporary file left behind
}

// The links stay links and the file they lead to gets the new content: a boot file reached
// through a link must not keep stale content while the link turns into a file of its own.
TEST_F(ConfigFile, SaveThroughLinksReplacesTheFileTheyLeadTo) {
  // Only root can give a file to another owner, so the ownership checks depend on it.
  const bool root_user = ::geteuid() == 0;
  std::filesystem::create_directory(path("real"));
  write(path("real/config.boot"), "old\n");
  chmod(path("real/config.boot").c_str(), 0600);
  if (root_user) {
    ASSERT_EQ(::chown(path("real/config.boot").c_str(), 1234, 5678), 0);
  }
  // The first link is relative and the second absolute, so the save has to follow two steps of
  // different kinds.
  std::filesystem::create_symlink("real/config.boot", path("boot"));
  std::filesystem::create_symlink(path("boot"), path("chain"));
  // Its target is relative to the directory of the link, so fresh.boot must appear in real, not in
  // the working directory.
  std::filesystem::create_symlink("fresh.boot", path("real/dangling"));

  ASSERT_TRUE(cf::save_config(root({leaf("a", {"1"})}), path("chain")).ok());
  EXPECT_TRUE(std::filesystem::is_symlink(path("chain")));
  EXPECT_TRUE(std::filesystem::is_symlink(path("boot")));
  EXPECT_EQ(read(path("real/config.boot")), "a \"1\"\n");
  EXPECT_EQ(mode_of(path("real/config.boot")), 0664u);
  // The replacement keeps the owner and group of the old file, although its mode is set anew.
  if (root_user) {
    struct stat st {};
    ASSERT_EQ(::stat(path("real/config.boot").c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, 1234u);
    EXPECT_EQ(st.st_gid, 5678u);
  }
  // A link to a file not there yet creates that file.
  ASSERT_TRUE(cf::save_config(root({leaf("b", {"2"})}), path("real/dangling")).ok());
  EXPECT_TRUE(std::filesystem::is_symlink(path("real/dangling")));
  EXPECT_EQ(read(path("real/fresh.boot")), "b \"2\"\n");
  EXPECT_EQ(entries(), 3u);  // real, boot, chain: no temporary file beside the links
  // The three are config.boot, dangling and fresh.boot, so no temporary file stays beside the
  // target either.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(path("real")),
                          std::filesystem::directory_iterator()),
            3);

  std::filesystem::create_symlink(path("loop2"), path("loop1"));
  std::filesystem::create_symlink(path("loop1"), path("loop2"));
  // Links that lead to each other have no file at their end. The save fails with the system's
  // message for the path it was given and leaves the link alone.
  const auto loop = cf::save_config(root({}), path("loop1"));
  ASSERT_FALSE(loop.ok());
  EXPECT_EQ(loop.error(), path("loop1") + ": Too many levels of symbolic links");
  EXPECT_TRUE(std::filesystem::is_symlink(path("loop1")));
}

// Runs f as an unprivileged user (in a child process when this one is root); its result.
bool unprivileged(const std::function<bool()>& f) {
  if (::geteuid() != 0) return f();
  // A process that has given up root cannot take it back, so this happens in a child and the test
  // itself goes on as root.
  const pid_t child = ::fork();
  if (child == 0) {
    // The order matters: groups and group id go first, because after setuid the process may no
    // longer change them. If a step fails, f is not run and the result is false.
    const bool dropped =
        ::setgroups(0, nullptr) == 0 && ::setgid(65534) == 0 && ::setuid(65534) == 0;
    ::_exit(dropped && f() ? 0 : 1);
  }
  int status = 0;
  // A failed fork, a failed wait or a child killed by a signal also counts as false.
  return child > 0 && ::waitpid(child, &status, 0) == child && WIFEXITED(status) &&
         WEXITSTATUS(status) == 0;
}

// A directory one may write in but not read: the rename succeeds, the sync of the
// directory cannot even open it. The new file is in place, so the save succeeded.
TEST_F(ConfigFile, SaveSucceedsWhenOnlyTheDirectorySyncFails) {
  std::filesystem::create_directory(path("wx"));
  // Other users may pass through the test directory to reach wx but cannot list it.
  chmod(dir_.c_str(), 0711);
  // Write and search permission without read. As root, the save runs under another user, so the
  // bits must be granted to others as well.
  chmod(path("wx").c_str(), ::geteuid() == 0 ? 0333 : 0300);
  const std::string file = path("wx/c");
  EXPECT_TRUE(unprivileged([&] { return cf::save_config(root({leaf("a", {"1"})}), file).ok(); }));
  // Listing the directory needs read permission, and so does removing it with what it holds.
  chmod(path("wx").c_str(), 0700);
  EXPECT_EQ(read(file), "a \"1\"\n");
}

TEST_F(ConfigFile, FailedSaveKeepsWhatWasThere) {
  // The message names the path that was asked for, not a temporary file or the missing directory.
  const auto missing_dir = cf::save_config(root({}), path("nodir/c"));
  ASSERT_FALSE(missing_dir.ok());
  EXPECT_EQ(missing_dir.error(), path("nodir/c") + ": No such file or directory");

  // A directory in the way cannot be replaced: it stays, with what it holds.
  std::filesystem::create_directory(path("d"));
  write(path("d/keep"), "x");
  const auto blocked = cf::save_config(root({leaf("a", {"1"})}), path("d"));
  ASSERT_FALSE(blocked.ok());
  EXPECT_EQ(blocked.error(), path("d") + ": Is a directory");
  EXPECT_EQ(read(path("d/keep")), "x");
  // Only d is left: the failed saves leave no temporary file, and nodir was not created.
  EXPECT_EQ(entries(), 1u);
}

}  // namespace
