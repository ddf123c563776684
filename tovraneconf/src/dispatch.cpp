/*
 * Routes a decoded request to its handler, mostly at compile time: std::visit instantiates
 * dispatch_at_once for the request kinds, and the one_of lists choose a kind's branch. Commit is
 * picked out before the visit because its handler is a coroutine to be awaited, while the visitor
 * returns a plain response. A kind other than commit and prompt that is in neither list needs a
 * handlers::handle overload, or the build fails.
 */
#include "dispatch.hpp"

#include <type_traits>
#include <variant>

#include "error.hpp"

namespace tovconf::dispatch {

namespace {

namespace pb = tovconf_pbt;

// True when T is exactly one of Kinds; an empty list gives false.
template <class T, class... Kinds>
constexpr bool one_of = (std::is_same_v<T, Kinds> || ...);

template <class T>
constexpr bool needs_no_token =
    one_of<T, pb::request_setup_session, pb::request_session_of_pid, pb::request_reload_reftree>;

template <class T>
constexpr bool unimplemented =
    one_of<T, pb::request_confirm, pb::request_rename, pb::request_copy, pb::request_comment,
           pb::request_rollback, pb::request_run_op_mode>;

pb::response success() {
  return pb::response{.status = pb::errnum::Success};
}

pb::response token_required() {
  return pb::response{.status = pb::errnum::Fail, .output = "Operation requires session token"};
}

pb::response without_token(handlers::state& st, const handlers::peer& p,
                           const pb::request_setup_session& m) {
  return handlers::setup_session(st, p, m);
}
pb::response without_token(handlers::state& st, const handlers::peer& p,
                           const pb::request_session_of_pid& m) {
  return handlers::session_of_pid(st, p, m);
}
pb::response without_token(handlers::state& st, const handlers::peer&,
                           const pb::request_reload_reftree&) {
  return handlers::reload_reftree(st);
}

// The rules in their order; the first that fits decides.
template <class Kind>
pb::response dispatch_at_once(handlers::state& st, const handlers::peer& p,
                              const std::optional<std::string>& token, const Kind& m) {
  // A prompt succeeds with or without a token and reaches no handler.
  if constexpr (std::is_same_v<Kind, pb::request_prompt>) {
    return success();
  } else if constexpr (needs_no_token<Kind>) {
    return without_token(st, p, m);
  } else {
    // The token is tested first, so an unimplemented kind sent without one gets the token answer
    // and not the exception.
    if (!token) return token_required();
    if constexpr (unimplemented<Kind>) {
      throw tovrane1x::Failure("Unimplemented");
    } else {
      return handlers::handle(st, p, *token, m);
    }
  }
}

}  // namespace

asio::awaitable<pb::response> dispatch(handlers::state& st, const handlers::peer& p,
                                       const pb::request_envelope& envelope) {
  const auto* commit = std::get_if<pb::request_commit>(&envelope.request);
  if (commit != nullptr && envelope.token)
    co_return co_await handlers::commit(st, p, *envelope.token, *commit);
  co_return std::visit(
      [&](const auto& m) -> pb::response {
        // if constexpr keeps dispatch_at_once from being instantiated for commit, which has no
        // handle overload.
        if constexpr (std::is_same_v<std::decay_t<decltype(m)>, pb::request_commit>) {
          return token_required();  // a commit with a token was taken above
        } else {
          return dispatch_at_once(st, p, envelope.token, m);
        }
      },
      envelope.request);
}

}  // namespace tovconf::dispatch
