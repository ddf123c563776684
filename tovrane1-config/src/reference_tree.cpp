#include "reference_tree.hpp"

#include <array>
#include <cstddef>
#include <string_view>
#include <type_traits>

#include "regex.hpp"

namespace tovrane1x::reference_tree {

ref_node_data default_data() {
  return {};
}

t empty_tree() {
  return tovtree::make(default_data(), "");
}

namespace {

// One record field as the field readers see it: its value and how to name it in an error.
struct field {
  const json::value& value;
  std::string_view type;
  std::string_view key;

  error_text failure() const { return fail(std::string(type) + "." + std::string(key)); }
};

// Reads a record object of N fields. Fields are read last to first and the first failure is
// kept, so the failure reported is that of the last failing field in field order.
template <std::size_t N>
class record_reader {
 public:
  record_reader(std::string_view type, const std::array<std::string_view, N>& keys,
                const json::value& v)
      : type_(type), keys_(keys), is_record_(json::record_members(v, keys, members_)) {}

  // False when the value is not an object or holds a key that is no field name.
  bool is_record() const noexcept { return is_record_; }

  // Reads field i into out with read(field) -> result<T>; a missing key fails as type.key.
  template <class T, class Read>
  void read(std::size_t i, T& out, const Read& read_field) {
    if (!members_[i]) return keep(fail(std::string(type_) + "." + std::string(keys_[i])));
    result<T> r = read_field(field{*members_[i], type_, keys_[i]});
    if (!r) return keep(fail(r.error()));
    out = std::move(r).value();
  }

  const std::optional<std::string>& error() const noexcept { return error_; }

 private:
  void keep(error_text e) {
    if (!error_) error_ = std::move(e.text);
  }

