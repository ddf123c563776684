#include "session.hpp"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <iterator>
#include <system_error>

#include "client_file.hpp"
#include "completion.hpp"
#include "config_diff.hpp"
#include "config_file.hpp"
#include "file_io.hpp"
#include "internal.hpp"
#include "reference_tree.hpp"
#include "tovlist.hpp"
#include "tovtree.hpp"
#include "util.hpp"

namespace tovconf::session {

namespace internal = tovrane1x::internal;
namespace config_tree = tovrane1x::config_tree;
namespace reference_tree = tovrane1x::reference_tree;
namespace tovtree = tovrane1x::tovtree;
namespace util = tovrane1x::util;
namespace fio = tovrane1x::file_io;

using config_tree::value_behaviour;

// The running configuration and the reference tree are held, not only compared, so that
// neither can be freed and another tree take its address.
struct proposed_memo {
  config running;
  reference_tree::t reftree;
  config proposed;
};

// Lists of operations.

struct cfg_op_list::node {
  node(cfg_op op, std::shared_ptr<node> older)
      : op(std::move(op)),
        older(std::move(older)),
        size(1 + (this->older ? this->older->size : 0)) {}
  node(const node&) = delete;
  node& operator=(const node&) = delete;
  // One nested call per operation would overflow the stack for a long list.
  ~node() {
    std::shared_ptr<node> next = std::move(older);
    while (next && next.use_count() == 1) next = std::move(next->older);
  }

  cfg_op op;
  std::shared_ptr<node> older;
  std::size_t size;
  std::shared_ptr<const proposed_memo> kept;
};

const cfg_op& cfg_op_list::const_iterator::operator*() const {
  return at_->op;
}

cfg_op_list::const_iterator& cfg_op_list::const_iterator::operator++() {
  at_ = at_->older.get();
  return *this;
}

cfg_op_list::cfg_op_list(std::vector<cfg_op> ops) {
  for (auto op = ops.rbegin(); op != ops.rend(); ++op)
    head_ = std::make_shared<node>(std::move(*op), std::move(head_));
}

cfg_op_list cfg_op_list::prepended(cfg_op op) const {
  return cfg_op_list(std::make_shared<node>(std::move(op), head_));
}

std::size_t cfg_op_list::size() const noexcept {
  return head_ ? head_->size : 0;
}

const cfg_op& cfg_op_list::front() const {
  return head_->op;
}

cfg_op_list cfg_op_list::older() const {
  return cfg_op_list(head_->older);
}

bool operator==(const cfg_op_list& a, const cfg_op_list& b) {
  return a.head_ == b.head_ || (a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin()));
}

const std::shared_ptr<const proposed_memo>& cfg_op_list::kept_proposed() const noexcept {
  static const std::shared_ptr<const proposed_memo> none;
  return head_ ? head_->kept : none;
}

void cfg_op_list::keep_proposed(std::shared_ptr<const proposed_memo> memo) const {
  if (head_) head_->kept = std::move(memo);
}

