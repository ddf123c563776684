#pragma once

#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <ostream>
#include <string>
#include <vector>

// Runs a program of the build with exactly the arguments and environment a test gives, and
// collects what it writes and how it ends.
namespace tovconf::test {

struct run_outcome {
  std::string out;
  std::string err;
  int status;  // the exit status, or 128 plus the signal that ended it

  bool operator==(const run_outcome&) const = default;
};

inline std::ostream& operator<<(std::ostream& out, const run_outcome& r) {
  return out << "{out: \"" << r.out << "\", err: \"" << r.err << "\", status: " << r.status << "}";
}

inline std::vector<char*> c_strings(std::vector<std::string>& words) {
  std::vector<char*> pointers;
  for (std::string& word : words) pointers.push_back(word.data());
  pointers.push_back(nullptr);
  return pointers;
}

// Reads both pipes to their end together, so neither can fill up and stall the program.
inline void drain(int out_fd, int err_fd, run_outcome& outcome) {
  pollfd fds[2] = {{out_fd, POLLIN, 0}, {err_fd, POLLIN, 0}};
  std::string* into[2] = {&outcome.out, &outcome.err};
  int open = 2;
  while (open > 0) {
    if (::poll(fds, 2, -1) < 0) continue;
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      char buffer[4096];
      const ssize_t n = ::read(fds[i].fd, buffer, sizeof buffer);
      if (n > 0) {
        into[i]->append(buffer, static_cast<std::size_t>(n));
      } else {
        ::close(fds[i].fd);
        fds[i].fd = -1;
        --open;
      }
    }
  }
}

// `file` started with `args` as its whole argument vector (args[0] included, possibly empty).
inline run_outcome run_program(const std::string& file, std::vector<std::string> args,
                               std::vector<std::string> env) {
  const std::vector<char*> argv = c_strings(args);
  const std::vector<char*> envp = c_strings(env);
  int out[2], err[2];
  if (::pipe2(out, O_CLOEXEC) < 0 || ::pipe2(err, O_CLOEXEC) < 0) return {"", "pipe", -1};
  const pid_t child = ::fork();
  if (child == 0) {
    ::dup2(out[1], 1);
    ::dup2(err[1], 2);
    ::execve(file.c_str(), argv.data(), envp.data());
    ::_exit(127);
  }
  ::close(out[1]);
  ::close(err[1]);
  run_outcome outcome{"", "", -1};
  drain(out[0], err[0], outcome);
  int status = 0;
  ::waitpid(child, &status, 0);
  outcome.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return outcome;
}

// The same, in a mount namespace of its own where `dir` is mounted over /var/run, so a
// program with a fixed socket path there meets the test's daemon.
inline run_outcome run_with_var_run(const std::string& dir, const std::string& program,
                                    std::vector<std::string> args, std::vector<std::string> env) {
  std::vector<std::string> wrapped = {
      "unshare", "--mount", "/bin/sh", "-c", "mount --bind \"$0\" /var/run && exec \"$@\"",
      dir,       program};
  wrapped.insert(wrapped.end(), args.begin(), args.end());
  return run_program("/usr/bin/unshare", std::move(wrapped), std::move(env));
}

// Whether this machine lets the tests mount over /var/run in a namespace of their own.
inline bool private_var_run_allowed() {
  static const bool allowed =
      run_program("/usr/bin/unshare",
                  {"unshare", "--mount", "/bin/sh", "-c", "mount --bind /tmp /var/run"}, {})
          .status == 0;
  return allowed;
}

}  // namespace tovconf::test
