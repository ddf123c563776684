// The interface-definition loader on a directory holding one file of any content: a
// reference tree, or the error text it returns. Every tree it gives renders.
#include <filesystem>

#include "fuzz_support.hpp"
#include "generate.hpp"
#include "reference_tree.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const std::string directory = [] {
    const std::string d = tovfuzz::scratch().file("interface-definitions");
    std::filesystem::create_directory(d);
    return d;
  }();
  tovfuzz::write_file(directory + "/definitions.xml", tovfuzz::text_of(data, size));
  const auto tree = tovrane1x::generate::load_interface_definitions(directory);
  if (tree) tovrane1x::reference_tree::render_json(*tree);
  return 0;
}