namespace {

path joined(const path& first, const path& second) {
  path full = first;
  full.insert(full.end(), second.begin(), second.end());
  return full;
}

void require_path(const path& p) {
  if (p.empty()) throw Session_error("Path is empty");
}

// A reference tree reloaded with another schema may no longer know a path set before.
Session_error unknown_path(const path& p) {
  return Session_error("Configuration path " + util::shown_path(p) +
                       " is not in the reference tree");
}

path known_refpath(const world& w, const path& p) {
  path r = reference_tree::refpath(w.reftree, p);
  if (r.empty()) throw unknown_path(p);
  return r;
}

// Whether split_path took every word of p as a node name or the value.
bool wholly_split(const path& p, const path& nodes, const std::optional<std::string>& value) {
  return nodes.size() + (value ? 1 : 0) == p.size();
}

session_data with_changeset(session_data s, cfg_op_list changeset) {
  s.changeset = std::move(changeset);
  return s;
}

session_data with_edit_level(session_data s, path level) {
  s.edit_level = std::move(level);
  return s;
}

CfgSet set_op(const world& w, const path& p) {
  auto [nodes, value] = reference_tree::split_path(w.reftree, p);
  const bool multi = reference_tree::is_multi(w.reftree, known_refpath(w, nodes));
  return CfgSet{std::move(nodes), std::move(value),
                multi ? value_behaviour::AddValue : value_behaviour::ReplaceValue};
}

config apply_set(const world& w, const CfgSet& op, const config& tree) {
  const path r = reference_tree::refpath(w.reftree, op.path);
  // Not in the reference tree (any more): skipped like a set that changes nothing.
  if (r.empty()) return tree;
  try {
    const config changed = reference_tree::is_leaf(w.reftree, r)
                               ? config_tree::set(tree, op.path, op.value, op.behaviour)
                               : config_tree::create_node(tree, op.path);
    return reference_tree::set_tag_data(w.reftree, changed, op.path);
  } catch (const config_tree::Useless_set&) {
    return tree;
  } catch (const config_tree::Duplicate_value&) {
    return tree;
  }
}

config apply_delete(const CfgDelete& op, const config& tree) {
  try {
    return config_tree::prune_delete(config_tree::delete_(tree, op.path, op.value), op.path);
  } catch (const tovtree::Nonexistent_path&) {
    return tree;
  } catch (const config_tree::No_such_value&) {
    return tree;
  }
}

// The proposed configuration kept for the changes, when it was computed for w's running
// configuration and reference tree; with no changes, the running configuration itself.
const config* kept_for(const world& w, const cfg_op_list& changes) {
  if (changes.empty()) return &w.running_config;
  const proposed_memo* memo = changes.kept_proposed().get();
  if (memo == nullptr || !memo->running.same_node(w.running_config) ||
      !memo->reftree.same_node(w.reftree))
    return nullptr;
  return &memo->proposed;
}

// Replays, oldest first, the operations above the newest older list whose proposed
// configuration is kept for w (or above none: on the running configuration), and keeps the
// result for the changes. The older list's memo and every outdated one passed on the way are
// dropped, so a list holds one proposed configuration, not one per operation.
config proposed_of(const world& w, const cfg_op_list& changes) {
  if (const config* kept = kept_for(w, changes)) return *kept;
  std::vector<const cfg_op*> newer;  // newest first
  cfg_op_list base = changes;
  const config* start = nullptr;
  while ((start = kept_for(w, base)) == nullptr) {
    base.keep_proposed(nullptr);
    newer.push_back(&base.front());
    base = base.older();
  }
  config proposed = *start;
  for (auto op = newer.rbegin(); op != newer.rend(); ++op)
    proposed = apply_cfg_op(w, **op, proposed);
  changes.keep_proposed(
      std::make_shared<const proposed_memo>(proposed_memo{w.running_config, w.reftree, proposed}));
  base.keep_proposed(nullptr);
  return proposed;
}

// The changes, which put operations in front of the older ones, with the older ones' proposed
// configuration extended by them when it is kept. Replay errors are left to the query that
// needs the proposed configuration, as without a kept one.
cfg_op_list extending_kept(const world& w, const cfg_op_list& older, cfg_op_list changes) {
  if (kept_for(w, older) == nullptr) return changes;
  try {
    proposed_of(w, changes);
  } catch (const tovrane1x::error&) {
    // Nothing is kept for the changes; their first query replays and raises it.
  }
  return changes;
}

// The entry of the script instance: same script name and same tag value, absent ones equal.
auto entry_of(const std::string& script_name, const std::optional<std::string>& tag_value) {
  return [&](const aux_op& entry) {
    return entry.script_name == script_name && entry.tag_value == tag_value;
  };
}

// Replaces, or adds in front, the script instance's entry with the operations that `update`
// makes of its current ones. The new list is complete before it takes the old one's place.
template <class Update>
void update_aux_entry(const session_data& s, const std::string& script_name,
                      const std::optional<std::string>& tag_value, Update&& update) {
  const auto matches = entry_of(script_name, tag_value);
  const std::optional<aux_op> entry = tovrane1x::tovlist::find(matches, *s.aux_changeset);
  aux_op updated{script_name, tag_value, update(entry ? entry->changeset : cfg_op_list{})};
  *s.aux_changeset =
      tovrane1x::tovlist::replace(matches, std::move(updated), *s.aux_changeset, true);
}

void path_to_json(tovrane1x::json::writer& out, const path& p) {
  out.begin_array();
  for (const auto& word : p) out.string(word);
  out.end_array();
}

}  // namespace

