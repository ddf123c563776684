#include "shell.hpp"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <stdexcept>
#include <system_error>

extern char** environ;

namespace tovrane1x::shell {

namespace {

[[noreturn]] void raise_errno(int code, const char* what) {
  throw std::system_error(code, std::generic_category(), what);
}

// Owns one file descriptor.
class descriptor {
 public:
  explicit descriptor(int fd = -1) noexcept : fd_(fd) {}
  descriptor(const descriptor&) = delete;
  descriptor& operator=(const descriptor&) = delete;
  ~descriptor() { close(); }

  int get() const noexcept { return fd_; }
  void close() noexcept {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

 private:
  int fd_;
};

// Both ends are close-on-exec, so no other child ever inherits them.
struct pipe_ends {
  descriptor read_end;
  descriptor write_end;
};

pipe_ends make_pipe() {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) raise_errno(errno, "pipe2");
  return {descriptor(fds[0]), descriptor(fds[1])};
}

class spawn_file_actions {
 public:
  spawn_file_actions() {
    if (const int rc = posix_spawn_file_actions_init(&actions_)) raise_errno(rc, "posix_spawn");
  }
  spawn_file_actions(const spawn_file_actions&) = delete;
  spawn_file_actions& operator=(const spawn_file_actions&) = delete;
  ~spawn_file_actions() { posix_spawn_file_actions_destroy(&actions_); }
  const posix_spawn_file_actions_t* get() const noexcept { return &actions_; }
  posix_spawn_file_actions_t* get() noexcept { return &actions_; }

 private:
  posix_spawn_file_actions_t actions_;
};

// The child starts with no signal blocked and SIGPIPE at its default action, whatever this
// process has changed: a program whose reader has gone away should end, not spin on EPIPE.
class spawn_attributes {
 public:
  spawn_attributes() {
    if (const int rc = posix_spawnattr_init(&attr_)) raise_errno(rc, "posix_spawn");
    sigset_t none;
    sigset_t defaults;
    sigemptyset(&none);
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGPIPE);
    posix_spawnattr_setsigmask(&attr_, &none);
    posix_spawnattr_setsigdefault(&attr_, &defaults);
    posix_spawnattr_setflags(&attr_, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  }
  spawn_attributes(const spawn_attributes&) = delete;
  spawn_attributes& operator=(const spawn_attributes&) = delete;
  ~spawn_attributes() { posix_spawnattr_destroy(&attr_); }
  const posix_spawnattr_t* get() const noexcept { return &attr_; }

 private:
  posix_spawnattr_t attr_;
};

pid_t spawn_shell(const std::string& command_line, int stdout_fd) {
  spawn_file_actions actions;
  if (const int rc = posix_spawn_file_actions_adddup2(actions.get(), stdout_fd, STDOUT_FILENO))
    raise_errno(rc, "posix_spawn");
  const spawn_attributes attributes;
  char sh[] = "/bin/sh";
  char dash_c[] = "-c";
  std::string command = command_line;
  char* argv[] = {sh, dash_c, command.data(), nullptr};
  pid_t pid = -1;
  if (const int rc = posix_spawn(&pid, sh, actions.get(), attributes.get(), argv, environ))
    raise_errno(rc, "posix_spawn");
  return pid;
}

// Reads to end of file; a read error gives the empty text.
std::string read_all(int fd) {
  std::string output;
  char chunk[4096];
  for (;;) {
    const ssize_t n = ::read(fd, chunk, sizeof chunk);
    if (n > 0) {
      output.append(chunk, static_cast<std::size_t>(n));
    } else if (n == 0) {
      return output;
    } else if (errno != EINTR) {
      return {};
    }
  }
}

// The shell's wait status, or -1 with errno set.
int reap(pid_t pid) {
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return -1;
  }
  return status;
}

}  // namespace

outcome run(const std::string& command_line) {
  if (command_line.find('\0') != std::string::npos)
    throw std::invalid_argument("command line holds a NUL byte");
  pipe_ends pipe = make_pipe();
  const pid_t pid = spawn_shell(command_line, pipe.write_end.get());
  // Only the child may hold the write end, or end of file would never come.
  pipe.write_end.close();
  outcome result;
  try {
    result.output = read_all(pipe.read_end.get());
  } catch (...) {
    pipe.read_end.close();
    reap(pid);
    throw;
  }
  // Closed before the wait: a child still writing after a failed read gets SIGPIPE instead
  // of blocking forever on a full pipe.
  pipe.read_end.close();
  const int status = reap(pid);
  if (status < 0) raise_errno(errno, "waitpid");
  if (WIFEXITED(status)) result.exit_status = WEXITSTATUS(status);
  return result;
}

std::string quote(std::string_view word) {
  std::string quoted;
  quoted.reserve(word.size() + 2);
  quoted += '\'';
  for (const char c : word) {
    if (c == '\'') {
      quoted += "'\\''";
    } else {
      quoted += c;
    }
  }
  quoted += '\'';
  return quoted;
}

}  // namespace tovrane1x::shell
