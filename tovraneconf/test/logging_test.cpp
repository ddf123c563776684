/*
 * Logs records through the logging facility and compares what reaches a log file, a datagram
 * socket, standard error or a FIFO with what was expected. Records pass through a queue to a
 * writer thread, so a test has to flush, or await the record, before it looks at the destination.
 * Destination and rules are state of the whole process, which is why the fixture puts them back
 * after a test. Two small helpers play the other side: one receives syslog datagrams, the other
 * holds a pipe full so that the queue backs up behind it.
 */
#include "logging.hpp"

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <regex>
#include <sstream>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/io_context.hpp>
#include <asio/post.hpp>

#include "file_fixture.hpp"
#include "wire.hpp"

namespace {

using namespace tovconf::logging;

// A newline ends a line and does not start another: "a\nb\n" gives two lines, while a blank line
// in the middle is kept as an empty string.
std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// Every test names its own destination and rules; afterwards the facility is back to how
// the daemon starts.
class logging_test : public file_test {
 protected:
  // The destination is switched and the queue flushed before the base class tears down, so that no
  // record is still on its way to a file of the finished test.
  void TearDown() override {
    to_stderr(std::string(early_template));
    set_rules("* -> info");
    flush();
    file_test::TearDown();
  }

  // The records written to a log file of the template "$(message)".
  std::vector<std::string> logged_lines() {
    // The writer thread may still hold records; reading without this flush could miss the last
    // ones.
    flush();
    return lines_of(read(path("log")));
  }

  // Listed by rising severity, so the records of a threshold are always a tail of this list.
  static constexpr level all_levels[] = {level::Debug,   level::Info,  level::Notice,
                                         level::Warning, level::Error, level::Fatal};

  // The numeric value of the level is the message: Debug gives "L0" and Fatal "L5", so the lines
  // written show directly where the threshold lies.
  void log_one_per_level() {
    for (level l : all_levels) log(l, "L" + std::to_string(static_cast<int>(l)));
  }
};

// These records belong to the section "daemon", so a rule for "other" leaves them alone and "*"
// covers them. Level names are read in either case, and the blanks around the arrow may be left
// out.
TEST_F(logging_test, RulesSetTheThreshold) {
  const struct {
    std::string rules;
    std::vector<std::string> written;
  } cases[] = {
      {"* -> debug", {"L0", "L1", "L2", "L3", "L4", "L5"}},
      {"* -> Info", {"L1", "L2", "L3", "L4", "L5"}},
      {"*->WARNING", {"L3", "L4", "L5"}},
      {"* -> fatal", {"L5"}},
      {"daemon -> error", {"L4", "L5"}},
      // No rule names the section: Notice.
      {"other -> debug", {"L2", "L3", "L4", "L5"}},
      {"other -> debug, * -> error", {"L4", "L5"}},
  };
  for (const auto& c : cases) {
    // A log file is appended to, so the records of the previous case would otherwise show up in
    // this one.
    std::filesystem::remove(path("log"));
    to_file(path("log"), "$(message)");
    set_rules(c.rules);
    log_one_per_level();
    EXPECT_EQ(logged_lines(), c.written) << c.rules;
    // enabled() has to agree with what was really written: for "*->WARNING" both give L3, L4 and
    // L5.
    std::vector<std::string> enabled_levels;
    for (level l : all_levels)
      if (enabled(l)) enabled_levels.push_back("L" + std::to_string(static_cast<int>(l)));
    EXPECT_EQ(enabled_levels, c.written) << c.rules;
  }
}

TEST_F(logging_test, UnknownLevelGivesNoticeAndUnreadableRulesChangeNothing) {
  to_file(path("log"), "$(message)");
  // Starting from debug tells the two outcomes apart: had the old rules stayed, L0 and L1 would be
  // written as well.
  set_rules("* -> debug");
  testing::internal::CaptureStderr();
  set_rules("* -> verbose");
  log_one_per_level();
  flush();
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "invalid log level (verbose)\n");
  EXPECT_EQ(logged_lines(), (std::vector<std::string>{"L2", "L3", "L4", "L5"}));

