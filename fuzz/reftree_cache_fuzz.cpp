// The reader of the reference-tree cache file.
#include "cache_round_trip.hpp"
#include "json.hpp"
#include "reference_tree.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  return tovfuzz::cache_round_trip<tovrane1x::internal::I_ref>(data, size, [](const auto& tree) {
    // Each call starts a writer of its own, since cache_round_trip renders two trees and compares
    // the two texts.
    tovrane1x::json::writer w;
    tovrane1x::reference_tree::to_json(w, tree);
    return std::move(w).str();
  });
}
