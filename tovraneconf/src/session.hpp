#pragma once

#include <optional>
#include <string>

#include "world.hpp"

// A client's session: its record, its pending changes and the operations on them.
namespace tovconf::session {

// Writes the running configuration to its cache (the settings' session_dir joined with
// running_cache), atomically. The cache writer's Write_error m gives
// "Write error caching running config: m"; its other errors pass through.
std::optional<std::string> write_running_cache(const world& w);

}  // namespace tovconf::session