// Record, changeset and replay.

session_data make(const world&, std::string client_app, std::string client_sudo_user,
                  std::string client_user, std::int32_t client_pid) {
  session_data s;
  s.client_app = std::move(client_app);
  s.client_pid = client_pid;
  s.client_user = std::move(client_user);
  s.client_sudo_user = std::move(client_sudo_user);
  return s;
}

session_data set(const world& w, const session_data& s, const path& p) {
  require_path(p);
  const path full = joined(s.edit_level, p);
  validate(w, s, full);
  return with_changeset(s, extending_kept(w, s.changeset, update_set(w, s, s.changeset, full)));
}

session_data delete_(const world& w, const session_data& s, const path& p) {
  require_path(p);
  const path full = joined(s.edit_level, p);
  return with_changeset(s, extending_kept(w, s.changeset, update_delete(w, s, s.changeset, full)));
}

void aux_set(const world& w, const session_data& s, const path& p, const std::string& script_name,
             const std::optional<std::string>& tag_value) {
  require_path(p);
  validate(w, s, p);
  update_aux_entry(s, script_name, tag_value,
                   [&](const cfg_op_list& ops) { return update_set(w, s, ops, p); });
}

void aux_delete(const world& w, const session_data& s, const path& p,
                const std::string& script_name, const std::optional<std::string>& tag_value) {
  require_path(p);
  update_aux_entry(s, script_name, tag_value,
                   [&](const cfg_op_list& ops) { return update_delete(w, s, ops, p); });
}

session_data discard(const world&, const session_data& s) {
  return with_changeset(s, {});
}

void validate(const world& w, const session_data&, const path& p) {
  try {
    reference_tree::validate_path(w.dirs.validators, w.reftree, p);
  } catch (const reference_tree::Validation_error& e) {
    throw Session_error(e.text());
  }
}

config get_proposed_config(const world& w, const session_data& s) {
  return proposed_of(w, s.changeset);
}

std::vector<cfg_op> get_changeset(const world& w, const session_data&, const config& left,
                                  const config& right) {
  const config diff = tovrane1x::config_diff::diff_tree({}, left, right);
  std::vector<cfg_op> ops;
  for (const path& p : config_tree::value_paths_of_tree(config_tree::get_subtree(diff, {"add"})))
    ops.emplace_back(set_op(w, p));
  std::vector<cfg_op> deletes;
  for (const path& p : config_tree::value_paths_of_tree(config_tree::get_subtree(diff, {"del"}))) {
    auto [nodes, value] = reference_tree::split_path(w.reftree, p);
    // A shorter node path would delete more than the difference holds.
    if (!wholly_split(p, nodes, value)) throw unknown_path(p);
    deletes.emplace_back(CfgDelete{std::move(nodes), std::move(value)});
  }
  // Newest first, so that a replay applies every delete, then every set, each in path order.
  std::reverse(ops.begin(), ops.end());
  ops.insert(ops.end(), std::make_move_iterator(deletes.rbegin()),
             std::make_move_iterator(deletes.rend()));
  return ops;
}