  // Among these are a missing level, a missing arrow, two words in place of a level and a trailing
  // comma. Unlike an unknown level, such text is refused as a whole.
  for (const std::string unreadable : {"", "* ->", "debug", "* -> two words", "* -> info,"}) {
    std::filesystem::remove(path("log"));
    to_file(path("log"), "$(message)");
    // Info differs from the Notice fallback, so L1 in the file proves that the earlier rules still
    // hold.
    set_rules("* -> info");
    testing::internal::CaptureStderr();
    set_rules(unreadable);
    log_one_per_level();
    flush();
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "Invalid log rules\n") << unreadable;
    EXPECT_EQ(logged_lines(), (std::vector<std::string>{"L1", "L2", "L3", "L4", "L5"}))
        << unreadable;
  }
}

// An unknown placeholder and one that is never closed are copied as they stand.
TEST_F(logging_test, TemplateFillsEveryPlaceholder) {
  to_file(path("log"), "$(date)|$(name)|$(pid)|$(section)|$(message)|$(other)|$(");
  log(level::Notice, "hello");
  const std::vector<std::string> lines = logged_lines();
  ASSERT_EQ(lines.size(), 1u);
  // The day is padded with a blank, as in "Jan  5 12:34:56", hence the blank in its first
  // character class. The last group takes the rest of the line, bars included, and is compared as
  // plain text below.
  const std::regex form(R"(([A-Z][a-z]{2} [ 123]\d \d\d:\d\d:\d\d)\|(.*)\|(\d+)\|(.*))");
  std::smatch parts;
  ASSERT_TRUE(std::regex_match(lines[0], parts, form)) << lines[0];
  EXPECT_EQ(parts[2], program_invocation_short_name);
  EXPECT_EQ(parts[3], std::to_string(getpid()));
  EXPECT_EQ(parts[4], "daemon|hello|$(other)|$(");
}

// The text after the last newline counts too, even when nothing is there: the first call gives
// three records and the second one, each with the template around it.
TEST_F(logging_test, EveryLineOfAMessageIsARecord) {
  to_file(path("log"), "> $(message)");
  log(level::Error, "first\nsecond\n");
  log(level::Error, "");
  EXPECT_EQ(logged_lines(), (std::vector<std::string>{"> first", "> second", "> ", "> "}));
}

TEST_F(logging_test, LogFileIsCreatedPrivateAndAppendedTo) {
  // Under this mask a plain open() with mode 0640 would leave 0600, so the 0640 expected below
  // shows that the mask does not decide the mode.
  const mode_t old_mask = umask(077);
  to_file(path("log"), "$(message)");
  umask(old_mask);
  log(level::Error, "one");
  EXPECT_EQ(logged_lines(), (std::vector<std::string>{"one"}));
  EXPECT_EQ(mode_of(path("log")), 0640u);

  // A file that already exists keeps its mode and its contents; only a new one gets 0640.
  chmod(path("log").c_str(), 0600);
  to_file(path("log"), "$(message)");
  log(level::Error, "two");
  EXPECT_EQ(logged_lines(), (std::vector<std::string>{"one", "two"}));
  EXPECT_EQ(mode_of(path("log")), 0600u);
}

// The file is opened within to_file(), so the caller learns of the failure at once and not at the
// first record. A missing directory is not created.
TEST_F(logging_test, LogFileThatCannotBeOpenedIsAnError) {
  const std::string file = path("missing/log");
  try {
    to_file(file, "$(message)");
    FAIL() << "opened " << file;
  } catch (const Destination_error& e) {
    EXPECT_EQ(std::string(e.what()), file + ": No such file or directory");
  }
}

