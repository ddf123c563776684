// The reader of configuration cache files (the running and per-session caches).
#include "cache_round_trip.hpp"
#include "config_tree.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  return tovfuzz::cache_round_trip<tovrane1x::internal::I_config>(
      data, size, [](const auto& tree) { return tovrane1x::config_tree::render_json_ast(tree); });
}
