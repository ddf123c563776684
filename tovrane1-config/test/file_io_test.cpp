#include "file_io.hpp"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>

namespace {

using namespace tovrane1x;

TEST(FileIo, ReadAllReadsSizelessFilesToTheEnd) {
  int ends[2];
  ASSERT_EQ(::pipe2(ends, O_CLOEXEC), 0);
  file_io::fd read_end(ends[0]);
  const std::string text(100000, 'x');
  {
    file_io::fd write_end(ends[1]);
    // Larger than the pipe buffer: write from a child so the reader drains it meanwhile.
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      ::close(ends[0]);
      file_io::write_all(write_end, text);
      ::_exit(0);
    }
  }
  EXPECT_EQ(file_io::read_all(read_end), text);
  int status = 0;
  ::wait(&status);
}

}  // namespace
