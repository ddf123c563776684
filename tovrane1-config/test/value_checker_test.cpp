/*
 * Checks how a value is judged by patterns and by external validator programs, alone, as a list
 * where one acceptance is enough, and as a list where all must accept. The program tests start
 * small fixture validators through the shell and compare the text they print, which shows what
 * arguments and environment reached them. Further tests cover failed starts, long output, leftover
 * processes, the shell helpers underneath and the JSON form of a constraint.
 */
#include "value_checker.hpp"

#include <dirent.h>
#include <sys/wait.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "regex.hpp"
#include "shell.hpp"

namespace {

namespace vc = tovrane1x::value_checker;
using vc::Exec;
using vc::Regex;
using vc::value_constraint;

const std::string validators = std::string(TOV_FIXTURES_DIR) + "/validators";

value_constraint exec(std::string name, std::optional<std::string> argument = std::nullopt) {
  return Exec{std::move(name), std::move(argument)};
}

// No result means the value was accepted. A string means it was rejected and holds the collected
// explanations, so an empty string is still a rejection.
std::optional<std::string> any(const std::vector<value_constraint>& constraints,
                               const std::string& value) {
  return vc::validate_any(validators, constraints, value);
}

// What show_args reports for these arguments: their number, then each one, each followed by
// a bar.
std::string shown(const std::vector<std::string>& args) {
  // For the arguments one and x this gives "2|one|x|", so an empty or split argument shows up in
  // the count as well as in the text.
  std::string out = std::to_string(args.size()) + "|";
  for (const auto& a : args) out += a + "|";
  return out;
}

struct pattern_case {
  std::string pattern;
  std::string value;
  bool accepted;
};

// The missing parentheses split the anchors between the branches of a|b: axxx passes through ^a,
// xxxb through b$, and xax through neither.
TEST(ValueChecker, PatternMustMatchTheWholeValueAnchoredWithoutParentheses) {
  const pattern_case cases[] = {
      {"[0-9]+", "42", true},
      {"[0-9]+", "42a", false},
      {"[0-9]+", "a42", false},
      {"[0-9]+", "42\n", true},  // "$" also matches before a final newline
      {"[0-9]+", "", false},
      {"a|b", "axxx", true},  // anchored as ^a|b$
      {"a|b", "xxxb", true},
      {"a|b", "xax", false},
      {"[a-z]+", "Red", false},  // case-sensitive
      {"x.y", std::string("x\0y", 3), true},
      {"\\d+", "\xd9\xa3", false},  // bytes, not Unicode digits
  };
  for (const auto& c : cases) {
    std::string explanations;
    EXPECT_EQ(vc::validate_value(validators, explanations, Regex{c.pattern}, c.value), c.accepted)
        << c.pattern << " on " << c.value;
    // A pattern adds no text, whether it accepts or rejects.
    EXPECT_EQ(explanations, "");
  }
}

TEST(ValueChecker, PatternThatDoesNotCompileIsNeitherAcceptanceNorRejection) {
  EXPECT_THROW(any({Regex{"("}}, "x"), tovrane1x::regex::Error);
  // The first pattern compiles and rejects x, so the search goes on and meets the reversed range
  // in the second.
  EXPECT_THROW(any({Regex{"[0-9]+"}, Regex{"[z-a]"}}, "x"), tovrane1x::regex::Error);
  try {
    any({Regex{"a("}}, "a");
  } catch (const tovrane1x::regex::Error& e) {
    EXPECT_NE(std::string(e.what()).find("missing closing parenthesis"), std::string::npos);
  }
}

TEST(ValueChecker, AnyAcceptsOnTheFirstAcceptingConstraint) {
  EXPECT_EQ(any({}, "whatever"), std::nullopt);
  EXPECT_EQ(any({Regex{"[0-9]+"}}, "7"), std::nullopt);
  EXPECT_EQ(any({exec("accept")}, "7"), std::nullopt);
  // The text printed by the earlier rejection is dropped once a later constraint accepts.
  EXPECT_EQ(any({exec("reject"), Regex{"[0-9]+"}}, "7"), std::nullopt);
  // Were the validator run, its failure to start would reject the value.
  EXPECT_EQ(any({Regex{"[0-9]+"}, exec("missing")}, "7"), std::nullopt);
}

TEST(ValueChecker, AnyCollectsTheRejectingValidatorsOutputInOrder) {
  // Both patterns fail on 7a and neither prints anything, so the result is an empty string rather
  // than no result.
  EXPECT_EQ(any({Regex{"[0-9]+"}, Regex{"[a-z]"}}, "7a"), std::optional<std::string>(""));
  EXPECT_EQ(any({exec("reject")}, "x"), "bad value\n");
  // The constraint's own argument comes before the value. The pattern between the two validators
  // leaves no gap in the joined output.
  EXPECT_EQ(any({exec("show_args", "one"), Regex{"y"}, exec("show_args", "two")}, "x"),
            shown({"one", "x"}) + shown({"two", "x"}));
  // Standard error is collected together with standard output here, although shell::run by itself
  // captures only the latter.
  EXPECT_EQ(any({exec("both_streams")}, "x"), "outerr");
}

TEST(ValueChecker, ValidatorThatCannotRunStopsTheSearch) {
  const std::string missing = "Could not execute validator " + validators + "/missing";
  EXPECT_EQ(any({exec("missing")}, "x"), missing);
  // The output gathered before the failed start is kept in front of the message, and accept is
  // never asked.
  EXPECT_EQ(any({exec("reject"), exec("missing"), exec("accept")}, "x"), "bad value\n" + missing);
  // Status 127 from the program itself means the same; its output is dropped.
  EXPECT_EQ(any({exec("cannot_run")}, "x"),
            "Could not execute validator " + validators + "/cannot_run");
  // No second slash when the directory already ends with one.
  EXPECT_EQ(vc::validate_any(validators + "/", {exec("missing")}, "x"), missing);

  // Text already in explanations must survive the exception, so the caller can still use what
  // earlier constraints added.
  std::string explanations = "kept";
  EXPECT_THROW(vc::validate_value(validators, explanations, exec("missing"), "x"),
               vc::Bad_validator);
  EXPECT_EQ(explanations, "kept");
}

// A shell exits with 126 for a file it finds but cannot execute, and only 127 is taken as a
// validator that could not run. The shell's own complaint becomes the explanation, of which just
// the stable part is compared.
TEST(ValueChecker, ProgramTheShellCannotExecuteIsAnOrdinaryRejection) {
  const auto out = any({exec("not_executable")}, "x");
  ASSERT_TRUE(out);
  EXPECT_NE(out->find("Permission denied"), std::string::npos) << *out;
}

// Only whitespace splits the argument text. Double quotes do not group, so "a b" arrives as two
// words that each keep one quote character. An empty value is still passed, as one empty argument.
TEST(ValueChecker, ArgumentIsShellTextSplitIntoWordsWithDoubleQuotesKept) {
  EXPECT_EQ(any({exec("show_args", "--min 1 --max 10")}, "5"),
            shown({"--min", "1", "--max", "10", "5"}));
  EXPECT_EQ(any({exec("show_args", "--name \"a b\"")}, "5"), shown({"--name", "\"a", "b\"", "5"}));
  EXPECT_EQ(any({exec("show_args")}, ""), shown({""}));
}

TEST(ValueChecker, HostileValueReachesTheValidatorAsOneUnchangedArgument) {
  // The process id keeps runs at the same time from sharing the marker file.
  const auto dir =
      std::filesystem::temp_directory_path() / ("value_checker_test_" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  const std::string mark = (dir / "ran").string();
  // Many of these would create the marker file if the shell interpreted any part of them. They
  // must come back byte for byte, including the trailing newline, outer blanks and bytes that are
  // not UTF-8.
  const std::string values[] = {
      "it's",
      "'",
      "''",
      "'\\''",
      "a; touch " + mark,
      "$(touch " + mark + ")",
      "`touch " + mark + "`",
      "'$(touch " + mark + ")'",
      "x' ; touch " + mark + " ; echo '",
      "line one\nline two\n",
      "  spaced  out  ",
      "\"double\" \\back\\slash \\' & | > " + mark + " < /dev/null * ? ~ # !",
      "\xff\xfe\x01\t\r",
      "-n",
  };
  for (const auto& v : values) EXPECT_EQ(any({exec("show_args")}, v), shown({v})) << v;
  EXPECT_FALSE(std::filesystem::exists(mark));
  std::filesystem::remove_all(dir);
}

// The shell cannot be handed such a value whole: a NUL byte would end the command line, and
// the kernel refuses an argument past its size limit.
TEST(ValueChecker, ValueThatCannotReachTheValidatorIsAValidatorThatCannotRun) {
  const std::string cannot_run = "Could not execute validator " + validators + "/show_args";
  // The length 8 takes in the NUL and the text after it. The accept constraint that follows would
  // pass the value, so getting the message shows that the search stopped at the failed start.
  for (const std::string& v : {std::string("a\0; true", 8), std::string(200000, 'x')}) {
    EXPECT_EQ(any({exec("show_args"), exec("accept")}, v), cannot_run);
    std::string explanations;
    EXPECT_THROW(vc::validate_value(validators, explanations, exec("show_args"), v),
                 vc::Bad_validator);
  }
}

// Running out of the match limit counts as an ordinary rejection, unlike a pattern that does not
// compile: nothing is thrown, and the next pattern a+! is still tried and accepts.
TEST(ValueChecker, PatternMatchBeyondTheMatchLimitDoesNotAccept) {
  const std::string value = std::string(60, 'a') + "!";
  std::string explanations;
  EXPECT_FALSE(vc::validate_value(validators, explanations, Regex{"(a|aa)+"}, value));
  EXPECT_EQ(explanations, "");
  EXPECT_EQ(any({Regex{"(a|aa)+"}}, value), std::optional<std::string>(""));
  EXPECT_EQ(any({Regex{"(a|aa)+"}, Regex{"a+!"}}, value), std::nullopt);
}

TEST(ValueChecker, ValidatorSeesTheFixedEnvironment) {
  ::setenv("tovrane_libexec_dir", "/elsewhere", 1);
  EXPECT_EQ(any({exec("show_env")}, "x"), "/usr/libexec/tovrane|/usr/libexec/tovrane/validators");
  // The variable set above has been overwritten in this process too, not just for the validator,
  // and it stays so after the call.
  EXPECT_STREQ(::getenv("tovrane_libexec_dir"), "/usr/libexec/tovrane");
}

// 300000 bytes are more than a Linux pipe holds by default (64 KiB), so the output has to be read
// while the validator is still writing, and in several reads.
TEST(ValueChecker, LongOutputIsReadToTheEnd) {
  const auto out = any({exec("flood")}, "x");
  ASSERT_TRUE(out);
  EXPECT_EQ(*out, std::string(300000, 'x'));
}

// Here no result means that no constraint rejected, which includes an empty list. The first
// rejection alone supplies the text: the second show_args is not run, and after the failed pattern
// y neither is reject.
TEST(ValueChecker, AllStopsAtTheFirstRejection) {
  const auto all = [](const std::vector<value_constraint>& cs, const std::string& v) {
    return vc::validate_all(validators, cs, v);
  };
  EXPECT_EQ(all({}, "x"), std::nullopt);
  EXPECT_EQ(all({Regex{"x"}, exec("accept")}, "x"), std::nullopt);
  EXPECT_EQ(all({exec("accept"), exec("show_args", "one"), exec("show_args", "two")}, "x"),
            shown({"one", "x"}));
  EXPECT_EQ(all({Regex{"y"}, exec("reject")}, "x"), std::optional<std::string>(""));
  EXPECT_EQ(all({exec("missing"), exec("reject")}, "x"),
            "Could not execute validator " + validators + "/missing");
}

// The count includes "." and ".." and the descriptor opendir itself holds. That surplus is the
// same on each call and cancels out when two counts are compared.
std::size_t open_descriptors() {
  std::size_t n = 0;
  DIR* d = ::opendir("/proc/self/fd");
  while (::readdir(d)) ++n;
  ::closedir(d);
  return n;
}

TEST(ValueChecker, ThousandsOfValidationsLeaveNoDescriptorOrChildBehind) {
  const std::size_t before = open_descriptors();
  // Each round takes both ways out, a validator that runs and rejects and one that cannot be
  // started, since either could leave a pipe or a child open.
  for (int i = 0; i < 1000; ++i) {
    ASSERT_EQ(any({exec("reject")}, "v"), "bad value\n");
    ASSERT_EQ(any({exec("missing")}, "v"),
              "Could not execute validator " + validators + "/missing");
  }
  EXPECT_EQ(open_descriptors(), before);
  // With WNOHANG a running child would give 0 and a finished but uncollected one its process id.
  // Only -1 with ECHILD means there is no child at all.
  EXPECT_EQ(::waitpid(-1, nullptr, WNOHANG), -1);
  EXPECT_EQ(errno, ECHILD);
}

TEST(Shell, RunReportsOutputAndExitStatus) {
  using tovrane1x::shell::run;
  const auto ok = run("printf 'a b'; exit 0");
  EXPECT_EQ(ok.output, "a b");
  EXPECT_EQ(ok.exit_status, 0);
  EXPECT_EQ(run("exit 42").exit_status, 42);
  // Standard error is not captured.
  EXPECT_EQ(run("echo hidden >&2").output, "");
  // The shell kills itself after printing. A death by signal has no exit status, but the output
  // written before it is kept.
  const auto killed = run("printf before; kill -9 $$");
  EXPECT_EQ(killed.output, "before");
  EXPECT_EQ(killed.exit_status, std::nullopt);
}

// A validator that dies from a signal did start, so this is a rejection with its output and not
// the message about a validator that could not be executed. Only the beginning of the text is
// compared.
TEST(ValueChecker, ValidatorKilledBySignalRejects) {
  const auto out = any({exec("die")}, "x");
  ASSERT_TRUE(out);
  EXPECT_EQ(out->rfind("dying", 0), 0u) << *out;
}

// A single quote cannot stand inside single quotes, so it's is written as 'it', an escaped quote
// and 's', which the shell joins into one word. The empty string needs its pair of quotes, or the
// argument would vanish.
TEST(Shell, QuoteWritesOneWordTheShellReadsBack) {
  using tovrane1x::shell::quote;
  EXPECT_EQ(quote(""), "''");
  EXPECT_EQ(quote("a b"), "'a b'");
  EXPECT_EQ(quote("it's"), "'it'\\''s'");
}

struct json_case {
  std::string text;
  std::optional<value_constraint> expected;  // absent: the read fails
};

// The array length is part of the form: regex takes exactly one string, and exec takes a name and
// an argument that is null when absent but may not be left out. The tag is case-sensitive.
TEST(ValueChecker, ConstraintJsonForm) {
  const json_case cases[] = {
      {R"(["regex","[0-9]+"])", Regex{"[0-9]+"}},
      {R"(["exec","range","--min 1"])", exec("range", "--min 1")},
      {R"(["exec","range",null])", exec("range")},
      {R"(["regex"])", std::nullopt},
      {R"(["regex","a","b"])", std::nullopt},
      {R"(["regex",1])", std::nullopt},
      {R"(["exec","range"])", std::nullopt},
      {R"(["exec","range",null,null])", std::nullopt},
      {R"(["exec",null,null])", std::nullopt},
      {R"(["exec","range",5])", std::nullopt},
      {R"(["Regex","a"])", std::nullopt},
      {R"([])", std::nullopt},
      {R"("regex")", std::nullopt},
      {R"({"regex":"a"})", std::nullopt},
  };
  for (const auto& c : cases) {
    const auto doc = tovrane1x::json::parse(c.text);
    // The rejected rows are well-formed JSON too, so their failure has to come from reading the
    // constraint and not from the parser.
    ASSERT_TRUE(doc) << c.text;
    const auto read = vc::value_constraint_of_json(doc->root());
    if (!c.expected) {
      ASSERT_FALSE(read) << c.text;
      EXPECT_EQ(read.error(), "Value_checker.value_constraint");
      continue;
    }
    ASSERT_TRUE(read) << c.text;
    EXPECT_EQ(*read, *c.expected);
    tovrane1x::json::writer w;
    vc::value_constraint_to_json(w, *read);
    // Writing the constraint back must give the input text exactly, with null for a missing
    // argument and no added spaces.
    EXPECT_EQ(w.str(), c.text);
  }
}

}  // namespace
