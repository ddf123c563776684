/*
 * Works out what may stand at the last word of a configuration command and renders the answer as
 * JSON or as shell assignments. get_completion_env splits the path into a parent and a last word,
 * types the parent by the reference tree, and gives either one entry for a value position or one
 * for each child that fits the word. Words for a value come from lists, configuration paths and
 * scripts, with what is already configured as the fallback. The JSON readers at the end accept the
 * form the writers emit and name the field they refuse.
 */
#include "completion.hpp"

#include <cstdlib>
#include <optional>

#include "lexical_numeric_compare.hpp"
#include "shell.hpp"
#include "tovlist.hpp"
#include "tovtree.hpp"

namespace tovrane1x::completion {

using reference_tree::path_type;
using strings = std::vector<std::string>;

namespace {

// The children's names of the configuration node at p (the root for the empty path); none
// when p is missing.
strings config_children(const config_tree::t& config, const path& p) {
  if (p.empty()) return tovtree::list_children(config);
  if (!tovtree::exists(config, p)) return {};
  return tovtree::children_of_path(config, p);
}

// The empty path gives nothing here, where config_children lists the root. A set may name a leaf
// that is not configured yet, so a missing path is an empty list and not an error.
strings config_values(const config_tree::t& config, const path& p) {
  if (p.empty() || !tovtree::exists(config, p)) return {};
  return config_tree::get_values(config, p);
}

// The result refers either to rt or to the node put in storage, so the caller's storage must
// outlive every use of the reference.
const reference_tree::t& reference_node(const reference_tree::t& rt, const path& refpath,
                                        std::optional<reference_tree::t>& storage) {
  if (refpath.empty()) return rt;
  storage = tovtree::get(rt, refpath);
  return *storage;
}

// The one entry of a value position: the node's own completion words, else what the
// configuration already holds there.
completion_env value_position(const reference_tree::t& node, path_type kind, strings existing,
                              const config_tree::t& config) {
  completion_env e = get_completion_data(node);
  e.path_typ = kind;
  e.values = read_completion_help(config, e.completion_help);
  // The configured values count only when the help sources yield no word at all, as when the sole
  // source is a script that fails.
  if (e.values.empty()) e.values = std::move(existing);
  return e;
}

// The child nodes of the reference node whose names may stand at the word w.
completion_env_list child_positions(const reference_tree::t& rt, const reference_tree::t& node,
                                    const config_tree::t& config, const path& parent,
                                    const std::string& w, bool existing_only) {
  // Set offers children whether configured or not, so the configured names are read only for the
  // other operations.
  const strings configured = existing_only ? config_children(config, parent) : strings{};
  completion_env_list entries;
  for (const auto& child : node.children()) {
    if (existing_only && !tovlist::in_list(configured, child.name())) continue;
    // An empty w is a prefix of every name and keeps them all; with w "ad", address stays and mtu
    // goes.
    if (!child.name().starts_with(w)) continue;
    // The help sources are carried along unread, so listing children runs no script.
    completion_env e = get_completion_data(child);
    // The type is looked up from the root by the path as typed, so the child's name goes onto a
    // copy of parent.
    path child_path = parent;
    child_path.push_back(child.name());
    e.path_typ = reference_tree::get_path_type(rt, child_path);
    e.values = {child.name()};
    entries.push_back(std::move(e));
  }
  return entries;
}

// kind is the type of the parent, not of an entry. Items at the same index of hitems and hstrs
// belong together, and each branch below has to keep that pairing.
std::string legacy_text(path_type kind, completion_env_list entries) {
  const bool value_position =
      kind == path_type::Tag || kind == path_type::Leaf || kind == path_type::Multi;
  // Sorting whole entries before they are taken apart keeps each name beside its help text.
  if (!value_position)
    tovlist::stable_sort(entries, [](const completion_env& a, const completion_env& b) {
      return lexical_numeric_compare::compare(a.name, b.name);
    });
  strings values, helps, formats, descriptions;
  for (const auto& e : entries) {
    values.insert(values.end(), e.values.begin(), e.values.end());
    helps.push_back(e.help);
    for (const auto& [format, description] : e.value_help) {
      formats.push_back(format);
      descriptions.push_back(description);
    }
  }
  strings hitems, hstrs;
  if (value_position) {
    // Formats and descriptions are reversed together, so formats u32, txt come out as txt, u32
    // with their descriptions still matching. Without formats, the single entry's help stands
    // beside the word txt.
    std::reverse(values.begin(), values.end());
    if (formats.empty()) {
      hitems = {"txt"};
      hstrs = helps;
    } else {
      hitems.assign(formats.rbegin(), formats.rend());
      hstrs.assign(descriptions.rbegin(), descriptions.rend());
    }
  } else {
    hitems = values;
    hstrs = helps;
  }
  return "_cli_shell_api_comp_values=" + print_help_list(values) +
         "; _cli_shell_api_last_comp_val=" + (value_position ? "true" : "false") +
         "; _cli_shell_api_comp_help=''; _cli_shell_api_hitems=" + print_help_list(hitems) +
         "; _cli_shell_api_hstrs=" + print_help_list(hstrs) + ";";
}

}  // namespace

// The match is exact and case-sensitive; any other word becomes CompUnknown, which
// get_completion_env turns into a failure.
op op_of_string(std::string_view word) {
  if (word == "set") return op::CompSet;
  if (word == "delete") return op::CompDelete;
  if (word == "show") return op::CompShow;
  if (word == "comment") return op::CompComment;
  return op::CompUnknown;
}

result<completion_env_list> get_completion_env(const reference_tree::t& rt,
                                               const config_tree::t& config,
                                               const std::string& op_word, const path& p) {
  const op operation = op_of_string(op_word);
  if (operation == op::CompUnknown) return fail("Unknown operation");
  const bool existing_only = operation != op::CompSet;
  // For interfaces ethernet eth0, w is eth0 and parent is interfaces ethernet. Only child names
  // are narrowed by w; a value position returns its words unfiltered.
  const std::string w = util::get_last(p).value_or("");
  const path parent = util::drop_last(p);
  const path_type kind = reference_tree::get_path_type(rt, parent);
  const path refpath = reference_tree::refpath(rt, parent);
  // Delete, show and comment need a configured parent. As this comes before the switch, an invalid
  // parent absent from the configuration gives "Nonexistent path" for delete but "Invalid path"
  // for set.
  if (existing_only && !parent.empty() && !tovtree::exists(config, parent))
    return fail("Nonexistent path");
  std::optional<reference_tree::t> storage;
  switch (kind) {
    case path_type::Leaf:
    case path_type::Multi:
      return completion_env_list{value_position(reference_node(rt, refpath, storage),
                                                path_type::Leaf_value,
                                                config_values(config, parent), config)};
    case path_type::Tag:
      return completion_env_list{value_position(reference_node(rt, refpath, storage),
                                                path_type::Tag_value,
                                                config_children(config, parent), config)};
    // The parent already ends in a leaf's value, so no further word can follow.
    case path_type::Leaf_value:
      return fail("Leaf value");
    case path_type::Invalid:
      return fail("Invalid path");
    case path_type::Other:
    case path_type::Tag_value:
      break;
  }
  return child_positions(rt, reference_node(rt, refpath, storage), config, parent, w,
                         existing_only);
}

result<std::string> get_completion_env_str(const reference_tree::t& rt,
                                           const config_tree::t& config, const std::string& op_word,
                                           const path& p, bool legacy) {
  result<completion_env_list> entries = get_completion_env(rt, config, op_word, p);
  if (!entries) return fail(entries.error());
  // The parent's type is computed again because the entries carry types of their own, such as
  // Tag_value, which legacy_text does not test for.
  if (legacy)
    return legacy_text(reference_tree::get_path_type(rt, util::drop_last(p)),
                       std::move(entries).value());
  // Children keep the order of the reference tree here, as only legacy_text sorts.
  json::writer w;
  completion_env_list_to_json(w, *entries);
  return std::move(w).str();
}

// The type Other and the empty values are placeholders that value_position and child_positions
// overwrite.
completion_env get_completion_data(const reference_tree::t& node) {
  const reference_tree::ref_node_data& d = node.data();
  return {node.name(), path_type::Other, {}, d.completion_help, d.help, d.value_help, d.multi};
}

// Sources are read in order and their words appended as they come, so a word that two sources give
// appears twice.
strings read_completion_help(const config_tree::t& config,
                             const std::vector<reference_tree::completion_help_type>& sources) {
  strings words;
  auto append = [&words](const strings& more) {
    words.insert(words.end(), more.begin(), more.end());
  };
  for (const auto& source : sources) {
    if (const auto* list = std::get_if<reference_tree::List>(&source)) {
      append(util::list_of_string(list->text));
    } else if (const auto* from_path = std::get_if<reference_tree::Path>(&source)) {
      const path p = util::list_of_string(from_path->text);
      // An empty path is skipped, since config_children would answer it with the root's children.
      if (!p.empty()) append(config_children(config, p));
    } else {
      append(util::list_of_string(
          execute_completion_script(std::get<reference_tree::Script>(source).text)));
    }
  }
  return words;
}

// Output counts only when the script exits with 0; otherwise the empty string leaves the source
// without words. The variable is set in this process and stays set after the call.
std::string execute_completion_script(const std::string& script) {
  ::setenv("tovrane_completion_dir", "/usr/libexec/tovrane/completion", 1);
  shell::outcome done = shell::run(script);
  return done.exit_status == 0 ? std::move(done.output) : std::string();
}

std::string input_all_compat(std::istream& in) {
  std::string text;
  char piece[4096];
  // A short last read fails but still leaves its bytes in the buffer, so gcount decides too: 5000
  // bytes arrive as 4096, then 904 from a failed read, and a third read of 0 ends the loop.
  while (in.read(piece, sizeof piece) || in.gcount() > 0)
    text.append(piece, static_cast<std::size_t>(in.gcount()));
  return text;
}

// Each item is quoted on its own and parted from the next by one space; an empty list gives "()".
std::string print_help_list(const strings& items) {
  std::string text = "(";
  for (std::size_t i = 0; i < items.size(); ++i)
    text += (i == 0 ? "" : " ") + shell::quote(items[i]);
  return text + ")";
}

// The keys must stay the same as those completion_env_of_json looks for, and each value_help pair
// must stay a two-element array, or the reader refuses the record.
void completion_env_to_json(json::writer& w, const completion_env& e) {
  w.begin_object().key("name").string(e.name).key("path_typ");
  reference_tree::path_type_to_json(w, e.path_typ);
  w.key("values").begin_array();
  for (const auto& v : e.values) w.string(v);
  w.end_array().key("completion_help").begin_array();
  for (const auto& c : e.completion_help) reference_tree::completion_help_type_to_json(w, c);
  w.end_array().key("help").string(e.help).key("value_help").begin_array();
  for (const auto& [format, description] : e.value_help)
    w.begin_array().string(format).string(description).end_array();
  w.end_array().key("multi").boolean(e.multi).end_object();
}

namespace {

// A null pointer, meaning an absent member, is refused, while an empty array passes.
bool is_string_array(const json::value* v) {
  return v && v->IsArray() &&
         std::all_of(v->Begin(), v->End(), [](const json::value& e) { return e.IsString(); });
}

bool is_pair_array(const json::value* v) {
  return v && v->IsArray() && std::all_of(v->Begin(), v->End(), [](const json::value& e) {
           return e.IsArray() && e.Size() == 2 && e[0].IsString() && e[1].IsString();
         });
}

}  // namespace

// Fields are checked from the last to the first and the first bad one ends the reading, so a
// record with both name and multi wrong is reported as "Completion.completion_env.multi".
result<completion_env> completion_env_of_json(const json::value& v) {
  static constexpr std::array<std::string_view, 7> keys = {
      "name", "path_typ", "values", "completion_help", "help", "value_help", "multi"};
  std::array<const json::value*, 7> member{};
  if (!json::record_members(v, keys, member)) return fail("Completion.completion_env");
  // The names bind by position, so their order has to follow keys exactly.
  const auto [name, path_typ, values, completion_help, help, value_help, multi] = member;
  const auto bad = [](std::string_view field) {
    return fail("Completion.completion_env." + std::string(field));
  };
  completion_env e;
  if (!multi || !multi->IsBool()) return bad("multi");
  e.multi = multi->GetBool();
  if (!is_pair_array(value_help)) return bad("value_help");
  for (const auto& pair : value_help->GetArray())
    e.value_help.emplace_back(json::string_of(pair[0]), json::string_of(pair[1]));
  if (!help || !help->IsString()) return bad("help");
  e.help = json::string_of(*help);
  if (!completion_help || !completion_help->IsArray()) return bad("completion_help");
  for (const auto& c : completion_help->GetArray()) {
    // The inner error text is dropped; the caller learns only which field failed.
    auto source = reference_tree::completion_help_type_of_json(c);
    if (!source) return bad("completion_help");
    e.completion_help.push_back(std::move(source).value());
  }
  if (!is_string_array(values)) return bad("values");
  for (const auto& s : values->GetArray()) e.values.emplace_back(json::string_of(s));
  // An absent path_typ takes the same way out as an unreadable one: the text "missing" is replaced
  // by the field's name below.
  const auto kind =
      path_typ ? reference_tree::path_type_of_json(*path_typ) : result<path_type>(fail("missing"));
  if (!kind) return bad("path_typ");
  e.path_typ = *kind;
  if (!name || !name->IsString()) return bad("name");
  e.name = json::string_of(*name);
  return e;
}

void completion_env_list_to_json(json::writer& w, const completion_env_list& list) {
  w.begin_array();
  for (const auto& e : list) completion_env_to_json(w, e);
  w.end_array();
}

// One bad entry fails the whole list with that entry's error, and the entries read before it are
// discarded.
result<completion_env_list> completion_env_list_of_json(const json::value& v) {
  if (!v.IsArray()) return fail("Completion.completion_env_list");
  completion_env_list list;
  for (const auto& e : v.GetArray()) {
    auto entry = completion_env_of_json(e);
    if (!entry) return fail(entry.error());
    list.push_back(std::move(entry).value());
  }
  return list;
}

}  // namespace tovrane1x::completion
