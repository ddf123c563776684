/*
 * Parses argument vectors with a small option table and checks the returned status, the text on
 * both streams and the order in which the actions ran. An action appends to a shared record as it
 * is called, so the tests can also tell where parsing stopped.
 */
#include "options.hpp"

#include <sstream>

#include <gtest/gtest.h>

namespace {

using namespace tovconf::options;

// An empty status means parsing went through and the program may go on; a number is the exit
// status to stop with.
struct parsed {
  std::optional<int> status;
  std::string out;
  std::string err;
  std::vector<std::string> seen;
};

parsed run(const std::vector<std::string>& args) {
  parsed p;
  // The actions refer to p, so they may run only while this function does; parse() calls them
  // before it returns.
  const std::vector<option> options = {
      {"--flag", flag_action([&] { p.seen.push_back("flag"); }), "Set the flag"},
      {"--name", text_action([&](const std::string& v) { p.seen.push_back("name=" + v); }),
       "<string>  A name"},
  };
  std::ostringstream out, err;
  p.status = parse(args, options, out, err);
  p.out = out.str();
  p.err = err.str();
  return p;
}

// The program's name comes from the first argument. The two help lines are not in the table above;
// parse() adds them.
const std::string usage =
    "Usage: prog [options]\n"
    "  --flag Set the flag\n"
    "  --name <string>  A name\n"
    "  -help  Display this list of options\n"
    "  --help  Display this list of options\n";

TEST(Options, ActionsRunLeftToRightAndPlainWordsAreIgnored) {
  // A value is either the next word or what follows the first equals sign: "--name=b=c" gives
  // "b=c", and "--name=" gives an empty value instead of an error.
  const parsed p = run({"prog", "word", "--name", "a", "--flag", "--name=b=c", "--name="});
  EXPECT_EQ(p.status, std::nullopt);
  EXPECT_EQ(p.seen, (std::vector<std::string>{"name=a", "flag", "name=b=c", "name="}));
  EXPECT_EQ(p.out + p.err, "");
}

TEST(Options, HelpPrintsUsageOnStandardOutput) {
  for (const char* help : {"-help", "--help"}) {
    // Parsing stops at the help option: the flag before it has run, and the unknown option behind
    // it is not reported.
    const parsed p = run({"prog", "--flag", help, "--unknown"});
    EXPECT_EQ(p.status, 0);
    EXPECT_EQ(p.out, usage);
    EXPECT_EQ(p.err, "");
    EXPECT_EQ(p.seen, std::vector<std::string>{"flag"});
  }
}

TEST(Options, ErrorsStopWithStatusTwoAndUsageOnStandardError) {
  // In "-x=1" only the part before the equals sign is named as unknown.
  struct {
    std::vector<std::string> args;
    std::string message;
  } cases[] = {
      {{"prog", "--nope"}, "prog: unknown option '--nope'.\n"},
      {{"prog", "-x=1"}, "prog: unknown option '-x'.\n"},
      {{"prog", "--name"}, "prog: option '--name' needs an argument.\n"},
      {{"prog", "--flag=yes"},
       "prog: wrong argument 'yes'; option '--flag' expects no argument.\n"},
  };
  for (const auto& c : cases) {
    const parsed p = run(c.args);
    EXPECT_EQ(p.status, 2);
    EXPECT_EQ(p.err, c.message + usage);
    EXPECT_EQ(p.out, "");
    EXPECT_TRUE(p.seen.empty());
  }
}

TEST(Options, EmptyArgumentVectorIsAUsageError) {
  const parsed p = run({});
  EXPECT_EQ(p.status, 2);
  EXPECT_NE(p.err, "");
}

}  // namespace
