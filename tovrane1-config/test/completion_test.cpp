/*
 * Checks command completion end to end: which words are offered for an operation and a path, and
 * how they are rendered as JSON and as shell assignments. The queries share one constant reference
 * tree, while the configuration is built anew for each query, so no test can disturb another. The
 * legacy text is also evaluated by a real bash and its arrays compared item by item. A further
 * test runs shell commands and checks their output, leftover child processes and open descriptors.
 * The tests need bash, /proc and the fixture script.
 */
#include "completion.hpp"

#include <dirent.h>
#include <sys/wait.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <sstream>
#include <string>
#include <vector>

#include "config_tree.hpp"
#include "json.hpp"
#include "reference_tree.hpp"
#include "shell.hpp"
#include "util.hpp"

namespace {

namespace cp = tovrane1x::completion;
namespace ct = tovrane1x::config_tree;
namespace rt = tovrane1x::reference_tree;
namespace tt = tovrane1x::tovtree;
using strings = std::vector<std::string>;

// Defined before reference, whose initializer reads it, as globals in one file are initialized in
// order. It is put into shell commands unquoted, so the path must hold no spaces.
const std::string fixture = std::string(TOV_FIXTURES_DIR) + "/completion_words.sh";

rt::t node(std::string name, rt::node_type type, std::vector<rt::t> children = {},
           rt::ref_node_data data = rt::default_data()) {
  // The type argument wins over whatever node_type the data brought, so the helpers below need not
  // set it.
  data.node_type = type;
  return rt::t(std::move(name), std::move(data), std::move(children));
}

rt::ref_node_data with_help(std::string help) {
  rt::ref_node_data d = rt::default_data();
  d.help = std::move(help);
  return d;
}

rt::ref_node_data with_sources(std::vector<rt::completion_help_type> sources) {
  rt::ref_node_data d = rt::default_data();
  d.completion_help = std::move(sources);
  return d;
}

rt::ref_node_data with_value_help(std::vector<std::pair<std::string, std::string>> pairs) {
  rt::ref_node_data d = with_help("Port");
  d.value_help = std::move(pairs);
  return d;
}

// interfaces ethernet <tag> {description, address (multi)}, input (leaf), system {...}.
const rt::t reference =
    node("", rt::node_type::Other,
         {node("interfaces", rt::node_type::Other,
               {node("ethernet", rt::node_type::Tag,
                     {node("description", rt::node_type::Leaf, {}, with_help("Description")),
                      node("address", rt::node_type::Leaf, {},
                           [] {
                             rt::ref_node_data d = with_help("Address");
                             d.multi = true;
                             return d;
                           }())},
                     with_help("Ethernet interface"))},
               with_help("Interfaces")),
          node("input", rt::node_type::Leaf, {}, with_help("Input")),
          node("system", rt::node_type::Other,
               {node("host-name", rt::node_type::Leaf, {}, with_help("Host name")),
                node("options", rt::node_type::Leaf, {}, with_sources({rt::List{"a b c"}})),
                node("scripted", rt::node_type::Leaf, {},
                     with_sources({rt::Script{"sh " + fixture}, rt::List{"last"}})),
                node("failing", rt::node_type::Leaf, {},
                     with_sources({rt::Script{"sh " + fixture + " fail"}})),
                node("from-path", rt::node_type::Leaf, {},
                     with_sources({rt::Path{"interfaces ethernet"}})),
                node("port", rt::node_type::Leaf, {},
                     with_value_help({{"u32", "Number"}, {"txt", "Name"}})),
                node("quoted", rt::node_type::Leaf, {},
                     with_value_help({{"<x y>", "It's \"one\"  value"}, {"'", "$HOME"}}))},
               with_help("System"))});

ct::t configuration() {
  // address is never set, so a query that offers only configured children can be told from one
  // that offers all reference children.
  ct::t c = ct::empty_tree();
  c = ct::set(c, {"interfaces", "ethernet", "eth0", "description"}, "it's \"quoted\" here",
              ct::value_behaviour::ReplaceValue);
  c = ct::set(c, {"interfaces", "ethernet", "eth1", "description"}, "b  c",
              ct::value_behaviour::ReplaceValue);
  c = ct::set_tag(c, {"interfaces", "ethernet"}, true);
  c = ct::set(c, {"system", "host-name"}, "r1", ct::value_behaviour::ReplaceValue);
  // z is not in the reference list "a b c", so the tests show that a declared list wins over the
  // configured value; host-name has no list and offers r1.
  c = ct::set(c, {"system", "options"}, "z", ct::value_behaviour::ReplaceValue);
  return c;
}

strings offered(const std::string& op_word, const tovrane1x::util::path& p) {
  auto entries = cp::get_completion_env(reference, configuration(), op_word, p);
  // The streamed error() runs only when the check fails. EXPECT_TRUE does not stop the test, so
  // use this helper only for paths that must succeed.
  EXPECT_TRUE(entries.ok()) << entries.error();
  strings words;
  for (const auto& e : *entries) words.insert(words.end(), e.values.begin(), e.values.end());
  return words;
}

std::string error_of(const std::string& op_word, const tovrane1x::util::path& p) {
  auto entries = cp::get_completion_env(reference, configuration(), op_word, p);
  return entries.ok() ? "(no error)" : entries.error();
}

std::string legacy(const std::string& op_word, const tovrane1x::util::path& p) {
  auto text = cp::get_completion_env_str(reference, configuration(), op_word, p, true);
  EXPECT_TRUE(text.ok()) << text.error();
  return text.ok() ? *text : "";
}

TEST(Completion, RefusesWhatCannotBeCompleted) {
  struct refused {
    std::string op_word;
    tovrane1x::util::path p;
    std::string error;
  };
  // The last word of a path is the one being completed, with "" for nothing typed yet. The same
  // path can fail differently: after host-name r1, set reports a leaf value, while delete reports
  // a nonexistent path.
  const refused cases[] = {
      {"move", {"system", ""}, "Unknown operation"},
      {"Set", {"system", ""}, "Unknown operation"},
      {"delete", {"interfaces", "ethernet", "eth9", ""}, "Nonexistent path"},
      {"set", {"system", "host-name", "r1", ""}, "Leaf value"},
      {"set", {"nothing", ""}, "Invalid path"},
      {"delete", {"system", "host-name", "r1", ""}, "Nonexistent path"},
      {"delete", {"nothing", ""}, "Nonexistent path"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(error_of(c.op_word, c.p), c.error)
        << c.op_word << " " << tovrane1x::util::string_of_list(c.p);
  // Unlike delete, set accepts the unconfigured tag eth9 and offers the reference children,
  // address included.
  EXPECT_EQ(offered("set", {"interfaces", "ethernet", "eth9", ""}),
            (strings{"description", "address"}));
}

TEST(Completion, OffersWordsFromEachSource) {
  struct offer {
    std::string op_word;
    tovrane1x::util::path p;
    strings words;
  };
  // Words keep the order of the reference tree (interfaces before input) and of the sources:
  // scripted gives the script's lines, then last. A failing script yields no words and no error,
  // and so does the unmatched prefix zz, whereas an unknown earlier word is refused in the test
  // above.
  const offer cases[] = {
      {"set", {"in"}, {"interfaces", "input"}},
      {"set", {"system", "host-name", ""}, {"r1"}},
      {"delete", {"system", "options", ""}, {"a", "b", "c"}},
      {"set",
       {"system", "scripted", ""},
       {"eth0", "eth1", "/usr/libexec/tovrane/completion", "last"}},
      {"set", {"system", "failing", ""}, {}},
      {"set", {"system", "from-path", ""}, {"eth0", "eth1"}},
      {"set", {"interfaces", "ethernet", ""}, {"eth0", "eth1"}},
      {"delete", {"interfaces", "ethernet", "eth0", ""}, {"description"}},
      {"set", {"interfaces", "ethernet", "eth0", "d"}, {"description"}},
      {"show", {"s"}, {"system"}},
      {"set", {"zz"}, {}},
  };
  for (const auto& c : cases)
    EXPECT_EQ(offered(c.op_word, c.p), c.words)
        << c.op_word << " " << tovrane1x::util::string_of_list(c.p);
}

TEST(Completion, JsonFormNamesEachPosition) {
  // Completing a node's name gives path_typ leaf or other; completing what follows options gives
  // leaf_value. The strings are compared whole, so field order and spacing count too.
  EXPECT_EQ(*cp::get_completion_env_str(reference, configuration(), "set", {"in"}),
            "[{\"name\":\"interfaces\",\"path_typ\":\"other\",\"values\":[\"interfaces\"],"
            "\"completion_help\":[],\"help\":\"Interfaces\",\"value_help\":[],\"multi\":false},"
            "{\"name\":\"input\",\"path_typ\":\"leaf\",\"values\":[\"input\"],"
            "\"completion_help\":[],\"help\":\"Input\",\"value_help\":[],\"multi\":false}]");
  EXPECT_EQ(*cp::get_completion_env_str(reference, configuration(), "set", {"zz"}), "[]");
  EXPECT_EQ(
      *cp::get_completion_env_str(reference, configuration(), "set", {"system", "options", ""}),
      "[{\"name\":\"options\",\"path_typ\":\"leaf_value\",\"values\":[\"a\",\"b\",\"c\"],"
      "\"completion_help\":[[\"list\",\"a b c\"]],\"help\":\"No help available\","
      "\"value_help\":[],\"multi\":false}]");
}

TEST(Completion, LegacyTextListsSortedChildrenOrReversedValues) {
  // Names are sorted here, input before interfaces, where the JSON form keeps reference order. The
  // last_comp_val flag is false for names and true for values.
  EXPECT_EQ(
      legacy("set", {"in"}),
      "_cli_shell_api_comp_values=('input' 'interfaces'); _cli_shell_api_last_comp_val=false; "
      "_cli_shell_api_comp_help=''; _cli_shell_api_hitems=('input' 'interfaces'); "
      "_cli_shell_api_hstrs=('Input' 'Interfaces');");
  // The value help pairs are sorted by their first half, txt before u32, and each help string
  // moves with its item.
  EXPECT_EQ(legacy("set", {"system", "port", ""}),
            "_cli_shell_api_comp_values=(); _cli_shell_api_last_comp_val=true; "
            "_cli_shell_api_comp_help=''; _cli_shell_api_hitems=('txt' 'u32'); "
            "_cli_shell_api_hstrs=('Name' 'Number');");
  // The values a b c come out reversed; with no value help pairs, a single item txt carries the
  // node's help.
  EXPECT_EQ(legacy("delete", {"system", "options", ""}),
            "_cli_shell_api_comp_values=('c' 'b' 'a'); _cli_shell_api_last_comp_val=true; "
            "_cli_shell_api_comp_help=''; _cli_shell_api_hitems=('txt'); "
            "_cli_shell_api_hstrs=('No help available');");
  // Even with no match the same variables are assigned, so an eval of the text clears earlier
  // results.
  EXPECT_EQ(legacy("set", {"zz"}),
            "_cli_shell_api_comp_values=(); _cli_shell_api_last_comp_val=false; "
            "_cli_shell_api_comp_help=''; _cli_shell_api_hitems=(); _cli_shell_api_hstrs=();");
  EXPECT_FALSE(cp::get_completion_env_str(reference, configuration(), "move", {""}, true).ok());
}

// The shell arrays of a legacy text as bash reads them back, each element NUL-terminated.
strings read_back(const std::string& text, const std::string& array) {
  // NUL ends each item because an item may itself hold a newline; an empty item still prints its
  // NUL and is not lost.
  const std::string script =
      "eval \"$1\"; for item in \"${" + array + "[@]}\"; do printf '%s\\0' \"$item\"; done";
  // bash is started explicitly because POSIX sh has no arrays. The word _ fills $0, so the text
  // arrives as $1.
  const auto done = tovrane1x::shell::run("bash -c " + tovrane1x::shell::quote(script) + " _ " +
                                          tovrane1x::shell::quote(text));
  EXPECT_EQ(done.exit_status, 0);
  strings items;
  std::size_t start = 0;
  // Cuts at each NUL: "a\0\0" gives "a" and "", and an empty output gives no items.
  for (std::size_t end; (end = done.output.find('\0', start)) != std::string::npos; start = end + 1)
    items.push_back(done.output.substr(start, end - start));
  return items;
}

TEST(Completion, LegacyTextReadsBackExactlyInTheShell) {
  const std::string description =
      legacy("set", {"interfaces", "ethernet", "eth0", "description", ""});
  EXPECT_EQ(read_back(description, "_cli_shell_api_comp_values"),
            (strings{"it's \"quoted\" here"}));
  // Each item could be lost or changed if the shell split, expanded or ran it: empty, spaces,
  // quotes, substitutions, a newline and a glob.
  const strings tricky = {"", "a b", "'", "''\\'", "$(touch /tmp/x)", "`id`", "new\nline", "*"};
  for (const auto& name : {"values", "hitems", "hstrs"}) {
    const std::string text =
        "_cli_shell_api_" + std::string(name) + "=" + cp::print_help_list(tricky) + ";";
    EXPECT_EQ(read_back(text, "_cli_shell_api_" + std::string(name)), tricky);
  }
  // The items sort by byte, ' (0x27) before < (0x3C), and $HOME must come back as literal text.
  const std::string help = legacy("set", {"system", "quoted", ""});
  EXPECT_EQ(read_back(help, "_cli_shell_api_hitems"), (strings{"'", "<x y>"}));
  EXPECT_EQ(read_back(help, "_cli_shell_api_hstrs"), (strings{"$HOME", "It's \"one\"  value"}));
  EXPECT_EQ(read_back(help, "_cli_shell_api_comp_values"), strings{});
  const std::string tags = legacy("set", {"interfaces", "ethernet", ""});
  EXPECT_EQ(read_back(tags, "_cli_shell_api_comp_values"), (strings{"eth1", "eth0"}));
  EXPECT_EQ(read_back(tags, "_cli_shell_api_hstrs"), (strings{"Ethernet interface"}));
}

TEST(Completion, PrintHelpListQuotesEachItem) {
  EXPECT_EQ(cp::print_help_list({}), "()");
  EXPECT_EQ(cp::print_help_list({"a", "b"}), "('a' 'b')");
  EXPECT_EQ(cp::print_help_list({"it's"}), "('it'\\''s')");
}

TEST(Completion, OpOfStringTakesOnlyTheExactWords) {
  EXPECT_EQ(cp::op_of_string("set"), cp::op::CompSet);
  EXPECT_EQ(cp::op_of_string("delete"), cp::op::CompDelete);
  EXPECT_EQ(cp::op_of_string("show"), cp::op::CompShow);
  EXPECT_EQ(cp::op_of_string("comment"), cp::op::CompComment);
  EXPECT_EQ(cp::op_of_string("Show"), cp::op::CompUnknown);
  EXPECT_EQ(cp::op_of_string(""), cp::op::CompUnknown);
}

TEST(CompletionEnvJson, ReadsBackWhatItWritesAndNamesTheBadField) {
  // No field is left empty, so a field lost on the way would break the equality; writing e twice
  // also tests the list separator.
  const cp::completion_env e{"port", rt::path_type::Multi, {"1", "x y"}, {rt::Script{"ls"}},
                             "Port", {{"u32", "Number"}},  true};
  tovrane1x::json::writer w;
  cp::completion_env_list_to_json(w, {e, e});
  const auto doc = tovrane1x::json::parse(w.str());
  ASSERT_TRUE(doc.ok());
  const auto list = cp::completion_env_list_of_json(doc->root());
  ASSERT_TRUE(list.ok()) << list.error();
  EXPECT_EQ(*list, (cp::completion_env_list{e, e}));

  const std::string good =
      "\"name\":\"n\",\"path_typ\":\"tag\",\"values\":[],\"completion_help\":[],"
      "\"help\":\"h\",\"value_help\":[]";
  // An empty second string means the object must be accepted. An unknown extra field is blamed on
  // the whole object, a missing one on its own name. In the last four cases the bad field that
  // stands last in the object is the one named: with name, path_typ and value_help all bad, it is
  // value_help.
  const std::pair<std::string, std::string> cases[] = {
      {"{" + good + ",\"multi\":false}", ""},
      {"[]", "Completion.completion_env"},
      {"{" + good + ",\"multi\":false,\"extra\":1}", "Completion.completion_env"},
      {"{" + good + "}", "Completion.completion_env.multi"},
      {"{" + good + ",\"multi\":0}", "Completion.completion_env.multi"},
      {"{\"name\":1,\"path_typ\":\"bad\",\"values\":[],\"completion_help\":[],\"help\":\"h\","
       "\"value_help\":[[\"a\"]],\"multi\":true}",
       "Completion.completion_env.value_help"},
      {"{\"name\":1,\"path_typ\":\"bad\",\"values\":[2],\"completion_help\":[],\"help\":\"h\","
       "\"value_help\":[],\"multi\":true}",
       "Completion.completion_env.values"},
      {"{\"name\":1,\"path_typ\":\"bad\",\"values\":[],\"completion_help\":[],\"help\":\"h\","
       "\"value_help\":[],\"multi\":true}",
       "Completion.completion_env.path_typ"},
      {"{\"name\":1,\"path_typ\":\"tag\",\"values\":[],\"completion_help\":[],\"help\":\"h\","
       "\"value_help\":[],\"multi\":true}",
       "Completion.completion_env.name"},
  };
  for (const auto& [text, error] : cases) {
    const auto parsed = tovrane1x::json::parse(text);
    ASSERT_TRUE(parsed.ok()) << text;
    const auto read = cp::completion_env_of_json(parsed->root());
    EXPECT_EQ(read.ok() ? "" : read.error(), error) << text;
  }
  const auto object = tovrane1x::json::parse("{}");
  EXPECT_EQ(cp::completion_env_list_of_json(object->root()).error(),
            "Completion.completion_env_list");
}

// The count includes ., .. and the descriptor of dir itself, so it only means something compared
// with another count.
std::size_t open_descriptors() {
  std::size_t count = 0;
  DIR* dir = opendir("/proc/self/fd");
  while (readdir(dir)) ++count;
  closedir(dir);
  return count;
}

TEST(CompletionScript, CountsOnlyOnSuccessAndLeavesNothingBehind) {
  const std::size_t before = open_descriptors();
  EXPECT_EQ(cp::execute_completion_script("sh " + fixture),
            "eth0\neth1\n/usr/libexec/tovrane/completion\n");
  EXPECT_EQ(cp::execute_completion_script("sh " + fixture + " fail"), "");
  // The word gone is printed before the signal kills the shell, yet the output must be dropped.
  EXPECT_EQ(cp::execute_completion_script("echo gone; kill -KILL $$"), "");
  EXPECT_EQ(cp::execute_completion_script("exit 127"), "");
  // 100000 bytes exceed the default Linux pipe buffer of 65536, so the output has to be read while
  // the command still writes.
  EXPECT_EQ(cp::execute_completion_script("head -c 100000 /dev/zero | tr '\\0' a").size(), 100000u);
  EXPECT_EQ(open_descriptors(), before);
  errno = 0;
  // ECHILD means no child is left at all, neither running nor unreaped.
  EXPECT_EQ(waitpid(-1, nullptr, WNOHANG), -1);
  EXPECT_EQ(errno, ECHILD);
}

TEST(CompletionScript, InputAllCompatReadsToTheEnd) {
  const std::string text(10000, 'x');
  std::istringstream in(text + "end");
  EXPECT_EQ(cp::input_all_compat(in), text + "end");
  std::istringstream empty;
  EXPECT_EQ(cp::input_all_compat(empty), "");
}

}  // namespace
