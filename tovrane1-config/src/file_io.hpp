#pragma once

#include <sys/types.h>

#include <optional>
#include <string>
#include <string_view>
#include <system_error>

// Thin POSIX file access for the configuration and cache files. Failures raise call_error.
namespace tovrane1x::file_io {

// A failed system call: errno and the call's name.
class call_error : public std::system_error {
 public:
  call_error(int errnum, const char* call)
      : std::system_error(errnum, std::generic_category(), call), call_(call) {}
  const char* call() const noexcept { return call_; }

 private:
  const char* call_;
};

// An open file descriptor, closed when dropped.
class fd {
 public:
  explicit fd(int descriptor) noexcept : fd_(descriptor) {}
  fd(fd&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }
  fd& operator=(fd&&) = delete;
  fd(const fd&) = delete;
  ~fd();

  int get() const noexcept { return fd_; }
  // Closes now, so that a failure of close is seen.
  void close();

 private:
  int fd_;
};

fd open_file(const std::string& name, int flags, mode_t mode = 0);
// Creates a file of a new, unique name (mode 0600, never through a symbolic link) from
// `name_template`, whose last six bytes "XXXXXX" are replaced to give the name.
fd create_unique(std::string& name_template);
// Where the symbolic link of that name points; absent when the name is no link or missing.
std::optional<std::string> link_target(const std::string& name);
// Gives the file the owner and group of the named one, as far as the process may; without
// such a file, or without the right, the file keeps its own.
void take_ownership_of(const fd& file, const std::string& name) noexcept;
// Removes a name; a failure is left to whoever looks for the file later.
void remove_quietly(const std::string& name) noexcept;
// The file's content: as many bytes as its length when opened (fewer if it shrinks
// meanwhile). Neither the open nor the read waits, so a FIFO or a device, which has no
// length, reads as empty; a directory fails as a read (EISDIR).
std::string read_file(const std::string& name);
bool is_regular(const fd& file);
void write_all(const fd& file, std::string_view text);
void truncate(const fd& file);
void sync(const fd& file);
void chmod(const fd& file, mode_t mode);
void rename(const std::string& from, const std::string& to);
// Makes a completed rename in the directory durable, as far as it can: the rename has
// happened already, so a failure here undoes nothing and is not reported.
void sync_directory(const std::string& directory) noexcept;

// The system's description of an errno value.
std::string description(int errnum);

}  // namespace tovrane1x::file_io
