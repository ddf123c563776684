#include "client_file.hpp"

#include <grp.h>
#include <pwd.h>
#include <sys/fsuid.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <optional>
#include <system_error>
#include <vector>

#include "config_file.hpp"
#include "file_io.hpp"
#include "internal.hpp"

namespace tovconf::client_file {

namespace fio = tovrane1x::file_io;

namespace {

std::optional<peer> current_peer;

// The peer's supplementary groups; just its group when its user is unknown.
std::vector<gid_t> groups_of(const peer& p) {
  std::vector<char> buffer(16384);
  passwd entry{};
  passwd* found = nullptr;
  if (getpwuid_r(p.uid, &entry, buffer.data(), buffer.size(), &found) != 0 || found == nullptr)
    return {p.gid};
  int count = 64;
  std::vector<gid_t> groups(static_cast<std::size_t>(count));
  if (getgrouplist(found->pw_name, p.gid, groups.data(), &count) < 0) {
    groups.resize(static_cast<std::size_t>(count));
    getgrouplist(found->pw_name, p.gid, groups.data(), &count);
  }
  groups.resize(static_cast<std::size_t>(count));
  return groups;
}

// The raw calls change this thread only; the C library's wrappers of setgroups would change
// every thread of the process.
bool set_thread_groups(const std::vector<gid_t>& groups) {
  return ::syscall(SYS_setgroups, groups.size(), groups.data()) == 0;
}

// Holds the peer's file-system identity on this thread while alive.
class peer_identity {
 public:
  explicit peer_identity(const peer& p) {
    const int n = ::getgroups(0, nullptr);
    own_groups_.resize(static_cast<std::size_t>(n > 0 ? n : 0));
    if (n > 0) ::getgroups(n, own_groups_.data());
    taken_ = set_thread_groups(groups_of(p));
    ::setfsgid(p.gid);
    ::setfsuid(p.uid);
    // Each call answers with the identity in force before it.
    taken_ = taken_ && static_cast<gid_t>(::setfsgid(static_cast<gid_t>(-1))) == p.gid &&
             static_cast<uid_t>(::setfsuid(static_cast<uid_t>(-1))) == p.uid;
  }
  ~peer_identity() {
    ::setfsuid(::geteuid());
    ::setfsgid(::getegid());
    set_thread_groups(own_groups_);
  }
  peer_identity(const peer_identity&) = delete;
  peer_identity& operator=(const peer_identity&) = delete;

  bool taken() const noexcept { return taken_; }

 private:
  std::vector<gid_t> own_groups_;
  bool taken_ = false;
};

// Runs `open` as the current peer; `denied` stands for it when the peer's rights cannot be
// taken (a daemon that is not root serving another user).
template <class Open, class Denied>
auto as_peer(Open&& open, Denied&& denied) -> decltype(open()) {
  if (!current_peer || current_peer->uid == ::geteuid()) return open();
  if (::geteuid() != 0) return denied();
  const peer_identity identity(*current_peer);
  if (!identity.taken()) return denied();
  return open();
}

const std::string permission_denied = fio::description(EACCES);

}  // namespace

peer_scope::peer_scope(const peer& p) {
  current_peer = p;
}

peer_scope::~peer_scope() {
  current_peer.reset();
}

tovrane1x::result<tovrane1x::config_tree::t> load_config(const std::string& file_name) {
  return as_peer([&] { return tovrane1x::config_file::load_config(file_name); },
                 [&]() -> tovrane1x::result<tovrane1x::config_tree::t> {
                   return tovrane1x::fail(file_name + ": " + permission_denied);
                 });
}

tovrane1x::config_tree::t read_config_cache(const std::string& file_name) {
  return as_peer([&] { return tovrane1x::internal::I_config::read_internal(file_name); },
                 [&]() -> tovrane1x::config_tree::t {
                   throw tovrane1x::internal::Read_error(permission_denied + " open: " + file_name);
                 });
}

tovrane1x::result<std::monostate> save_config(const tovrane1x::config_tree::t& tree,
                                              const std::string& file_name) {
  return as_peer([&] { return tovrane1x::config_file::save_config(tree, file_name); },
                 [&]() -> tovrane1x::result<std::monostate> {
                   return tovrane1x::fail(file_name + ": " + permission_denied);
                 });
}

tovrane1x::result<std::string> read_text(const std::string& file_name) {
  const auto read = [&]() -> tovrane1x::result<std::string> {
    try {
      return fio::read_file(file_name);
    } catch (const std::system_error& e) {
      return tovrane1x::fail(file_name + ": " + fio::description(e.code().value()));
    }
  };
  return as_peer(read, [&]() -> tovrane1x::result<std::string> {
    return tovrane1x::fail(file_name + ": " + permission_denied);
  });
}

}  // namespace tovconf::client_file
