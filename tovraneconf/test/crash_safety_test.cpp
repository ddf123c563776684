/*
 * Runs the real daemon through sudden death and through a full file system, and checks that its
 * files hold whole, permitted contents afterwards. In the first test, client threads set, commit
 * and save in a loop and record which values each file may hold, while the main thread kills the
 * daemon, compares the files with that record, restarts the daemon and wakes the clients by
 * raising a generation number. In the second, a forked child works on a tiny tmpfs and sends what
 * it saw through a pipe to the parent, which makes the assertions.
 */
#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "config_file.hpp"
#include "config_tree.hpp"
#include "daemon_usage.hpp"
#include "internal.hpp"
#include "serving_fixture.hpp"
#include "tovtree.hpp"

namespace {

namespace pb = tovconf::tovconf_pbt;
namespace config_tree = tovrane1x::config_tree;
using pb::errnum;
using tovconf::test::answer;
using tovconf::test::protocol_client;
using tovconf::test::test_commitd;
using tree_path = std::vector<std::string>;

// What a file holds at one leaf, or why it holds none.
constexpr const char* no_file = "(no file)";
constexpr const char* no_value = "(no value)";

std::string value_at(const config_tree::t& tree, const tree_path& leaf) {
  if (!tovrane1x::tovtree::exists(tree, leaf)) return no_value;
  return config_tree::get_value(tree, leaf);
}

// A cache that cannot be read yields a text no client ever writes, so allowed_values::check
// reports it as a wrong value instead of an exception ending the test.
std::string cache_value(const std::string& file, const tree_path& leaf) {
  if (!std::filesystem::exists(file)) return no_file;
  try {
    return value_at(tovrane1x::internal::I_config::read_internal(file), leaf);
  } catch (const std::exception& e) {
    return std::string("(not a whole cache: ") + e.what() + ")";
  }
}

std::string saved_value(const std::string& file, const tree_path& leaf) {
  if (!std::filesystem::exists(file)) return no_file;
  const auto loaded = tovrane1x::config_file::load_config(file);
  if (!loaded) return "(not a whole configuration: " + loaded.error() + ")";
  return value_at(*loaded, leaf);
}

// The values each file may hold at each client's leaf: the one the last answered write left
// there, and those of writes sent but not yet answered.
class allowed_values {
 public:
  void writing(const std::string& file, int client, const std::string& value) {
    const std::lock_guard lock(mutex_);
    // Adds to the set without dropping the earlier value: after c0v3 was answered and c0v4 sent, a
    // kill may leave either one.
    values_[{file, client}].insert(value);
  }
  void written(const std::string& file, int client, const std::string& value) {
    const std::lock_guard lock(mutex_);
    // Replaces the whole set, since an answered write has to survive a kill and the older value no
    // longer counts as correct.
    values_[{file, client}] = {value};
  }
  // `file` may also hold at a leaf what `source` may hold there.
  void copies(const std::string& file, const std::string& source) { sources_[file] = source; }

  // With nothing written meanwhile, `found(file, client)` is checked against what is allowed
  // and becomes the one allowed value. Gives the failures' descriptions.
  std::vector<std::string> check(const std::function<std::string(const std::string&, int)>& found) {
    // Held while `found` reads the files, so no client changes the sets halfway through. `found`
    // must not call back into this object, or it would deadlock.
    const std::lock_guard lock(mutex_);
    std::vector<std::string> failures;
    std::map<key, std::string> now;
    for (const auto& [k, values] : values_) {
      const std::string value = found(k.first, k.second);
      // Collected apart from values_ until the loop ends, because a copying file still needs the
      // full set of its source. If running.cache were narrowed to c0v4 at once, a session.cache
      // still holding c0v3 from it would be refused.
      now[k] = value;
      std::set<std::string> allowed = values;
      // merge moves elements out of its argument, so it is given a copy and the set of the source
      // stays intact. Only the direct source is consulted, not a source of the source.
      if (const auto source = sources_.find(k.first); source != sources_.end())
        allowed.merge(std::set(values_[{source->second, k.second}]));
      if (allowed.contains(value)) continue;
      std::string text = k.first + " holds " + value + " at client " + std::to_string(k.second) +
                         "'s leaf; allowed:";
      for (const std::string& a : allowed) text += " " + a;
      failures.push_back(text);
    }
    // The kill has settled every write that was under way, so the next round starts from what the
    // files really hold.
    for (auto& [k, values] : values_) values = {now[k]};
    return failures;
  }