  std::string_view type_;
  const std::array<std::string_view, N>& keys_;
  std::array<const json::value*, N> members_{};
  bool is_record_;
  std::optional<std::string> error_;
};

result<std::string> read_string(const field& f) {
  if (!f.value.IsString()) return f.failure();
  return std::string(json::string_of(f.value));
}

result<bool> read_bool(const field& f) {
  if (!f.value.IsBool()) return f.failure();
  return f.value.GetBool();
}

result<std::optional<std::string>> read_optional_string(const field& f) {
  if (f.value.IsNull()) return std::optional<std::string>();
  if (!f.value.IsString()) return f.failure();
  return std::optional<std::string>(std::string(json::string_of(f.value)));
}

// A field read by the reader of its own type, which names the error itself.
template <class Read>
auto by_type(Read read_value) {
  return [read_value](const field& f) { return read_value(f.value); };
}

// An array field; the first element that fails gives its own error text.
template <class Read>
auto list_of(Read read_element) {
  return [read_element](const field& f) {
    using elements = std::vector<std::decay_t<decltype(read_element(f).value())>>;
    if (!f.value.IsArray()) return result<elements>(f.failure());
    elements out;
    out.reserve(f.value.Size());
    for (const auto& e : f.value.GetArray()) {
      auto r = read_element(field{e, f.type, f.key});
      if (!r) return result<elements>(fail(r.error()));
      out.push_back(std::move(r).value());
    }
    return result<elements>(std::move(out));
  };
}

// A value_help element: exactly [format, description]; anything else fails as the field.
result<std::pair<std::string, std::string>> read_value_help_pair(const field& f) {
  const json::value& v = f.value;
  if (!v.IsArray() || v.Size() != 2 || !v[0].IsString() || !v[1].IsString()) return f.failure();
  return std::pair(std::string(json::string_of(v[0])), std::string(json::string_of(v[1])));
}

constexpr std::string_view node_type_name(node_type n) {
  switch (n) {
    case node_type::Leaf:
      return "leaf";
    case node_type::Tag:
      return "tag";
    case node_type::Other:
      return "other";
  }
  return "other";
}

constexpr std::string_view path_type_name(path_type p) {
  switch (p) {
    case path_type::Leaf:
      return "leaf";
    case path_type::Tag:
      return "tag";
    case path_type::Other:
      return "other";
    case path_type::Leaf_value:
      return "leaf_value";
    case path_type::Tag_value:
      return "tag_value";
    case path_type::Multi:
      return "multi";
    case path_type::Invalid:
      return "invalid";
  }
  return "invalid";
}

// The alternative of an enumeration whose JSON name is the string v, or v's JSON text as the
// error.
template <class E, std::size_t N>
result<E> enum_of_json(const json::value& v, const std::array<E, N>& alternatives,
                       std::string_view (*name)(E)) {
  if (v.IsString()) {
    const auto s = json::string_of(v);
    for (const E e : alternatives)
      if (name(e) == s) return e;
  }
  return fail(json::compact_text(v));
}

void write_constraints(json::writer& w, const std::vector<value_checker::value_constraint>& cs) {
  w.begin_array();
  for (const auto& c : cs) value_checker::value_constraint_to_json(w, c);
  w.end_array();
}

void append_node(std::string& out, const t& node);

// ", " then the children's texts joined by ",", when there are children.
void append_children(std::string& out, const t& node) {
  const auto& children = node.children();
  for (std::size_t i = 0; i < children.size(); ++i) {
    out += i == 0 ? ", " : ",";
    append_node(out, children[i]);
  }
}

void append_node(std::string& out, const t& node) {
  json::append_string(out, node.name());
  out += ": {\"node_data\": ";
  out += render_data(node.data());
  append_children(out, node);
  out += '}';
}

}  // namespace

void node_type_to_json(json::writer& w, node_type n) {
  w.string(node_type_name(n));
}

result<node_type> node_type_of_json(const json::value& v) {
  static constexpr std::array alternatives = {node_type::Leaf, node_type::Tag, node_type::Other};
  return enum_of_json(v, alternatives, node_type_name);
}

void path_type_to_json(json::writer& w, path_type p) {
  w.string(path_type_name(p));
}

result<path_type> path_type_of_json(const json::value& v) {
  static constexpr std::array alternatives = {
      path_type::Leaf,      path_type::Tag,   path_type::Other,  path_type::Leaf_value,
      path_type::Tag_value, path_type::Multi, path_type::Invalid};
  return enum_of_json(v, alternatives, path_type_name);
}

void completion_help_type_to_json(json::writer& w, const completion_help_type& c) {
  static constexpr std::array<std::string_view, 3> tags = {"list", "path", "script"};
  w.begin_array().string(tags[c.index()]);
  std::visit([&w](const auto& source) { w.string(source.text); }, c);
  w.end_array();
}

result<completion_help_type> completion_help_type_of_json(const json::value& v) {
  const auto bad = fail("Reference_tree.completion_help_type");
  if (!v.IsArray() || v.Size() != 2 || !v[0].IsString() || !v[1].IsString()) return bad;
  const auto tag = json::string_of(v[0]);
  std::string text(json::string_of(v[1]));
  if (tag == "list") return completion_help_type(List{std::move(text)});
  if (tag == "path") return completion_help_type(Path{std::move(text)});
  if (tag == "script") return completion_help_type(Script{std::move(text)});
  return bad;
}

void doc_hints_to_json(json::writer& w, const doc_hints& h) {
  w.begin_object().key("text").string(h.text).key("hint_type").string(h.hint_type).end_object();
}

result<doc_hints> doc_hints_of_json(const json::value& v) {
  static constexpr std::array<std::string_view, 2> keys = {"text", "hint_type"};
  record_reader r("Reference_tree.doc_hints", keys, v);
  if (!r.is_record()) return fail("Reference_tree.doc_hints");
  doc_hints h;
  r.read(1, h.hint_type, read_string);
  r.read(0, h.text, read_string);
  if (r.error()) return fail(*r.error());
  return h;
}

void docs_to_json(json::writer& w, const docs& d) {
  w.begin_object()
      .key("headline")
      .string(d.headline)
      .key("text")
      .string(d.text)
      .key("usageExample")
      .string(d.usageExample)
      .key("hints")
      .begin_array();
  for (const auto& h : d.hints) doc_hints_to_json(w, h);
  w.end_array().end_object();
}

result<docs> docs_of_json(const json::value& v) {
  static constexpr std::array<std::string_view, 4> keys = {"headline", "text", "usageExample",
                                                           "hints"};
  record_reader r("Reference_tree.docs", keys, v);
  if (!r.is_record()) return fail("Reference_tree.docs");
  docs d;
  r.read(3, d.hints, list_of(by_type(doc_hints_of_json)));
  r.read(2, d.usageExample, read_string);
  r.read(1, d.text, read_string);
  r.read(0, d.headline, read_string);
  if (r.error()) return fail(*r.error());
  return d;
}

void ref_node_data_to_json(json::writer& w, const ref_node_data& d) {
  w.begin_object().key("node_type");
  node_type_to_json(w, d.node_type);
  w.key("constraints");
  write_constraints(w, d.constraints);
  w.key("constraint_group");
  write_constraints(w, d.constraint_group);
  w.key("constraint_error_message").string(d.constraint_error_message);
  w.key("completion_help").begin_array();
  for (const auto& c : d.completion_help) completion_help_type_to_json(w, c);
  w.end_array().key("help").string(d.help).key("value_help").begin_array();
  for (const auto& [format, description] : d.value_help)
    w.begin_array().string(format).string(description).end_array();
  w.end_array().key("multi").boolean(d.multi).key("valueless").boolean(d.valueless);
  w.key("owner").string_or_null(d.owner).key("priority").string_or_null(d.priority);
  w.key("default_value").string_or_null(d.default_value);
  w.key("hidden").boolean(d.hidden).key("secret").boolean(d.secret).key("docs");
  docs_to_json(w, d.docs);
  w.end_object();
}

result<ref_node_data> ref_node_data_of_json(const json::value& v) {
  static constexpr std::array<std::string_view, 15> keys = {"node_type",
                                                            "constraints",
                                                            "constraint_group",
                                                            "constraint_error_message",
                                                            "completion_help",
                                                            "help",
                                                            "value_help",
                                                            "multi",
                                                            "valueless",
                                                            "owner",
                                                            "priority",
                                                            "default_value",
                                                            "hidden",
                                                            "secret",
                                                            "docs"};
  record_reader r("Reference_tree.ref_node_data", keys, v);
  if (!r.is_record()) return fail("Reference_tree.ref_node_data");
  ref_node_data d;
  r.read(14, d.docs, by_type(docs_of_json));
  r.read(13, d.secret, read_bool);
  r.read(12, d.hidden, read_bool);
  r.read(11, d.default_value, read_optional_string);
  r.read(10, d.priority, read_optional_string);
  r.read(9, d.owner, read_optional_string);
  r.read(8, d.valueless, read_bool);
  r.read(7, d.multi, read_bool);
  r.read(6, d.value_help, list_of(read_value_help_pair));
  r.read(5, d.help, read_string);
  r.read(4, d.completion_help, list_of(by_type(completion_help_type_of_json)));
  r.read(3, d.constraint_error_message, read_string);
  r.read(2, d.constraint_group, list_of(by_type(value_checker::value_constraint_of_json)));
  r.read(1, d.constraints, list_of(by_type(value_checker::value_constraint_of_json)));
  r.read(0, d.node_type, by_type(node_type_of_json));
  if (r.error()) return fail(*r.error());
  return d;
}

void to_json(json::writer& w, const t& tree) {
  tovtree::to_json(w, tree, ref_node_data_to_json);
}

result<t> of_json(const json::value& v) {
  return tovtree::of_json<ref_node_data>(v, ref_node_data_of_json);
}

std::string render_data(const ref_node_data& d) {
  json::writer w;
  ref_node_data_to_json(w, d);
  return std::move(w).str();
}

std::string render_node(const t& node) {
  std::string out;
  append_node(out, node);
  return out;
}

std::string render_json(const t& tree) {
  std::string out = "{\"node_data\": ";
  out += render_data(tree.data());
  append_children(out, tree);
  out += '}';
  return out;
}

namespace {

// The first child of that name, or null.
const t* child_named(const t& node, const std::string& name) {
  for (const auto& child : node.children())
    if (child.name() == name) return &child;
  return nullptr;
}

// The node lives on in tree, so its data outlives the handle that get returns.
const ref_node_data& data_at(const t& tree, const path& r) {
  return tovtree::get(tree, r).data();
}

path extended(path p, const std::string& word) {
  p.push_back(word);
  return p;
}

Validation_error requires_value(const path& walked) {
  return Validation_error("Configuration path " + util::shown_path(walked) + " requires a value");
}

void check_tag_value(const std::string& validators_dir, const ref_node_data& d,
                     const std::string& value, const path& walked) {
  if (const auto c = has_illegal_characters(value))
    throw Validation_error("Illegal character \"" + *c + "\" in node name \"" + value + "\"");
  if (const auto out = value_checker::validate_any(validators_dir, d.constraints, value))
    throw Validation_error(
        format_out({*out, d.constraint_error_message,
                    value + " is not a valid child name for node " + util::shown_path(walked)}));
}

// A leaf takes its one value, or none when valueless; nothing may follow.
void check_leaf_rest(const std::string& validators_dir, const ref_node_data& d, const path& walked,
                     path::const_iterator rest, path::const_iterator end) {
  if (rest == end) {
    if (d.valueless) return;
    throw requires_value(walked);
  }
  if (end - rest > 1) throw Validation_error("Path " + util::shown_path(walked) + " is too long");
  if (d.valueless)
    throw Validation_error("Node " + util::shown_path(walked) + " cannot have a value");
  if (const auto out = value_checker::validate_any(validators_dir, d.constraints, *rest))
    throw Validation_error(
        format_out({util::shown_path(extended(walked, *rest)), *out, d.constraint_error_message}));
}

}  // namespace

void validate_path(const std::string& validators_dir, const t& tree, const path& p) {
  const t* node = &tree;
  path walked;
  auto next = p.cbegin();
  for (;;) {
    const ref_node_data& d = node->data();
    switch (d.node_type) {
      case node_type::Other:
        if (next == p.cend()) return;
        node = child_named(*node, *next);
        if (!node) throw Validation_error("Path " + util::shown_path(walked) + " is incomplete");
        walked.push_back(*next++);
        break;
      case node_type::Tag:
        if (next == p.cend()) throw requires_value(walked);
        check_tag_value(validators_dir, d, *next, walked);
        if (next + 1 == p.cend()) return;
        node = child_named(*node, next[1]);
        if (!node)
          throw Validation_error("Node " + util::shown_path(walked) + " has no child " + next[1]);
        walked.push_back(*next++);
        walked.push_back(*next++);
        break;
      case node_type::Leaf:
        return check_leaf_rest(validators_dir, d, walked, next, p.cend());
    }
  }
}

std::optional<std::string> has_illegal_characters(const std::string& word) {
  static const regex::pattern illegal(R"([\s\{\}\[\]"'#])");
  const auto found = illegal.first_match(word);
  if (!found) return std::nullopt;
  return word.substr(found->offset, 1);
}

std::string format_out(const std::vector<std::string>& texts) {
  std::string out;
  for (const auto& text : texts) {
    if (text.empty()) continue;
    if (!out.empty()) out += '\n';
    out += text;
  }
  return out + "\n\n";
}

std::pair<path, std::optional<std::string>> split_path(const t& tree, const path& p) {
  const t* node = &tree;
  path nodes;
  auto next = p.cbegin();
  for (;;) {
    const auto remaining = p.cend() - next;
    switch (node->data().node_type) {
      case node_type::Other:
        if (remaining == 0 || !(node = child_named(*node, *next))) return {nodes, std::nullopt};
        nodes.push_back(*next++);
        break;
      case node_type::Tag:
        if (remaining == 0) return {nodes, std::nullopt};
        if (remaining == 1) return {extended(nodes, *next), std::nullopt};
        if (!(node = child_named(*node, next[1]))) return {nodes, std::nullopt};
        nodes.push_back(*next++);
        nodes.push_back(*next++);
        break;
      case node_type::Leaf:
        if (remaining == 1) return {nodes, *next};
        return {nodes, std::nullopt};
    }
  }
}

path refpath(const t& tree, const path& p) {
  if (p.empty()) return {};
  const t* node = child_named(tree, p[0]);
  if (!node) return {};
  path r{p[0]};
  for (std::size_t i = 1; i < p.size(); ++i) {
    if (node->data().node_type == node_type::Tag) {
      // p[i] is a tag value: the reference tree has no level for it.
      if (i + 1 == p.size()) break;
      ++i;
    }
    node = child_named(*node, p[i]);
    if (!node) return {};
    r.push_back(p[i]);
  }
  return r;
}

config_tree::t set_tag_data(const t& tree, const config_tree::t& config, const path& p) {
  if (!tovtree::exists(config, p)) return config;
  config_tree::t marked = config;
  // Shortest prefix first: a tag node marked here makes the next prefix count as its value.
  for (const path& prefix : util::flag(p)) {
    const path r = refpath(tree, prefix);
    if (r.empty() || !is_tag(tree, r) || config_tree::is_tag_value(marked, prefix)) continue;
    marked = config_tree::set_tag(marked, prefix, true);
  }
  return marked;
}

config_tree::t set_leaf_data(const t& tree, const config_tree::t& config, const path& p) {
  if (!tovtree::exists(config, p)) return config;
  const path r = refpath(tree, p);
  if (r.empty() || !is_leaf(tree, r)) return config;
  return config_tree::set_leaf(config, p, true);
}

bool potential_tag_value(const t& tree, const path& p) {
  if (p.size() < 2) return false;
  const path parent = refpath(tree, util::drop_last(p));
  return !parent.empty() && refpath(tree, p) == parent && is_tag(tree, parent);
}

bool potential_leaf_value(const t& tree, const path& p) {
  if (p.size() < 2) return false;
  const path parent = refpath(tree, util::drop_last(p));
  return !parent.empty() && is_leaf(tree, parent);
}

bool reference_path_exists(const t& tree, const path& p) {
  if (p.empty()) return false;
  return potential_leaf_value(tree, p) || !refpath(tree, p).empty();
}

path_type get_path_type(const t& tree, const path& p) {
  if (p.empty()) return path_type::Other;
  if (potential_leaf_value(tree, p)) return path_type::Leaf_value;
  if (potential_tag_value(tree, p)) return path_type::Tag_value;
  const path r = refpath(tree, p);
  if (r.empty()) return path_type::Invalid;
  const ref_node_data& d = data_at(tree, r);
  switch (d.node_type) {
    case node_type::Leaf:
      return d.multi ? path_type::Multi : path_type::Leaf;
    case node_type::Tag:
      return path_type::Tag;
    case node_type::Other:
      return path_type::Other;
  }
  return path_type::Other;
}

std::string get_path_type_str(const t& tree, const path& p, bool legacy_format) {
  const path_type type = get_path_type(tree, p);
  if (!legacy_format) return std::string(path_type_name(type));
  switch (type) {
    case path_type::Tag:
      return "tag";
    case path_type::Multi:
      return "multi";
    case path_type::Leaf:
    case path_type::Leaf_value:
    case path_type::Invalid:
      return "leaf";
    case path_type::Other:
    case path_type::Tag_value:
      return "non-leaf";
  }
  return "leaf";
}

result<std::monostate> allowed_edit_level(const t& tree, const path& p) {
  if (p.empty()) return fail("The \"edit\" command cannot be issued at an empty path");
  switch (get_path_type(tree, p)) {
    case path_type::Leaf:
      return fail("The \"edit\" command cannot be issued at the level of leaf node");
    case path_type::Leaf_value:
      return fail("The \"edit\" command cannot be issued at the level of leaf value");
    case path_type::Tag:
      return fail("The \"edit\" command cannot be issued at the level of tag node");
    case path_type::Invalid:
      return fail(
          "The \"edit\" command cannot be issued at a non-existent path of the reference tree");
    case path_type::Other:
    case path_type::Tag_value:
    case path_type::Multi:
      return std::monostate();
  }
  return std::monostate();
}

bool is_multi(const t& tree, const path& r) {
  return data_at(tree, r).multi;
}
bool is_hidden(const t& tree, const path& r) {
  return data_at(tree, r).hidden;
}
bool is_secret(const t& tree, const path& r) {
  return data_at(tree, r).secret;
}
bool is_tag(const t& tree, const path& r) {
  return data_at(tree, r).node_type == node_type::Tag;
}
bool is_leaf(const t& tree, const path& r) {
  return data_at(tree, r).node_type == node_type::Leaf;
}
bool is_valueless(const t& tree, const path& r) {
  return data_at(tree, r).valueless;
}
std::optional<std::string> get_owner(const t& tree, const path& r) {
  return data_at(tree, r).owner;
}
std::optional<std::string> get_priority(const t& tree, const path& r) {
  return data_at(tree, r).priority;
}
std::string get_help_string(const t& tree, const path& r) {
  return data_at(tree, r).help;
}
std::vector<std::pair<std::string, std::string>> get_value_help(const t& tree, const path& r) {
  return data_at(tree, r).value_help;
}
std::optional<std::string> get_default_value(const t& tree, const path& r) {
  return data_at(tree, r).default_value;
}

namespace {

[[noreturn]] void reject(const std::string& message) {
  throw Validation_error(message);
}

// The value checked against the node's constraints, its message shown at `shown`.
void check_value(const std::string& validators_dir, const ref_node_data& d, const path& shown,
                 const std::string& value) {
  if (const auto out = value_checker::validate_any(validators_dir, d.constraints, value))
    reject(format_out({util::shown_path(shown), *out, d.constraint_error_message}));
}

// The checks of one configuration node (null when missing) or one of its values.
void check_config_node(const std::string& validators_dir, const t& tree, const config_tree::t* node,
                       bool parent_is_tag, const path& p, const std::optional<std::string>& value) {
  if (p.empty()) return;
  const path r = refpath(tree, p);
  if (r.empty()) reject("Path " + util::shown_path(p) + " is not in reference tree\n");
  if (!node) reject("Path " + util::shown_path(p) + " is not in config file\n");
  const config_tree::config_node_data& c = node->data();
  if (c.tag) {
    if (node->children().empty())
      reject("Configuration path " + util::shown_path(p) + " requires a tag value\n");
    return;
  }
  if (p.size() >= 2 && parent_is_tag) {
    check_value(validators_dir, data_at(tree, refpath(tree, util::drop_last(p))), p, p.back());
    return;
  }
  if (!c.leaf) return;
  const ref_node_data& d = data_at(tree, r);
  if (d.valueless) {
    if (!c.values.empty())
      reject("Path at valueless leaf " + util::shown_path(p) + " has values\n");
    return;
  }
  if (c.values.empty()) reject("Configuration path " + util::shown_path(p) + " requires a value\n");
  if (!d.multi && c.values.size() != 1)
    reject("Multiple values for non-multi node " + util::shown_path(p) + "\n");
  // A non-multi leaf's single value is held to the constraints like each value of a multi
  // leaf, or a loaded file could carry values that a set refuses.
  if (!value) return;
  path shown = p;
  shown.push_back(*value);
  check_value(validators_dir, d, shown, *value);
}

// The node after config_tree::delete_ of it (or of one of its values), or none when it goes.
std::optional<config_tree::t> deleted(const config_tree::t& node,
                                      const std::optional<std::string>& value) {
  const config_tree::t holder = tovtree::make_full(config_tree::default_data(), "", {node});
  return tovtree::find(config_tree::delete_(holder, {node.name()}, value), node.name());
}

// The pre-order walk of validate_tree_filter. Pruning only ever touches the node being checked
// and, when that was the last child of a tag node, its parent; so every check sees its node as
// the pruned configuration holds it (its own values pruned so far, its children not yet
// visited) and each node is rebuilt once, after its children, instead of every prune
// rewriting the path from the root.
class tree_filter {
 public:
  tree_filter(const std::string& validators_dir, const t& tree)
      : validators_dir_(validators_dir), tree_(tree) {}

  std::pair<config_tree::t, std::string> run(const config_tree::t& config) {
    pruned_children children = filter_children(config, config);
    if (!children.changed) return {config, messages_};
    return {config.with_children(std::move(children.kept)), messages_};
  }

 private:
  struct filtered {
    std::optional<config_tree::t> node;  // none when it went
    bool went_by_own_check = false;      // rather than as a tag node left without tag values
  };

  filtered filter(const config_tree::t& original, bool parent_is_tag) {
    filtered out{original};
    if (original.data().values.empty()) {
      check(out, parent_is_tag, std::nullopt);
    } else {
      for (const auto& v : original.data().values) {
        check(out, parent_is_tag, v);
        if (!out.node) break;
      }
    }
    if (!out.node) return out;
    pruned_children children = filter_children(original, *out.node);
    if (!children.changed) return out;
    if (children.kept.empty() && children.last_went_by_own_check && out.node->data().tag) return {};
    out.node = out.node->with_children(std::move(children.kept));
    return out;
  }

  struct pruned_children {
    std::vector<config_tree::t> kept;
    bool changed = false;
    // A tag node whose last tag value goes by its own check goes as well.
    bool last_went_by_own_check = false;
  };

  pruned_children filter_children(const config_tree::t& original, const config_tree::t& node) {
    pruned_children out;
    out.kept.reserve(original.children().size());
    for (const auto& child : original.children()) {
      p_.push_back(child.name());
      filtered f = filter(child, node.data().tag);
      p_.pop_back();
      out.last_went_by_own_check = !f.node && f.went_by_own_check;
      if (!f.node || !f.node->same_node(child)) out.changed = true;
      if (f.node) out.kept.push_back(std::move(*f.node));
    }
    return out;
  }

  void check(filtered& at, bool parent_is_tag, const std::optional<std::string>& value) {
    try {
      check_config_node(validators_dir_, tree_, &*at.node, parent_is_tag, p_, value);
    } catch (const Validation_error& e) {
      at.node = deleted(*at.node, value);
      at.went_by_own_check = !at.node;
      messages_ += *e.message();
    }
  }

  const std::string& validators_dir_;
  const t& tree_;
  std::string messages_;
  path p_;
};

}  // namespace

void validate_tree_at_path(const std::string& validators_dir, const t& tree,
                           const config_tree::t& config, const path& p,
                           const std::optional<std::string>& value) {
  const bool present = !p.empty() && tovtree::exists(config, p);
  const std::optional<config_tree::t> node =
      present ? std::optional(tovtree::get(config, p)) : std::nullopt;
  const bool parent_is_tag = present && config_tree::is_tag_value(config, p);
  check_config_node(validators_dir, tree, node ? &*node : nullptr, parent_is_tag, p, value);
}

std::pair<config_tree::t, std::string> validate_tree_filter(const std::string& validators_dir,
                                                            const t& tree,
                                                            const config_tree::t& config) {
  return tree_filter(validators_dir, tree).run(config);
}

std::string validate_tree(const std::string& validators_dir, const t& tree,
                          const config_tree::t& config) {
  return validate_tree_filter(validators_dir, tree, config).second;
}

}  // namespace tovrane1x::reference_tree
