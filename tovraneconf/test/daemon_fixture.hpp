#pragma once

#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "file_fixture.hpp"
#include "generate.hpp"
#include "wire.hpp"

// A whole installation of the daemon in a temporary directory, and the real tovconfd binary
// started in it:
//
//   etc/tovconfd.conf                 settings (all paths absolute, into this directory)
//   config/config.boot, config.failsafe
//   reftree/reftree.cache             generated from the library's fixture definitions
//   sessions/                         running-configuration and session caches
//   lib/validators/  share/           program and data directories
//   output/                           standard output and error of each run
//   run/                              stands over /run for a daemon started with private_run
class daemon_test : public file_test {
 protected:
  struct outcome {
    int status;  // the exit status, or 128 + the signal that ended the process
    std::string out;
    std::string err;
    bool served = false;  // it came to listen on its socket and was stopped there
  };

  // A started daemon; wait() collects it.
  class process {
   public:
    process(pid_t pid, std::string out_file, std::string err_file)
        : pid_(pid), out_file_(std::move(out_file)), err_file_(std::move(err_file)) {}

    // Waits until the daemon exits, or until it listens on `socket`, where it is stopped
    // with SIGTERM. A daemon doing neither within 30 seconds is killed and fails the test.
    outcome wait(const std::string& socket = "") {
      int status = 0;
      bool served = false;
      const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
      while (waitpid(pid_, &status, WNOHANG) == 0) {
        if (!served && !socket.empty() && is_socket(socket)) {
          served = true;
          kill(pid_, SIGTERM);
        } else if (std::chrono::steady_clock::now() > deadline) {
          ADD_FAILURE() << "tovconfd neither exited nor served";
          kill(pid_, SIGKILL);
          waitpid(pid_, &status, 0);
          break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
      }
      const int code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      return {code, read(out_file_), read(err_file_), served};
    }

    // Waits until the daemon accepts connections on `socket`: false when it exits first or
    // takes longer than 30 seconds.
    bool wait_until_listening(const std::string& socket) {
      const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
      int status = 0;
      while (std::chrono::steady_clock::now() < deadline) {
        if (waitpid(pid_, &status, WNOHANG) != 0) return false;
        if (accepts_connections(socket)) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
      }
      return false;
    }

    // Ends the daemon with SIGTERM and collects it.
    outcome stop() {
      kill(pid_, SIGTERM);
      return wait();
    }

    pid_t pid() const noexcept { return pid_; }

   private:
    pid_t pid_;
    std::string out_file_;
    std::string err_file_;
  };

  void SetUp() override {
    file_test::SetUp();
    for (const char* d :
         {"etc", "config", "reftree", "sessions", "lib/validators", "share", "output", "run"})
      std::filesystem::create_directories(path(d));
    tovrane1x::generate::interface_definitions_to_cache(
        std::string(TOV_FIXTURES_DIR) + "/interface-definitions", path("reftree/reftree.cache"));
    appliance = {
        {"name", "testbox"},
        {"data_dir", path("share")},
        {"program_dir", path("lib")},
        {"config_dir", path("config")},
        {"reftree_dir", path("reftree")},
        {"session_dir", path("sessions")},
        {"primary_config", "config.boot"},
        {"fallback_config", "config.failsafe"},
        {"reference_tree", "reftree.cache"},
        {"running_cache", "running.cache"},
        {"session_cache", "session.cache"},
    };
    tovconf = {
        {"socket", path("tovconfd.sock")},
        {"log_template", "[$(section)] $(message)"},
    };
    serving_socket = path("tovconfd.sock");
    write_settings();
    write(boot_file(), boot_config);
    write(fallback_file(), fallback_config);
  }

  // A fresh installation, for the next case of a table.
  void reinstall() {
    TearDown();
    SetUp();
  }

  std::string settings_file() const { return path("etc/tovconfd.conf"); }
  std::string boot_file() const { return path("config/config.boot"); }
  std::string fallback_file() const { return path("config/config.failsafe"); }
  std::string reftree_cache() const { return path("reftree/reftree.cache"); }
  std::string running_cache() const { return path("sessions/running.cache"); }

  // Writes `appliance` and `tovconf` as the settings file.
  void write_settings() const {
    std::string text = "[appliance]\n" + toml_keys(appliance) + "[tovconf]\n" + toml_keys(tovconf);
    write(settings_file(), text);
  }

  // Starts tovconfd with exactly this argument vector (the program name included).
  process start_argv(const std::vector<std::string>& argv) {
    const std::string out = path("output/stdout"), err = path("output/stderr");
    const pid_t pid = fork();
    if (pid == 0) {
      const int out_fd = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      const int err_fd = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      dup2(out_fd, STDOUT_FILENO);
      dup2(err_fd, STDERR_FILENO);
      if (private_run && !mount_over_run(path("run"))) _exit(126);
      std::vector<char*> words;
      for (const std::string& a : argv) words.push_back(const_cast<char*>(a.c_str()));
      words.push_back(nullptr);
      execve(TOVCONFD_BINARY, words.data(), environ);
      _exit(127);
    }
    return process(pid, out, err);
  }

  // tovconfd with these options, started under its own path, until it exits or serves on
  // `serving_socket`.
  outcome run(std::vector<std::string> options) {
    options.insert(options.begin(), TOVCONFD_BINARY);
    return start_argv(options).wait(serving_socket);
  }

  // The usual start: these settings, records on standard error.
  outcome run_daemon(std::vector<std::string> more = {}) {
    std::vector<std::string> options = {"--config", settings_file(), "--no-daemon"};
    options.insert(options.end(), more.begin(), more.end());
    return run(options);
  }

  static constexpr const char* boot_config =
      "interfaces {\n    ethernet eth0 {\n        address 192.0.2.1/24\n    }\n}\n";
  static constexpr const char* fallback_config = "interfaces {\n    loopback lo {\n    }\n}\n";

  std::map<std::string, std::string> appliance;
  std::map<std::string, std::string> tovconf;
  // Where a started daemon listens once it serves.
  std::string serving_socket;
  // Starts the daemon in a mount namespace of its own where the directory "run" of the
  // installation stands over /run, so the commit service it calls at the fixed path
  // /run/tovrane-commitd.sock is the test's own.
  bool private_run = false;

  // Whether this process may make such a namespace.
  static bool can_mount_over_run() {
    static const bool allowed = [] {
      const pid_t pid = fork();
      if (pid == 0) _exit(mount_over_run("/run") ? 0 : 1);
      int status = 0;
      waitpid(pid, &status, 0);
      return WIFEXITED(status) && WEXITSTATUS(status) == 0;
    }();
    return allowed;
  }

 private:
  static bool accepts_connections(const std::string& socket) {
    if (socket.size() >= sizeof(sockaddr_un::sun_path)) return false;
    const sockaddr_un address = tovconf::test::unix_address(socket);
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const bool connected =
        ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
    ::close(fd);
    return connected;
  }
  // In this process only: a mount namespace of its own with `directory` over /run.
  static bool mount_over_run(const std::string& directory) {
    return unshare(CLONE_NEWNS) == 0 &&
           mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0 &&
           mount(directory.c_str(), "/run", nullptr, MS_BIND, nullptr) == 0;
  }
  static bool is_socket(const std::string& file) {
    struct stat st {};
    return ::stat(file.c_str(), &st) == 0 && S_ISSOCK(st.st_mode);
  }
  static std::string toml_keys(const std::map<std::string, std::string>& keys) {
    std::string text;
    for (const auto& [key, value] : keys) text += key + " = \"" + value + "\"\n";
    return text;
  }
};
