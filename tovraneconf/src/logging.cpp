/*
 * Callers put entries into one queue under a mutex, and a single writer thread takes them out in
 * order, renders each line of a message through the current destination's template and writes it.
 * Destination switches and notices for standard error travel in the same queue, so a record goes
 * to whichever destination was current at its place in the order. Rules are applied when a record
 * is submitted, not when it is written. The public functions at the end work on one shared
 * facility object.
 */
#include "logging.hpp"

#include <errno.h>
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <condition_variable>
#include <ctime>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>
#include <variant>
#include <vector>

#include <asio/async_result.hpp>
#include <asio/executor_work_guard.hpp>
#include <asio/post.hpp>
#include <asio/use_awaitable.hpp>

#include "file_io.hpp"

namespace tovconf::logging {

namespace {

namespace fio = tovrane1x::file_io;
using clock = std::chrono::system_clock;

constexpr std::array<std::pair<level, std::string_view>, 6> level_names = {{
    {level::Debug, "debug"},
    {level::Info, "info"},
    {level::Notice, "notice"},
    {level::Warning, "warning"},
    {level::Error, "error"},
    {level::Fatal, "fatal"},
}};

// The four-iterator form of equal compares lengths too, so "warn" does not match "warning".
bool same_letters(std::string_view a, std::string_view b) {
  return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
    // tolower is undefined for negative values other than EOF, and a plain char above 0x7f may be
    // negative, hence the casts.
    return std::tolower(static_cast<unsigned char>(x)) ==
           std::tolower(static_cast<unsigned char>(y));
  });
}

std::optional<level> level_of_name(std::string_view name) {
  for (const auto& [l, known] : level_names)
    if (same_letters(name, known)) return l;
  return std::nullopt;
}

// ---------------------------------------------------------------------------------------------
// Rules

struct rule {
  std::string pattern;
  level threshold;
};

// A rule whose level name is not looked up yet, so that a malformed list can be told apart from a
// well-formed one with an unknown level.
struct rule_text {
  std::string pattern;
  std::string level_name;
};

std::string_view trim(std::string_view s) {
  constexpr std::string_view blanks = " \t\n\r";
  const std::size_t first = s.find_first_not_of(blanks);
  // A text of blanks alone gives an empty view, which is_word then refuses.
  if (first == std::string_view::npos) return {};
  return s.substr(first, s.find_last_not_of(blanks) - first + 1);
}

// The arrow test is for texts such as "a->b->c": the split at the first arrow leaves "b->c", which
// has no blanks but is not one word.
bool is_word(std::string_view s) {
  return !s.empty() && s.find_first_of(" \t\n\r") == std::string_view::npos &&
         s.find("->") == std::string_view::npos;
}

// Nothing when the text is not a comma-separated list of "PATTERN -> LEVEL".
std::optional<std::vector<rule_text>> parse_rules(std::string_view text) {
  std::vector<rule_text> rules;
  for (;;) {
    const std::size_t comma = text.find(',');
    const std::string_view piece = text.substr(0, comma);
    const std::size_t arrow = piece.find("->");
    // An empty text and a trailing comma end here too, because the empty piece has no arrow.
    if (arrow == std::string_view::npos) return std::nullopt;
    const std::string_view pattern = trim(piece.substr(0, arrow));
    const std::string_view name = trim(piece.substr(arrow + 2));
    if (!is_word(pattern) || !is_word(name)) return std::nullopt;
    rules.push_back({std::string(pattern), std::string(name)});
    if (comma == std::string_view::npos) return rules;
    // In "*->info,daemon->debug" the comma is at index 7, so 8 characters go and "daemon->debug"
    // is parsed next.
    text.remove_prefix(comma + 1);
  }
}

// ---------------------------------------------------------------------------------------------
// Rendering