void cfg_op_to_json(tovrane1x::json::writer& out, const cfg_op& op) {
  out.begin_array();
  if (const auto* s = std::get_if<CfgSet>(&op)) {
    out.string("CfgSet");
    path_to_json(out, s->path);
    out.string_or_null(s->value);
    config_tree::value_behaviour_to_json(out, s->behaviour);
  } else {
    const auto& d = std::get<CfgDelete>(op);
    out.string("CfgDelete");
    path_to_json(out, d.path);
    out.string_or_null(d.value);
  }
  out.end_array();
}

void aux_op_to_json(tovrane1x::json::writer& out, const aux_op& op) {
  out.begin_object().key("script_name").string(op.script_name).key("tag_value");
  out.string_or_null(op.tag_value);
  out.key("changeset").begin_array();
  for (const auto& c : op.changeset) cfg_op_to_json(out, c);
  out.end_array().end_object();
}

void session_data_to_json(tovrane1x::json::writer& out, const session_data& s) {
  out.begin_object().key("modified").boolean(s.modified).key("conf_mode").boolean(s.conf_mode);
  out.key("changeset").begin_array();
  for (const auto& c : s.changeset) cfg_op_to_json(out, c);
  out.end_array().key("aux_changeset").begin_array();
  for (const auto& a : *s.aux_changeset) aux_op_to_json(out, a);
  out.end_array().key("edit_level");
  path_to_json(out, s.edit_level);
  out.key("client_app").string(s.client_app).key("client_pid").integer(s.client_pid);
  out.key("client_user").string(s.client_user).key("client_sudo_user").string(s.client_sudo_user);
  out.end_object();
}

std::string sprint_changeset(const std::vector<aux_op>& aux_changeset) {
  tovrane1x::json::writer out;
  out.begin_array();
  for (const auto& a : aux_changeset) aux_op_to_json(out, a);
  out.end_array();
  return std::move(out).str();
}

config apply_cfg_op(const world& w, const cfg_op& op, const config& tree) {
  if (const auto* s = std::get_if<CfgSet>(&op)) return apply_set(w, *s, tree);
  return apply_delete(std::get<CfgDelete>(op), tree);
}

config apply_changes(const world& w, const cfg_op_list& ops, const config& tree) {
  config changed = tree;
  for (const cfg_op& op : ops) changed = apply_cfg_op(w, op, changed);
  return changed;
}

cfg_op_list update_set(const world& w, const session_data&, const cfg_op_list& changeset,
                       const path& p) {
  return changeset.prepended(set_op(w, p));
}

cfg_op_list update_delete(const world& w, const session_data& s, const cfg_op_list& changeset,
                          const path& p) {
  auto [nodes, value] = reference_tree::split_path(w.reftree, p);
  // A word split_path could not place must not widen the delete to the node above it.
  if (nodes.empty() || !wholly_split(p, nodes, value)) throw Session_error("Non-existent path");
  const config proposed = get_proposed_config(w, s);
  if (!tovtree::exists(proposed, nodes)) throw Session_error("Non-existent path");
  if (value && !config_tree::value_exists(proposed, nodes, *value))
    throw Session_error("Non-existent value");
  return changeset.prepended(CfgDelete{std::move(nodes), std::move(value)});
}

// Edit levels and the shell prompt.

std::string edit_env_str(const session_data& s) {
  // The backslash sequences are for the shell to expand.
  static const std::string shell_prompt = R"ps(\u@\H${VRF:+(vrf:$VRF)}${NETNS:+(ns:$NETNS)}# )ps";
  const std::string level =
      s.edit_level.empty() ? "[edit]" : "[edit " + util::string_of_list(s.edit_level) + "]";
  return "export PS1='" + level + R"(\n)" + shell_prompt + "';";
}

std::pair<session_data, std::string> set_edit_level(const world& w, const session_data& s,
                                                    const path& p) {
  path full = joined(s.edit_level, p);
  const auto allowed = reference_tree::allowed_edit_level(w.reftree, full);
  if (!allowed) throw Session_error(allowed.error());
  session_data next = tovtree::exists(get_proposed_config(w, s), full) ? s : set(w, s, p);
  next = with_edit_level(std::move(next), std::move(full));
  std::string prompt = edit_env_str(next);
  return {std::move(next), std::move(prompt)};
}

