#include "internal.hpp"

#include <fcntl.h>

#include <system_error>
#include <utility>

#include "file_io.hpp"

namespace tovrane1x::internal {

namespace {

// "%s %s: %s": description, failed call, file name.
std::string system_text(const file_io::call_error& e, const std::string& file_name) {
  return file_io::description(e.code().value()) + " " + e.call() + ": " + file_name;
}

template <class Error>
file_io::fd open_or_raise(const std::string& file_name, int flags, mode_t mode = 0) {
  try {
    return file_io::open_file(file_name, flags, mode);
  } catch (const file_io::call_error& e) {
    throw Error(system_text(e, file_name));
  }
}

// A file created under a name that nothing holds: whatever held it (a link planted there, a
// copy left by a failed write) is removed first, and the exclusive create follows no link.
constexpr int fresh_file = O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW;

file_io::fd create_fresh(const std::string& file_name) {
  file_io::remove_quietly(file_name);
  return open_or_raise<Write_error>(file_name, fresh_file, 0664);
}

// The file itself: a link, FIFO or device planted at the name must not receive the text or
// the mode. Without O_NONBLOCK a FIFO would keep the open waiting for a reader.
file_io::fd open_in_place(const std::string& file_name) {
  file_io::fd file =
      open_or_raise<Write_error>(file_name, O_WRONLY | O_CREAT | O_NOFOLLOW | O_NONBLOCK, 0664);
  if (!file_io::is_regular(file)) throw Write_error("Not a regular file open: " + file_name);
  return file;
}

void fill(file_io::fd file, const std::string& text) {
  file_io::truncate(file);
  file_io::write_all(file, text);
  file_io::sync(file);
  file_io::chmod(file, 0664);
  file.close();
}

}  // namespace

namespace detail {

void write_text(const std::string& text, const std::string& file_name) {
  fill(open_in_place(file_name), text);
}

void write_text_atomic(const std::string& text, const std::string& file_name) {
  const std::string temporary = file_name + ".tmp";
  try {
    fill(create_fresh(temporary), text);
    file_io::rename(temporary, file_name);
  } catch (...) {
    file_io::remove_quietly(temporary);
    throw;
  }
}

std::string read_text(const std::string& file_name) {
  try {
    return file_io::read_file(file_name);
  } catch (const file_io::call_error& e) {
    throw Read_error(system_text(e, file_name));
  }
}

}  // namespace detail

void replace_internal(const std::string& destination, const std::string& source) {
  const std::string temporary = source + ".tmp";
  try {
    const std::string text = file_io::read_file(source);
    file_io::remove_quietly(temporary);
    file_io::fd copy = file_io::open_file(temporary, fresh_file, 0664);
    file_io::write_all(copy, text);
    file_io::sync(copy);
    copy.close();
    // Renaming over the destination replaces it in one step; it is never missing.
    file_io::rename(temporary, destination);
  } catch (const std::system_error&) {
    file_io::remove_quietly(temporary);
    throw Write_error("replace error");
  }
}

}  // namespace tovrane1x::internal