// A datagram socket standing in for the system logger.
class fake_logger {
 public:
  explicit fake_logger(const std::string& path) : path_(path) {
    fd_ = socket(AF_UNIX, SOCK_DGRAM, 0);
    const sockaddr_un address = tovconf::test::unix_address(path);
    // bind() fails on a path that exists, and the destructor leaves the socket's file behind, so a
    // second logger on the same path depends on this.
    unlink(path.c_str());
    EXPECT_EQ(bind(fd_, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
  }
  // The file stays but nobody listens on it any more, so sending to the path fails from here on.
  ~fake_logger() { close(fd_); }

  // The datagrams received so far.
  std::vector<std::string> received() {
    flush();
    std::vector<std::string> datagrams;
    char buffer[4096];
    // MSG_DONTWAIT makes recv() return -1 once no datagram is left, which ends the loop instead of
    // blocking the test.
    for (ssize_t n; (n = recv(fd_, buffer, sizeof buffer, MSG_DONTWAIT)) >= 0;)
      datagrams.emplace_back(buffer, static_cast<std::size_t>(n));
    return datagrams;
  }

 private:
  std::string path_;
  int fd_;
};

TEST_F(logging_test, SyslogGetsOneDatagramPerRecordFromTheFirstSocket) {
  write(path("plain"), "");
  fake_logger logger(path("log.sock"));
  const std::string missing = path("missing"), plain = path("plain"), sock = path("log.sock");
  // Tried in this order: the first does not exist, the second is a regular file, and only the
  // third accepts datagrams.
  const std::string_view sockets[] = {missing, plain, sock};
  to_syslog("$(name)[$(pid)]: $(message)", sockets);
  log(level::Error, "broken\nreally");
  log(level::Notice, "starting");
  log(level::Fatal, "gone");
  const std::string tag =
      std::string(program_invocation_short_name) + "[" + std::to_string(getpid()) + "]: ";
  // The number is the syslog facility times eight plus the severity. With facility 3 (daemon),
  // Error is 3 * 8 + 3 = 27, Notice 3 * 8 + 5 = 29 and Fatal, sent as critical, 3 * 8 + 2 = 26.
  EXPECT_EQ(logger.received(),
            (std::vector<std::string>{"<27>" + tag + "broken", "<27>" + tag + "really",
                                      "<29>" + tag + "starting", "<26>" + tag + "gone"}));
}

TEST_F(logging_test, SyslogThatGoesAwayFallsBackToStderrAndIsFoundAgain) {
  const std::string sock = path("log.sock");
  const std::string_view sockets[] = {sock};
  auto logger = std::make_unique<fake_logger>(sock);
  to_syslog("$(message)", sockets);
  log(level::Error, "one");
  EXPECT_EQ(logger->received(), (std::vector<std::string>{"<27>one"}));

  // With the receiver closed, the next record cannot be sent; it goes to standard error, without
  // the "<27>" that only syslog gets.
  logger.reset();
  testing::internal::CaptureStderr();
  log(level::Error, "two");
  flush();
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "two\n");

  // No new to_syslog() call is made: the facility finds the socket again by itself. The record
  // "two" is not sent a second time.
  logger = std::make_unique<fake_logger>(sock);
  log(level::Error, "three");
  EXPECT_EQ(logger->received(), (std::vector<std::string>{"<27>three"}));
}

TEST_F(logging_test, NoSyslogSocketMeansStderr) {
  const std::string missing = path("missing");
  const std::string_view sockets[] = {missing};
  // Capturing starts before to_syslog(), because that call already causes the notice about the
  // sockets it tried. The notice goes through the template like any record.
  testing::internal::CaptureStderr();
  to_syslog("* $(message)", sockets);
  log(level::Error, "kept");
  flush();
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "* No system logger socket found (" + missing +
                                                        "); logging to standard error\n"
                                                        "* kept\n");
}

// A log file that nobody reads from: the writer thread blocks on it once the pipe is full.
class stuck_fifo {
 public:
  explicit stuck_fifo(const std::string& path) {
    EXPECT_EQ(mkfifo(path.c_str(), 0600), 0);
    // O_NONBLOCK lets this open succeed before there is a writer. It has to precede to_file(), as
    // opening a FIFO for writing needs a reader.
    reader_ = open(path.c_str(), O_RDONLY | O_NONBLOCK);
    to_file(path, "$(message)");
    fill();
  }
  ~stuck_fifo() {
    // finish() may have joined the thread already, and a second join would throw. The descriptor
    // is closed only after the thread that reads it has ended.
    if (drainer_.joinable()) drainer_.join();
    close(reader_);
  }

  // Reads everything until the record "end" in the background.
  void start_draining() {
    drainer_ = std::thread([this] {
      // Clears O_NONBLOCK, so that an empty pipe makes read() wait; otherwise it would fail and
      // end the loop too early.
      fcntl(reader_, F_SETFL, 0);
      std::string text;
      char buffer[65536];
      // The whole text is checked, not the last chunk, because a record can be split between two
      // reads. The length test comes first, as size() - 4 would wrap around on shorter text.
      while (text.size() < 4 || text.compare(text.size() - 4, 4, "end\n") != 0) {
        const ssize_t n = ::read(reader_, buffer, sizeof buffer);
        if (n <= 0) break;
        text.append(buffer, static_cast<std::size_t>(n));
      }
      lines_ = lines_of(text);
    });
  }
  // Stops draining: every record up to here has been read.
  std::vector<std::string> finish() {
    flush();  // so that "end" finds room
    log(level::Error, "end");
    flush();
    // The thread fills lines_ without a lock, so it may be read only after this join.
    // start_draining() must have been called before, or the first flush would wait on the full
    // pipe.
    drainer_.join();
    return lines_;
  }