std::pair<session_data, std::string> set_edit_level_up(const world& w, const session_data& s) {
  path level = util::drop_last(s.edit_level);
  // Above a tag value stands its tag node, which cannot be an edit level.
  if (!reference_tree::allowed_edit_level(w.reftree, level)) level = util::drop_last(level);
  session_data next = with_edit_level(s, std::move(level));
  std::string prompt = edit_env_str(next);
  return {std::move(next), std::move(prompt)};
}

std::pair<session_data, std::string> reset_edit_level(const world&, const session_data& s) {
  session_data next = with_edit_level(s, {});
  std::string prompt = edit_env_str(next);
  return {std::move(next), std::move(prompt)};
}

std::string get_edit_level(const world&, const session_data& s) {
  return util::string_of_list(s.edit_level);
}

bool edit_level_root(const world&, const session_data& s) {
  return s.edit_level.empty();
}

// Files and changes.

namespace {

// Equal, as a whole tree, to the empty configuration.
bool is_empty_config(const config& tree) {
  const config empty = config_tree::empty_tree();
  return tree.name() == empty.name() && tree.data() == empty.data() && tree.children().empty();
}

config loaded_or_fail(tovrane1x::result<config> loaded) {
  if (!loaded) throw Session_error("Error loading config: " + loaded.error());
  return std::move(loaded).value();
}

config read_client_cache(const std::string& file) {
  try {
    return client_file::read_config_cache(file);
  } catch (const internal::Read_error& e) {
    throw Session_error("Error loading config: " + e.text());
  }
}

// A file of the daemon's own, created exclusively under a name of its choosing, and removed
// when dropped.
class temporary_file {
 public:
  temporary_file() : name_("/tmp/config.running_XXXXXX"), file_(fio::create_unique(name_)) {}
  ~temporary_file() { fio::remove_quietly(name_); }
  temporary_file(const temporary_file&) = delete;
  temporary_file& operator=(const temporary_file&) = delete;

  // Writes the whole text and closes the file.
  void write(std::string_view text) {
    fio::write_all(file_, text);
    file_.close();
  }

 private:
  std::string name_;
  fio::fd file_;
};

// The running configuration as a save writes it, saved to the daemon's own temporary file;
// absent when that save fails.
std::optional<std::string> saved_running_text(const world& w) {
  try {
    std::string text = tovrane1x::config_file::saved_text(w.running_config);
    temporary_file saved;
    saved.write(text);
    return text;
  } catch (const std::system_error&) {
    return std::nullopt;
  }
}

}  // namespace

bool session_changed(const world& w, const session_data& s) {
  const config diff =
      tovrane1x::config_diff::diff_tree({}, w.running_config, get_proposed_config(w, s));
  return !is_empty_config(config_tree::get_subtree(diff, {"del"})) ||
         !is_empty_config(config_tree::get_subtree(diff, {"add"}));
}

session_data load(const world& w, const session_data& s, const std::string& file, bool cached) {
  const config tree =
      cached ? read_client_cache(file) : loaded_or_fail(client_file::load_config(file));
  validate_tree(w, tree);
  return with_changeset(s, get_changeset(w, s, w.running_config, tree));
}

session_data merge(const world& w, const session_data& s, const std::string& file,
                   bool destructive) {
  const config tree = loaded_or_fail(client_file::load_config(file));
  validate_tree(w, tree);
  const config merged =
      tovrane1x::config_diff::tree_merge(get_proposed_config(w, s), tree, destructive);
  return with_changeset(s, get_changeset(w, s, w.running_config, merged));
}

session_data save(const world& w, const session_data& s, const std::string& file) {
  const auto saved = client_file::save_config(w.running_config, file);
  if (!saved) throw Session_error("Error saving config: " + saved.error());
  return s;
}

