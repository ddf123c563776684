#include "session.hpp"

#include "internal.hpp"

namespace tovconf::session {

namespace internal = tovrane1x::internal;

std::optional<std::string> write_running_cache(const world& w) {
  const std::string cache = directories::join(w.config.session_dir, w.config.running_cache);
  try {
    internal::I_config::write_internal_atomic(w.running_config, cache);
    return std::nullopt;
  } catch (const internal::Write_error& e) {
    return "Write error caching running config: " + std::string(e.what());
  }
}

}  // namespace tovconf::session
