/*
 * Tests how XML interface definitions are turned into reference trees and what is reported when
 * they are wrong. Most tests write short definitions to files in a temporary fixture directory,
 * since load_from_xml takes a file name, and compare the resulting tree or message. Loading starts
 * from an existing tree, so one call's result is passed to the next and several files merge into
 * one tree. The order of siblings and of repeated elements is part of the expected results and is
 * not the same for all fields.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "file_fixture.hpp"
#include "reference_tree.hpp"
#include "reference_tree_xml.hpp"
#include "tovtree.hpp"

namespace {

namespace rt = tovrane1x::reference_tree;
namespace tovtree = tovrane1x::tovtree;
using tovrane1x::value_checker::Exec;
using tovrane1x::value_checker::Regex;

// Ends in a slash because file names are appended to it directly.
const std::string fixtures = std::string(TOV_FIXTURES_DIR) + "/interface-definitions/";

// Adds the root element that the loader demands, so a case has to spell out only what it is about.
std::string definition(const std::string& body) {
  return "<interfaceDefinition>" + body + "</interfaceDefinition>";
}

// An empty path means the root, which is used as it is instead of being looked up.
std::vector<std::string> child_names(const rt::t& tree, const rt::path& p = {}) {
  return tovtree::list_children(p.empty() ? tree : tovtree::get(tree, p));
}

// Puts definition text on disk through the helpers of file_test and loads it from there. Tests
// that expect a file name in the message depend on failure using "bad.xml".
class XmlFiles : public file_test {
 protected:
  std::string written(const std::string& name, const std::string& text) const {
    write(path(name), text);
    return path(name);
  }

  // The tree after loading each text as one file, in order.
  rt::t load(const std::vector<std::string>& texts) const {
    rt::t tree = rt::empty_tree();
    // Each file gets a name of its own, 0.xml, 1.xml and so on, and is loaded into the tree left
    // by the files before it.
    for (std::size_t i = 0; i < texts.size(); ++i)
      tree = rt::load_from_xml(tree, written(std::to_string(i) + ".xml", texts[i]));
    return tree;
  }

  // The message of the Bad_interface_definition raised by loading the file.
  static std::string failure_of(const std::string& file) {
    try {
      rt::load_from_xml(rt::empty_tree(), file);
    } catch (const rt::Bad_interface_definition& e) {
      return *e.message();
    }
    // Returned when loading succeeds, so a definition that should have been refused shows up as a
    // text mismatch. Exceptions of other types are not caught and fail the test.
    return "no failure";
  }
  std::string failure(const std::string& text) const {
    return failure_of(written("bad.xml", text));
  }
};

// The data that a properties element with this content gives.
rt::ref_node_data properties(const std::string& content) {
  // pugixml nodes are handles into their document, so doc has to live until data_from_xml has
  // returned its own data.
  pugi::xml_document doc;
  const std::string text = "<properties>" + content + "</properties>";
  // EXPECT is used because an ASSERT macro returns without a value, which does not compile in a
  // function that returns data.
  EXPECT_TRUE(doc.load_buffer(text.data(), text.size()));
  return rt::data_from_xml(rt::default_data(), doc.document_element());
}

TEST(InterfaceDefinitionFixtures, LoadWithEveryPropertyInPlace) {
  rt::t tree = rt::empty_tree();
  // The order of files matters: new nodes go in front, so interfaces ends up before system, and
  // loopback, loaded last, before ethernet.
  for (const char* file : {"system.xml", "interfaces-ethernet.xml", "interfaces-loopback.xml"})
    tree = rt::load_from_xml(tree, fixtures + file);

  EXPECT_EQ(child_names(tree), (std::vector<std::string>{"interfaces", "system"}));
  EXPECT_EQ(child_names(tree, {"system"}),
            (std::vector<std::string>{"login", "time-zone", "name-server", "host-name"}));
  EXPECT_EQ(child_names(tree, {"interfaces"}), (std::vector<std::string>{"loopback", "ethernet"}));

  // Built in full and compared as a whole, so a property that is lost or ends up in the wrong
  // field is noticed, as is a field that should have kept its default.
  rt::ref_node_data host_name = rt::default_data();
  host_name.node_type = rt::node_type::Leaf;
  host_name.help = "Name of this device";
  host_name.constraints = {Regex{"[A-Za-z0-9][-.A-Za-z0-9]{0,62}"}};
  host_name.constraint_error_message = "Host name must be letters, digits, hyphens and dots";
  host_name.value_help = {{"txt", "Host name"}};
  // The placeholder is kept as text; loading does not expand it.
  host_name.owner = "${tovrane_libexec_dir}/system-host-name";
  host_name.default_value = "tovrane";
  host_name.docs = {"Device name",
                    "Shown in the prompt and sent to the system logger.",
                    "set system host-name edge-1",
                    {{"Changing it restarts the logger", "warning"}}};
  EXPECT_EQ(tovtree::get_data(tree, {"system", "host-name"}), host_name);

  const auto name_server = tovtree::get_data(tree, {"system", "name-server"});
  EXPECT_TRUE(name_server.multi);
  EXPECT_EQ(name_server.constraints,
            (std::vector<tovrane1x::value_checker::value_constraint>{
                Exec{"ipv6-address", std::nullopt}, Exec{"ipv4-address", std::nullopt}}));
  EXPECT_EQ(name_server.value_help, (std::vector<std::pair<std::string, std::string>>{
                                        {"ipv6", "IPv6 address of a name server"},
                                        {"ipv4", "IPv4 address of a name server"}}));

  EXPECT_EQ(tovtree::get_data(tree, {"system", "time-zone"}).completion_help,
            (std::vector<rt::completion_help_type>{rt::List{"UTC Europe/Paris America/New_York"},
                                                   rt::Script{"ls /usr/share/zoneinfo"}}));

  const auto user = tovtree::get_data(tree, {"system", "login", "user"});
  EXPECT_EQ(user.node_type, rt::node_type::Tag);
  EXPECT_EQ(user.owner, "${tovrane_libexec_dir}/system-login-user");
  EXPECT_TRUE(tovtree::get_data(tree, {"system", "login", "user", "encrypted-password"}).secret);
  EXPECT_TRUE(tovtree::get_data(tree, {"system", "login", "user", "uid"}).hidden);

  const auto interfaces = tovtree::get_data(tree, {"interfaces"});
  EXPECT_EQ(interfaces.help, "Network interfaces");
  EXPECT_EQ(interfaces.priority, "300");
  const auto ethernet = tovtree::get_data(tree, {"interfaces", "ethernet"});
  EXPECT_EQ(ethernet.priority, "318");
  EXPECT_EQ(ethernet.constraints,
            (std::vector<tovrane1x::value_checker::value_constraint>{Regex{"eth[0-9]+"}}));
  EXPECT_EQ(tovtree::get_data(tree, {"interfaces", "ethernet", "address"}).constraints,
            (std::vector<tovrane1x::value_checker::value_constraint>{
                Regex{"dhcp"}, Exec{"ip-prefix", "--allow-host"}}));
  EXPECT_TRUE(tovtree::get_data(tree, {"interfaces", "ethernet", "disable"}).valueless);
  const auto mtu = tovtree::get_data(tree, {"interfaces", "ethernet", "mtu"});
  EXPECT_EQ(mtu.default_value, "1500");
  // A constraintGroup fills a list of its own and is not merged into constraints.
  EXPECT_EQ(mtu.constraint_group,
            (std::vector<tovrane1x::value_checker::value_constraint>{Regex{"[0-9]+"}}));
  EXPECT_EQ(child_names(tree, {"interfaces", "loopback"}), (std::vector<std::string>{"address"}));
}

TEST_F(XmlFiles, NewNodesComeFirstSoSiblingsEndUpInReverseOrder) {
  // The first file puts a in place and then b before it. The second puts c in front and finds a
  // already there, so a only receives new data: c, b, a. The children of b are reversed in the
  // same way.
  const rt::t tree = load({
      definition(R"(<leafNode name="a"/><node name="b"><children>)"
                 R"(<leafNode name="x"/><leafNode name="y"/><leafNode name="z"/>)"
                 R"(</children></node>)"),
      definition(R"(<leafNode name="c"/><leafNode name="a"><properties><help>A</help>)"
                 R"(</properties></leafNode>)"),
  });
  // a keeps its place when a later file gives it new data.
  EXPECT_EQ(child_names(tree), (std::vector<std::string>{"c", "b", "a"}));
  EXPECT_EQ(child_names(tree, {"b"}), (std::vector<std::string>{"z", "y", "x"}));
  EXPECT_EQ(tovtree::get_data(tree, {"a"}).help, "A");
}

TEST_F(XmlFiles, SeveralFilesDefiningOneNodeShareIt) {
  const std::string bare_x =
      definition(R"(<node name="x"><children><leafNode name="p"/></children></node>)");
  const std::string x_with_help =
      definition(R"(<node name="x"><properties><help>X</help></properties><children>)"
                 R"(<leafNode name="q"/></children></node>)");
  const std::string bare_x_again =
      definition(R"(<node name="x"><children><leafNode name="r"/></children></node>)");

  // The help text comes from the middle file, so the test covers both directions: data arriving
  // after a bare definition, and a bare definition arriving after data. Each file also adds one
  // child in front of the earlier ones.
  const rt::t tree = load({bare_x, x_with_help, bare_x_again});
  EXPECT_EQ(child_names(tree), (std::vector<std::string>{"x"}));
  EXPECT_EQ(child_names(tree, {"x"}), (std::vector<std::string>{"r", "q", "p"}));
  // Data equal to the default never replaces what an earlier file gave.
  EXPECT_EQ(tovtree::get_data(tree, {"x"}).help, "X");
}

TEST_F(XmlFiles, BareTagNodeResetsDataButKeepsChildren) {
  // A bare tagNode still carries the Tag type, so its data differs from the default and replaces
  // what was there: the help text T is lost, while child a stays. The empty children element is
  // required, because a tagNode without one is refused.
  const rt::t tree = load({
      definition(R"(<tagNode name="t"><properties><help>T</help></properties><children>)"
                 R"(<leafNode name="a"/></children></tagNode>)"),
      definition(R"(<tagNode name="t"><children/></tagNode>)"),
  });
  rt::ref_node_data tag = rt::default_data();
  tag.node_type = rt::node_type::Tag;
  EXPECT_EQ(tovtree::get_data(tree, {"t"}), tag);
  EXPECT_EQ(child_names(tree, {"t"}), (std::vector<std::string>{"a"}));
}

TEST_F(XmlFiles, NodeAttributesAndDefaultValues) {
  // Attribute names of nodes match in any case, and the first of several matches wins, as does the
  // first defaultValue. A default counts only when the element holds plain text: an empty element,
  // text mixed with an element, or a nested element leaves it absent. The children of a leafNode
  // are ignored, and syntaxVersion adds no node.
  const rt::t tree = load(
      {definition(R"(<leafNode NAME="a" Owner="first" owner="second"/>)"
                  R"(<leafNode name="b" name="ignored"><defaultValue>d1</defaultValue>)"
                  R"(<defaultValue>d2</defaultValue></leafNode>)"
                  R"(<leafNode name="c"><defaultValue/></leafNode>)"
                  R"(<leafNode name="d"><defaultValue>x<b/></defaultValue></leafNode>)"
                  R"(<leafNode name="e"><defaultValue><b>x</b></defaultValue></leafNode>)"
                  R"(<leafNode name="f"><children><leafNode name="ignored"/></children></leafNode>)"
                  R"(<syntaxVersion><anything at="all"/></syntaxVersion>)")});
  EXPECT_EQ(child_names(tree), (std::vector<std::string>{"f", "e", "d", "c", "b", "a"}));
  EXPECT_EQ(tovtree::get_data(tree, {"a"}).owner, "first");
  EXPECT_EQ(tovtree::get_data(tree, {"b"}).default_value, "d1");
  for (const char* name : {"c", "d", "e"})
    EXPECT_EQ(tovtree::get_data(tree, {name}).default_value, std::nullopt) << name;
  EXPECT_TRUE(tovtree::get(tree, {"f"}).children().empty());
}

TEST(InterfaceDefinitionProperties, EachOccurrenceAppliesAgainInDocumentOrder) {
  // Repeated scalar properties overwrite each other, so the last help wins.
  EXPECT_EQ(properties("<help>one</help><help>two</help>").help, "two");
  // The presence of the element alone sets the flag; its content is not looked at.
  EXPECT_TRUE(properties("<multi>anything<b/></multi>").multi);

  // Each constraint goes in front of the earlier ones, also across separate constraint elements:
  // r1, then r2 r1, then v r2 r1.
  EXPECT_EQ(properties("<constraint><regex>r1</regex><regex>r2</regex></constraint>"
                       "<constraint><validator name=\"v\"/></constraint>")
                .constraints,
            (std::vector<tovrane1x::value_checker::value_constraint>{Exec{"v", std::nullopt},
                                                                     Regex{"r2"}, Regex{"r1"}}));
  EXPECT_EQ(
      properties("<constraintGroup><regex x=\"ignored\">g1</regex>"
                 "<validator name=\"v\" argument=\"--a b\">ignored</validator>"
                 "</constraintGroup>")
          .constraint_group,
      (std::vector<tovrane1x::value_checker::value_constraint>{Exec{"v", "--a b"}, Regex{"g1"}}));

  // Completion help is added at the end, so it keeps document order, unlike constraints and value
  // help.
  EXPECT_EQ(properties("<completionHelp><list>a b</list><script>ls</script></completionHelp>"
                       "<completionHelp><path>interfaces</path></completionHelp>")
                .completion_help,
            (std::vector<rt::completion_help_type>{rt::List{"a b"}, rt::Script{"ls"},
                                                   rt::Path{"interfaces"}}));

  // The later valueHelp comes first. Inside one element the order of format and description is
  // free and the first format counts, so the empty one gives "" and "second" is ignored.
  EXPECT_EQ(properties("<valueHelp><format>u32</format><description>N</description></valueHelp>"
                       "<valueHelp><description>D</description><format/>"
                       "<format>second</format></valueHelp>")
                .value_help,
            (std::vector<std::pair<std::string, std::string>>{{"", "D"}, {"u32", "N"}}));

  // Within docs the first headline wins, text mixed with an element reads as empty, and unknown
  // elements are skipped. Hints go in front, so 2 comes before 1.
  const auto docs = properties(
                        "<docs><headline>H</headline><headline/><text>T<b/></text><other/>"
                        "<usageExample>U</usageExample><hints type=\"a\">1</hints>"
                        "<hints type=\"b\">2</hints></docs>")
                        .docs;
  EXPECT_EQ(docs, (rt::docs{"H", "", "U", {{"2", "b"}, {"1", "a"}}}));
}

TEST_F(XmlFiles, EveryMalformedElementFailsWithItsText) {
  const std::string in_leaf_start = R"(<leafNode name="l"><properties>)";
  const std::string in_leaf_end = "</properties></leafNode>";
  // Most messages quote the offending part as compact XML with its entities escaped again. A
  // validator takes its name first and then at most an argument, spelled exactly so: swapped
  // order, a capital letter or a third attribute is refused, although attributes of nodes are
  // matched more loosely.
  const struct {
    std::string properties;
    std::string message;
  } property_cases[] = {
      {"<color>red</color>", "Malformed property tag: <color>red</color>"},
      {"<Help>x</Help>", "Malformed property tag: <Help>x</Help>"},
      {"stray", "Malformed property tag: stray"},
      {"<help/>", "Malformed property tag: <help/>"},
      {"<help>a<b/></help>", "Malformed property tag: <help>a<b/></help>"},
      {"<priority><n>1</n></priority>", "Malformed property tag: <priority><n>1</n></priority>"},
      {"<constraintErrorMessage/>", "Malformed property tag: <constraintErrorMessage/>"},
      {R"(<color a="&quot;&amp;&lt;"/>)",
       R"(Malformed property tag: <color a="&quot;&amp;&lt;"/>)"},
      {"<constraint><regex/></constraint>", "Malformed constraint: <regex/>"},
      {"<constraint><pattern>x</pattern></constraint>",
       "Malformed constraint: <pattern>x</pattern>"},
      {"<constraint>text</constraint>", "Malformed constraint: text"},
      {R"(<constraint><validator argument="a" name="v"/></constraint>)",
       R"(Malformed constraint: <validator argument="a" name="v"/>)"},
      {R"(<constraint><validator Name="v"/></constraint>)",
       R"(Malformed constraint: <validator Name="v"/>)"},
      {R"(<constraint><validator/></constraint>)", R"(Malformed constraint: <validator/>)"},
      {R"(<constraintGroup><validator name="v" argument="a" x="y"/></constraintGroup>)",
       R"(Malformed constraint: <validator name="v" argument="a" x="y"/>)"},
      {"<completionHelp><words>a b</words></completionHelp>",
       "list, path, or script expected, words found"},
      {"<completionHelp>text</completionHelp>", "Malformed completion help :text"},
      {"<completionHelp><list/></completionHelp>", "Malformed completion help :<list/>"},
      {"<completionHelp><list>a<b/></list></completionHelp>",
       "Malformed completion help :<list>a<b/></list>"},
      {"<valueHelp><format>f</format></valueHelp>", "No child named description"},
      {"<valueHelp><description>d</description></valueHelp>", "No child named format"},
      {"<docs><hints type=\"t\"/></docs>", R"(Malformed hint: <hints type="t"/>)"},
      {"<docs><hints>h</hints></docs>", "Hint without a type attribute: <hints>h</hints>"},
  };
  // Each fragment is placed inside the properties of a leafNode, which needs no children, so the
  // fragment is the only cause of failure.
  for (const auto& c : property_cases)
    EXPECT_EQ(failure(definition(in_leaf_start + c.properties + in_leaf_end)), c.message)
        << c.properties;

  // Properties are read before the element name is judged, so foo with a bad property reports the
  // property. The message for a missing name gives the path of the parent, [] at the top and [a]
  // below a. CDATA is treated like ordinary text.
  const struct {
    std::string body;
    std::string message;
  } node_cases[] = {
      {R"(<node name="x"/>)", "Node x has no children"},
      {R"(<tagNode name="x"><properties/></tagNode>)", "Node x has no children"},
      {R"(<foo name="x"/>)", "node, tagNode, or leafNode expected, foo found"},
      {R"(<foo name="x"><properties><color/></properties></foo>)",
       "Malformed property tag: <color/>"},
      {"text", "PCData not allowed here"},
      {R"(<node name="x"><children>text</children></node>)", "PCData not allowed here"},
      {"<![CDATA[x]]>", "PCData not allowed here"},
      {R"(<node owner="o"><children/></node>)", "node without a name attribute under []"},
      {R"(<node name="a"><children><leafNode/></children></node>)",
       "leafNode without a name attribute under [a]"},
  };
  for (const auto& c : node_cases) EXPECT_EQ(failure(definition(c.body)), c.message) << c.body;
  // Not wrapped by definition, because the root element itself is what is tested.
  EXPECT_EQ(failure("<config/>"), "File should begin with <interfaceDefinition>");
}

TEST_F(XmlFiles, UnreadableOrIllFormedFilesNameTheFile) {
  // failure writes its text to this path, which the expected messages must end with.
  const std::string file = (dir_ / "bad.xml").string();
  const struct {
    std::string text;
    std::string message;
  } cases[] = {
      {"", "No document element found: line 1 in file " + file},
      {"\n\n", "No document element found: line 3 in file " + file},
      {"<interfaceDefinition>\n<node name=\"x\">\n",
       "Start-end tags mismatch: line 2 in file " + file},
      {"<interfaceDefinition>\n</config>", "Start-end tags mismatch: line 2 in file " + file},
      {"<interfaceDefinition a=1/>", "Error parsing element attribute: line 1 in file " + file},
      {"<interfaceDefinition/>\n<interfaceDefinition/>",
       "Junk after document element: line 2 in file " + file},
      {"<interfaceDefinition/>trailing",
       "Text outside the document element: line 1 in file " + file},
      {std::string("\x00\xff<\x01", 4), "No document element found: line 1 in file " + file},
  };
  for (const auto& c : cases) EXPECT_EQ(failure(c.text), c.message) << c.text;

  const std::string missing = (dir_ / "missing.xml").string();
  // When a file cannot be read at all, the message is just its path. A directory with a matching
  // name is treated the same way.
  EXPECT_EQ(failure_of(missing), missing);
  std::filesystem::create_directory(dir_ / "dir.xml");
  EXPECT_EQ(failure_of((dir_ / "dir.xml").string()), (dir_ / "dir.xml").string());
}

TEST(InterfaceDefinitionHelpers, ChildLookupAndText) {
  pugi::xml_document doc;
  const std::string text = "<e><a/><b>first</b><b>second</b><c><d/>x</c></e>";
  ASSERT_TRUE(doc.load_buffer(text.data(), text.size()));
  const pugi::xml_node e = doc.document_element();
  // The first matching child counts. An existing child that is empty or mixes text with elements
  // gives an empty string, whereas a missing child throws.
  EXPECT_EQ(rt::get_pcdata_child("b", e), "first");
  EXPECT_EQ(rt::get_pcdata_child("a", e), "");
  EXPECT_EQ(rt::get_pcdata_child("c", e), "");
  // Lookup by element name is case-sensitive.
  EXPECT_FALSE(rt::find_xml_child("B", e));
  // The argument is the text inside b, which has no children, so even an empty name finds nothing.
  EXPECT_FALSE(rt::find_xml_child("", rt::find_xml_child("b", e)->first_child()));
  EXPECT_THROW(rt::get_pcdata_child("z", e), rt::Bad_interface_definition);
  EXPECT_EQ(rt::node_type_of_string("tagNode"), rt::node_type::Tag);
  EXPECT_EQ(rt::completion_help_type_of_string("path", "p"),
            rt::completion_help_type(rt::Path{"p"}));
}

// Only node levels count: whatever else nests inside a node adds no level to the tree.
TEST_F(XmlFiles, NestingTooDeepForAReferenceTreeIsRefusedBeforeLoading) {
  // Builds levels - 1 wrapping nodes and puts innermost inside them as the last level; for 3
  // levels that is two nodes plus the leaf. Each opening tag ends its line, so the line number of
  // an item reveals its depth.
  const auto nested = [](std::size_t levels, const std::string& innermost) {
    std::string text = "<interfaceDefinition>\n", closing;
    for (std::size_t i = 1; i < levels; ++i) {
      text += "<node name=\"n\"><children>\n";
      closing += "</children></node>";
    }
    return text + innermost + closing + "</interfaceDefinition>";
  };
  // Deep nesting inside docs must not count towards the limit, so the leaf carries 3000 nested
  // elements in both the accepted and the refused file.
  std::string deep_docs;
  for (int i = 0; i < 3000; ++i) deep_docs += "<x>";
  for (int i = 0; i < 3000; ++i) deep_docs += "</x>";
  const std::string leaf =
      "<leafNode name=\"l\"><properties><docs>" + deep_docs + "</docs></properties></leafNode>";
  // Exactly max_depth levels are still accepted, and the tree is as deep as the file says.
  EXPECT_EQ(tovtree::depth(rt::load_from_xml(rt::empty_tree(),
                                             written("deep.xml", nested(rt::max_depth, leaf)))),
            rt::max_depth);
  // The first item too deep is the innermost node element.
  EXPECT_EQ(failure(nested(rt::max_depth + 1, leaf)),
            "Nodes nested more than " + std::to_string(rt::max_depth) + " levels deep: line " +
                std::to_string(rt::max_depth + 2) + " in file " + (dir_ / "bad.xml").string());
}

}  // namespace
