/*
 * Checks read_file, then runs the configuration, cache and XML readers, and the replacement of a
 * cache, on things that are not ordinary files: a directory, a FIFO without a writer and, for two
 * of them, an endless device. A table pairs each reader with a file and the message expected; one
 * loop resolves the file name, calls the reader and compares what it throws. The fixture makes the
 * FIFO and sets a timer before each test.
 */
#include "file_io.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <system_error>

#include "config_file.hpp"
#include "file_fixture.hpp"
#include "internal.hpp"
#include "reference_tree_xml.hpp"

namespace {

using namespace tovrane1x;

// A read that blocks ends the test process instead of hanging it.
class FileRead : public file_test {
 protected:
  // The base class goes first because path needs the directory it creates.
  void SetUp() override {
    file_test::SetUp();
    ASSERT_EQ(::mkfifo(path("fifo").c_str(), 0600), 0);
    ::alarm(30);
  }
  // Cancels the timer, which would otherwise run on into later tests of the same process.
  void TearDown() override {
    ::alarm(0);
    file_test::TearDown();
  }
};

TEST_F(FileRead, TakesTheLengthTheFileHasWhenOpened) {
  // The length is passed because the text contains a nul, where a plain conversion would stop. The
  // 19 bytes are the 18 characters written here and the closing nul of the literal.
  const std::string text("some\ntext\0with nul", 19);
  write(path("f"), text);
  EXPECT_EQ(file_io::read_file(path("f")), text);
  // Neither an endless device nor a FIFO without a writer has a length: nothing is read, and
  // nothing waits.
  EXPECT_EQ(file_io::read_file("/dev/zero"), "");
  EXPECT_EQ(file_io::read_file(path("fifo")), "");
  try {
    file_io::read_file(dir_.string());
    FAIL() << "read a directory";
  } catch (const file_io::call_error& e) {
    EXPECT_EQ(e.code().value(), EISDIR);
    EXPECT_STREQ(e.call(), "read");
  }
}

struct reader_case {
  const char* file;
  std::function<void(const std::string&)> read;
  std::string error;  // what the reader reports; "%s" stands for the file name
};

// Replaces the first "%s" and skips its two characters; a text without one is returned unchanged.
std::string filled(const std::string& error, const std::string& file) {
  const auto at = error.find("%s");
  return at == std::string::npos ? error : error.substr(0, at) + file + error.substr(at + 2);
}

// Each reader reports what cannot be read in its own terms, never as a raw system error.
TEST_F(FileRead, ReadersReportWhatCannotBeReadInTheirOwnTerms) {
  // load_config returns its error instead of throwing it. Turning it into a Failure lets the loop
  // below handle all readers in one way.
  const auto load_config = [](const std::string& f) {
    const auto loaded = config_file::load_config(f);
    if (!loaded) throw Failure(loaded.error());
  };
  const auto read_internal = [](const std::string& f) { internal::I_config::read_internal(f); };
  const auto load_from_xml = [](const std::string& f) {
    reference_tree::load_from_xml(reference_tree::empty_tree(), f);
  };
  const auto replace_from = [this](const std::string& f) {
    internal::I_config::replace_internal(path("copy"), f);
  };
  const reader_case cases[] = {
      {"", load_config, "%s: Is a directory"},
      {"", read_internal, "Is a directory read: %s"},
      {"", load_from_xml, "%s"},
      {"", replace_from, "replace error"},
      {"fifo", load_config, "Failure stripping version string from config"},
      {"fifo", read_internal, "Line 1, byte 0: The document is empty."},
      {"fifo", load_from_xml, "No document element found: line 1 in file %s"},
      {"fifo", replace_from, ""},
      {"/dev/zero", load_config, "Failure stripping version string from config"},
      {"/dev/zero", read_internal, "Line 1, byte 0: The document is empty."},
  };
  for (const auto& c : cases) {
    // An absolute name is used as it is, another name is looked up in the test directory, and an
    // empty one stands for the directory itself.
    const std::string file = c.file[0] == '/' ? c.file : c.file[0] ? path(c.file) : dir_.string();
    SCOPED_TRACE(file);
    try {
      c.read(file);
      // Reached when the reader did not throw, so an empty expected error means that the call has
      // to succeed.
      EXPECT_EQ(c.error, "");
    } catch (const error& e) {
      EXPECT_EQ(e.message().value_or(""), filled(c.error, file));
    } catch (const std::system_error& e) {
      ADD_FAILURE() << "raw system error: " << e.what();
    }
  }
}

}  // namespace
