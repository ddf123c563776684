/*
 * Carries out the requests against the shared state. Most handlers pass a lambda to on_session,
 * which finds the entry by token and user and turns a Session_error into a Fail answer; those that
 * replace the record go through storing, which also refuses while that session is committing. Only
 * commit suspends: it works on a copy of the record, marks the session during the wait, then looks
 * the entry up again to store the outcome. The others run to their end without a wait, so no other
 * coroutine on the same thread sees a half-made change.
 */
#include "handlers.hpp"

#include <utility>

#include "defaults.hpp"
#include "directories.hpp"
#include "json.hpp"
#include "logging.hpp"
#include "reference_tree.hpp"
#include "session.hpp"
#include "startup.hpp"
#include "tovcall_client.hpp"
#include "util.hpp"

namespace tovconf::handlers {

namespace {

using pb::errnum;
using pb::response;
using session::session_data;

response answer(errnum status, std::optional<std::string> output = std::nullopt,
                std::optional<std::string> error = std::nullopt) {
  return response{.status = status, .output = std::move(output), .error = std::move(error)};
}
response success(std::optional<std::string> output = std::nullopt) {
  return answer(errnum::Success, std::move(output));
}
// A negative reply is the Fail status with neither output nor error, the same as an unknown
// session gets.
response success_if(bool ok) {
  return answer(ok ? errnum::Success : errnum::Fail);
}
// What a token that names no session gets.
response unknown_session() {
  return answer(errnum::Fail);
}
response commit_in_progress() {
  return answer(errnum::Commit_in_progress, std::nullopt,
                "A commit of this session is in progress; try again when it has finished");
}

// Debug records are spelt only when they would be written: these come with every request.
void log_path(const std::vector<std::string>& path) {
  if (logging::enabled(logging::level::Debug))
    logging::log(logging::level::Debug, tovrane1x::util::shown_path(path) + "\n");
}

// Runs `operation` on the session under the token; a Session_error becomes the answer's error.
template <class Operation>
response on_session(state& st, const peer& p, const std::string& token, Operation&& operation) {
  // The pointer is used only within this call, which never suspends, so no other coroutine of this
  // thread runs between the lookup and the end of the operation.
  session_table::entry* e = st.sessions.find(token, p.uid);
  if (e == nullptr) return unknown_session();
  try {
    return operation(*e);
  } catch (const session::Session_error& error) {
    // Only Session_error is answered here; other exceptions leave the handler, and
    // connection::answer turns them into a failure.
    return answer(errnum::Fail, std::nullopt, error.text());
  }
}

// As on_session, for operations that store a new record: refused while the session's commit
// waits, since the commit will store its own record when the answer comes.
template <class Operation>
response storing(state& st, const peer& p, const std::string& token, Operation&& operation) {
  return on_session(st, p, token, [&](session_table::entry& e) {
    // Tested after the lookup, so an unknown token is told Fail and not Commit_in_progress.
    if (e.committing) return commit_in_progress();
    return operation(e);
  });
}

// Stores the new record and answers the prompt string.
response store_edit_level(session_table::entry& e, std::pair<session_data, std::string> moved) {
  e.record = std::move(moved.first);
  return success(std::move(moved.second));
}

std::string quoted_words(const std::vector<std::string>& words) {
  std::string out;
  for (const std::string& word : words) {
    // Even an empty word leaves two quotes in out, so the separator test holds: an empty word
    // followed by b gives '' 'b'. An empty list gives the empty string.
    if (!out.empty()) out += ' ';
    out += '\'' + word + '\'';
  }
  return out;
}

std::string format_list(const std::vector<std::string>& words,
                        const std::optional<pb::request_output_format>& format) {
  // An absent format compares unequal to Out_json and so falls through to the quoted form.
  if (format == pb::request_output_format::Out_json) return tovrane1x::util::json_of_list(words);
  return quoted_words(words);
}

std::string format_value(std::string value,
                         const std::optional<pb::request_output_format>& format) {
  // Without the JSON format the value goes out bare, unlike the words of a list, which are quoted.
  if (format != pb::request_output_format::Out_json) return value;
  tovrane1x::json::writer out;
  out.string(value);
  return std::move(out).str();
}

std::string reftree_cache(const world& w) {
  return directories::join(w.config.reftree_dir, w.config.reference_tree);
}

// Marks the session as committing while a commit waits; cleared on every path out.
class committing_mark {
 public:
  // Keeps its own copies of the peer and token, so the destructor can find the same session after
  // the wait without relying on the caller's objects.
  committing_mark(state& st, const peer& p, const std::string& token)
      : st_(st), p_(p), token_(token) {
    set(true);
  }
  ~committing_mark() { set(false); }
  committing_mark(const committing_mark&) = delete;
  committing_mark& operator=(const committing_mark&) = delete;

