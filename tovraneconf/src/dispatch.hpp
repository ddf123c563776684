#pragma once

#include <asio/awaitable.hpp>

#include "handlers.hpp"
#include "tovconf_pbt.hpp"

namespace tovconf::dispatch {

// Chooses the handler of one decoded request by its kind and token. Raises
// tovrane1x::Failure "Unimplemented" for the kinds that have no handler.
asio::awaitable<tovconf_pbt::response> dispatch(handlers::state& st, const handlers::peer& p,
                                                const tovconf_pbt::request_envelope& envelope);

}  // namespace tovconf::dispatch