  // Tests rely on these records coming first and complete: they skip this many lines to reach
  // their own.
  static constexpr int filler_records = 1000;

 private:
  // More than a pipe holds.
  static void fill() {
    // A record is 99 characters and a newline, so 1000 of them make 100,000 bytes, against the
    // 65,536 a Linux pipe holds by default.
    for (int i = 0; i < filler_records; ++i) log(level::Error, std::string(99, 'x'));
  }

  int reader_;
  std::thread drainer_;
  std::vector<std::string> lines_;
};

TEST_F(logging_test, FullQueueDropsRecordsAndSaysHowMany) {
  stuck_fifo fifo(path("fifo"));
  // Three times what the queue holds, logged while the writer is stuck, so some must be dropped.
  const int records = 3 * static_cast<int>(queue_capacity);
  for (int i = 0; i < records; ++i) log(level::Error, "r" + std::to_string(i));
  fifo.start_draining();
  std::vector<std::string> lines = fifo.finish();

  ASSERT_GT(lines.size(), static_cast<std::size_t>(stuck_fifo::filler_records));
  lines.erase(lines.begin(), lines.begin() + stuck_fifo::filler_records);
  ASSERT_EQ(lines.back(), "end");
  lines.pop_back();
  // Kept records come in order; each run of dropped ones is counted where it was.
  const std::regex notice(R"((\d+) log records dropped: the log destination is too slow)");
  // next is the lowest index still allowed. For r0, r1, a notice of 3, then r5: next is 2 when 5
  // arrives and becomes 6, with 3 kept and 3 dropped, together the 6 records logged.
  int kept = 0, dropped = 0, next = 0;
  for (const std::string& line : lines) {
    std::smatch count;
    if (std::regex_match(line, count, notice)) {
      dropped += std::stoi(count[1]);
      continue;
    }
    ASSERT_EQ(line.front(), 'r') << line;
    const int index = std::stoi(line.substr(1));
    ASSERT_GE(index, next);
    next = index + 1;
    ++kept;
  }
  EXPECT_GT(dropped, 0);
  EXPECT_EQ(kept + dropped, records);
}

// Draining starts only in the posted handler. If the wait blocked the thread instead of suspending
// the coroutine, that handler would never run and the test would hang.
TEST_F(logging_test, WaitingForARecordLetsTheEventLoopRun) {
  stuck_fifo fifo(path("fifo"));
  asio::io_context loop;
  std::vector<std::string> events;
  asio::co_spawn(
      loop,
      [&]() -> asio::awaitable<void> {
        co_await log_and_wait(level::Notice, "waited");
        events.push_back("written");
      },
      asio::detached);
  asio::post(loop, [&] {
    events.push_back("loop ran");
    fifo.start_draining();
  });
  loop.run();
  EXPECT_EQ(events, (std::vector<std::string>{"loop ran", "written"}));
  const std::vector<std::string> lines = fifo.finish();
  EXPECT_EQ(lines.at(stuck_fifo::filler_records), "waited");
}

TEST_F(logging_test, WaitedRecordIsWrittenWhenTheWaitEnds) {
  to_file(path("log"), "$(message)");
  asio::io_context loop;
  std::string seen_below, seen_after;
  asio::co_spawn(
      loop,
      [&]() -> asio::awaitable<void> {
        // Info is the threshold here, so nothing is written for this record and the wait still has
        // to end.
        co_await log_and_wait(level::Debug, "below the threshold");
        seen_below = read(path("log"));
        // There is no flush before the read: the end of the wait alone promises that the record is
        // in the file.
        co_await log_and_wait(level::Notice, "kept");
        seen_after = read(path("log"));
      },
      asio::detached);
  loop.run();
  EXPECT_EQ(seen_below, "");
  EXPECT_EQ(seen_after, "kept\n");
}

}  // namespace
