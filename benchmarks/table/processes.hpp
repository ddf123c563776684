#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

// The other processes of a benchmark run: the daemon, the echo server, and fresh copies of
// the benchmark itself for what must be measured in a clean process.
namespace bench {

// A started program; ended with SIGTERM and collected when the object goes.
class child_process {
 public:
  // Standard output and error go to these files, or stay the benchmark's own when empty.
  child_process(const std::vector<std::string>& argv, const std::string& out_file = "",
                const std::string& err_file = "");
  ~child_process();
  child_process(const child_process&) = delete;
  child_process& operator=(const child_process&) = delete;

  // Waits for the exit: the exit status, or 128 + the signal that ended it.
  int wait();
  bool exited();

 private:
  pid_t pid_;
  bool collected_ = false;
  int status_ = 0;
};

// The running benchmark program, for starting it again in another mode.
std::string this_program();

// Runs the benchmark program with these arguments to its end: its standard output, or a
// std::runtime_error when it fails.
std::string run_this_program(const std::vector<std::string>& arguments,
                             const std::string& scratch_directory);

// Waits until `process` accepts connections on the Unix socket, for at most a minute: false
// when it exits first or does not come to listen.
bool wait_until_listening(child_process& process, const std::string& socket);

}  // namespace bench
