#pragma once

#include <optional>
#include <string>

#include "error.hpp"
#include "fuzz_support.hpp"
#include "internal.hpp"

namespace tovfuzz {

// A cache file of any content: the reader gives a tree or raises Failure (not JSON, nested too
// deep), and the tree written back reads as the same JSON text.
template <class Cache, class ToText>
int cache_round_trip(const std::uint8_t* data, std::size_t size, ToText to_text) {
  static const std::string file = scratch().file("tree.cache");
  static const std::string written = scratch().file("written.cache");
  write_file(file, text_of(data, size));
  std::optional<typename Cache::tree> tree;
  try {
    tree = Cache::read_internal(file);
  } catch (const tovrane1x::Failure&) {
    return 0;
  }
  Cache::write_internal(*tree, written);
  check(to_text(Cache::read_internal(written)) == to_text(*tree),
        "a tree written to a cache file reads back the same");
  return 0;
}

}  // namespace tovfuzz