 private:
  void set(bool committing) {
    // The entry is looked up on each call and not kept as a pointer, since the table may change
    // while the commit waits; a session that is gone is skipped.
    if (session_table::entry* e = st_.sessions.find(token_, p_.uid)) e->committing = committing;
  }
  state& st_;
  peer p_;
  std::string token_;
};

}  // namespace

response setup_session(state& st, const peer& p, const pb::request_setup_session& m) {
  const std::string token = session_table::new_token();
  // An absent application name becomes "unknown client" and absent user names become empty
  // strings; client_pid goes in as it came.
  session_data record =
      session::make(st.world, m.client_application.value_or("unknown client"),
                    m.client_sudo_user.value_or(""), m.client_user.value_or(""), m.client_pid);
  st.sessions.add(token, std::move(record), p.uid);
  // The token is the output: the client has to send it with its later requests that need one.
  return success(token);
}

response session_of_pid(state& st, const peer& p, const pb::request_session_of_pid& m) {
  return success(st.sessions.token_of_pid(m.client_pid, p.uid));
}

response reload_reftree(state& st) {
  auto reftree = startup::read_reference_tree(reftree_cache(st.world));
  // A failed read returns before the assignment, so the tree in use stays.
  if (!reftree) return answer(errnum::Fail, std::nullopt, reftree.error());
  st.world.reftree = std::move(reftree).value();
  return success();
}

response handle(state& st, const peer& p, const std::string& token,
                const pb::request_session_exists&) {
  return on_session(st, p, token, [&](session_table::entry&) { return success(token); });
}

response handle(state& st, const peer& p, const std::string& token,
                const pb::request_enter_configuration_mode& m) {
  return storing(st, p, token, [&](session_table::entry& e) {
    // With the lock held by process 4120, a plain request is refused and the error names 4120. One
    // with override_exclusive passes, but the lock stays with 4120, because the next step sets it
    // only when it is free.
    if (st.config_lock && !m.override_exclusive)
      return answer(errnum::Configuration_locked, std::nullopt,
                    "Configuration was locked by " + std::to_string(*st.config_lock));
    if (!st.config_lock && m.exclusive) st.config_lock = e.record.client_pid;
    e.record.conf_mode = true;
    return success();
  });
}

response handle(state& st, const peer& p, const std::string& token,
                const pb::request_exit_configuration_mode&) {
  return storing(st, p, token, [&](session_table::entry& e) {
    e.record.modified = false;
    e.record.changeset = {};
    return success();
  });
}

// Only the user's own session goes, with its files; the token is not looked up first.
response handle(state& st, const peer& p, const std::string& token, const pb::request_teardown&) {
  // A committing session has to stay in the table, so that the commit can store its record when
  // the answer comes.
  if (const session_table::entry* e = st.sessions.find(token, p.uid); e && e->committing)
    return commit_in_progress();
  // The files are cleaned up only when remove reports that a session went, so a token it turns
  // down costs no files.
  if (st.sessions.remove(token, p.uid)) session::cleanup_config(st.world, token);
  return success();
}

response handle(state& st, const peer& p, const std::string& token,
                const pb::request_session_changed&) {
  return on_session(st, p, token, [&](session_table::entry& e) {
    return success_if(session::session_changed(st.world, e.record));
  });
}

response handle(state& st, const peer& p, const std::string& token, const pb::request_get_config&) {
  return on_session(st, p, token, [&](session_table::entry& e) {
    return success(session::get_config(st.world, e.record, token));
  });
}

response handle(state& st, const peer& p, const std::string& token, const pb::request_exists& m) {
  return on_session(st, p, token, [&](session_table::entry& e) {
    return success_if(session::exists(st.world, e.record, m.path));
  });
}

response handle(state& st, const peer& p, const std::string& token,
                const pb::request_get_value& m) {
  log_path(m.path);
  return on_session(st, p, token, [&](session_table::entry& e) {
    return success(format_value(session::get_value(st.world, e.record, m.path), m.output_format));
  });
}

response handle(state& st, const peer& p, const std::string& token,
                const pb::request_get_values& m) {
  return on_session(st, p, token, [&](session_table::entry& e) {
    return success(format_list(session::get_values(st.world, e.record, m.path), m.output_format));
  });
}

response handle(state& st, const peer& p, const std::string& token,
                const pb::request_list_children& m) {
  return on_session(st, p, token, [&](session_table::entry& e) {
    return success(
        format_list(session::list_children(st.world, e.record, m.path), m.output_format));
  });
}

response handle(state& st, const peer& p, const std::string& token,
                const pb::request_show_config& m) {
  return on_session(st, p, token, [&](session_table::entry& e) {
    return success(session::show_config(st.world, e.record, m.path));
  });
}

// Lists only the sessions the user may use: the records hold other users' pending values.
response handle(state& st, const peer& p, const std::string& token,
                const pb::request_show_sessions& m) {
  const auto visible = st.sessions.visible_to(p.uid);
  tovrane1x::json::writer out;
  out.begin_array();
  // Goes through the visible sessions from last to first. exclude_self leaves out the session
  // under the request's token, exclude_other leaves out the rest, and with both set the array
  // stays empty.
  for (auto at = visible.rbegin(); at != visible.rend(); ++at) {
    const bool self = at->first == token;
    if (self ? m.exclude_self : m.exclude_other) continue;
    session::session_data_to_json(out, at->second->record);
  }
  out.end_array();
  return success(std::move(out).str());
}

response handle(state& st, const peer& p, const std::string& token, const pb::request_validate& m) {
  log_path(m.path);
  return on_session(st, p, token, [&](session_table::entry& e) {
    // A Session_error from validate skips the success line and becomes the error text of a Fail
    // answer.
    session::validate(st.world, e.record, m.path);
    return success();
  });
}

response handle(state& st, const peer& p, const std::string& token, const pb::request_set& m) {
  log_path(m.path);
  return storing(st, p, token, [&](session_table::entry& e) {
    // The operation returns a whole new record, which is assigned only when it succeeds: a
    // Session_error leaves the old one in place. The same holds for delete, discard, load and
    // merge.
    e.record = session::set(st.world, e.record, m.path);
    return success();
  });
}

response handle(state& st, const peer& p, const std::string& token, const pb::request_delete& m) {
  log_path(m.path);
  return storing(st, p, token, [&](session_table::entry& e) {
    e.record = session::delete_(st.world, e.record, m.path);
    return success();
  });
}

// Allowed while the session's commit waits: the owner scripts it runs register through these.
response handle(state& st, const peer& p, const std::string& token, const pb::request_aux_set& m) {
  log_path(m.path);
  return on_session(st, p, token, [&](session_table::entry& e) {
    // Nothing is assigned to e.record here, so the call does not need the refusal that storing
    // adds.
    session::aux_set(st.world, e.record, m.path, m.script_name, m.tag_value);
    return success();
  });
}

response handle(state& st, const peer& p, const std::string& token,
                const pb::request_aux_delete& m) {
  log_path(m.path);
  return on_session(st, p, token, [&](session_table::entry& e) {
    session::aux_delete(st.world, e.record, m.path, m.script_name, m.tag_value);
    return success();
  });
}

response handle(state& st, const peer& p, const std::string& token, const pb::request_discard&) {
  return storing(st, p, token, [&](session_table::entry& e) {
    e.record = session::discard(st.world, e.record);
    return success();
  });
}

// The client's files are opened with the client's own rights.
response handle(state& st, const peer& p, const std::string& token, const pb::request_load& m) {
  return storing(st, p, token, [&](session_table::entry& e) {
    // The scope object ends when the lambda is left, by return or by exception, so it spans the
    // load and nothing after it.
    const client_file::peer_scope as_client(p);
    e.record = session::load(st.world, e.record, m.location, m.cached);
    return success();
  });
}

response handle(state& st, const peer& p, const std::string& token, const pb::request_merge& m) {
  return storing(st, p, token, [&](session_table::entry& e) {
    const client_file::peer_scope as_client(p);
    e.record = session::merge(st.world, e.record, m.location, m.destructive);
    return success();
  });
}

response handle(state& st, const peer& p, const std::string& token, const pb::request_save& m) {
  return on_session(st, p, token, [&](session_table::entry& e) {
    const client_file::peer_scope as_client(p);
    // Saving assigns no new record, so it goes through on_session and is allowed during the
    // session's commit.
    session::save(st.world, e.record, m.location);
    return success();
  });
}

response handle(state& st, const peer& p, const std::string& token,
                const pb::request_set_edit_level& m) {
  return storing(st, p, token, [&](session_table::entry& e) {
    return store_edit_level(e, session::set_edit_level(st.world, e.record, m.path));
  });
}

response handle(state& st, const peer& p, const std::string& token,
                const pb::request_set_edit_level_up&) {
  return storing(st, p, token, [&](session_table::entry& e) {
    return store_edit_level(e, session::set_edit_level_up(st.world, e.record));
  });
}

response handle(state& st, const peer& p, const std::string& token,
                const pb::request_reset_edit_level&) {
  return storing(st, p, token, [&](session_table::entry& e) {
    return store_edit_level(e, session::reset_edit_level(st.world, e.record));
  });
}

response handle(state& st, const peer& p, const std::string& token,
                const pb::request_get_edit_level&) {
  return on_session(st, p, token, [&](session_table::entry& e) {
    return success(session::get_edit_level(st.world, e.record));
  });
}

response handle(state& st, const peer& p, const std::string& token,
                const pb::request_edit_level_root&) {
  return on_session(st, p, token, [&](session_table::entry& e) {
    return success_if(session::edit_level_root(st.world, e.record));
  });
}

response handle(state& st, const peer& p, const std::string& token,
                const pb::request_config_unsaved& m) {
  return on_session(st, p, token, [&](session_table::entry& e) {
    // The file may be one that the client named, so the comparison runs within the client's scope
    // too.
    const client_file::peer_scope as_client(p);
    const std::string file = m.file.value_or(std::string(defaults::legacy_config_path));
    return success_if(session::config_unsaved(st.world, e.record, file, token));
  });
}

response handle(state& st, const peer& p, const std::string& token,
                const pb::request_reference_path_exists& m) {
  return on_session(st, p, token, [&](session_table::entry&) {
    // The answer comes from the shared reference tree alone; the session lookup serves only to
    // check the token.
    return success_if(tovrane1x::reference_tree::reference_path_exists(st.world.reftree, m.path));
  });
}

response handle(state& st, const peer& p, const std::string& token,
                const pb::request_get_path_type& m) {
  return on_session(st, p, token, [&](session_table::entry& e) {
    return success(session::get_path_type(st.world, e.record, m.path, m.legacy_format));
  });
}

response handle(state& st, const peer& p, const std::string& token,
                const pb::request_get_completion_env& m) {
  return on_session(st, p, token, [&](session_table::entry& e) {
    return success(session::get_completion_env(st.world, e.record, m.path, m.legacy_format));
  });
}

asio::awaitable<response> commit(state& st, const peer& p, const std::string& token,
                                 const pb::request_commit& m) {
  // This pointer is used only before the wait; the store at the end looks the entry up afresh.
  const session_table::entry* e = st.sessions.find(token, p.uid);
  if (e == nullptr) co_return unknown_session();
  // The commit stores a running configuration computed from what it reads now: a second
  // one finishing meanwhile would be lost.
  if (st.sessions.any_committing())
    co_return answer(errnum::Commit_in_progress, std::nullopt,
                     "Another commit is in progress; try again when it has finished");
  // An absent dry_run counts as false, which makes it a real commit.
  const bool dry_run = m.dry_run.value_or(false);
  // The copy keeps the record as it was when the commit began, but its aux_changeset pointer still
  // leads to the same vector, so whatever is added to that vector during the wait shows through s.
  const session_data s = e->record;
  const session::config proposed = session::get_proposed_config(st.world, s);
  // A failed preparation returns before the mark is set and before anything is sent, so there is
  // nothing to undo.
  auto prepared = session::prepare_commit(st.world, s, proposed, token, dry_run);
  if (!prepared) co_return answer(errnum::Internal_error, std::nullopt, prepared.error());

  commit::commit_data answered;
  {
    // The braces end the mark as soon as the answer is in or do_commit throws. No co_await
    // follows, so this coroutine is not suspended between the clearing of the mark and the storing
    // of the record.
    const committing_mark mark(st, p, token);
    answered = co_await tovcall_client::do_commit(std::move(prepared).value());
  }
  const commit::commit_data c = commit::commit_update(std::move(answered));
  // Logged before the outcome is judged, so the operations are on record for a failed commit too.
  if (logging::enabled(logging::level::Debug))
    logging::log(logging::level::Debug,
                 "aux_changeset: " + session::sprint_changeset(*s.aux_changeset));
  // When init did not succeed, nothing is stored and its text goes into error, whereas the text of
  // a later result goes into output.
  if (!c.init->success) co_return answer(errnum::Internal_error, std::nullopt, c.init->out);

  std::string output = c.result.out;
  // A dry run skips all storing and reports only the result's text and status.
  if (!dry_run) {
    auto [running, new_proposed] = session::post_process_commit(st.world, s, c, proposed);
    // The running configuration is replaced first because the session's remaining changeset is
    // computed against the new one. This happens whatever c.result.success says, which decides
    // only the status at the end.
    st.world.running_config = std::move(running);
    session_data stored = s;
    stored.changeset = session::get_changeset(st.world, s, st.world.running_config, new_proposed);
    // A fresh vector replaces the shared one, so the operations of this commit do not come up
    // again in the session's next.
    stored.aux_changeset = std::make_shared<std::vector<session::aux_op>>();
    // If the entry is gone by now, the record is dropped but the new running configuration stays.
    if (session_table::entry* now = st.sessions.find(token, p.uid)) now->record = std::move(stored);
    // Text returned by the cache write is appended on a new line after a space and does not change
    // the status: "done" and "no room" give "done\n no room".
    if (const auto cache_text = session::write_running_cache(st.world))
      output += "\n " + *cache_text;
  }
  co_return answer(c.result.success ? errnum::Success : errnum::Fail, std::move(output));
}

}  // namespace tovconf::handlers
