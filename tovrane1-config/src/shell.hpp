#pragma once

#include <optional>
#include <string>
#include <string_view>

// Running command lines through "/bin/sh" and quoting words for it.
namespace tovrane1x::shell {

// What a finished command left behind.
struct outcome {
  // Everything the command wrote on its standard output; empty when reading it failed.
  std::string output;
  // The exit status; absent when the shell was ended by a signal.
  std::optional<int> exit_status;
};

// Runs `/bin/sh -c command_line` with its standard output on a pipe (standard input and
// standard error are this process's own), reads the output to the end, then reaps the shell.
// Blocks until the shell has exited. Throws std::system_error when the shell cannot be
// started and std::invalid_argument when the command line holds a NUL byte (it could not
// reach the shell whole).
outcome run(const std::string& command_line);

// `word` as one single-quoted shell word that the shell reads back byte for byte: every
// single quote inside is written as '\''.
std::string quote(std::string_view word);

}  // namespace tovrane1x::shell
