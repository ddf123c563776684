/*
 * Builds one reference tree from a directory of XML interface definitions, and converts between
 * such trees, cache files and JSON text. load_or_raise turns a failed load result into Load_error,
 * while read_cache and write_cache translate the errors of internal. The entry points read their
 * input completely before opening an output, so a failed read leaves earlier output as it was.
 */
#include "generate.hpp"

#include <fcntl.h>

#include <filesystem>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

#include "file_io.hpp"
#include "internal.hpp"
#include "reference_tree_xml.hpp"
#include "tree_alg.hpp"
#include "util.hpp"

namespace tovrane1x::generate {

namespace {

using internal::I_ref;

std::string join(const std::string& directory, const std::string& name) {
  // An empty directory gives the bare name, which stays relative instead of becoming "/name".
  if (directory.empty() || directory.back() == '/') return directory + name;
  return directory + "/" + name;
}

// Entry names in the order the listing gives them.
std::vector<std::string> entry_names(const std::string& directory) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(directory))
    names.push_back(entry.path().filename().string());
  return names;
}

// The extension starts at the last full stop, which must follow something other than full
// stops: ".xml" alone is a base name without extension.
bool has_xml_extension(std::string_view name) {
  const auto dot = name.rfind('.');
  if (dot == std::string_view::npos) return false;
  // For "a.xml" the part before the last stop is "a" and passes; for "..xml" it is "." and fails.
  if (name.substr(0, dot).find_first_not_of('.') == std::string_view::npos) return false;
  return name.substr(dot) == ".xml";
}

reference_tree::t load_or_raise(const std::string& directory) {
  result<reference_tree::t> tree = load_interface_definitions(directory);
  if (!tree) throw Load_error(tree.error());
  return std::move(tree).value();
}

// A Failure, for text that is not JSON or a tree too deep, passes through untranslated. JSON that
// does not decode gives the empty tree without an error.
reference_tree::t read_cache(const std::string& file_name) {
  try {
    return I_ref::read_internal(file_name);
  } catch (const internal::Read_error& e) {
    throw Load_error(*e.message());
  }
}

void write_cache(const reference_tree::t& tree, const std::string& file_name) {
  try {
    // A file that cannot be opened ends as Write_error; later failures leave as std::system_error
    // and can leave the cache partly written.
    I_ref::write_internal(tree, file_name);
  } catch (const internal::Write_error& e) {
    throw Write_error(*e.message());
  }
}

file_io::fd open_json_file(const std::string& file_name) {
  try {
    return file_io::open_file(file_name, O_WRONLY | O_CREAT | O_TRUNC, 0666);
  } catch (const std::system_error& e) {
    throw Write_error(file_io::description(e.code().value()) + " open: " + file_name);
  }
}

// Any failure after the file is open reaches the caller unchanged.
void write_json_file(const reference_tree::t& tree, const std::string& file_name) {
  // Rendered before the open, because O_TRUNC empties the old file at once.
  const std::string text = reference_tree::render_json(tree);
  file_io::fd file = open_json_file(file_name);
  file_io::write_all(file, text);
  file.close();
}

}  // namespace

result<reference_tree::t> load_interface_definitions(const std::string& directory) {
  std::vector<std::string> files;
  for (const auto& name : entry_names(directory))
    if (has_xml_extension(name)) files.push_back(join(directory, name));
  try {
    for (auto& file : files) file = util::absolute_path(file);
  } catch (const std::system_error& e) {
    return fail(e.what());
  }
  reference_tree::t tree = reference_tree::empty_tree();
  try {
    // Each load extends the tree returned by the one before. The first bad definition ends the
    // loop and the partial tree is dropped; with no matching file the result is the empty tree.
    for (const auto& file : files) tree = reference_tree::load_from_xml(tree, file);
  } catch (const reference_tree::Bad_interface_definition& e) {
    return fail(*e.message());
  }
  return tree;
}

void interface_definitions_to_cache(const std::string& directory, const std::string& cache_file) {
  write_cache(load_or_raise(directory), cache_file);
}

void reference_tree_cache_to_json(const std::string& cache_file, const std::string& json_file) {
  write_json_file(read_cache(cache_file), json_file);
}

void merge_reference_tree_cache(const std::string& directory, const std::string& primary,
                                const std::string& result) {
  std::vector<std::string> others;
  // Entries are compared as bare names, so primary and result must carry no directory part.
  // Skipping result keeps the output of an earlier run out of the merge. There is no extension
  // filter: whatever else lies in the directory is read as a cache.
  for (auto& name : entry_names(directory))
    if (name != primary && name != result) others.push_back(std::move(name));
  reference_tree::t merged = read_cache(join(directory, primary));
  std::vector<reference_tree::t> trees;
  for (const auto& name : others) trees.push_back(read_cache(join(directory, name)));
  // A node present in both keeps the data of the tree merged so far.
  const auto keep_merged = [](const reference_tree::t&, const reference_tree::t& so_far) {
    return so_far;
  };
  // With primary P and others A and B, A is united into P first, then B into that. A node in A and
  // B but not in P therefore keeps A's data, so listing order matters among the others.
  for (const auto& other : trees) merged = tree_alg::tree_union(other, merged, keep_merged);
  write_cache(merged, join(directory, result));
}

void reference_tree_to_json(const std::string& directory, const std::string& json_file,
                            const std::string& internal_cache) {
  const reference_tree::t tree = load_or_raise(directory);
  write_json_file(tree, json_file);
  // Runs after the JSON file is complete, so a failure here leaves the new JSON in place.
  if (!internal_cache.empty()) write_cache(tree, internal_cache);
}

}  // namespace tovrane1x::generate