 private:
  using key = std::pair<std::string, int>;
  std::mutex mutex_;
  std::map<key, std::set<std::string>> values_;
  // Filled before the client threads start, as copies() takes no lock.
  std::map<std::string, std::string> sources_;
};

// The daemon is killed at random moments while clients commit and save in a loop, each
// client on a leaf of its own, and started again from its running-configuration cache.
class crash_safety_test : public commit_serving_test {
 protected:
  static constexpr int clients = 2;
  static constexpr int kills = 20;

  // Client 0 gets eth1 and client 1 gets eth2. With separate leaves, no client overwrites
  // another's value, and each leaf's history follows from one client's requests alone.
  static tree_path leaf(int client) {
    return {"interfaces", "ethernet", "eth" + std::to_string(client + 1), "description"};
  }
  std::string saved_file(int client) const {
    return path("config/saved" + std::to_string(client) + ".boot");
  }
  std::string session_cache() const { return path("sessions/session.cache"); }

  // The seed fixes only the delays between kills. Thread scheduling still varies, so a replay
  // repeats the timing but not necessarily the same interleaving.
  static unsigned seed() {
    if (const char* given = std::getenv("TOVCONFD_CRASH_SEED")) return std::stoul(given);
    return std::random_device()();
  }

  // Runs on client threads, so a wrong answer is stored for the main thread to report after the
  // join. The exception then leaves the cycle, and run_client waits for the next daemon as it does
  // after a lost connection.
  void expect_success(const pb::response& r, const char* what) {
    if (r.status == errnum::Success) return;
    {
      const std::lock_guard lock(mutex_);
      wrong_answers_.push_back(std::string(what) + ": " + r.error.value_or(r.output.value_or("")));
    }
    throw std::runtime_error(what);
  }

  // Sets, commits and saves until the test ends, starting over on every new daemon.
  void run_client(int client) {
    // Counts on across daemons, so a client never writes the same value twice and an old value
    // cannot pass for a new one.
    int number = 0;
    while (!stopping_) {
      // Read before connecting. If the daemon dies and is replaced before the handler below runs,
      // the number already differs and the wait returns at once; read in the handler, it would
      // make the client miss that daemon.
      const int generation = generation_;
      try {
        protocol_client connection(serving_socket);
        tovconf::test::give_up_after(connection.fd());
        const std::string token = connection.setup_session(500 + client);
        while (!stopping_) cycle(connection, token, client, ++number);
      } catch (const std::exception&) {
        // The daemon is gone: wait for the next one.
        std::unique_lock lock(mutex_);
        restarted_.wait(lock, [&] { return stopping_ || generation_ != generation; });
      }
    }
  }

  void cycle(protocol_client& connection, const std::string& token, int client, int number) {
    // The third value of client 1 is "c1v3", so a failure text shows whose write it was and how
    // old.
    const std::string value = "c" + std::to_string(client) + "v" + std::to_string(number);
    tree_path set_path = leaf(client);
    set_path.push_back(value);
    expect_success(connection.request(pb::request_set{.path = set_path}, token), "set");
    // Recorded before the commit is sent, since the kill may fall after a file was replaced but
    // before the answer arrives. The set above is not recorded: its value must not appear in
    // either cache until a commit is under way.
    allowed_.writing(running_cache(), client, value);
    allowed_.writing(session_cache(), client, value);
    pb::response committed;
    // The other client's commit may be waiting for the service.
    while ((committed = connection.request(pb::request_commit{}, token)).status ==
           errnum::Commit_in_progress)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    expect_success(committed, "commit");
    allowed_.written(running_cache(), client, value);
    allowed_.written(session_cache(), client, value);
    ++commits_;
    // The saved file has its own record because a kill between commit and save leaves it one value
    // behind the caches.
    allowed_.writing(saved_file(client), client, value);
    expect_success(connection.request(pb::request_save{.location = saved_file(client)}, token),
                   "save");
    allowed_.written(saved_file(client), client, value);
    ++saves_;
  }

