#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <map>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "config_tree.hpp"
#include "json.hpp"
#include "lexical_numeric_compare.hpp"
#include "parser.hpp"
#include "tovlist.hpp"
#include "tovrane1x_lexer.hpp"
#include "tovrane1x_parser.hpp"

namespace ct = tovrane1x::config_tree;
namespace lx = tovrane1x::tovrane1x_lexer;
using tovrane1x::parser::from_string;
using tovrane1x::util::Syntax_error;

namespace {

ct::t mk(std::string name, ct::config_node_data d, std::vector<ct::t> children = {}) {
  return ct::t(std::move(name), std::move(d), std::move(children));
}
ct::t leaf(std::string name, std::vector<std::string> values,
           std::optional<std::string> comment = std::nullopt) {
  return mk(std::move(name), {std::move(values), std::move(comment), false, true});
}
ct::t node(std::string name, std::vector<ct::t> children = {},
           std::optional<std::string> comment = std::nullopt) {
  return mk(std::move(name), {{}, std::move(comment), false, false}, std::move(children));
}
ct::t tag(std::string name, std::vector<ct::t> values) {
  return mk(std::move(name), {{}, std::nullopt, true, false}, std::move(values));
}
ct::t root(std::vector<ct::t> children) {
  return node("", std::move(children));
}

// Compares the whole trees, flags and comments included.
std::string ast(const ct::t& tree) {
  return ct::render_json_ast(tree);
}

TEST(Lexer, TokensAndTheNewlineFlag) {
  lx::lexbuf lb("/* c */ a 'q' {\n}\nb\n\n/**/ \"x\\ty\"");
  bool flag = false;
  std::vector<std::pair<lx::token_kind, std::string>> got;
  for (;;) {
    auto [next_flag, token] = lx::token(flag, lb);
    flag = next_flag;
    got.emplace_back(token.kind, token.text());
    if (token.kind == lx::token_kind::EOF_) break;
  }
  using k = lx::token_kind;
  const std::vector<std::pair<k, std::string>> want = {
      {k::COMMENT, " c "},        {k::WORD, "a"}, {k::QUOTED_STRING, "q"}, {k::LEFT_BRACE, ""},
      {k::RIGHT_BRACE, ""},       {k::WORD, "b"}, {k::NEWLINE, ""},        {k::WORD, "/**/"},
      {k::QUOTED_STRING, "x\ty"}, {k::EOF_, ""}};
  EXPECT_EQ(got, want);
  EXPECT_TRUE(flag);  // EOF leaves the flag as the quoted string set it
  EXPECT_EQ(lx::token(flag, lb).second.kind, k::EOF_);
  EXPECT_EQ(tovrane1x::util::get_lexing_position(lb.last_token), tovrane1x::util::position(5, 12));
}

// Inputs of several GiB: lines past 2^31 and columns past 2^31 bytes are counted exactly.
TEST(Lexer, PositionsBeyondThirtyTwoBits) {
  lx::lexbuf lb("a\nb");
  lb.line = std::numeric_limits<std::int32_t>::max();
  bool flag = false;
  for (int i = 0; i < 3; ++i) flag = lx::token(flag, lb).first;
  EXPECT_EQ(lb.last_token.line, std::int64_t{1} << 31);

  const auto far = tovrane1x::util::get_lexing_position({1, 0, std::size_t{3} << 30});
  EXPECT_EQ(far.first, 1);
  EXPECT_EQ(far.second, (std::int64_t{3} << 30) + 1);
}

TEST(Parser, BuildsTrees) {
  struct {
    std::string text;
    ct::t tree;
  } cases[] = {
      {"", root({})},
      {"\n  \n\t\r\n", root({})},
      {"a b", root({leaf("a", {"b"})})},
      {"a", root({leaf("a", {})})},
      {"a {\n}", root({node("a")})},
      {"a { }\n", root({node("a")})},
      {"b 1\nb 2\n", root({leaf("b", {"1", "2"})})},
      {"b 2\nb 1\n", root({leaf("b", {"2", "1"})})},
      {"x {\n eth10 1\n eth2 1\n}\n",
       root({node("x", {leaf("eth2", {"1"}), leaf("eth10", {"1"})})})},
      {"/* x */\n/* \t y \n*/\na 1", root({leaf("a", {"1"}, "y")})},
      {"/**/ 1", root({leaf("/**/", {"1"})})},
      {"/*x 1\n/ 2", root({leaf("/", {"2"}), leaf("/*x", {"1"})})},
      {"a 'it\"s'", root({leaf("a", {"it\"s"})})},
      {"a \"\\/\\\\\\b\\f\\n\\r\\t\\'\\\"\"", root({leaf("a", {"/\\\b\f\n\r\t'\""})})},
      {"a \"x\ny\"\n", root({leaf("a", {"x\ny"})})},
      {"a\x0b"
       "b \xc8\r\n",
       root({leaf("a\x0b"
                  "b",
                  {"\xc8"})})},
      {"/* c */\nethernet eth0 {\n}", root({tag("ethernet", {node("eth0", {}, "c")})})},
      {"eth \"e 1\" {\n mtu 1\n}\neth e0 {\n}\n",
       root({tag("eth", {node("e 1", {leaf("mtu", {"1"})}), node("e0")})})},
      {"a {\nc 1\n}\na {\nb 1\n}", root({node("a", {leaf("b", {"1"}), leaf("c", {"1"})})})},
      // Merged nodes keep the first comment and flags and join values in source order.
      {"/* one */\nb 1\nb {\n}\n/* two */\nb 2\n", root({leaf("b", {"1", "2"}, "one")})},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(ast(from_string(c.text)), ast(c.tree));
  }
}

struct syntax_case {
  std::string text;
  int line;
  int column;
  std::string message = "Invalid syntax.";
};

TEST(Parser, SyntaxErrorsAtTheOffendingToken) {
  const syntax_case cases[] = {
      {"a { b c }", 1, 9},
      {"a\n{\n}", 2, 1},
      {"a b c", 1, 5},
      {"a 1\n/* tail */", 2, 11},  // the EOF after a trailing comment
      {"ethernet eth0 {\n/* c */\n}", 3, 1},
      {"a /* x */ b", 1, 3},
      {"a b /* x */", 1, 5},
      {"}", 1, 1},
      {"a {", 1, 4},
      {"a {\n  b", 2, 4},
      {"\"a\" b", 1, 1},
      {"a b \"c\"", 1, 5},
      {"a \"x\ny\" b", 2, 4},
      {"a {\n}\n}", 3, 1},
      {"a b {\n} {", 2, 3},
      {"{", 1, 1},
      {"a \"x\ny", 1, 3, "Quoted string is missing the closing double quote"},
      {"b 1\na 'x", 2, 3, "Quoted string is missing the closing single quote"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    try {
      from_string(c.text);
      ADD_FAILURE() << "accepted";
    } catch (const Syntax_error& e) {
      EXPECT_EQ(e.text(), c.message);
      EXPECT_EQ(e.where(), std::make_optional(tovrane1x::util::position(c.line, c.column)));
    }
  }
}

void expect_failure(const std::string& text, const std::string& message) {
  SCOPED_TRACE(text);
  try {
    from_string(text);
    ADD_FAILURE() << "accepted";
  } catch (const tovrane1x::Failure& e) {
    EXPECT_STREQ(e.what(), message.c_str());
  }
}

TEST(Parser, LexingFailures) {
  for (const char* text :
       {"a \"x\\q\"", "a 'x\\", "a \"x\\\n\"", "/* x", "a 1\n/*{", "a \"\\001\""})
    expect_failure(text, "lexing: empty token");
}

TEST(Parser, DuplicateChildrenNameTheirLevel) {
  expect_failure("a {\nb 1\n}\na {\nb 2\n}\n", "Node \"a\" has two children named \"b\"");
  expect_failure("n {\na {\nb 1\n}\na {\nb 2\n}\n}\n", "Node \"n a\" has two children named \"b\"");
  expect_failure("t v {\na {\nb 1\n}\na {\nb 2\n}\n}\n",
                 "Node \"t v a\" has two children named \"b\"");
  expect_failure("ethernet eth0 {\n}\nethernet eth0 {\nmtu 1\n}\n",
                 "Node \"ethernet\" has two children named \"eth0\"");
  // The first such node in the sorted level, and its smallest such name in byte order.
  expect_failure("e10 {\nb 1\n}\ne10 {\nb 2\n}\ne2 {\nd 1\nc 1\n}\ne2 {\nd 2\nc 2\n}\n",
                 "Node \"e2\" has two children named \"c\"");
  // Levels are checked as they close: the inner duplicate is found first, before the
  // syntax error further on.
  expect_failure("n {\na {\nz 1\ny 1\n}\na {\nz 2\ny 2\n}\n}\nx {",
                 "Node \"n a\" has two children named \"y\"");
}

// `blocks` (each "a {" or, with a value, "a v {") around the leaf line.
std::string nested(std::size_t blocks, const std::string& value = "",
                   const std::string& leaf = "x 1") {
  std::string text;
  for (std::size_t i = 0; i < blocks; ++i) text += "a " + value + "{\n";
  text += leaf + "\n";
  for (std::size_t i = 0; i < blocks; ++i) text += "}\n";
  return text;
}

TEST(Parser, NestingIsBounded) {
  const std::size_t deepest = ct::max_depth;
  // The deepest accepted tree survives every recursive walk: renderers, JSON both ways and
  // destruction.
  const ct::t tree = from_string(nested(deepest - 1));
  const std::string curly = ct::render_config(tree);
  EXPECT_EQ(ct::render_config(from_string(curly)), curly);
  EXPECT_FALSE(ct::render_json(tree).empty());
  EXPECT_FALSE(ct::render_commands(tree, {}).empty());
  auto doc = tovrane1x::json::parse(ct::render_json_ast(tree));
  ASSERT_TRUE(doc.ok());
  EXPECT_TRUE(ct::of_json(doc->root()).ok());

  // A tag node and its tag value are two levels.
  EXPECT_NO_THROW(from_string(nested(deepest / 2, "v ", "")));
  struct {
    std::string text;
    tovrane1x::util::position where;
  } too_deep[] = {
      {nested(deepest), {deepest + 1, 1}},
      {nested(100000), {deepest + 1, 1}},
      {nested(deepest / 2, "v "), {deepest / 2 + 1, 1}},
      // The tag value would be one level too deep: refused at its brace.
      {"b {\n" + nested(deepest / 2, "v "), {deepest / 2 + 1, 5}},
  };
  for (const auto& c : too_deep) {
    try {
      from_string(c.text);
      ADD_FAILURE() << "accepted " << c.text.substr(0, 20);
    } catch (const Syntax_error& e) {
      EXPECT_EQ(e.text(), "Nodes nested more than 1024 levels deep.");
      EXPECT_EQ(e.where(), std::make_optional(c.where));
    }
  }
}

TEST(Parser, ReadsBackWhatTheWriterWrites) {
  const ct::t tree = root({
      node("interfaces",
           {tag("ethernet", {node("eth2", {leaf("address", {"10.0.0.1/24", "10.0.0.2/24"}),
                                           leaf("description", {"a \"quoted\" 'word'"}, "main")}),
                             node("eth10", {leaf("disable", {})}, "second")})}),
      node("protocols"),
      node("system", {leaf("host-name", {"r1"}), leaf("tab", {"x\ty"})}),
  });
  EXPECT_EQ(ast(from_string(ct::render_config(tree))), ast(tree));
}

// Random curly texts dense with namesakes, tag nodes and names the lexical-numeric order
// ranks equal ("a01", "a1b"), parsed and compared with a plain model of the merging rules:
// namesakes grouped in order of first appearance, the first absorbing the values and the
// children of the later ones (children appended, then sorted), each level sorted by name,
// and a node with two children of one name refused, the first such node in order.
class merge_model {
 public:
  explicit merge_model(unsigned seed) : random_(seed) {}

  // The text and what parsing it gives: its JSON form or the failure.
  std::pair<std::string, std::string> next() {
    std::string text;
    failure_.reset();
    const ct::t tree = root(process(level_items(0, text), ""));
    return {text, failure_ ? *failure_ : ast(tree)};
  }

 private:
  std::size_t pick(std::size_t n) { return random_() % n; }

  std::string name() {
    static const char* const names[] = {"a", "b", "a1", "a01", "a1b", "a1c", "e2", "e10"};
    return names[pick(std::size(names))];
  }

  // Writes the items of one level and returns the nodes the parser makes of them before the
  // level is processed.
  std::vector<ct::t> level_items(int depth, std::string& text) {
    std::vector<ct::t> items;
    for (std::size_t n = pick(depth == 0 ? 7 : 5); n > 0; --n) {
      std::optional<std::string> comment;
      if (pick(4) == 0) {
        comment = "c" + std::to_string(pick(3));
        text += "/* " + *comment + " */\n";
      }
      const std::string n1 = name();
      const std::size_t kind = depth < 3 ? pick(3) : 0;
      if (kind == 0) {
        std::vector<std::string> values;
        if (pick(3) != 0) values.push_back(std::to_string(pick(3)));
        text += n1 + (values.empty() ? "" : " " + values[0]) + "\n";
        items.push_back(leaf(n1, values, comment));
        continue;
      }
      const std::string value = kind == 2 ? name() : "";
      text += n1 + (kind == 2 ? " " + value : "") + " {\n";
      const std::string label = n1 + ' ' + (kind == 2 ? value + ' ' : "");
      std::vector<ct::t> children = process(level_items(depth + 1, text), label);
      text += "}\n";
      if (kind == 1) {
        items.push_back(node(n1, std::move(children), comment));
      } else {
        items.push_back(tag(n1, {node(value, std::move(children), comment)}));
      }
    }
    return items;
  }

  static void sort_by_name(std::vector<ct::t>& nodes) {
    std::vector<std::size_t> order;
    for (std::size_t i = 0; i < nodes.size(); ++i) order.push_back(i);
    tovrane1x::tovlist::stable_sort(order, [&](std::size_t a, std::size_t b) {
      return tovrane1x::lexical_numeric_compare::compare(nodes[a].name(), nodes[b].name());
    });
    std::vector<ct::t> sorted;
    for (const std::size_t i : order) sorted.push_back(nodes[i]);
    nodes = sorted;
  }

  // Levels are processed as they close; the first refusal is the parser's.
  std::vector<ct::t> process(std::vector<ct::t> items, const std::string& label) {
    std::vector<std::string> order;
    std::map<std::string, std::vector<ct::t>> namesakes;
    for (auto& item : items) {
      auto& group = namesakes[item.name()];
      if (group.empty()) order.push_back(item.name());
      group.push_back(std::move(item));
    }
    std::vector<ct::t> level;
    for (const auto& n : order) {
      const auto& group = namesakes[n];
      ct::config_node_data data = group[0].data();
      std::vector<ct::t> children;
      for (std::size_t i = 0; i < group.size(); ++i) {
        if (i > 0)
          for (const auto& v : group[i].data().values) data.values.push_back(v);
        for (const auto& c : group[i].children()) children.push_back(c);
      }
      if (group.size() > 1) sort_by_name(children);
      level.push_back(ct::t(n, data, children));
    }
    sort_by_name(level);
    for (const auto& node : level) {
      std::set<std::string> seen;
      std::optional<std::string> twice;
      for (const auto& c : node.children())
        if (!seen.insert(c.name()).second && (!twice || c.name() < *twice)) twice = c.name();
      if (twice && !failure_)
        failure_ = "Node \"" + label + node.name() + "\" has two children named \"" + *twice + "\"";
    }
    return level;
  }

  // Not a distribution: the same texts on every platform.
  std::mt19937 random_;
  std::optional<std::string> failure_;
};

TEST(Parser, MergesAndSortsLevelsAsThePlainRulesSay) {
  merge_model model(3);
  int refused = 0;
  for (int round = 0; round < 1500; ++round) {
    const auto [text, expected] = model.next();
    try {
      EXPECT_EQ(ast(from_string(text)), expected) << text;
    } catch (const tovrane1x::Failure& e) {
      ++refused;
      EXPECT_EQ(e.what(), expected) << text;
    }
  }
  // Both outcomes are common.
  EXPECT_GT(refused, 100);
  EXPECT_LT(refused, 1350);
}

}  // namespace