// The token stays out of the temporary file's name: the name is unique without it.
bool config_unsaved(const world& w, const session_data&, const std::string& file,
                    const std::string&) {
  const std::optional<std::string> saved = saved_running_text(w);
  if (!saved) return true;
  const auto client_text = client_file::read_text(file);
  return !client_text || !util::lines_compare(*saved, *client_text, "//");
}

void validate_tree(const world& w, const config& tree) {
  std::string messages;
  try {
    messages = reference_tree::validate_tree_filter(w.dirs.validators, w.reftree, tree).second;
  } catch (const reference_tree::Validation_error& e) {
    throw Session_error(e.text());
  }
  if (!messages.empty()) throw Session_error(messages);
}

// Queries on the proposed configuration.

namespace {

// The path's node in the proposed configuration must exist; its reference path is returned.
path existing_node(const world& w, const config& proposed, const path& p) {
  if (p.empty()) throw Session_error("Config path is empty");
  if (!tovtree::exists(proposed, p)) throw Session_error("Config path does not exist");
  return known_refpath(w, p);
}

// The reference path of a leaf that exists in the proposed configuration.
path existing_leaf(const world& w, const config& proposed, const path& p) {
  path r = existing_node(w, proposed, p);
  if (!reference_tree::is_leaf(w.reftree, r))
    throw Session_error("Cannot get a value of a non-leaf node");
  return r;
}

}  // namespace

std::string get_value(const world& w, const session_data& s, const path& p) {
  const config proposed = get_proposed_config(w, s);
  const path r = existing_leaf(w, proposed, p);
  if (reference_tree::is_multi(w.reftree, r))
    throw Session_error("This node can have more than one value");
  if (reference_tree::is_valueless(w.reftree, r)) throw Session_error("This node is valueless");
  try {
    return config_tree::get_value(proposed, p);
  } catch (const config_tree::Node_has_no_value&) {
    throw Session_error("This node has no value");
  }
}

std::vector<std::string> get_values(const world& w, const session_data& s, const path& p) {
  const config proposed = get_proposed_config(w, s);
  const path r = existing_leaf(w, proposed, p);
  if (!reference_tree::is_multi(w.reftree, r))
    throw Session_error("This node can have only one value");
  return config_tree::get_values(proposed, p);
}

std::vector<std::string> list_children(const world& w, const session_data& s, const path& p) {
  const config proposed = get_proposed_config(w, s);
  const path r = existing_node(w, proposed, p);
  if (reference_tree::is_leaf(w.reftree, r))
    throw Session_error("Cannot list children of a leaf node");
  return tovtree::children_of_path(proposed, p);
}

bool exists(const world& w, const session_data& s, const path& p) {
  require_path(p);
  return tovtree::exists(get_proposed_config(w, s), p);
}

std::string show_config(const world& w, const session_data& s, const path& p) {
  path full = joined(s.edit_level, p);
  if (reference_tree::get_path_type(w.reftree, full) == reference_tree::path_type::Leaf_value)
    full.pop_back();
  const config proposed = get_proposed_config(w, s);
  if (!full.empty() && !tovtree::exists(proposed, full)) throw Session_error("Path does not exist");
  return tovrane1x::config_diff::show_diff(full, w.running_config, proposed);
}

bool reference_path_exists(const world& w, const session_data&, const path& p) {
  return reference_tree::reference_path_exists(w.reftree, p);
}

std::string get_path_type(const world& w, const session_data&, const path& p, bool legacy_format) {
  return reference_tree::get_path_type_str(w.reftree, p, legacy_format);
}

std::string get_completion_env(const world& w, const session_data& s, const path& words,
                               bool legacy_format) {
  if (words.empty()) throw Session_error("Missing op and path");
  const auto env = tovrane1x::completion::get_completion_env_str(
      w.reftree, get_proposed_config(w, s), words.front(), util::drop_first(words), legacy_format);
  if (!env) throw Session_error(env.error());
  return env.value();
}

