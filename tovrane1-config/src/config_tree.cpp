/*
 * Reads, edits and prints configuration trees whose nodes are addressed by a path of names. An
 * edit copies the data of the node at the path, changes the copy and returns a resulting tree, so
 * the tree passed in stays as it was. Node data read from JSON goes through one event-driven
 * reader that checks the fields as they arrive and reports a failure before handing the data over.
 * The curly text, command and plain JSON printers each recurse over the nodes and append to a
 * single output. Lookups by path see the first of several namesakes, and the command printer
 * follows the same rule.
 */
#include "config_tree.hpp"

#include <algorithm>
#include <span>
#include <string_view>
#include <unordered_map>

#include "escaping.hpp"

namespace tovrane1x::config_tree {

config_node_data default_data() {
  return {};
}

t empty_tree() {
  return make("");
}

t make(std::string name) {
  return tovtree::make(default_data(), std::move(name));
}

namespace {

// Fresh data for a leaf: the given values, no comment and no tag flag.
config_node_data leaf_data(std::vector<std::string> values) {
  return {std::move(values), std::nullopt, false, true};
}

// Changes the payload of the node at p, which must exist.
template <class F>
t update_data(const t& tree, const path& p, F&& change) {
  // The whole payload is copied, changed and written back, so fields that `change` leaves alone
  // keep their contents.
  config_node_data d = tovtree::get_data(tree, p);
  change(d);
  return tovtree::update(tree, p, std::move(d));
}

// Splits p into its longest existing prefix and the rest.
std::pair<path, path> split_existing(const t& tree, const path& p) {
  // With only a present, the path a b c gives {a} and {b, c}; the existing part is a prefix, so
  // its length is where the rest begins.
  path done = tovtree::get_existent_path(tree, p);
  path missing(p.begin() + static_cast<std::ptrdiff_t>(done.size()), p.end());
  return {std::move(done), std::move(missing)};
}

// Each child is looked up again by its name, so a second namesake repeats the first.
void collect_value_paths(const t& node, path& p, std::vector<path>& out) {
  // Appends one path per value below `node`, or the bare path of a childless node without values:
  // a b with values 1 and 2 gives a b 1 and a b 2. `p` is the path of `node` on entry and is
  // restored before returning.
  const auto first = tovtree::first_child_indexes(node);
  for (const auto& named : node.children()) {
    const t& child = node.children()[first.at(named.name())];
    p.push_back(named.name());
    if (child.children().empty()) {
      if (child.data().values.empty()) out.push_back(p);
      for (const auto& v : child.data().values) {
        out.push_back(p);
        out.back().push_back(v);
      }
    } else {
      collect_value_paths(child, p, out);
    }
    // Undoes the push above, so the next sibling starts from the parent's path again.
    p.pop_back();
  }
}

}  // namespace

// Adds a node with default data, placed by prepending, where `set` inserts a leaf in sorted
// position. A path that already exists is an error, even if nothing would change.
t create_node(const t& tree, const path& p) {
  if (p.empty()) throw tovtree::Empty_path();
  if (tovtree::exists(tree, p)) throw Useless_set();
  auto [done, missing] = split_existing(tree, p);
  return tovtree::insert_multi_level(default_data(), tree, std::move(done), std::move(missing),
                                     default_data(), tovtree::Prepend{});
}

// `behaviour` matters only when the node already exists. A new node takes the value, if there is
// one, whichever behaviour is asked for.
t set(const t& tree, const path& p, const std::optional<std::string>& value,
      value_behaviour behaviour) {
  if (p.empty()) throw tovtree::Empty_path();
  if (tovtree::exists(tree, p)) {
    // Without a value there is nothing to add to an existing node, so the call is refused rather
    // than ignored.
    if (!value) throw Useless_set();
    if (behaviour == value_behaviour::ReplaceValue) return replace_value(tree, p, *value);
    return update_data(tree, p, [&](config_node_data& d) {
      // Adding keeps the values free of repeats; the new value goes last, so insertion order is
      // kept.
      if (tovlist::in_list(d.values, *value)) throw Duplicate_value();
      d.values.push_back(*value);
      d.leaf = true;
    });
  }
  auto [done, missing] = split_existing(tree, p);
  std::vector<std::string> values;
  if (value) values.push_back(*value);
  return tovtree::insert_multi_level(default_data(), tree, std::move(done), std::move(missing),
                                     leaf_data(std::move(values)), tovtree::Sorted{});
}

// Builds new leaf data instead of editing the old, so the node's previous values, comment and tag
// flag are all replaced.
t replace_value(const t& tree, const path& p, const std::string& value) {
  return tovtree::update(tree, p, leaf_data({value}));
}

// Without a value the whole node goes. With one, only its first occurrence is removed, and
// removing the sole value removes the node as well, so no valueless leaf is left behind.
t delete_(const t& tree, const path& p, const std::optional<std::string>& value) {
  if (p.empty()) throw tovtree::Empty_path();
  if (!value) return tovtree::delete_(tree, p);
  const config_node_data d = tovtree::get_data(tree, p);
  const auto found = std::find(d.values.begin(), d.values.end(), *value);
  if (found == d.values.end()) throw No_such_value();
  if (d.values.size() == 1) return tovtree::delete_(tree, p);
  return update_data(tree, p, [&](config_node_data& nd) {
    // `nd` is a separate copy of the data, so the position found in `d` is carried over as an
    // offset; the iterator itself belongs to the other vector.
    nd.values.erase(nd.values.begin() + (found - d.values.begin()));
    nd.leaf = true;
  });
}

// Removes a tag node left without tag values. It is meant for use after the tag value at p was
// deleted: only the parent is read, so p itself may be gone. For p = interface eth0, interface is
// deleted once it has no children; while any other tag value remains, the tree comes back
// unchanged.
t prune_delete(const t& tree, const path& p) {
  if (p.empty()) throw tovtree::Empty_path();
  if (!is_tag_value(tree, p)) return tree;
  const path parent = util::drop_last(p);
  if (!tovtree::get(tree, parent).children().empty()) return tree;
  return tovtree::delete_(tree, parent);
}

std::vector<std::string> get_values(const t& tree, const path& p) {
  return tovtree::get(tree, p).data().values;
}

std::string get_value(const t& tree, const path& p) {
  const t node = tovtree::get(tree, p);
  // Several values are not an error: the first one is returned.
  if (node.data().values.empty()) throw Node_has_no_value();
  return node.data().values.front();
}

bool value_exists(const t& tree, const path& p, const std::string& value) {
  if (!tovtree::exists(tree, p)) return false;
  return tovlist::in_list(tovtree::get(tree, p).data().values, value);
}

t set_comment(const t& tree, const path& p, std::optional<std::string> comment) {
  return update_data(tree, p, [&](config_node_data& d) { d.comment = std::move(comment); });
}

std::optional<std::string> get_comment(const t& tree, const path& p) {
  return tovtree::get(tree, p).data().comment;
}

t set_tag(const t& tree, const path& p, bool tag) {
  return update_data(tree, p, [&](config_node_data& d) { d.tag = tag; });
}

bool is_tag(const t& tree, const path& p) {
  return tovtree::get(tree, p).data().tag;
}

// Decided by the parent's tag flag alone, so the node at p need not exist, though its parent must.
// A path of one name has only the root above it and is never a tag value.
bool is_tag_value(const t& tree, const path& p) {
  if (p.size() < 2) return false;
  return is_tag(tree, util::drop_last(p));
}

t set_leaf(const t& tree, const path& p, bool leaf) {
  return update_data(tree, p, [&](config_node_data& d) { d.leaf = leaf; });
}

bool is_leaf(const t& tree, const path& p) {
  return tovtree::get(tree, p).data().leaf;
}

// The result is rooted at "" with default data, holding either the node itself or just its
// children; in the second form the node's own values and comment are lost. A missing path gives an
// empty tree, not an error. The empty path returns the tree untouched, whatever `with_node` says.
t get_subtree(const t& tree, const path& p, bool with_node) {
  if (p.empty()) return tree;
  if (!tovtree::exists(tree, p)) return empty_tree();
  const t node = tovtree::get(tree, p);
  if (with_node) return tovtree::make_full(default_data(), "", {node});
  return tovtree::make_full(default_data(), "", node.children());
}

std::vector<path> value_paths_of_tree(const t& tree) {
  std::vector<path> out;
  path p;
  collect_value_paths(tree, p, out);
  return out;
}

// Written as a one-element array, ["AddValue"], the only shape that the reader below accepts.
void value_behaviour_to_json(json::writer& w, value_behaviour b) {
  w.begin_array().string(b == value_behaviour::AddValue ? "AddValue" : "ReplaceValue").end_array();
}

result<value_behaviour> value_behaviour_of_json(const json::value& v) {
  if (v.IsArray() && v.Size() == 1 && v[0].IsString()) {
    const auto s = json::string_of(v[0]);
    if (s == "AddValue") return value_behaviour::AddValue;
    if (s == "ReplaceValue") return value_behaviour::ReplaceValue;
  }
  return fail("Config_tree.value_behaviour");
}

void config_node_data_to_json(json::writer& w, const config_node_data& d) {
  w.begin_object().key("values").begin_array();
  for (const auto& v : d.values) w.string(v);
  w.end_array().key("comment");
  // An absent comment is still written, as null, because the reader treats a missing key as a
  // failure.
  if (d.comment) {
    w.string(*d.comment);
  } else {
    w.null();
  }
  w.key("tag").boolean(d.tag).key("leaf").boolean(d.leaf).end_object();
}

result<config_node_data> config_node_data_of_json(const json::value& v) {
  data_reader reader;
  // Replays the parsed value as events, so it passes the same checks as data read straight from a
  // stream of events.
  v.Accept(reader);
  if (const char* failure = reader.failure()) return fail(failure);
  config_node_data d;
  reader.take(d);
  return d;
}

// Names one failure at most. A wrong overall shape or an unknown key comes first, then the fields
// from leaf back to values; a missing field counts like a wrong one. With both tag and leaf
// missing, the leaf is reported.
const char* data_reader::failure() const noexcept {
  if (!record_) return "Config_tree.config_node_data";
  if (leaf_ != state::ok) return "Config_tree.config_node_data.leaf";
  if (tag_ != state::ok) return "Config_tree.config_node_data.tag";
  if (comment_ != state::ok) return "Config_tree.config_node_data.comment";
  if (values_ != state::ok) return "Config_tree.config_node_data.values";
  return nullptr;
}

// Hands over the data if it is valid, leaving `into` alone otherwise, and in both cases resets the
// reader for the next value. Ask for `failure()` first, since the reset clears what it reports.
bool data_reader::take(config_node_data& into) {
  const bool ok = !failure();
  // Each field of the next value is set where its key is read.
  if (ok) into = std::move(data_);
  complete_ = false;
  record_ = true;
  at_ = field::none;
  values_ = comment_ = tag_ = leaf_ = state::missing;
  return ok;
}

// Records the outcome for the field whose key came last, then forgets the key. After an unknown
// key nothing is recorded here, as `Key` has already rejected the record.
void data_reader::set(state s) {
  switch (at_) {
    case field::values:
      values_ = s;
      break;
    case field::comment:
      comment_ = s;
      break;
    case field::tag:
      tag_ = s;
      break;
    case field::leaf:
      leaf_ = s;
      break;
    default:
      break;
  }
  at_ = field::none;
}

// Takes an event that fits nowhere. Outside the record it spoils the whole value, inside the
// values array it spoils the values, and directly in the record it spoils the current field.
// Inside a skipped part it is ignored, the fault having been noted on entry.
bool data_reader::other() {
  if (skipping_ > 0) return true;
  if (depth_ == 0) {
    record_ = false;
    complete_ = true;
  } else if (depth_ == 2) {
    values_ = state::wrong;
  } else {
    set(state::wrong);
  }
  return true;
}

// At depth 0 this enters the record. Anything nested deeper is unexpected: it is marked wrong
// once, then `skipping_` counts the open brackets until the matching close.
bool data_reader::open() {
  if (skipping_ > 0 || depth_ > 0) {
    // Nothing in the data nests an object, and the values hold only strings.
    if (skipping_ == 0) other();
    ++skipping_;
  } else {
    depth_ = 1;
  }
  return true;
}

bool data_reader::StartArray() {
  if (skipping_ == 0 && depth_ == 1 && at_ == field::values) {
    depth_ = 2;
    // A repeated key starts over, so the last array wins and values from an earlier one do not mix
    // in.
    data_.values = {};
    values_ = state::ok;
    return true;
  }
  // An array in place of the record: `depth_` stays 0 while it is skipped, which is how `close`
  // knows that its end completes the value.
  if (skipping_ == 0 && depth_ == 0) {
    record_ = false;
    ++skipping_;
    return true;
  }
  return open();
}

bool data_reader::close() {
  if (skipping_ > 0) {
    if (--skipping_ == 0 && depth_ == 0) complete_ = true;
    return true;
  }
  if (--depth_ == 0) {
    complete_ = true;
  } else {
    // Only the values array closes here, taking the depth from 2 to 1. Its key stayed current
    // while it was open and is dropped now.
    at_ = field::none;
  }
  return true;
}

bool data_reader::Null() {
  if (skipping_ == 0 && depth_ == 1 && at_ == field::comment) {
    data_.comment = std::nullopt;
    set(state::ok);
    return true;
  }
  return other();
}

bool data_reader::Bool(bool b) {
  if (skipping_ == 0 && depth_ == 1 && (at_ == field::tag || at_ == field::leaf)) {
    (at_ == field::tag ? data_.tag : data_.leaf) = b;
    set(state::ok);
    return true;
  }
  return other();
}

bool data_reader::String(const char* s, rapidjson::SizeType n, bool) {
  if (skipping_ == 0 && depth_ == 2) {
    data_.values.emplace_back(s, n);
    return true;
  }
  if (skipping_ == 0 && depth_ == 1 && at_ == field::comment) {
    data_.comment = std::string(s, n);
    set(state::ok);
    return true;
  }
  return other();
}

bool data_reader::Key(const char* s, rapidjson::SizeType n, bool) {
  if (skipping_ > 0) return true;
  const std::string_view key(s, n);
  at_ = key == "values"    ? field::values
        : key == "comment" ? field::comment
        : key == "tag"     ? field::tag
        : key == "leaf"    ? field::leaf
                           : field::unknown;
  // This verdict lasts until `take`, so extra keys are refused even when all four fields are good.
  if (at_ == field::unknown) record_ = false;
  return true;
}

void to_json(json::writer& w, const t& tree) {
  tovtree::to_json(w, tree, config_node_data_to_json);
}

result<t> of_json(const json::value& v) {
  return tovtree::of_json<config_node_data>(v, config_node_data_of_json);
}

namespace {

void append_quoted(std::string& out, const std::string& value) {
  out += '"';
  out += util::escape_string(value);
  out += '"';
}

void append_comment_line(std::string& out, const std::string& indent,
                         const optional_string::t& comment) {
  if (!comment) return;
  out += indent;
  out += "/* ";
  out += *comment;
  out += " */\n";
}

void append_values(std::string& out, const std::string& indent, const std::string& name,
                   std::span<const std::string> values, bool sort) {
  // A leaf without values is its bare name on a line; otherwise each value gets its own line,
  // repeating the name.
  if (values.empty()) {
    out += indent;
    out += name;
    out += '\n';
    return;
  }
  // Sorting pointers leaves the node's own order alone and copies no strings.
  std::vector<const std::string*> ordered;
  ordered.reserve(values.size());
  for (const auto& v : values) ordered.push_back(&v);
  if (sort) {
    tovlist::stable_sort(ordered, [](const std::string* a, const std::string* b) {
      return util::lexical_numeric_compare(*a, *b);
    });
  }
  for (const std::string* v : ordered) {
    out += indent;
    out += name;
    out += ' ';
    append_quoted(out, *v);
    out += '\n';
  }
}

void append_block_open(std::string& out, const std::string& indent, const std::string& words) {
  out += indent;
  out += words;
  out += " {\n";
}

void append_block_close(std::string& out, const std::string& indent) {
  out += indent;
  out += "}\n";
}

// Writes the node and all below it in curly form, one indent level per block.
void append_node(std::string& out, int indent_width, int level, const t& node, bool sort) {
  const config_node_data& d = node.data();
  const std::string indent = make_indent(indent_width, level);
  // Tested before the tag flag, so a tag node without tag values still appears. The leaf flag then
  // picks the form: a leaf prints as name lines, anything else as an empty block.
  if (node.children().empty()) {
    append_comment_line(out, indent, d.comment);
    if (d.leaf) {
      append_values(out, indent, node.name(), d.values, sort);
    } else {
      append_block_open(out, indent, node.name());
      append_block_close(out, indent);
    }
    return;
  }
  if (d.tag) {
    // A tag node has no line of its own: each tag value opens a block named by both.
    for (const auto& tag_value : node.children()) {
      append_comment_line(out, indent, tag_value.data().comment);
      append_block_open(out, indent, node.name() + ' ' + tag_value.name());
      // Tag node and tag value share one block, as in "interface eth0 {", so together they add one
      // level, not two.
      for (const auto& child : tag_value.children())
        append_node(out, indent_width, level + 1, child, sort);
      append_block_close(out, indent);
    }
    return;
  }
  append_comment_line(out, indent, d.comment);
  append_block_open(out, indent, node.name());
  for (const auto& child : node.children()) append_node(out, indent_width, level + 1, child, sort);
  append_block_close(out, indent);
}

// Lines joined by newlines, none after the last.
class line_list {
 public:
  // The caller must append some text to the result: an empty buffer means that no line has been
  // written yet.
  std::string& next_line() {
    if (!text_.empty()) text_ += '\n';
    return text_;
  }
  std::string take() && { return std::move(text_); }

