// Build tool: turns a directory of interface definitions into the reference-tree cache
// file that the daemon reads at start-up.

#include <exception>
#include <iostream>

#include "error.hpp"
#include "generate.hpp"

int main(int argc, char** argv) {
  if (argc != 3) {
    std::cerr << "usage: " << argv[0] << " <interface-definitions directory> <cache file>\n";
    return 2;
  }
  try {
    tovrane1x::generate::interface_definitions_to_cache(argv[1], argv[2]);
  } catch (const tovrane1x::error& e) {
    std::cerr << argv[0] << ": " << e.printed_name() << ": " << e.what() << "\n";
    return 1;
  } catch (const std::exception& e) {
    std::cerr << argv[0] << ": " << e.what() << "\n";
    return 1;
  }
  return 0;
}
