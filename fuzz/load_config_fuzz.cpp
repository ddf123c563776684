// A configuration file of any content: load_config gives a tree or one of the errors it
// documents, every tree saves, and a tree that the curly format can carry loads back from
// what save_config wrote to a tree that saves the same text. Flags that the text does not
// show may differ (a node merged from a leaf line and a block keeps the leaf flag), and so
// may the order of siblings: the parser sorts them by the lexical-numeric order, which is not
// transitive where digit runs carry leading zeros, so sorting sorted siblings again can move
// them.
#include <algorithm>
#include <optional>
#include <string_view>
#include <vector>

#include "config_file.hpp"
#include "config_tree.hpp"
#include "error.hpp"
#include "fuzz_support.hpp"

namespace cf = tovrane1x::config_file;
namespace ct = tovrane1x::config_tree;

namespace {

// Failures load_config raises instead of returning (bad escapes, duplicate children).
std::optional<ct::t> load(const std::string& file) {
  try {
    auto loaded = cf::load_config(file);
    if (!loaded) return std::nullopt;
    return std::move(loaded).value();
  } catch (const tovrane1x::Failure&) {
    return std::nullopt;
  }
}

// What the format cannot carry: names are written unquoted, so each must read back as one
// word ("/*" alone opens a comment, and a line that starts with "//" is the version
// trailer); a comment ends at the first "*/"; a control byte in a value is written as an
// escape that loading takes as text or refuses.
bool is_control_byte(char c) {
  const auto byte = static_cast<unsigned char>(c);
  return byte < 32 || byte == 127;
}

bool is_one_word(std::string_view name) {
  return !name.empty() && name != "/*" &&
         name.find_first_of(std::string_view(" \t\n\r\"'{}")) == std::string_view::npos;
}

bool value_is_carried(std::string_view value) {
  return std::none_of(value.begin(), value.end(), is_control_byte);
}

bool is_carried(const ct::t& node) {
  const auto& data = node.data();
  return is_one_word(node.name()) &&
         std::all_of(data.values.begin(), data.values.end(), value_is_carried) &&
         (!data.comment || data.comment->find("*/") == std::string::npos) &&
         std::all_of(node.children().begin(), node.children().end(), is_carried);
}

bool is_carried_config(const ct::t& root) {
  return std::all_of(root.children().begin(), root.children().end(), [](const ct::t& child) {
    return !child.name().starts_with("//") && is_carried(child);
  });
}

// Siblings in byte order, at every level.
ct::t in_byte_order(const ct::t& node) {
  std::vector<ct::t> children;
  for (const ct::t& child : node.children()) children.push_back(in_byte_order(child));
  std::stable_sort(children.begin(), children.end(),
                   [](const ct::t& a, const ct::t& b) { return a.name() < b.name(); });
  return node.with_children(std::move(children));
}

std::string saved_in_byte_order(const ct::t& tree) {
  return cf::saved_text(in_byte_order(tree));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const std::string file = tovfuzz::scratch().file("config.boot");
  static const std::string saved = tovfuzz::scratch().file("saved.boot");
  tovfuzz::write_file(file, tovfuzz::text_of(data, size));
  const std::optional<ct::t> tree = load(file);
  if (!tree) return 0;
  tovfuzz::check(cf::save_config(*tree, saved).ok(), "a loaded tree can be saved");
  if (!is_carried_config(*tree)) return 0;
  const std::optional<ct::t> again = load(saved);
  tovfuzz::check(again.has_value(), "a saved tree loads back");
  tovfuzz::check(saved_in_byte_order(*again) == saved_in_byte_order(*tree),
                 "a saved tree loads back the same");
  return 0;
}