  // The two caches go through the internal cache reader, the saved files through the configuration
  // parser.
  std::string found(const std::string& file, int client) const {
    return file == running_cache() || file == session_cache() ? cache_value(file, leaf(client))
                                                              : saved_value(file, leaf(client));
  }

  // Both values change under the mutex that waiting clients hold while they test them. Otherwise
  // the notification could fall between a client's test and its sleep and be lost.
  void next_generation(bool stopping) {
    const std::lock_guard lock(mutex_);
    ++generation_;
    stopping_ = stopping;
    restarted_.notify_all();
  }

  allowed_values allowed_;
  // Guards wrong_answers_ and belongs to restarted_; allowed_ has a lock of its own.
  std::mutex mutex_;
  std::condition_variable restarted_;
  // Atomic because run_client also reads it, like stopping_, without holding the mutex.
  std::atomic<int> generation_ = 0;
  std::atomic<bool> stopping_ = false;
  std::atomic<int> commits_ = 0;
  std::atomic<int> saves_ = 0;
  std::vector<std::string> wrong_answers_;
};

TEST_F(crash_safety_test, KilledAtRandomMomentsEachFileIsOldOrNewAndItStartsAgain) {
  const unsigned s = seed();
  SCOPED_TRACE("replay with TOVCONFD_CRASH_SEED=" + std::to_string(s));
  start_with_commits();
  test_commitd service(commitd_socket(), test_commitd::all_succeed);
  // Another client's commit writes this leaf's running value into the session cache.
  allowed_.copies(session_cache(), running_cache());
  for (int c = 0; c < clients; ++c) {
    // States what the files hold before the first commit: a running cache without the leaves, and
    // no session cache or saved files. It also creates the entries that check() walks, so a file
    // is examined even if no client got as far as writing it.
    allowed_.written(running_cache(), c, no_value);
    allowed_.written(session_cache(), c, no_file);
    allowed_.written(saved_file(c), c, no_file);
  }
  std::vector<std::thread> threads;
  for (int c = 0; c < clients; ++c) threads.emplace_back([this, c] { run_client(c); });

  std::mt19937 random(s);
  // Stops after the first failed round, because check() has by then taken the wrong content as the
  // allowed one and later rounds would build on it.
  for (int kill = 0; kill < kills && !HasFailure(); ++kill) {
    // Gives 5 to 79 ms, so that kills land in different steps of a client's cycle.
    std::this_thread::sleep_for(std::chrono::milliseconds(5 + random() % 75));
    ::kill(daemon_->pid(), SIGKILL);
    // Collects the dead process first, so that nothing writes the files any more when they are
    // read. The check also has to come before the restart, as the new daemon may write them again.
    daemon_->wait();
    daemon_.reset();
    const auto failures =
        allowed_.check([this](const std::string& file, int client) { return found(file, client); });
    for (const std::string& failure : failures)
      ADD_FAILURE() << "after kill " << kill << ": " << failure;
    start({"--reload-active-config"}, true);
    // Leaves the loop instead of returning, since the threads must still be joined: destroying a
    // joinable std::thread terminates the program.
    if (HasFatalFailure()) break;
    // Only now, with the daemon up. A client woken earlier would note the new number, fail to
    // connect and then sleep through this daemon's whole life.
    next_generation(false);
  }
  next_generation(true);
  for (std::thread& t : threads) t.join();
  for (const std::string& wrong : wrong_answers_) ADD_FAILURE() << "answered " << wrong;
  // Without these counts the test would also pass if no client ever completed a cycle.
  EXPECT_GT(commits_, 0);
  EXPECT_GT(saves_, 0);
}

// ---------------------------------------------------------------------------------------------
// A full file system

// Runs `scenario` in a child process, in a mount namespace of the child's own where a tmpfs
// of 64 KiB stands over `directory`. The scenario's observations, or nothing when this process
// may not make such a mount.
std::optional<std::vector<std::string>> on_small_tmpfs(
    const std::string& directory, const std::function<std::vector<std::string>()>& scenario) {
  int out[2];
  if (::pipe(out) != 0) return std::nullopt;
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::close(out[0]);
    // The mounts are made private before the tmpfs is added, so that it does not spread to the
    // rest of the system. Status 77 tells the parent that one of the steps was refused.
    if (::unshare(CLONE_NEWNS) != 0 ||
        ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
        ::mount("tovtest", directory.c_str(), "tmpfs", 0, "size=64k,mode=0755") != 0)
      _exit(77);
    std::string report;
    try {
      // Each observation is preceded by its length, so it may contain any bytes: "ab" and "c:d"
      // become "2:ab3:c:d".
      for (const std::string& o : scenario()) report += std::to_string(o.size()) + ":" + o;
    } catch (const std::exception& e) {
      report = "exception: " + std::string(e.what());
    }
    const bool sent =
        ::write(out[1], report.data(), report.size()) == static_cast<ssize_t>(report.size());
    // _exit leaves without running the test program's exit handlers or flushing stdio buffers
    // copied from the parent.
    _exit(sent ? 0 : 1);
  }
  ::close(out[1]);
  std::string report;
  char chunk[4096];
  // Reads to the end before waiting for the child. The other way round, a report larger than the
  // pipe's buffer would block the child in write while the parent waits for it.
  for (ssize_t n; (n = ::read(out[0], chunk, sizeof chunk)) > 0;) report.append(chunk, n);
  ::close(out[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  if (WIFEXITED(status) && WEXITSTATUS(status) == 77) return std::nullopt;
  std::vector<std::string> observations;
  for (std::size_t at = 0; at < report.size();) {
    // Looks for the colon only from the start of a record; colons inside an observation are jumped
    // over by its length.
    const std::size_t colon = report.find(':', at);
    if (colon == std::string::npos) return std::vector<std::string>{report};
    const std::size_t size = std::stoul(report.substr(at, colon - at));
    observations.push_back(report.substr(colon + 1, size));
    at = colon + 1 + size;
  }
  return observations;
}

// Writes until the file system is full; the file's size.
off_t fill(const std::string& file) {
  const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  const std::string block(4096, 'f');
  off_t size = 0;
  // The last successful write may be a partial one, so the size need not be a multiple of the
  // block. The loop ends when a write fails for want of space.
  for (ssize_t n; (n = ::write(fd, block.data(), block.size())) > 0;) size += n;
  ::close(fd);
  return size;
}

class full_file_system_test : public commit_serving_test {
 protected:
  static constexpr off_t page = 4096;
  const tree_path eth1 = {"interfaces", "ethernet", "eth1", "description"};

  pb::response set_and_commit(protocol_client& client, const std::string& token,
                              const std::string& value) {
    tree_path p = eth1;
    p.push_back(value);
    const pb::response set = client.request(pb::request_set{.path = p}, token);
    // A refused set is returned as it is, so the caller sees the first step that failed.
    if (set.status != errnum::Success) return set;
    return client.request(pb::request_commit{}, token);
  }

  // Absent texts show as "-", so a successful save without output reads "0 - -".
  static std::string shown(const pb::response& r) {
    return std::to_string(static_cast<int>(r.status)) + " " + r.output.value_or("-") + " " +
           r.error.value_or("-");
  }

  // On a full file system: a save, then a commit whose session cache needs more room than
  // it had. What each answered, and what the files held before and after.
  std::vector<std::string> save_and_commit_on_full_file_system() {
    // Has to be set before start_argv, which reads it in the forked process to put the test's own
    // directory over /run.
    private_run = true;
    daemon_.emplace(start_argv({TOVCONFD_BINARY, "--config", settings_file(), "--no-daemon"}));
    // Whatever happens, the daemon ends with this process.
    const struct stopping {
      full_file_system_test& test;
      ~stopping() { test.stop(); }
    } stops_daemon{*this};
    // An early return gives a single entry, which fails the caller's size check and is printed
    // there.
    if (!daemon_->wait_until_listening(serving_socket))
      return {"not serving: " + read(path("output/stderr"))};
    test_commitd service(commitd_socket(), test_commitd::all_succeed);
    protocol_client client(serving_socket);
    tovconf::test::give_up_after(client.fd());
    const std::string token = client.setup_session(100);
    const std::string saved = path("sessions/saved.boot");
    // The commit and save leave a good version of all three files, so the failures below have
    // something to damage.
    std::string prepared = shown(set_and_commit(client, token, "before"));
    prepared += " / " + shown(client.request(pb::request_save{.location = saved}, token));
    const std::string saved_before = read(saved), running_before = read(running_cache()),
                      session_before = read(path("sessions/session.cache"));

    const std::string filler = path("sessions/filler");
    // The size may end inside a page, so the shrinking below rounds it up first: 40000 becomes
    // 40960, less one page 36864, which frees exactly one page.
    const off_t filled = fill(filler);
    const std::string save = shown(client.request(pb::request_save{.location = saved}, token));
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(path("sessions")))
      names.push_back(entry.path().filename().string());
    // Directory order is unspecified, so the names are sorted for a comparison with a fixed text.
    // They are listed straight after the failed save, while any temporary file it left would still
    // be there.
    std::sort(names.begin(), names.end());
    std::string listed;
    for (const std::string& n : names) listed += n + " ";

    // Room for the running cache's copy, not for the longer session cache.
    if (::truncate(filler.c_str(), (filled + page - 1) / page * page - page) != 0)
      return {"cannot shrink the filler"};
    // 12000 bytes need almost three pages, more than the single page just freed.
    const std::string commit = shown(set_and_commit(client, token, std::string(12000, 'x')));
    // The order is relied on by FailedWritesKeepTheOldFiles, which reads these entries by index.
    std::vector<std::string> observed = {prepared,
                                         save,
                                         saved_before,
                                         read(saved),
                                         listed,
                                         commit,
                                         running_before,
                                         read(running_cache()),
                                         session_before,
                                         read(path("sessions/session.cache")),
                                         std::to_string(service.received().size())};
    return observed;
  }
};

TEST_F(full_file_system_test, FailedWritesKeepTheOldFiles) {
  const auto observed =
      on_small_tmpfs(path("sessions"), [this] { return save_and_commit_on_full_file_system(); });
  if (!observed)
    GTEST_SKIP() << "this process may not mount a small tmpfs in a mount namespace of its own: "
                    "no full file system to write to";
  // Fatal on a mismatch, because entries 0 to 10 are indexed below.
  ASSERT_EQ(observed->size(), 11u) << observed->front();
  const auto& o = *observed;
  const std::string saved = path("sessions/saved.boot");
  EXPECT_EQ(o[0], "0 interfaces-ethernet; - / 0 - -")
      << "the commit and save before the file system filled up";
  // The save fails with the writer's text; the old file stays, no temporary file is left.
  EXPECT_EQ(o[1], "1 - Error saving config: " + saved + ": No space left on device");
  EXPECT_EQ(o[3], o[2]);
  // Equality alone would also hold for two equally empty reads, so the old value must be present
  // as well.
  EXPECT_NE(o[2].find("description \"before\""), std::string::npos) << o[2];
  EXPECT_EQ(o[4], "filler running.cache saved.boot session.cache ");
  // The commit cannot prepare its caches; neither is left half written.
  EXPECT_EQ(o[5].rfind("1 - ", 0), 0u) << o[5];
  EXPECT_NE(o[5].find("No space left on device"), std::string::npos) << o[5];
  EXPECT_EQ(o[7], o[6]);
  EXPECT_EQ(o[9], o[8]);
  EXPECT_NE(o[8].find("\"before\""), std::string::npos) << o[8];
  // A commit that cannot prepare its caches must fail before the service is called, or the system
  // would change while the caches keep the old state.
  EXPECT_EQ(o[10], "1") << "only the first commit reached the service";
}

}  // namespace