// Cache files and per-session copies.

namespace {

std::string running_copy(const world& w, const std::string& token) {
  return directories::join(w.config.session_dir, w.config.running_cache + "_" + token);
}

std::string proposed_copy(const world& w, const std::string& token) {
  return directories::join(w.config.session_dir, w.config.session_cache + "_" + token);
}

void write_copy(const config& tree, const std::string& file) {
  try {
    internal::I_config::write_internal(tree, file);
  } catch (const internal::Write_error& e) {
    throw Session_error(e.text());
  }
}

// Removes the file when it exists; the failure's text otherwise.
std::optional<std::string> remove_if_exists(const std::string& file) {
  if (::unlink(file.c_str()) == 0) return std::nullopt;
  const int error = errno;
  if (error == ENOENT) return std::nullopt;
  return "Cannot remove " + file + ": " + fio::description(error);
}

}  // namespace

std::optional<std::string> write_running_cache(const world& w) {
  const std::string cache = directories::join(w.config.session_dir, w.config.running_cache);
  try {
    internal::I_config::write_internal_atomic(w.running_config, cache);
    return std::nullopt;
  } catch (const internal::Write_error& e) {
    return "Write error caching running config: " + e.text();
  }
}

std::optional<std::string> write_session_cache(const world& w, const config& tree) {
  const std::string cache = directories::join(w.config.session_dir, w.config.session_cache);
  try {
    // Atomic like the running cache: a daemon killed or a disk filled during the write must
    // not leave the commit service a truncated file.
    internal::I_config::write_internal_atomic(tree, cache);
    return std::nullopt;
  } catch (const internal::Write_error& e) {
    return "Write error caching session config: " + e.text();
  }
}

std::string get_config(const world& w, const session_data& s, const std::string& token) {
  write_copy(w.running_config, running_copy(w, token));
  write_copy(get_proposed_config(w, s), proposed_copy(w, token));
  return token;
}

void cleanup_config(const world& w, const std::string& token) {
  // Real tokens are plain hexadecimal; one holding a "/" names no copy, only other files.
  if (token.find('/') != std::string::npos) return;
  std::string failures;
  for (const std::string& copy : {running_copy(w, token), proposed_copy(w, token)}) {
    if (const auto failure = remove_if_exists(copy))
      failures += (failures.empty() ? "" : "\n") + *failure;
  }
  if (!failures.empty()) throw tovrane1x::Failure(failures);
}

// Commit preparation and post-processing.

tovrane1x::result<commit::commit_data> prepare_commit(const world& w, const session_data& s,
                                                      const config& proposed,
                                                      const std::string& token, bool dry_run) {
  const auto running_error = write_running_cache(w);
  const auto session_error = write_session_cache(w, proposed);
  if (running_error && session_error)
    return tovrane1x::fail(*running_error + "\n " + *session_error);
  if (running_error || session_error)
    return tovrane1x::fail(running_error ? *running_error : *session_error);
  return commit::make_commit_data(w.reftree, w.running_config, proposed, token, s.client_pid,
                                  s.client_sudo_user, s.client_user, dry_run);
}

std::pair<config, config> post_process_commit(const world& w, const session_data& s,
                                              const commit::commit_data& c,
                                              const config& proposed) {
  std::pair<config, config> trees{c.config_result, proposed};
  for (const commit::node_data& node : c.node_list) {
    if (!node.reply || !node.reply->success) continue;
    const auto entry =
        tovrane1x::tovlist::find(entry_of(node.script_name, node.tag_value), *s.aux_changeset);
    if (!entry) continue;
    // In stored order, newest first, unlike the replay of the session's own changes.
    trees.first = apply_changes(w, entry->changeset, trees.first);
    trees.second = apply_changes(w, entry->changeset, trees.second);
  }
  return trees;
}

}  // namespace tovconf::session