std::string date_text(clock::time_point at) {
  const std::time_t seconds = clock::to_time_t(at);
  std::tm local{};
  // localtime_r fills our own tm rather than static storage that another thread's call could
  // overwrite.
  localtime_r(&seconds, &local);
  char text[64];
  // The system logger's own form: "Jan  2 15:04:05".
  return std::string(text, std::strftime(text, sizeof text, "%b %e %H:%M:%S", &local));
}

// The line is a view into the queued message, so a record must not outlive the record_entry it was
// made from.
struct record {
  clock::time_point at;
  std::string_view line;
};

// Nothing means an unknown name; an empty string is a real value, as for an empty message line,
// and still replaces the placeholder.
std::optional<std::string> placeholder(std::string_view name, const record& r) {
  if (name == "date") return date_text(r.at);
  if (name == "name") return program_invocation_short_name;
  if (name == "pid") return std::to_string(::getpid());
  if (name == "section") return std::string(section);
  if (name == "message") return std::string(r.line);
  return std::nullopt;
}

// Unknown placeholders stay as they are written.
std::string render(std::string_view line_template, const record& r) {
  std::string out;
  std::size_t i = 0;
  while (i < line_template.size()) {
    if (line_template.substr(i, 2) == "$(") {
      const std::size_t close = line_template.find(')', i + 2);
      if (close != std::string_view::npos) {
        // For an unknown name only the "$" is copied below and the scan goes on at "(", so later
        // placeholders are still found.
        if (auto value = placeholder(line_template.substr(i + 2, close - i - 2), r)) {
          // The value is not scanned again: a "$(pid)" inside a message stays plain text.
          out += *value;
          i = close + 1;
          continue;
        }
      }
    }
    out += line_template[i++];
  }
  return out;
}

// ---------------------------------------------------------------------------------------------
// Destinations, used by the writer thread only

