#pragma once

#include <string>

#include "error.hpp"
#include "reference_tree.hpp"
#include "result.hpp"

// Building the reference tree from a directory of interface definitions and writing it out,
// as the cache file the daemon reads or as JSON for people. Used when the system is built or
// installed; the daemon only reads the cache.
namespace tovrane1x::generate {

// Interface definitions or a cache file cannot be read.
struct Load_error : error {
  explicit Load_error(std::string message)
      : error("Tovrane1x.Generate.Load_error", std::move(message)) {}
};
// A cache file or the JSON file cannot be written.
struct Write_error : error {
  explicit Write_error(std::string message)
      : error("Tovrane1x.Generate.Write_error", std::move(message)) {}
};

// The tree of every ".xml" file of the directory, loaded in listing order. A directory that
// cannot be listed raises the listing's own error.
result<reference_tree::t> load_interface_definitions(const std::string& directory);

void interface_definitions_to_cache(const std::string& directory, const std::string& cache_file);

void reference_tree_cache_to_json(const std::string& cache_file, const std::string& json_file);

// Unites every other cache file of the directory into the primary one, whose data wins, and
// writes the result file there.
void merge_reference_tree_cache(const std::string& directory, const std::string& primary,
                                const std::string& result);

// Writes the JSON file and then, unless its name is empty, the cache file.
void reference_tree_to_json(const std::string& directory, const std::string& json_file,
                            const std::string& internal_cache = "");

}  // namespace tovrane1x::generate
