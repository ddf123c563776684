/*
 * Declares the request handlers and the state that they share across connections. dispatch chooses
 * among the handle overloads by the type of the last parameter, so a new kind with a token needs
 * an overload here. These take the peer next to the token, because sessions are looked up by both.
 * All handlers but commit return their response directly; commit must be awaited, with its
 * reference arguments alive until it finishes.
 */
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include <asio/awaitable.hpp>

#include "client_file.hpp"
#include "session_table.hpp"
#include "tovconf_pbt.hpp"
#include "world.hpp"

// One handler per request kind: find the session by its token, run the session operation,
// store the record it returns, build the answer.
namespace tovconf::handlers {

namespace pb = tovconf_pbt;

// The daemon's shared state, alive for the whole process.
struct state {
  // Holds the running configuration and the reference tree, which commit and reload_reftree
  // replace in place.
  tovconf::world world;
  // Other requests can change the table while commit waits, so no pointer to an entry may be used
  // across a co_await.
  session_table::t sessions;
  // The client process that first entered exclusive configuration mode.
  std::optional<std::int32_t> config_lock;
};

// The connection a request came over.
using peer = client_file::peer;

// Kinds that need no token; a token sent with them is ignored.
pb::response setup_session(state& st, const peer& p, const pb::request_setup_session& m);
pb::response session_of_pid(state& st, const peer& p, const pb::request_session_of_pid& m);
// Takes no peer, since the tree is shared by all sessions and not tied to a user.
pb::response reload_reftree(state& st);

// Kinds that carry a token.
pb::response handle(state& st, const peer& p, const std::string& token,
                    const pb::request_session_exists& m);
// Takes the configuration lock only when it is free and m.exclusive is set.
pb::response handle(state& st, const peer& p, const std::string& token,
                    const pb::request_enter_configuration_mode& m);
pb::response handle(state& st, const peer& p, const std::string& token,
                    const pb::request_exit_configuration_mode& m);
// Answers Success even when no session was removed, so repeating it gives the same answer; only a
// running commit of the session makes it refuse.
pb::response handle(state& st, const peer& p, const std::string& token,
                    const pb::request_teardown& m);
// Yes or no is told by the status, Success or Fail, as it is for exists, edit_level_root,
// config_unsaved and reference_path_exists.
pb::response handle(state& st, const peer& p, const std::string& token,
                    const pb::request_session_changed& m);
pb::response handle(state& st, const peer& p, const std::string& token,
                    const pb::request_get_config& m);
pb::response handle(state& st, const peer& p, const std::string& token,
                    const pb::request_exists& m);
pb::response handle(state& st, const peer& p, const std::string& token,
                    const pb::request_get_value& m);
// The words come out as JSON for Out_json and otherwise in single quotes with spaces between them;
// list_children does the same.
pb::response handle(state& st, const peer& p, const std::string& token,
                    const pb::request_get_values& m);
pb::response handle(state& st, const peer& p, const std::string& token,
                    const pb::request_list_children& m);
pb::response handle(state& st, const peer& p, const std::string& token,
                    const pb::request_show_config& m);
// The token only marks which session counts as the caller's own. It is not looked up, so one that
// names no session still gets a list.
pb::response handle(state& st, const peer& p, const std::string& token,
                    const pb::request_show_sessions& m);
pb::response handle(state& st, const peer& p, const std::string& token,
                    const pb::request_validate& m);
pb::response handle(state& st, const peer& p, const std::string& token, const pb::request_set& m);
pb::response handle(state& st, const peer& p, const std::string& token,
                    const pb::request_delete& m);
pb::response handle(state& st, const peer& p, const std::string& token,
                    const pb::request_aux_set& m);
pb::response handle(state& st, const peer& p, const std::string& token,
                    const pb::request_aux_delete& m);
// Refused during the session's commit, as are set, delete, load, merge and the three edit level
// changes.
pb::response handle(state& st, const peer& p, const std::string& token,
                    const pb::request_discard& m);
pb::response handle(state& st, const peer& p, const std::string& token, const pb::request_load& m);
pb::response handle(state& st, const peer& p, const std::string& token, const pb::request_merge& m);
pb::response handle(state& st, const peer& p, const std::string& token, const pb::request_save& m);
// On success the output is the prompt string for the new level, as it is for the next two.
pb::response handle(state& st, const peer& p, const std::string& token,
                    const pb::request_set_edit_level& m);
pb::response handle(state& st, const peer& p, const std::string& token,
                    const pb::request_set_edit_level_up& m);
pb::response handle(state& st, const peer& p, const std::string& token,
                    const pb::request_reset_edit_level& m);
pb::response handle(state& st, const peer& p, const std::string& token,
                    const pb::request_get_edit_level& m);
pb::response handle(state& st, const peer& p, const std::string& token,
                    const pb::request_edit_level_root& m);
pb::response handle(state& st, const peer& p, const std::string& token,
                    const pb::request_config_unsaved& m);
pb::response handle(state& st, const peer& p, const std::string& token,
                    const pb::request_reference_path_exists& m);
pb::response handle(state& st, const peer& p, const std::string& token,
                    const pb::request_get_path_type& m);
pb::response handle(state& st, const peer& p, const std::string& token,
                    const pb::request_get_completion_env& m);

// The one handler that waits: for the commit service's answer.
asio::awaitable<pb::response> commit(state& st, const peer& p, const std::string& token,
                                     const pb::request_commit& m);

}  // namespace tovconf::handlers
