#pragma once

#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "session.hpp"

// The daemon's sessions, keyed by token. A session belongs to the Unix user who set it up:
// another user's token is treated as unknown, except by root.
namespace tovconf::session_table {

struct entry {
  session::session_data record;
  uid_t owner;
  // A commit of this session waits for the commit service.
  bool committing = false;
};

// 40 lowercase hex digits: the SHA-1 of 32 bytes from the operating system's random source.
std::string new_token();

class t {
 public:
  t() { entries_.reserve(10); }

  void add(const std::string& token, session::session_data record, uid_t owner);
  // The session under the token, when the user may use it.
  entry* find(const std::string& token, uid_t user);
  // True when the session existed, the user could use it, and it is gone now.
  bool remove(const std::string& token, uid_t user);
  // The token of a session of that process that the user may use.
  std::optional<std::string> token_of_pid(std::int32_t pid, uid_t user) const;
  // The sessions the user may use, as (token, entry) in the table's order.
  std::vector<std::pair<std::string, const entry*>> visible_to(uid_t user) const;
  bool any_committing() const;

 private:
  static bool may_use(const entry& e, uid_t user) { return user == 0 || e.owner == user; }
  std::unordered_map<std::string, entry> entries_;
};

}  // namespace tovconf::session_table