bool write_line(int fd, std::string text) {
  // The newline joins the text first, so that one write call can carry the whole line.
  text += '\n';
  std::string_view rest = text;
  while (!rest.empty()) {
    const ssize_t n = ::write(fd, rest.data(), rest.size());
    if (n < 0 && errno == EINTR) continue;
    // Part of the line may already be out when this fails. Zero counts as failure, or the loop
    // could spin without progress.
    if (n <= 0) return false;
    rest.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

// Each destination carries its own template, so a switch changes the place and the look of the
// records in one step.
class destination {
 public:
  explicit destination(std::string line_template) : line_template_(std::move(line_template)) {}
  virtual ~destination() = default;

  const std::string& line_template() const noexcept { return line_template_; }
  // False when the record could not be written.
  virtual bool write(level l, const std::string& rendered) = 0;

 private:
  std::string line_template_;
};

class stderr_destination : public destination {
 public:
  using destination::destination;
  bool write(level, const std::string& rendered) override {
    return write_line(STDERR_FILENO, rendered);
  }
};

class file_destination : public destination {
 public:
  file_destination(std::string line_template, fio::fd file)
      : destination(std::move(line_template)), file_(std::move(file)) {}
  bool write(level, const std::string& rendered) override {
    return write_line(file_.get(), rendered);
  }

 private:
  fio::fd file_;
};

// Returns a connected descriptor that the caller must take over, or -1 on any failure.
int connect_datagram(const std::string& path) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // A path exactly as long as sun_path is refused too, which leaves room for the terminating zero
  // that the cleared address provides.
  if (path.size() >= sizeof address.sun_path) return -1;
  path.copy(address.sun_path, path.size());
  const int s = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (s < 0) return -1;
  if (::connect(s, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    ::close(s);
    return -1;
  }
  return s;
}

// The system logger's severities for the levels, in level order.
constexpr std::array<int, 6> syslog_severity = {7, 6, 5, 4, 3, 2};
constexpr int syslog_facility_daemon = 3;

class syslog_destination : public destination {
 public:
  syslog_destination(std::string line_template, std::string path)
      : destination(std::move(line_template)), path_(std::move(path)) {}

  // A logger that restarted has a new socket behind the same name: connect again once.
  bool write(level l, const std::string& rendered) override {
    // The priority is facility times 8 plus severity: a Warning gives 3 * 8 + 4 = 28, so the
    // datagram starts with "<28>". The level indexes the array, so the array must follow the
    // enum's order.
    const int priority = syslog_facility_daemon * 8 + syslog_severity[static_cast<int>(l)];
    const std::string datagram = "<" + std::to_string(priority) + ">" + rendered;
    for (int attempt = 0; attempt < 2; ++attempt) {
      if (!socket_) {
        const int s = connect_datagram(path_);
        // A failed connect uses up an attempt as well, so a missing logger costs two tries per
        // record and never an endless loop.
        if (s < 0) continue;
        socket_.emplace(s);
      }
      if (::send(socket_->get(), datagram.data(), datagram.size(), MSG_NOSIGNAL) ==
          static_cast<ssize_t>(datagram.size()))
        return true;
      // Forgetting the socket makes the second attempt, or the next record, connect afresh.
      socket_.reset();
    }
    return false;
  }

 private:
  std::string path_;
  std::optional<fio::fd> socket_;
};

// stat needs a terminated string, which a string_view does not promise, hence the copy.
bool is_socket(std::string_view path) {
  struct stat st {};
  return ::stat(std::string(path).c_str(), &st) == 0 && S_ISSOCK(st.st_mode);
}

fio::fd open_log_file(const std::string& path) {
  // O_EXCL tells whether this call created the file. Only then are the bits set; a file that was
  // already there keeps its permissions.
  int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_EXCL | O_CLOEXEC, 0640);
  if (fd >= 0) {
    // The umask may have taken bits away; failing here leaves the file only more private.
    (void)!::fchmod(fd, 0640);
  } else if (errno == EEXIST) {
    fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
  }
  if (fd < 0) throw Destination_error(path + ": " + fio::description(errno));
  return fio::fd(fd);
}

// ---------------------------------------------------------------------------------------------
// The queue and its writer thread

struct record_entry {
  // The level travels along because a destination may need it for each line, as the syslog
  // priority does.
  level l;
  clock::time_point at;
  std::string message;
  std::function<void()> on_written;  // empty when nobody waits
};
struct stderr_notice {
  // Goes straight to standard error, without template or threshold, so complaints about rules
  // appear whatever the rules say.
  std::string text;
};
// Owns the new destination until the writer thread reaches this entry and installs it.
struct destination_switch {
  std::unique_ptr<destination> next;
};
using entry = std::variant<record_entry, stderr_notice, destination_switch>;

template <class... F>
struct overloaded : F... {
  using F::operator()...;
};
template <class... F>
overloaded(F...) -> overloaded<F...>;

class facility {
 public:
  facility() : writer_([this] { run(); }) {}
  ~facility() {
    {
      std::lock_guard lock(mutex_);
      // Set under the mutex so that the writer cannot miss it between testing its wait condition
      // and going to sleep.
      stopping_ = true;
    }
    has_work_.notify_one();
    writer_.join();
  }
  facility(const facility&) = delete;
  facility& operator=(const facility&) = delete;

  void set_rules(std::string_view text) {
    // Parsed before the lock is taken, since this step touches no shared state.
    const std::optional<std::vector<rule_text>> parsed = parse_rules(text);
    std::lock_guard lock(mutex_);
    if (!parsed) {
      push_locked(stderr_notice{"Invalid log rules"});
      return;
    }
    // From here the old rules are gone: if every new level name is unknown, the list stays empty
    // and the threshold is Notice.
    rules_.clear();
    for (const rule_text& r : *parsed) {
      if (const std::optional<level> l = level_of_name(r.level_name))
        rules_.push_back({r.pattern, *l});
      else
        push_locked(stderr_notice{"invalid log level (" + r.level_name + ")"});
    }
  }

  bool passes(level l) {
    std::lock_guard lock(mutex_);
    return l >= threshold_locked();
  }

  // False when the level is below the threshold and nothing was queued.
  bool submit(level l, std::string message, std::function<void()> on_written) {
    std::lock_guard lock(mutex_);
    if (l < threshold_locked()) return false;
    // Only records without a callback are dropped; dropping one with a callback would leave its
    // waiter hanging. The size counts switches and notices too.
    if (!on_written && queue_.size() >= queue_capacity) {
      ++dropped_;
      // True although the record is dropped: the result tells only whether the level passed.
      return true;
    }
    // The report goes in ahead of the record, where the gap is. With 5 dropped and 4095 entries
    // queued, the report makes 4096 and the record 4097, so the queue can pass its capacity
    // slightly.
    report_dropped_locked();
    // The time is taken here, so the date shows when the record was logged even if it is written
    // much later.
    push_locked(record_entry{l, clock::now(), std::move(message), std::move(on_written)});
    return true;
  }

  void switch_to(std::unique_ptr<destination> next) {
    std::lock_guard lock(mutex_);
    push_locked(destination_switch{std::move(next)});
  }

  void flush() {
    std::unique_lock lock(mutex_);
    report_dropped_locked();
    // An empty queue is not enough: the writer removes an entry before writing it, and busy_
    // covers that span. The writer thread must not call this, from an on_written for instance, as
    // it would wait for itself.
    drained_.wait(lock, [this] { return queue_.empty() && !busy_; });
  }

 private:
  // The caller must hold mutex_, as for the other _locked methods; it is not recursive, so they do
  // not lock it themselves. The first match wins: "daemon -> error, * -> debug" gives Error.
  level threshold_locked() const {
    for (const rule& r : rules_)
      if (r.pattern == "*" || r.pattern == section) return r.threshold;
    return level::Notice;
  }

  void push_locked(entry e) {
    queue_.push_back(std::move(e));
    has_work_.notify_one();
  }

  void report_dropped_locked() {
    if (dropped_ == 0) return;
    const std::string text =
        std::to_string(dropped_) + " log records dropped: the log destination is too slow";
    // The count restarts even when the threshold hides the Warning, so those drops are not
    // reported later.
    dropped_ = 0;
    if (level::Warning >= threshold_locked())
      push_locked(record_entry{level::Warning, clock::now(), text, {}});
  }

  void run() {
    std::unique_lock lock(mutex_);
    for (;;) {
      has_work_.wait(lock, [this] { return !queue_.empty() || stopping_; });
      // The wait ends with an empty queue only when stopping, so everything queued is handled
      // before the thread ends.
      if (queue_.empty()) return;
      entry next = std::move(queue_.front());
      queue_.pop_front();
      busy_ = true;
      // Unlocked while writing, so callers can go on queueing during a slow write.
      lock.unlock();
      handle(std::move(next));
      lock.lock();
      busy_ = false;
      if (queue_.empty()) drained_.notify_all();
    }
  }

  // Runs on the writer thread without the mutex. Installing a new destination destroys the former
  // one here, after the last record meant for it.
  void handle(entry e) {
    std::visit(overloaded{
                   [this](record_entry& r) { write_record(r); },
                   [](stderr_notice& n) { write_line(STDERR_FILENO, std::move(n.text)); },
                   [this](destination_switch& s) { destination_ = std::move(s.next); },
               },
               e);
  }

  void write_record(record_entry& r) {
    std::string_view rest = r.message;
    for (;;) {
      // "a\nb" gives two records with the same time. Without a newline, substr(0, npos) takes the
      // whole rest and the loop ends.
      const std::size_t newline = rest.find('\n');
      const std::string rendered =
          render(destination_->line_template(), record{r.at, rest.substr(0, newline)});
      // A record the destination refuses is not lost: standard error takes it.
      if (!destination_->write(r.l, rendered)) write_line(STDERR_FILENO, rendered);
      if (newline == std::string_view::npos) break;
      rest.remove_prefix(newline + 1);
    }
    // Called once, after the last line, even when the destination refused a line.
    if (r.on_written) r.on_written();
  }

  // Guards the queue, the rules, the dropped count and the two flags, but not destination_.
  std::mutex mutex_;
  std::condition_variable has_work_;
  std::condition_variable drained_;
  std::deque<entry> queue_;
  std::vector<rule> rules_;
  std::size_t dropped_ = 0;
  // True while the writer handles an entry that has already left the queue.
  bool busy_ = false;
  bool stopping_ = false;
  // The writer thread's own.
  std::unique_ptr<destination> destination_ =
      std::make_unique<stderr_destination>(std::string(early_template));
  // Last: it starts once everything above is ready.
  std::thread writer_;
};

// Made on first use; at exit its destructor writes out what is still queued.
facility& the_facility() {
  // Initialization of a local static is thread-safe, so the first calls may come from several
  // threads at once.
  static facility f;
  return f;
}

// Calls on_written on the writer thread once the records are written, or at once when the
// level is below the threshold.
void log_then(level l, std::string message, std::function<void()> on_written) {
  // submit gets a copy of the callback, because ours is still needed when it returns false.
  if (!the_facility().submit(l, std::move(message), on_written)) on_written();
}

}  // namespace

