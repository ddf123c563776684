#pragma once

#include <cstddef>
#include <cstdint>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "commit.hpp"
#include "config_tree.hpp"
#include "error.hpp"
#include "json.hpp"
#include "result.hpp"
#include "world.hpp"

// A client's session: its record, its pending changes, and the operations on them. The
// proposed configuration is the running configuration with the changes replayed; the one last
// computed is kept with the changes and reused while the running configuration and the
// reference tree stay the same.
namespace tovconf::session {

using tovrane1x::util::path;
using config = tovrane1x::config_tree::t;

struct CfgSet {
  tovrane1x::util::path path;
  std::optional<std::string> value;
  tovrane1x::config_tree::value_behaviour behaviour;

  bool operator==(const CfgSet&) const = default;
};
struct CfgDelete {
  tovrane1x::util::path path;
  std::optional<std::string> value;

  bool operator==(const CfgDelete&) const = default;
};
// Paths are node paths from the root; the value, if any, is held apart.
using cfg_op = std::variant<CfgSet, CfgDelete>;

// What a proposed configuration was computed from, with the result; defined by the session
// operations.
struct proposed_memo;

// A list of operations, newest first, as an immutable value: putting one in front shares every
// older operation, so copies are cheap and a list is known by its identity. Each list carries a
// slot for the proposed configuration last computed for exactly its operations; the slot is a
// cache, shared by every copy, and never part of the list's value.
class cfg_op_list {
  struct node;

 public:
  class const_iterator {
   public:
    using iterator_category = std::forward_iterator_tag;
    using value_type = cfg_op;
    using difference_type = std::ptrdiff_t;
    using pointer = const cfg_op*;
    using reference = const cfg_op&;

    const_iterator() = default;
    reference operator*() const;
    pointer operator->() const { return &**this; }
    const_iterator& operator++();
    const_iterator operator++(int) {
      const_iterator before = *this;
      ++*this;
      return before;
    }
    bool operator==(const const_iterator&) const = default;

   private:
    friend class cfg_op_list;
    explicit const_iterator(const node* at) : at_(at) {}
    const node* at_ = nullptr;
  };
  using iterator = const_iterator;
  using value_type = cfg_op;

  cfg_op_list() = default;
  // Newest first, as the vector holds them; implicit, as a computed changeset takes the place
  // of the old one as it is.
  cfg_op_list(std::vector<cfg_op> ops);

  cfg_op_list prepended(cfg_op op) const;
  bool empty() const noexcept { return !head_; }
  std::size_t size() const noexcept;
  const cfg_op& front() const;
  // Without its newest operation.
  cfg_op_list older() const;
  const_iterator begin() const noexcept { return const_iterator(head_.get()); }
  const_iterator end() const noexcept { return const_iterator(); }

  friend bool operator==(const cfg_op_list& a, const cfg_op_list& b);

  // The cache slot; an empty list has none and keeps nothing.
  const std::shared_ptr<const proposed_memo>& kept_proposed() const noexcept;
  void keep_proposed(std::shared_ptr<const proposed_memo> memo) const;

 private:
  explicit cfg_op_list(std::shared_ptr<node> head) : head_(std::move(head)) {}
  std::shared_ptr<node> head_;
};

struct aux_op {
  std::string script_name;
  std::optional<std::string> tag_value;
  cfg_op_list changeset;  // newest first

