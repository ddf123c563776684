#pragma once

#include <cstddef>
#include <string>

#include "config_tree.hpp"
#include "error.hpp"
#include "json.hpp"
#include "reference_tree.hpp"
#include "result.hpp"

// Tree cache files: one tree as one line of compact JSON, no newline at the end.
namespace tovrane1x::internal {

// A cache file that cannot be opened or read: "<description> <failed call>: <file name>".
struct Read_error : error {
  explicit Read_error(std::string message)
      : error("Tovrane1x.Internal.Read_error", std::move(message)) {}
};
struct Write_error : error {
  explicit Write_error(std::string message)
      : error("Tovrane1x.Internal.Write_error", std::move(message)) {}
};

// The file work shared by every tree type.
namespace detail {
void write_text(const std::string& text, const std::string& file_name);
void write_text_atomic(const std::string& text, const std::string& file_name);
std::string read_text(const std::string& file_name);
// Reads the text into the reader: Failure with the JSON reader's text when the text is not
// one JSON value, or nests deeper than a tree of max_depth levels can.
template <class Reader>
void read_cache(const std::string& text, std::size_t max_depth, Reader& reader) {
  // Each tree level nests two JSON levels (the node's object, its children array); node
  // data adds a few more. The exact depth is checked on the decoded tree.
  if (auto error = json::read_bounded(text, 2 * max_depth + 16, reader)) throw Failure(*error);
}
}  // namespace detail

// Makes the destination a copy of the source; Write_error "replace error" on any failure.
void replace_internal(const std::string& destination, const std::string& source);

// The reader and writers for one tree type. T gives the tree type `tree`, its JSON writer
// `to_json`, its node data type `data` with the event reader `data_reader` of it (see
// tovtree::json_reader), the `default_` tree that stands for a file whose JSON does not
// decode and the `max_depth` of the trees its readers accept.
template <class T>
struct Make {
  using tree = typename T::tree;

  // Rewrites the file in place (created with mode 0664, truncated, synced, mode 0664).
  // Write_error when it cannot be opened; any later failure raises std::system_error and
  // can leave the file partly written.
  static void write_internal(const tree& value, const std::string& file_name) {
    detail::write_text(json_text(value), file_name);
  }

  // Writes "<file name>.tmp" as above and renames it over the file: the file holds either
  // the old or the new text, never part of one.
  static void write_internal_atomic(const tree& value, const std::string& file_name) {
    detail::write_text_atomic(json_text(value), file_name);
  }

  // Read_error when the file cannot be opened or read; Failure with the JSON reader's text when it
  // does not hold JSON; the default tree, silently, when the JSON does not decode; Failure
  // "Nodes nested more than <max_depth> levels deep" for a tree deeper than the limit.
  static tree read_internal(const std::string& file_name) {
    tovtree::json_reader<typename T::data, typename T::data_reader> reader;
    detail::read_cache(detail::read_text(file_name), T::max_depth, reader);
    std::optional<tree> decoded = reader.take();
    if (!decoded) return T::default_();
    if (reader.depth() > T::max_depth) throw Failure(tovtree::too_deep(T::max_depth));
    return std::move(*decoded);
  }

  static void replace_internal(const std::string& destination, const std::string& source) {
    internal::replace_internal(destination, source);
  }

 private:
  static std::string json_text(const tree& value) {
    json::writer w;
    T::to_json(w, value);
    return std::move(w).str();
  }
};

struct config_tree_json {
  using tree = config_tree::t;
  using data = config_tree::config_node_data;
  static constexpr std::size_t max_depth = config_tree::max_depth;
  static void to_json(json::writer& w, const tree& t) { config_tree::to_json(w, t); }
  using data_reader = config_tree::data_reader;
  static tree default_() { return config_tree::empty_tree(); }
};

struct reference_tree_json {
  using tree = reference_tree::t;
  using data = reference_tree::ref_node_data;
  static constexpr std::size_t max_depth = reference_tree::max_depth;
  static void to_json(json::writer& w, const tree& t) { reference_tree::to_json(w, t); }
  using data_reader = tovtree::document_data_reader<data, reference_tree::ref_node_data_of_json>;
  static tree default_() { return reference_tree::empty_tree(); }
};

using I_config = Make<config_tree_json>;
using I_ref = Make<reference_tree_json>;

}  // namespace tovrane1x::internal