void set_rules(std::string_view text) {
  the_facility().set_rules(text);
}

bool enabled(level l) {
  return the_facility().passes(l);
}

void log(level l, std::string message) {
  the_facility().submit(l, std::move(message), {});
}

asio::awaitable<void> log_and_wait(level l, std::string message) {
  auto initiation = [](auto handler, level record_level, std::string text) {
    // std::function needs a copyable callable and the handler can only be moved, so the callback
    // shares it through a pointer.
    auto waiting = std::make_shared<decltype(handler)>(std::move(handler));
    // Keeps the event loop running while the coroutine waits for the writer thread.
    auto work = std::make_shared<asio::executor_work_guard<asio::any_io_executor>>(
        asio::make_work_guard(asio::get_associated_executor(*waiting)));
    // Posting resumes the coroutine on its own executor, not on the writer thread. It also keeps
    // the handler from running inside this initiation when the level is below the threshold.
    log_then(record_level, std::move(text),
             [waiting, work] { asio::post(work->get_executor(), [waiting] { (*waiting)(); }); });
  };
  co_await asio::async_initiate<const asio::use_awaitable_t<>&, void()>(
      initiation, asio::use_awaitable, l, std::move(message));
}

void flush() {
  the_facility().flush();
}

// The file is opened on the calling thread, so Destination_error reaches the caller and the
// current destination stays in place.
void to_file(const std::string& path, std::string line_template) {
  the_facility().switch_to(
      std::make_unique<file_destination>(std::move(line_template), open_log_file(path)));
}

void to_syslog(std::string line_template, std::span<const std::string_view> sockets) {
  for (std::string_view candidate : sockets) {
    // This looks only at the file type; the connection is made when the first record is written.
    if (is_socket(candidate)) {
      // Moving the template inside the loop is fine because the function returns right after.
      the_facility().switch_to(
          std::make_unique<syslog_destination>(std::move(line_template), std::string(candidate)));
      return;
    }
  }
  // The switch is queued before the Warning, so the Warning already uses the new template.
  to_stderr(std::move(line_template));
  std::string tried;
  for (std::string_view candidate : sockets)
    tried += (tried.empty() ? "" : ", ") + std::string(candidate);
  log(level::Warning, "No system logger socket found (" + tried + "); logging to standard error");
}

void to_stderr(std::string line_template) {
  the_facility().switch_to(std::make_unique<stderr_destination>(std::move(line_template)));
}

}  // namespace tovconf::logging