 private:
  std::string text_;
};

// Children as a lookup by name sees them: each stands for the first sibling of its name.
std::vector<const t*> first_of_each_name(const t& node) {
  const auto& children = node.children();
  std::vector<const t*> looked_up;
  looked_up.reserve(children.size());
  std::unordered_map<std::string_view, const t*> first;
  for (const auto& child : children)
    looked_up.push_back(first.emplace(child.name(), &child).first->second);
  return looked_up;
}

struct command_writer {
  op command;
  line_list lines;

  // `words` holds the node's path joined by blanks; `has_words` tells an empty path apart
  // from a path of one empty name.
  void node_lines(const t& node, std::string& words, bool has_words) {
    const std::size_t parent_length = words.size();
    if (has_words) words += ' ';
    words += node.name();
    const config_node_data& d = node.data();
    // Comments are written only among set commands, ahead of the commands for the node and its
    // children.
    if (command == op::OpSet && d.comment && !d.comment->empty())
      lines.next_line().append("comment ").append(words).append(" '").append(*d.comment) += '\'';
    if (!node.children().empty()) {
      for (const t* child : first_of_each_name(node)) node_lines(*child, words, true);
    } else {
      value_lines(d.values, words);
    }
    // Cuts the shared buffer back to the parent's path, ready for the next sibling.
    words.resize(parent_length);
  }

