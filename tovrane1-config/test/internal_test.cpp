/*
 * Stores configuration and reference trees as compact JSON files, reads them back, and checks the
 * text, mode and side files left on disk. Small sample trees feed the round-trip and write tests.
 * A seeded generator feeds nearly valid JSON both to the cache reader and to a separate
 * parse-then-decode path, and both results are turned into strings so that trees and failures
 * compare alike. The generator draws from one engine in a fixed order, so adding or moving a draw
 * changes the texts that follow it.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "config_tree.hpp"
#include "file_fixture.hpp"
#include "internal.hpp"
#include "json.hpp"
#include "reference_tree.hpp"

namespace ct = tovrane1x::config_tree;
namespace rt = tovrane1x::reference_tree;
using tovrane1x::internal::I_config;
using tovrane1x::internal::I_ref;
using tovrane1x::internal::Read_error;
using tovrane1x::internal::Write_error;

namespace {

// Besides the caller's value, the leaf carries a quote, a newline, control bytes, a byte above
// 0x7f and an embedded NUL, so a round trip fails if any of them is lost. The explicit length 8
// keeps the text after the NUL, which a plain C string would drop.
ct::t sample(const std::string& value) {
  return ct::t(
      "", ct::default_data(),
      {ct::t("system", {{}, "c", false, false},
             {ct::t("host-name", {{value, "x\"\n\x01\x7f\xc8", std::string("nul\0byte", 8)},
                                  std::nullopt,
                                  false,
                                  true})})});
}

// Its JSON also serves as well-formed input that does not decode as a configuration tree.
rt::t reference_sample() {
  rt::ref_node_data leaf_data = rt::default_data();
  leaf_data.node_type = rt::node_type::Leaf;
  leaf_data.owner = "script";
  return rt::t("", rt::default_data(), {rt::t("host-name", leaf_data)});
}

std::string json_of(const rt::t& tree) {
  tovrane1x::json::writer w;
  rt::to_json(w, tree);
  return std::move(w).str();
}

using CacheFile = file_test;

TEST_F(CacheFile, RoundTripIsOneLineOfCompactJson) {
  I_config::write_internal(sample("r1"), path("c"));
  EXPECT_EQ(read(path("c")), ct::render_json_ast(sample("r1")));
  // The sample holds a newline in a value, so this also shows that it is written as an escape.
  EXPECT_EQ(read(path("c")).find('\n'), std::string::npos);
  EXPECT_EQ(ct::render_json_ast(I_config::read_internal(path("c"))), read(path("c")));

  I_ref::write_internal(reference_sample(), path("r"));
  EXPECT_EQ(json_of(I_ref::read_internal(path("r"))), json_of(reference_sample()));
  EXPECT_EQ(read(path("r")), json_of(reference_sample()));
}

TEST_F(CacheFile, InPlaceWriteTruncatesAndSetsTheMode) {
  // The old text is longer than the new one: without truncation, a tail of x's would follow the
  // JSON.
  write(path("c"), std::string(10000, 'x'));
  chmod(path("c").c_str(), 0600);
  I_config::write_internal(sample("r"), path("c"));
  EXPECT_EQ(read(path("c")), ct::render_json_ast(sample("r")));
  // The mode given to open() applies only when a file is created, so an existing 0600 file reaches
  // 0664 only if the writer sets the mode itself.
  EXPECT_EQ(mode_of(path("c")), 0664u);
}

// Well-formed JSON of the wrong shape is not an error for the reader, unlike the malformed or
// missing files of ReadFailures.
TEST_F(CacheFile, JsonThatDoesNotDecodeGivesTheDefaultTree) {
  for (const std::string& text :
       {std::string("[]"), std::string("{}"), json_of(reference_sample())}) {
    write(path("c"), text);
    const ct::t tree = I_config::read_internal(path("c"));
    EXPECT_EQ(tree.name(), "") << text;
    EXPECT_TRUE(tree.children().empty()) << text;
  }
}

TEST_F(CacheFile, ReadFailures) {
  write(path("empty"), "");
  EXPECT_THROW(I_config::read_internal(path("empty")), tovrane1x::Failure);
  // Deep nesting is refused rather than decoded.
  write(path("deep"), std::string(100000, '[') + std::string(100000, ']'));
  EXPECT_THROW(I_config::read_internal(path("deep")), tovrane1x::Failure);
  try {
    I_config::read_internal(path("missing"));
    FAIL() << "read a missing file";
  } catch (const Read_error& e) {
    EXPECT_EQ(std::string(e.what()), "No such file or directory open: " + path("missing"));
    EXPECT_EQ(e.printed_name(), "Tovrane1x.Internal.Read_error");
  }
}

TEST_F(CacheFile, DeepestTreeReadsBack) {
  // Brackets inside strings do not count as nesting.
  ct::t tree = ct::t("x", {{std::string(20000, '[') + "\"\\{"}, std::nullopt, false, true});
  // The leaf is level 1 and each pass adds a parent, so the loop ends with exactly max_depth
  // levels. The unnamed root added afterwards does not count towards the limit.
  for (std::size_t depth = 2; depth <= ct::max_depth; ++depth)
    tree = ct::t(depth % 2 ? "a" : "b", {{"v"}, "c", false, true}, {tree});
  tree = ct::t("", ct::default_data(), {tree});
  I_config::write_internal(tree, path("deep"));
  EXPECT_EQ(ct::render_json_ast(I_config::read_internal(path("deep"))), read(path("deep")));
}

// Random texts near the cache's JSON form: nodes with keys missing, repeated, unknown or of
// the wrong type, data that does or does not decode, and texts cut short, padded or made
// too deep. The cache reader gives what reading the whole text as a document and decoding it
// gives: the same tree, the default tree, or the same failure.
class cache_texts {
 public:
  // Equal seeds give equal texts, so a failing round can be repeated.
  explicit cache_texts(unsigned seed) : random_(seed) {}

  std::string next() {
    std::string text = node(0);
    // Twelve draws in sixteen leave the text as it is. The others cut it anywhere (even to
    // nothing), add a NUL byte and a letter, pad it with harmless or stray characters, or wrap it
    // in 2100 brackets, which is above the 2064 levels that read_as_document allows; some of those
    // wrappers are left unclosed.
    switch (pick(16)) {
      case 0:
        return text.substr(0, pick(text.size() + 1));
      case 1:
        return text + std::string("\0x", 2);
      case 2:
        return " " + text + (pick(2) ? " ]" : "\n");
      case 3:
        return std::string(2100, '[') + text + std::string(pick(2) ? 2100 : 3, ']');
      default:
        return text;
    }
  }

 private:
  // Needs n above zero. The modulo replaces a standard distribution, whose results may differ
  // between library implementations.
  std::size_t pick(std::size_t n) { return random_() % n; }

  std::string member(const std::string& key, const std::string& value) {
    return "\"" + key + "\":" + value;
  }

  std::string scalar() {
    static const char* const scalars[] = {"null", "true", "1", "-2.5", "\"s\"", "[]", "{}"};
    return scalars[pick(std::size(scalars))];
  }

  // Each field has a small chance of the wrong type, so most data still decodes. The doubled
  // backslash puts a JSON escape in the text, and the NUL byte appears only once the value is
  // decoded.
  std::string data() {
    if (pick(20) == 0) return scalar();
    std::vector<std::string> members = {
        member("values", pick(20) ? "[\"v\",\"w\\u0000\"]" : "[1]"),
        member("comment", pick(2)   ? "null"
                          : pick(6) ? "\"c\""
                                    : "3"),
        member("tag", pick(20) ? "false" : "0"),
        member("leaf", pick(20) ? "true" : "\"x\""),
    };
    return object(std::move(members));
  }

  std::string children(int depth) {
    if (pick(20) == 0) return scalar();
    std::string list = "[";
    // Nodes at depth 3 get an empty list, which ends the recursion between node() and children().
    for (std::size_t n = depth < 3 ? pick(4) : 0; n > 0; --n)
      list += (list.size() > 1 ? "," : "") + (pick(30) ? node(depth + 1) : scalar());
    return list + "]";
  }

  std::string node(int depth) {
    std::vector<std::string> members = {
        member("name", pick(20) ? "\"n" + std::to_string(pick(3)) + "\"" : scalar()),
        member("data", data()),
        member("children", children(depth)),
    };
    return object(std::move(members));
  }

  // The members shuffled, sometimes one dropped, repeated or joined by an unknown one.
  std::string object(std::vector<std::string> members) {
    // A Fisher-Yates shuffle drawing from pick(): the loop stops at two members, and pick(i) may
    // choose the element itself, which leaves it in place.
    for (std::size_t i = members.size(); i > 1; --i) std::swap(members[i - 1], members[pick(i)]);
    switch (pick(40)) {
      case 0:
        // The shuffle has already run, so the last member may be any of them.
        members.pop_back();
        break;
      case 1:
      case 2:
        // The copy has the same value as the first, so repeats with differing values need the
        // handwritten texts in ReadsAsTheDocumentReaderDecodes.
        members.push_back(members[pick(members.size())]);
        break;
      case 3:
        members.push_back(member("zzz", scalar()));
        break;
      default:
        break;
    }
    std::string text = "{";
    for (const auto& m : members) text += (text.size() > 1 ? "," : "") + m;
    return text + "}";
  }

  std::mt19937 random_;
};

// What reading the text as a whole document and decoding it gives.
std::string read_as_document(const std::string& text) {
  // Each tree level costs two JSON levels, the node's object and its list of children. With
  // max_depth at 1024 the bound is 2064, the extra 16 leaving room for the root and the innermost
  // data.
  const auto doc = tovrane1x::json::parse_bounded(text, 2 * ct::max_depth + 16);
  if (!doc) return "Failure: " + doc.error();
  const auto tree = ct::of_json(doc->root());
  if (!tree) return ct::render_json_ast(ct::empty_tree());
  // The JSON bound is slightly looser than the tree limit, so a tree just over max_depth gets
  // through parsing and has to be refused here.
  if (tovrane1x::tovtree::depth(*tree) > ct::max_depth)
    return "Failure: " + tovrane1x::tovtree::too_deep(ct::max_depth);
  return ct::render_json_ast(*tree);
}

// Gives a failure the same prefix as read_as_document, so that one string comparison covers both
// the outcome and the message.
std::string read_as_cache(const std::string& file) {
  try {
    return ct::render_json_ast(I_config::read_internal(file));
  } catch (const tovrane1x::Failure& e) {
    return std::string("Failure: ") + e.what();
  }
}

TEST_F(CacheFile, ReadsAsTheDocumentReaderDecodes) {
  cache_texts texts(9);
  int trees = 0;
  for (int round = 0; round < 1500; ++round) {
    const std::string text = texts.next();
    write(path("c"), text);
    const std::string expected = read_as_document(text);
    // Counts only texts that give a tree other than the default. The check after the loop keeps
    // the test from passing on failures and default trees alone.
    trees += expected != ct::render_json_ast(ct::empty_tree()) && !expected.starts_with("Failure");
    ASSERT_EQ(read_as_cache(path("c")), expected) << text;
  }
  EXPECT_GT(trees, 100);

  // A key given twice counts with its later value.
  const std::string data = R"("data":{"values":[],"comment":null,"tag":false,"leaf":true})";
  for (const std::string& members :
       {R"("name":"a","name":1,)" + data + R"(,"children":[])",
        R"("name":1,"name":"a",)" + data + R"(,"children":[])",
        R"("name":"a",)" + data + R"(,"data":2,"children":[])",
        R"("name":"a","data":2,)" + data + R"(,"children":[])",
        R"("name":"a",)" + data + R"(,"children":[],"children":{})",
        R"("name":"a",)" + data + R"(,"children":[1],"children":[])",
        R"("name":"a",)" + data + R"(,"children":[{}],"children":[{"name":"b",)" + data +
            R"(,"children":[]}])"}) {
    const std::string text = "{" + members + "}";
    write(path("c"), text);
    EXPECT_EQ(read_as_cache(path("c")), read_as_document(text)) << text;
  }

  // Strings decoded before the reader stops (a newline, a quote and brackets among them) do
  // not move where the error is placed, nor hide a nesting too deep.
  for (const std::string& text :
       {std::string(R"({"name":"a\nb\"}[{\n",)") + "\n" + R"("data":?})",
        std::string(R"({"name":"\"[\n","children":)") + std::string(2100, '[')}) {
    write(path("c"), text);
    EXPECT_EQ(read_as_cache(path("c")), read_as_document(text)) << text;
  }

  // Only the later list of children counts, for the depth too.
  std::string chain =
      R"({"name":"x","data":{"values":[],"comment":null,"tag":false,"leaf":true},"children":[]})";
  // Makes 1025 parents around the leaf, 1026 levels in all and so over the tree limit. Once inside
  // the outer object, the JSON is 2055 levels deep, still under 2064, so the tree depth decides
  // the result and not the JSON bound.
  for (std::size_t depth = 0; depth <= ct::max_depth; ++depth)
    chain =
        R"({"name":"a","data":{"values":[],"comment":null,"tag":false,"leaf":false},"children":[)" +
        chain + "]}";
  for (
      const std::string& text :
      {R"({"children":[)" + chain +
           R"(],"name":"","data":{"values":[],"comment":null,"tag":false,"leaf":false},"children":[]})",
       R"({"children":[],"name":"","data":{"values":[],"comment":null,"tag":false,"leaf":false},"children":[)" +
           chain + "]}"}) {
    write(path("c"), text);
    EXPECT_EQ(read_as_cache(path("c")), read_as_document(text));
  }
}

TEST_F(CacheFile, AtomicWriteLeavesNoTemporaryFile) {
  write(path("c"), "old");
  I_config::write_internal_atomic(sample("new"), path("c"));
  EXPECT_EQ(read(path("c")), ct::render_json_ast(sample("new")));
  EXPECT_EQ(mode_of(path("c")), 0664u);
  EXPECT_FALSE(std::filesystem::exists(path("c.tmp")));
}

TEST_F(CacheFile, FailedWritesReportTheFile) {
  try {
    I_config::write_internal(sample("x"), path("nodir/c"));
    FAIL() << "wrote into a missing directory";
  } catch (const Write_error& e) {
    // The message is the system's error text, the failed operation and the path, in that order.
    EXPECT_EQ(std::string(e.what()), "No such file or directory open: " + path("nodir/c"));
  }
  // The temporary file cannot be opened: the target keeps its old text.
  write(path("c"), "old");
  std::filesystem::create_directory(path("c.tmp"));
  EXPECT_THROW(I_config::write_internal_atomic(sample("x"), path("c")), Write_error);
  EXPECT_EQ(read(path("c")), "old");
}

// A link planted at a cache's name, or at the name of its temporary copy, must not carry the
// text (nor the mode) to the file it points at.
TEST_F(CacheFile, WritersNeverFollowAPlantedLink) {
  write(path("victim"), "secret");
  chmod(path("victim").c_str(), 0600);
  // Run after each writer, since a write through a link would change the text and a chmod through
  // it would change the mode.
  const auto victim_untouched = [&] {
    EXPECT_EQ(read(path("victim")), "secret");
    EXPECT_EQ(mode_of(path("victim")), 0600u);
  };
  // The atomic writer puts its temporary file next to the target, while replace_internal names it
  // after the source, hence "src.tmp" and not "dst.tmp".
  for (const char* link : {"c.tmp", "src.tmp", "in-place"})
    std::filesystem::create_symlink(path("victim"), path(link));

  I_config::write_internal_atomic(sample("new"), path("c"));
  // If the link at "c.tmp" were kept and renamed into place, the cache itself would become a link.
  EXPECT_FALSE(std::filesystem::is_symlink(path("c")));
  EXPECT_EQ(read(path("c")), ct::render_json_ast(sample("new")));
  // symlink_status looks at the link itself; a plain exists() would follow it and report on the
  // victim.
  EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(path("c.tmp"))));
  victim_untouched();

  write(path("src"), "copied");
  I_config::replace_internal(path("dst"), path("src"));
  EXPECT_EQ(read(path("dst")), "copied");
  victim_untouched();

  try {
    I_config::write_internal(sample("new"), path("in-place"));
    FAIL() << "wrote through a link";
  } catch (const Write_error& e) {
    EXPECT_EQ(std::string(e.what()), "Too many levels of symbolic links open: " + path("in-place"));
  }
  victim_untouched();
}

TEST_F(CacheFile, InPlaceWriteRefusesWhatIsNoRegularFile) {
  ASSERT_EQ(::mkfifo(path("fifo").c_str(), 0600), 0);
  // A write that waits for a reader ends the test instead of hanging it.
  struct alarm_guard {
    // SIGALRM ends the process by default. The destructor cancels the alarm on every way out,
    // including a failed ASSERT, so it cannot hit a later test.
    alarm_guard() { ::alarm(30); }
    ~alarm_guard() { ::alarm(0); }
  } guard;
  const auto refusal = [&] {
    try {
      I_config::write_internal(sample("x"), path("fifo"));
      return std::string("written");
    } catch (const Write_error& e) {
      return std::string(e.what());
    }
  };
  // With no reader, a non-blocking open for writing fails at once, where a blocking one would
  // wait.
  EXPECT_EQ(refusal(), "No such device or address open: " + path("fifo"));
  // Once a reader exists the open can succeed, so the refusal must come from checking the file
  // type. O_NONBLOCK keeps this open from waiting for a writer.
  const int reader = ::open(path("fifo").c_str(), O_RDONLY | O_NONBLOCK);
  ASSERT_GE(reader, 0);
  EXPECT_EQ(refusal(), "Not a regular file open: " + path("fifo"));
  char byte;
  // Zero means end of file: nothing was written and no writer still holds the FIFO. A descriptor
  // left open by the refused write would give -1 instead.
  EXPECT_EQ(::read(reader, &byte, 1), 0);
  ::close(reader);
  EXPECT_EQ(mode_of(path("fifo")), 0600u);
}

// The source is copied, not moved: it survives the call, and a missing source leaves the
// destination as it was.
TEST_F(CacheFile, Replace) {
  write(path("dst"), "old");
  EXPECT_THROW(I_config::replace_internal(path("dst"), path("missing")), Write_error);
  EXPECT_EQ(read(path("dst")), "old");

  write(path("src"), "new");
  I_config::replace_internal(path("dst"), path("src"));
  EXPECT_EQ(read(path("dst")), "new");
  EXPECT_EQ(read(path("src")), "new");
  EXPECT_FALSE(std::filesystem::exists(path("src.tmp")));
}

}  // namespace
