#pragma once

#include <string>
#include <variant>

#include "config_tree.hpp"
#include "result.hpp"

// The one place where files named by a client are opened: with the file-system rights of
// the peer whose request is being served, never with the daemon's own.
namespace tovconf::client_file {

// The identity of a connection's peer, from the socket's credentials.
struct peer {
  uid_t uid;
  gid_t gid;
};

// While alive, client files are opened with this peer's rights. Without a scope they are
// opened with the daemon's own rights.
class peer_scope {
 public:
  explicit peer_scope(const peer& p);
  ~peer_scope();
  peer_scope(const peer_scope&) = delete;
  peer_scope& operator=(const peer_scope&) = delete;
};

// The library's readers and writer, run as the peer. A file the peer may not open gives the
// reader's or writer's own text for "Permission denied".
tovrane1x::result<tovrane1x::config_tree::t> load_config(const std::string& file_name);
// Read_error (raised) as the cache reader raises it.
tovrane1x::config_tree::t read_config_cache(const std::string& file_name);
tovrane1x::result<std::monostate> save_config(const tovrane1x::config_tree::t& tree,
                                              const std::string& file_name);
// The whole text, or the file name, ": " and the system's description.
tovrane1x::result<std::string> read_text(const std::string& file_name);

}  // namespace tovconf::client_file
