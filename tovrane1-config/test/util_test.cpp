/*
 * Pins down the text, list, path and file comparison helpers with tables of inputs and exact
 * results. Most cases sit at the edges: empty input, counts past the end, unclosed quotes and
 * bytes outside printable text. The file comparison tests write their inputs into a temporary
 * directory that is removed after the test, while the rest work on values in memory.
 */
#include "util.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <system_error>

namespace {

using namespace tovrane1x::util;
using words = std::vector<std::string>;

// A control byte without a short form becomes a backslash and three decimal digits, not octal:
// 0x1b is 27 and gives \027, 0x7f gives \127. The byte 0xc8 passes through unchanged.
TEST(EscapeString, EscapesQuotesBackslashesAndControlBytes) {
  const std::pair<std::string, std::string> cases[] = {
      {"a\tb", "a\\tb"},    {"say \"hi\"", "say \\\"hi\\\""},
      {"c:\\x", "c:\\\\x"}, {"\n\r\b", "\\n\\r\\b"},
      {"\x07", "\\007"},    {"\x01\x1b\x7f", "\\001\\027\\127"},
      {"\f", "\\012"},      {"\xc8", "\xc8"},
      {"plain", "plain"},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(escape_string(in), out) << in;
}

TEST(EscapeString, HandsBackTheSameBufferWhenNothingNeedsEscaping) {
  // 100 characters do not fit a string's inline buffer, so the text is on the heap and its address
  // survives a move. A short string would change address even when moved.
  std::string text(100, 'x');
  const char* before = text.data();
  text = escape_string(std::move(text));
  EXPECT_EQ(text.data(), before);
}

// Leading whitespace yields one empty first word, while trailing whitespace yields nothing. Text
// of whitespace alone gives an empty list, not a list with an empty word.
TEST(ListOfString, SplitsOnWhitespaceRuns) {
  EXPECT_EQ(list_of_string(" a b\n"), (words{"", "a", "b"}));
  EXPECT_EQ(list_of_string("a\t\v\fb  c"), (words{"a", "b", "c"}));
  EXPECT_EQ(list_of_string(""), words{});
  EXPECT_EQ(list_of_string(" \t\n"), words{});
  EXPECT_EQ(list_of_string("a   "), words{"a"});
}

// Reading ends with the first quoted word, so the d after 'b c' is dropped. An unclosed quote runs
// to the end of the text. Unlike list_of_string, leading blanks give no empty word.
TEST(ListOfPath, KeepsOneQuotedWord) {
  const std::pair<std::string, words> cases[] = {
      {"a b c", {"a", "b", "c"}},
      {"a b 'c d'", {"a", "b", "c d"}},
      {"a 'b c' d", {"a", "b c"}},
      {"a ''", {"a", ""}},
      {"'x y'", {"x y"}},
      {"a 'b", {"a", "b"}},
      {"", {}},
      {"  set 'a b'  \n", {"set", "a b"}},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(list_of_path(in), out) << in;
}

// Counts past the end give an empty list or no value, and a negative count drops nothing.
// get_last_n counts from 0 at the end, so 1 is the element before the last. is_sublist accepts
// only a leading part, which is why b alone fails.
TEST(Lists, DropAndGetLast) {
  const words abc = {"a", "b", "c"};
  EXPECT_EQ(drop_last(abc), (words{"a", "b"}));
  EXPECT_EQ(drop_last(words{"a"}), words{});
  EXPECT_EQ(drop_last_n(abc, 5), words{});
  EXPECT_EQ(drop_last_n(abc, 0), abc);
  EXPECT_EQ(drop_last_n(abc, -1), abc);
  EXPECT_EQ(drop_first(abc), (words{"b", "c"}));
  EXPECT_EQ(get_last_n(abc, 1), "b");
  EXPECT_EQ(get_last_n(words{"a"}, 3), std::nullopt);
  EXPECT_EQ(get_last(words{}), std::nullopt);
  EXPECT_EQ(flag(abc), (std::vector<words>{{"a"}, {"a", "b"}, {"a", "b", "c"}}));
  EXPECT_TRUE(is_sublist(words{}, abc));
  EXPECT_TRUE(is_sublist(words{"a", "b"}, abc));
  EXPECT_FALSE(is_sublist(words{"b"}, abc));
}

// An empty element keeps its separators, hence the two spaces between a and b.
TEST(Lists, StringAndJsonForms) {
  EXPECT_EQ(string_of_list({"a", "", "b"}), "a  b");
  EXPECT_EQ(string_of_list({}), "");
  EXPECT_EQ(json_of_list({}), "[]");
  EXPECT_EQ(json_of_list({"a\"b", "\x01", "x"}), "[\"a\\\"b\",\"\\u0001\",\"x\"]");
}

// For [b x] and [a y] the last elements decide, x before y, and the first ones are not reached.
// When one path runs out, the shorter comes first.
TEST(PathOrders, CompareLastElementsFirst) {
  EXPECT_EQ(lex_order({"a", "x"}, {"b", "x"}), -1);
  EXPECT_EQ(lex_order({"b", "x"}, {"a", "y"}), -1);
  EXPECT_EQ(lex_order({}, {"a"}), -1);
  EXPECT_EQ(lex_order({"a", "b"}, {"a", "b"}), 0);
  EXPECT_EQ(lex_order({"x"}, {"a", "x"}), -1);
  EXPECT_EQ(colex_order({"a", "b"}, {"a", "b"}), 0);
  EXPECT_EQ(colex_order({"b", "a"}, {"a", "b"}), -1);
  EXPECT_EQ(colex_order({"b"}, {"a", "b"}), -1);
  EXPECT_EQ(colex_order({"a", "b"}, {"b"}), 1);
}

// A ".." at the root stays at the root, and a relative path is resolved from the current
// directory.
TEST(AbsolutePath, ResolvesDotsTextually) {
  EXPECT_EQ(absolute_path("/a/./b/../c"), "/a/c");
  EXPECT_EQ(absolute_path("/../x"), "/x");
  EXPECT_EQ(absolute_path("/"), "/");
  const auto cwd = std::filesystem::current_path().string();
  EXPECT_EQ(absolute_path("x/y/.."), cwd + "/x");
}

// Whitespace around a line, including carriage return and form feed, does not count, nor do blank
// lines. Lines starting with the prefix are skipped only when a prefix is passed, so the trailer
// makes the second comparison fail.
TEST(LinesCompare, ComparesOnlySignificantLines) {
  const std::string a = "system {\n    host-name r1\n}\n// trailer\n";
  EXPECT_TRUE(lines_compare(a, "\n\r\nsystem {\n\thost-name r1 \f\n}", "//"));
  EXPECT_FALSE(lines_compare(a, "system {\n    host-name r1\n}\n"));
  EXPECT_TRUE(lines_compare("", " \n\t\n// only a comment", "//"));
  EXPECT_FALSE(lines_compare("a\n", "", "//"));
  EXPECT_FALSE(lines_compare("", "a", "//"));
  // A NUL byte is part of its line.
  EXPECT_FALSE(lines_compare(std::string("a\0b", 3), "a"));
}

// gtest builds a new fixture object for each test, and dir_ is created as that object is built.
// The running test's name is part of the directory name, which keeps the tests' files apart.
class FileCompare : public ::testing::Test {
 protected:
  std::string write(const std::string& name, const std::string& text) {
    const auto p = dir_ / name;
    // The temporary stream closes at the end of this statement, so the text is written out before
    // the path is handed on.
    std::ofstream(p) << text;
    return p.string();
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }
  std::filesystem::path dir_ = [] {
    auto d =
        std::filesystem::temp_directory_path() /
        ("tov_file_compare_" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) +
         "_" + ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::create_directories(d);
    return d;
  }();
};

TEST_F(FileCompare, IgnoresBlankLinesIndentationAndPrefixedLines) {
  const auto a = write("a", "system {\n    host-name r1\n}\n// trailer\n");
  const auto b = write("b", "\n\nsystem {\n\thost-name r1\n}");
  EXPECT_TRUE(file_compare(a, b, "//"));
  EXPECT_FALSE(file_compare(a, b));
  const auto c = write("c", "system {\n    host-name r2\n}\n");
  EXPECT_FALSE(file_compare(a, c, "//"));
  const auto d = write("d", "system {\n    host-name r1\n}\nextra\n");
  // An extra line must be noticed whichever of the two files is longer, hence both argument
  // orders.
  EXPECT_FALSE(file_compare(a, d, "//"));
  EXPECT_FALSE(file_compare(d, a, "//"));
}

TEST_F(FileCompare, MissingFileGivesFalse) {
  const auto a = write("a", "x\n");
  EXPECT_FALSE(file_compare(a, (dir_ / "missing").string()));
  // Two missing files do not count as equal.
  EXPECT_FALSE(file_compare((dir_ / "missing").string(), (dir_ / "missing2").string()));
}

// A directory opens; reading it is the failure, which is passed on.
TEST_F(FileCompare, FailuresOtherThanARefusedOpenAreRaised) {
  const auto a = write("a", "x\n");
  EXPECT_THROW(file_compare(a, dir_.string()), std::system_error);
}

}  // namespace