  bool operator==(const aux_op&) const = default;
};

// Shared by every copy of a session record and by a commit waiting on it, and changed in
// place: owner scripts register their changes while the commit service runs them.
using aux_changeset_ptr = std::shared_ptr<std::vector<aux_op>>;

struct session_data {
  bool modified = false;
  bool conf_mode = false;
  cfg_op_list changeset;  // newest first
  aux_changeset_ptr aux_changeset = std::make_shared<std::vector<aux_op>>();
  path edit_level;
  std::string client_app;
  std::int32_t client_pid = 0;
  std::string client_user;
  std::string client_sudo_user;
};

// The text is sent back to the client as the error of a Fail answer.
struct Session_error : tovrane1x::error {
  explicit Session_error(std::string message)
      : error("Session.Session_error", std::move(message)) {}
};

// Record, changeset and replay.

session_data make(const world& w, std::string client_app, std::string client_sudo_user,
                  std::string client_user, std::int32_t client_pid);
// Paths relative to the edit level.
session_data set(const world& w, const session_data& s, const path& p);
session_data delete_(const world& w, const session_data& s, const path& p);
// Paths from the root; s.aux_changeset is replaced in place.
void aux_set(const world& w, const session_data& s, const path& p, const std::string& script_name,
             const std::optional<std::string>& tag_value);
void aux_delete(const world& w, const session_data& s, const path& p,
                const std::string& script_name, const std::optional<std::string>& tag_value);
session_data discard(const world& w, const session_data& s);
void validate(const world& w, const session_data& s, const path& p);

// Exactly what replaying the changeset on the running configuration gives; replays only the
// operations that the kept proposed configuration does not cover yet.
config get_proposed_config(const world& w, const session_data& s);
// The operations that turn left into right when replayed.
std::vector<cfg_op> get_changeset(const world& w, const session_data& s, const config& left,
                                  const config& right);

void cfg_op_to_json(tovrane1x::json::writer& out, const cfg_op& op);
void aux_op_to_json(tovrane1x::json::writer& out, const aux_op& op);
void session_data_to_json(tovrane1x::json::writer& out, const session_data& s);
std::string sprint_changeset(const std::vector<aux_op>& aux_changeset);

config apply_cfg_op(const world& w, const cfg_op& op, const config& tree);
// In list order.
config apply_changes(const world& w, const cfg_op_list& ops, const config& tree);
cfg_op_list update_set(const world& w, const session_data& s, const cfg_op_list& changeset,
                       const path& p);
cfg_op_list update_delete(const world& w, const session_data& s, const cfg_op_list& changeset,
                          const path& p);

// Edit levels and the shell prompt.

std::string edit_env_str(const session_data& s);
std::pair<session_data, std::string> set_edit_level(const world& w, const session_data& s,
                                                    const path& p);
std::pair<session_data, std::string> set_edit_level_up(const world& w, const session_data& s);
std::pair<session_data, std::string> reset_edit_level(const world& w, const session_data& s);
std::string get_edit_level(const world& w, const session_data& s);
bool edit_level_root(const world& w, const session_data& s);

// Files and changes.

bool session_changed(const world& w, const session_data& s);
session_data load(const world& w, const session_data& s, const std::string& file, bool cached);
session_data merge(const world& w, const session_data& s, const std::string& file,
                   bool destructive);
session_data save(const world& w, const session_data& s, const std::string& file);
// The running configuration is saved for the comparison to a file of the daemon's own, whose
// name does not hold the token.
bool config_unsaved(const world& w, const session_data& s, const std::string& file,
                    const std::string& token);
void validate_tree(const world& w, const config& tree);

// Queries on the proposed configuration; paths from the root unless said otherwise.

std::string get_value(const world& w, const session_data& s, const path& p);
std::vector<std::string> get_values(const world& w, const session_data& s, const path& p);
std::vector<std::string> list_children(const world& w, const session_data& s, const path& p);
bool exists(const world& w, const session_data& s, const path& p);
// Path relative to the edit level.
std::string show_config(const world& w, const session_data& s, const path& p);
bool reference_path_exists(const world& w, const session_data& s, const path& p);
std::string get_path_type(const world& w, const session_data& s, const path& p,
                          bool legacy_format = false);
std::string get_completion_env(const world& w, const session_data& s, const path& words,
                               bool legacy_format = false);

// Cache files and per-session copies; an error text where a write failed.

std::optional<std::string> write_running_cache(const world& w);
std::optional<std::string> write_session_cache(const world& w, const config& tree);
std::string get_config(const world& w, const session_data& s, const std::string& token);
// Raises Failure naming each copy that exists but cannot be removed.
void cleanup_config(const world& w, const std::string& token);

// Commit preparation and post-processing.

tovrane1x::result<commit::commit_data> prepare_commit(const world& w, const session_data& s,
                                                      const config& proposed,
                                                      const std::string& token,
                                                      bool dry_run = false);
// (new running configuration, new proposed configuration).
std::pair<config, config> post_process_commit(const world& w, const session_data& s,
                                              const commit::commit_data& c, const config& proposed);

}  // namespace tovconf::session