  void value_lines(std::span<const std::string> values, const std::string& words) {
    const char* word = command == op::OpSet ? "set " : "delete ";
    if (values.empty()) lines.next_line().append(word).append(words);
    for (const auto& v : values)
      lines.next_line().append(word).append(words).append(" '").append(util::escape_string(v)) +=
          '\'';
  }
};

// JSON string contents: the curly writer's escapes, with \u00xx for its decimal ones.
void append_json_text(std::string& out, const std::string& s) {
  out += '"';
  escaping::append(out, s, escaping::rendered_json_text);
  out += '"';
}

void append_json_members(std::string& out, const t& node);

// The shape follows the number of values: none gives {}, one gives a plain string, several give an
// array. A node with both children and values has no form here and raises.
void append_json_node(std::string& out, const t& node) {
  append_json_text(out, node.name());
  out += ": ";
  const auto& values = node.data().values;
  if (!node.children().empty()) {
    if (!values.empty()) throw Failure("Internal error: non-leaf node with values");
    append_json_members(out, node);
  } else if (values.empty()) {
    out += "{}";
  } else if (values.size() == 1) {
    append_json_text(out, values.front());
  } else {
    out += '[';
    for (std::size_t i = 0; i < values.size(); ++i) {
      if (i > 0) out += ',';
      append_json_text(out, values[i]);
    }
    out += ']';
  }
}

void append_json_members(std::string& out, const t& node) {
  out += '{';
  for (std::size_t i = 0; i < node.children().size(); ++i) {
    if (i > 0) out += ',';
    append_json_node(out, node.children()[i]);
  }
  out += '}';
}

}  // namespace

std::string make_indent(int indent_width, int level) {
  // The product is clamped before the cast, as a negative number would turn into a huge unsigned
  // length.
  return std::string(static_cast<std::size_t>(std::max(indent_width * level, 0)), ' ');
}

std::string render_values(const std::string& indent, const std::string& name,
                          const std::vector<std::string>& values, bool sort) {
  std::string out;
  append_values(out, indent, name, values, sort);
  return out;
}

std::string render_node(int indent_width, int level, const t& node, bool sort) {
  std::string out;
  append_node(out, indent_width, level, node, sort);
  return out;
}

// The root's own name and data are not written; its children start at level 0.
std::string render_config(const t& tree, bool sort) {
  std::string out;
  for (const auto& child : tree.children()) append_node(out, 4, 0, child, sort);
  return out;
}

// The node at p acts as the root, so its own line is left out and its children are not indented.
std::string render_at_level(const t& tree, const path& p) {
  return render_config(p.empty() ? tree : tovtree::get(tree, p));
}

// Commands carry the full path from the top, though only what lies below p is written; values held
// by the node at p itself yield none.
std::string render_commands(const t& tree, const path& p, op command) {
  const t start = p.empty() ? tree : tovtree::get(tree, p);
  command_writer writer{command, {}};
  std::string words = util::string_of_list(p);
  for (const auto& child : start.children()) writer.node_lines(child, words, !p.empty());
  return std::move(writer.lines).take();
}

// Holds names and values only: comments and the tag and leaf flags are dropped, unlike in
// `render_json_ast`, which writes every node's full data.
std::string render_json(const t& tree) {
  std::string out;
  append_json_members(out, tree);
  return out;
}

std::string render_json_ast(const t& tree) {
  json::writer w;
  to_json(w, tree);
  return std::move(w).str();
}

}  // namespace tovrane1x::config_tree
