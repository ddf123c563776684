/*
 * Starts programs with fork and exec, optionally sending their output to files, and collects their
 * exit status once. `run_this_program` builds on that to run the benchmark binary to its end and
 * return what it printed. `wait_until_listening` polls a started server by connecting to its
 * socket until it accepts, exits or runs out of time.
 */
#include "processes.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <stdexcept>
#include <thread>

#include "corpus.hpp"
#include "served.hpp"

namespace bench {

namespace {

void redirect(const std::string& file, int fd) {
  if (file.empty()) return;
  // Runs in the forked child. The descriptor made by `dup2` does not inherit close-on-exec, so it
  // survives `execv` while `opened` is closed there. Failure leaves through `_exit`, which skips
  // the exit handlers and stdio buffers copied from the parent.
  const int opened = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (opened < 0 || ::dup2(opened, fd) < 0) _exit(126);
}

}  // namespace

child_process::child_process(const std::vector<std::string>& argv, const std::string& out_file,
                             const std::string& err_file) {
  std::vector<char*> words;
  for (const std::string& a : argv) words.push_back(const_cast<char*>(a.c_str()));
  // `execv` needs a null-terminated array. It is built before the fork, so the child allocates
  // nothing for it, and its pointers borrow from `argv`.
  words.push_back(nullptr);
  pid_ = ::fork();
  if (pid_ < 0) throw std::runtime_error("fork failed");
  if (pid_ == 0) {
    redirect(out_file, STDOUT_FILENO);
    redirect(err_file, STDERR_FILENO);
    ::execv(words[0], words.data());
    _exit(127);
  }
}

child_process::~child_process() {
  // Once the child is collected its pid may belong to another process, so no signal may be sent to
  // it.
  if (collected_) return;
  ::kill(pid_, SIGTERM);
  wait();
}

int child_process::wait() {
  if (!collected_) {
    // A signal handled by this process can interrupt `waitpid`, which is then simply repeated.
    // Later calls answer from `status_`; a child ended by SIGTERM gives 128 + 15 = 143.
    while (::waitpid(pid_, &status_, 0) < 0 && errno == EINTR) {
    }
    collected_ = true;
  }
  return WIFEXITED(status_) ? WEXITSTATUS(status_) : 128 + WTERMSIG(status_);
}

bool child_process::exited() {
  // With `WNOHANG` the result is 0 while the child runs. When it has ended, this call collects it
  // and keeps the status for `wait()`.
  if (!collected_ && ::waitpid(pid_, &status_, WNOHANG) == pid_) collected_ = true;
  return collected_;
}

std::string this_program() {
  return std::filesystem::read_symlink("/proc/self/exe").string();
}

std::string run_this_program(const std::vector<std::string>& arguments,
                             const std::string& scratch_directory) {
  const std::string out = scratch_directory + "/child.out";
  std::vector<std::string> argv = {this_program()};
  argv.insert(argv.end(), arguments.begin(), arguments.end());
  child_process child(argv, out);
  const int status = child.wait();
  // Read and removed before the status is checked, so a failed run leaves no file behind. The name
  // is fixed, so runs sharing a scratch directory must not overlap.
  std::string output = read_file(out);
  std::filesystem::remove(out);
  if (status != 0)
    throw std::runtime_error("the run with " + arguments.front() + " failed with status " +
                             std::to_string(status));
  return output;
}

bool wait_until_listening(child_process& process, const std::string& socket) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(1);
  while (std::chrono::steady_clock::now() < deadline) {
    if (process.exited()) return false;
    try {
      // The probe connects and closes at once, so the server sees a client that sends no frame. A
      // refused connection or missing socket file is a `std::system_error` and means another try
      // after 10 ms; a too long path is a plain `std::runtime_error` and passes through.
      framed_connection probe(socket);
      return true;
    } catch (const std::system_error&) {
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

}  // namespace bench
