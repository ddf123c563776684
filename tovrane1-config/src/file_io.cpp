/*
 * Turns POSIX file calls into functions that throw call_error, which raise builds from errno and
 * the call's name. open_file and create_unique hand out an fd that owns its descriptor, and the
 * reading, writing and syncing functions borrow it. The noexcept helpers drop their failures
 * instead of throwing.
 */
#include "file_io.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>

namespace tovrane1x::file_io {

namespace {

// errno must still be that of the failed call, so nothing may run in between. call_error keeps the
// bare pointer, so pass a string literal.
[[noreturn]] void raise(const char* call) {
  throw call_error(errno, call);
}

std::string read_length(const fd& file) {
  struct stat st {};
  if (::fstat(file.get(), &st) != 0) raise("fstat");
  // Some file systems give directories no length; reading one fails everywhere alike.
  if (S_ISDIR(st.st_mode)) throw call_error(EISDIR, "read");
  std::string text(static_cast<std::size_t>(st.st_size), '\0');
  std::size_t done = 0;
  // A read may deliver less than asked: with 10 bytes expected and 4 delivered, the next round
  // asks for 6 at offset 4.
  while (done < text.size()) {
    const ssize_t n = ::read(file.get(), text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) raise("read");
    // The file ended before its measured length; the resize below drops the unused zero bytes.
    if (n == 0) break;
    done += static_cast<std::size_t>(n);
  }
  text.resize(done);
  return text;
}

}  // namespace

fd::~fd() {
  if (fd_ >= 0) ::close(fd_);
}

void fd::close() {
  const int descriptor = fd_;
  // Cleared before the call, so that when raise throws, the destructor does not close a number the
  // system may have reused.
  fd_ = -1;
  if (::close(descriptor) != 0) raise("close");
}

fd open_file(const std::string& name, int flags, mode_t mode) {
  const int descriptor = ::open(name.c_str(), flags | O_CLOEXEC, mode);
  if (descriptor < 0) raise("open");
  return fd(descriptor);
}

fd create_unique(std::string& name_template) {
  // The chosen name is written into the caller's string.
  const int descriptor = ::mkostemp(name_template.data(), O_CLOEXEC);
  if (descriptor < 0) raise("open");
  return fd(descriptor);
}

std::optional<std::string> link_target(const std::string& name) {
  std::string target(PATH_MAX, '\0');
  const ssize_t n = ::readlink(name.c_str(), target.data(), target.size());
  if (n < 0 && (errno == EINVAL || errno == ENOENT)) return std::nullopt;
  if (n < 0) raise("readlink");
  // readlink cuts a long target without an error, so a completely filled buffer counts as too
  // long.
  if (static_cast<std::size_t>(n) == target.size()) throw call_error(ENAMETOOLONG, "readlink");
  target.resize(static_cast<std::size_t>(n));
  return target;
}

void take_ownership_of(const fd& file, const std::string& name) noexcept {
  struct stat st {};
  if (::stat(name.c_str(), &st) != 0) return;
  // Without the right to give the owner, the group may still be one of ours.
  if (::fchown(file.get(), st.st_uid, st.st_gid) != 0) ::fchown(file.get(), -1, st.st_gid);
}

void remove_quietly(const std::string& name) noexcept {
  ::unlink(name.c_str());
}

std::string read_file(const std::string& name) {
  fd file = open_file(name, O_RDONLY | O_NONBLOCK);
  std::string text = read_length(file);
  file.close();
  return text;
}

bool is_regular(const fd& file) {
  struct stat st {};
  if (::fstat(file.get(), &st) != 0) raise("fstat");
  return S_ISREG(st.st_mode);
}

void write_all(const fd& file, std::string_view text) {
  // A partial write drops the accepted bytes from the front and goes on with the rest; empty text
  // makes no call.
  while (!text.empty()) {
    const ssize_t n = ::write(file.get(), text.data(), text.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) raise("write");
    text.remove_prefix(static_cast<std::size_t>(n));
  }
}

void truncate(const fd& file) {
  // The file offset does not move, so truncate before writing: a later write would otherwise leave
  // a gap of zero bytes.
  if (::ftruncate(file.get(), 0) != 0) raise("ftruncate");
}

void sync(const fd& file) {
  if (::fsync(file.get()) != 0) raise("fsync");
}

void chmod(const fd& file, mode_t mode) {
  if (::fchmod(file.get(), mode) != 0) raise("chmod");
}

void rename(const std::string& from, const std::string& to) {
  if (std::rename(from.c_str(), to.c_str()) != 0) raise("rename");
}

void sync_directory(const std::string& directory) noexcept {
  const int dir = ::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir < 0) return;
  ::fsync(dir);
  ::close(dir);
}

std::string description(int errnum) {
  return std::strerror(errnum);
}

}  // namespace tovrane1x::file_io
