/*
 * Tests how a change of configuration becomes an ordered list of script calls, and how the replies
 * to those calls are folded back into a configuration. Most cases give two configurations as curly
 * text; make_commit_data compares them with the help of a reference tree, and the calls are
 * checked as the short texts that picture makes. The fold tests write replies into that list by
 * hand, in place of the commit service, before passing it to commit_update. Ordering, owner
 * arguments and priority texts also have tests of their own, on small hand-made calls and trees.
 */
#include "commit.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "config_diff.hpp"
#include "config_tree.hpp"
#include "error.hpp"
#include "parser.hpp"
#include "reference_tree.hpp"
#include "session_world.hpp"

namespace {

using namespace tovconf::commit;
namespace ct = tovrane1x::config_tree;
namespace rt = tovrane1x::reference_tree;
using tovrane1x::Failure;

using session_world::fixture_reftree;

// Curly text, with ';' standing for a line end to keep short cases on one line.
ct::t config(std::string text) {
  // Every ';' is replaced, even one inside quotes or a comment, so a case cannot contain a literal
  // semicolon.
  std::replace(text.begin(), text.end(), ';', '\n');
  return tovrane1x::parser::from_string(text);
}

// An absent owner means that the node gets no call of its own, and an absent priority counts as 0.
// The remaining data keeps the library's defaults.
rt::t ref(std::string name, rt::node_type type, std::optional<std::string> owner,
          std::optional<std::string> priority, std::vector<rt::t> children = {}) {
  rt::ref_node_data data = rt::default_data();
  data.node_type = type;
  data.owner = std::move(owner);
  data.priority = std::move(priority);
  return rt::t(std::move(name), std::move(data), std::move(children));
}

// The root has an empty name and does not show up in paths: a child n is reported as [n].
rt::t ref_root(std::vector<rt::t> children) {
  return rt::t("", rt::default_data(), std::move(children));
}

// The fields are filled by position, so a change to the order in node_data must be followed here.
// All calls share the script name "s", and the argument and the reply stay empty.
node_data call(std::int64_t priority, path p, std::optional<std::string> tag = std::nullopt,
               tree_source source = tree_source::ADD) {
  return node_data{"s", priority, std::move(tag), std::nullopt, std::move(p), source, std::nullopt};
}

// "-script tag [path]" for a call from the deleted part, "+..." for one from the added part.
std::string picture(const node_data& n) {
  std::string text = (n.source == tree_source::DELETE ? "-" : "+") + n.script_name;
  // An empty tag value still adds its space, so "+eth.sh  [ethernet]" with two spaces means an
  // empty tag, while one space means no tag at all. Priority and reply are not part of the text
  // and need checks of their own.
  if (n.tag_value) text += " " + *n.tag_value;
  if (n.arg_value) text += " arg=" + *n.arg_value;
  text += " [";
  for (std::size_t i = 0; i < n.path.size(); ++i) text += (i ? " " : "") + n.path[i];
  return text + "]";
}

std::vector<std::string> pictures(const std::vector<node_data>& calls) {
  std::vector<std::string> out;
  for (const auto& c : calls) out.push_back(picture(c));
  return out;
}

std::vector<std::string> calls_of(const std::string& running, const std::string& proposed,
                                  const rt::t& reftree = fixture_reftree()) {
  return pictures(
      make_commit_data(reftree, config(running), config(proposed), "token", 1, "", "u").node_list);
}

// Returning a text when nothing is thrown lets a missing failure show up as an ordinary mismatch
// in EXPECT_EQ.
std::string failure_text(const std::string& running, const std::string& proposed,
                         const rt::t& reftree = fixture_reftree()) {
  try {
    calls_of(running, proposed, reftree);
  } catch (const Failure& e) {
    return e.what();
  }
  return "no failure";
}

// Reduces a comparison to -1, 0 or 1, because only the sign of the result carries meaning.
int sign(int c) {
  return (c > 0) - (c < 0);
}

// ---------------------------------------------------------------------------------------------
// Order

struct order_case {
  node_data a;
  node_data b;
  int expected;
};

// When the last path elements are equal, the ones before them decide: [b x] comes after [a x], and
// [x], with nothing before it, comes first. Digits in tags compare as numbers, so eth2 precedes
// eth10. A tag against no tag counts as equal, and so does a deletion against an addition, since
// the source is not compared.
TEST(CommitOrder, ComparesPriorityThenLastPathElementThenTagValue) {
  const order_case cases[] = {
      {call(-5, {"z"}), call(0, {"a"}), -1},
      {call(0, {"system", "ntp"}), call(0, {"interfaces", "ethernet"}), 1},
      {call(0, {"b", "x"}), call(0, {"a", "x"}), 1},
      {call(0, {"x"}), call(0, {"a", "x"}), -1},
      {call(0, {"a", "e"}, "eth2"), call(0, {"a", "e"}, "eth10"), -1},
      {call(0, {"a", "e"}, "eth01"), call(0, {"a", "e"}, "eth1"), 1},
      {call(0, {"a", "e"}, "a01"), call(0, {"a", "e"}, "a1b"), 0},
      {call(0, {"a", "e"}, "eth2"), call(0, {"a", "e"}), 0},
      {call(0, {"a"}, std::nullopt, tree_source::DELETE), call(0, {"a"}), 0},
  };
  for (const auto& c : cases) {
    // Each pair is tried both ways round, so the order must be antisymmetric; for an expected 0
    // both directions must give 0.
    EXPECT_EQ(sign(compare(c.a, c.b)), c.expected) << picture(c.a) << " vs " << picture(c.b);
    EXPECT_EQ(sign(compare(c.b, c.a)), -c.expected) << picture(c.b) << " vs " << picture(c.a);
  }
  EXPECT_EQ(lex_order(call(-5, {"b"}), call(7, {"a"})), 1);  // priority is not looked at
}

TEST(CommitOrder, NodeSetKeepsTheFirstOfEqualCalls) {
  Node_set set;
  // The untagged addition enters first. The tagged deletion eth1 equals it, as a missing tag
  // matches any tag and the source is ignored, so it is dropped. Both calls of the second add meet
  // the same fate.
  set.add({call(0, {"a", "e"}), call(0, {"a", "e"}, "eth1", tree_source::DELETE)});
  set.add({call(0, {"a", "e"}, std::nullopt, tree_source::DELETE),
           call(0, {"a", "e"}, "eth2", tree_source::DELETE)});
  EXPECT_EQ(pictures(set.elements()), (std::vector<std::string>{"+s [a e]"}));

  // Leading zeros make a01 equal to both a1b and a1c, which differ: the one added first stays.
  Node_set zeros;
  // Equality is not transitive here, so the order of adding changes the result. a01 is dropped
  // because it equals a1b, which is already present, and a1c then meets only a1b and stays. With
  // a01 added first, it would equal both of the others.
  zeros.add({call(0, {"e"}, "a1b"), call(0, {"e"}, "a01"), call(0, {"e"}, "a1c")});
  EXPECT_EQ(pictures(zeros.elements()), (std::vector<std::string>{"+s a1b [e]", "+s a1c [e]"}));
}

TEST(CommitOrder, NodeSetIsAscendingAndDropsLaterDuplicates) {
  Node_set set;
  // Priority 0 puts [s h] ahead of both 318 entries, and the number in the tag puts eth2 before
  // eth10. The deletion of [s h] comes after the equal addition and is dropped.
  set.add({call(318, {"i", "e"}, "eth10"), call(0, {"s", "h"}), call(318, {"i", "e"}, "eth2"),
           call(0, {"s", "h"}, std::nullopt, tree_source::DELETE)});
  EXPECT_EQ(pictures(set.elements()),
            (std::vector<std::string>{"+s [s h]", "+s eth2 [i e]", "+s eth10 [i e]"}));
}

// ---------------------------------------------------------------------------------------------
// Owner arguments

struct owner_case {
  std::string owner;
  std::string script;
  std::optional<std::string> argument;
};

// The first word gives the script, cut after its last slash. The second word gives the argument:
// each "../" in it moves one element up from the end of the path. With no climb the argument is
// "address", with one it is "eth0", with three "interfaces", and with four the path is used up and
// there is none. Without a second word there is no argument either.
TEST(OwnerArgs, ScriptIsTheFileNameAndEachDotDotSlashClimbsOneLevel) {
  const path p{"interfaces", "ethernet", "eth0", "address"};
  // Only the text "../" counts, wherever it stands in the second word: "x/../y/.." contains it
  // once, as its last ".." has no slash, and "....//" contains it once too. A third word is
  // ignored, and a first word that ends in a slash leaves an empty script name.
  const owner_case cases[] = {
      {"/usr/libexec/tovrane/iface.sh ../", "iface.sh", "eth0"},
      {"/usr/libexec/tovrane/iface.sh $VAR", "iface.sh", "address"},
      {"iface.sh ../../../../../", "iface.sh", std::nullopt},
      {"iface.sh ../../../", "iface.sh", "interfaces"},
      {"iface.sh ../../../../", "iface.sh", std::nullopt},
      {"/usr/libexec/tovrane/iface.sh", "iface.sh", std::nullopt},
      {"  \t a/b/iface.sh \t x/../y/..  ../../ ignored", "iface.sh", "eth0"},
      {"iface.sh ....//", "iface.sh", "eth0"},
      {"dir/ ../", "", "eth0"},
  };
  for (const auto& c : cases) {
    const auto [script, argument] = owner_args_from_data(p, c.owner);
    EXPECT_EQ(script, c.script) << c.owner;
    EXPECT_EQ(argument, c.argument) << c.owner;
  }
}

TEST(OwnerArgs, AnOwnerWithoutWordsFails) {
  for (const std::string owner : {"", " \t\n "}) {
    try {
      owner_args_from_data({"system", "host-name"}, owner);
      // Reached only when nothing was thrown. ADD_FAILURE records the failure without leaving the
      // loop, so the other owner is still tried.
      ADD_FAILURE() << "no failure for \"" << owner << "\"";
    } catch (const Failure& e) {
      EXPECT_STREQ(e.what(), "The owner of [system host-name] has no first word");
    }
  }
}

// ---------------------------------------------------------------------------------------------
// Priorities

rt::t tree_with_priority(const std::string& priority, std::optional<std::string> owner = "s") {
  // The priority is stored as raw text; it is turned into a number only when get_commit_set meets
  // the changed node n.
  return ref_root({ref("n", rt::node_type::Other, std::move(owner), priority)});
}

std::int64_t priority_of_call(const std::string& priority) {
  const Node_set set =
      get_commit_set(tree_with_priority(priority), config("n { }"), tree_source::ADD);
  // The check comes before front(), which would be undefined on an empty set, and a thrown
  // exception makes the test fail instead.
  if (set.elements().size() != 1) throw std::logic_error("one call expected");
  return set.elements().front().priority;
}

TEST(CommitPriority, IntegerFormsAreAccepted) {
  // A sign may precede a prefix, and prefix letters and hex digits may be in either case. Leading
  // zeros do not mean octal, so "007" is 7; octal needs "0o". Underscores between digits are
  // skipped, even two in a row. The smallest value is written as -9223372036854775807 - 1 because
  // 9223372036854775808 does not fit a signed 64-bit literal.
  const std::pair<std::string, std::int64_t> cases[] = {
      {"42", 42},
      {"-5", -5},
      {"+7", 7},
      {"0", 0},
      {"007", 7},
      {"0x1F", 31},
      {"0XfF", 255},
      {"-0x10", -16},
      {"0o17", 15},
      {"0b101", 5},
      {"1_000", 1000},
      {"1__0", 10},
      {"9223372036854775807", 9223372036854775807},
      {"-9223372036854775808", -9223372036854775807 - 1},
      {"0x7fffffffffffffff", 9223372036854775807},
      {"-0x8000000000000000", -9223372036854775807 - 1},
  };
  for (const auto& [text, value] : cases) EXPECT_EQ(priority_of_call(text), value) << text;
}

TEST(CommitPriority, OtherTextsFailTheCommitEvenWithoutOwner) {
  // Blanks are not trimmed, and an underscore may not come first, last or directly after a prefix.
  // Values past either end are refused rather than wrapped: 0x8000000000000000 is one above the
  // maximum and does not turn into a negative number.
  for (const std::string text : {"", "abc", "1.5", " 5", "5 ", "_1", "1_", "0x", "0x_ff", "0b2",
                                 "0o8", "--1", "+-1", "9223372036854775808", "-9223372036854775809",
                                 "0x8000000000000000", "0x1_0000000000000000"}) {
    // The second round leaves the owner out. Such a node would give no call, yet its priority is
    // still read and still fails the commit.
    for (const std::optional<std::string>& owner :
         {std::optional<std::string>("s"), std::optional<std::string>()}) {
      try {
        get_commit_set(tree_with_priority(text, owner), config("n { }"), tree_source::ADD);
        ADD_FAILURE() << "no failure for \"" << text << "\"";
      } catch (const Failure& e) {
        EXPECT_EQ(e.what(), "Integer conversion failed for the priority \"" + text +
                                "\" of [n]: not a 64-bit integer");
      }
    }
  }
}

TEST(CommitPriority, NodesWithoutPriorityCountAsZero) {
  const rt::t reftree = ref_root({ref("a", rt::node_type::Other, "a", "-5"),
                                  ref("b", rt::node_type::Other, "b", std::nullopt),
                                  ref("c", rt::node_type::Other, "c", "1")});
  EXPECT_EQ(calls_of("", "a { }; b { }; c { }", reftree),
            (std::vector<std::string>{"+a [a]", "+b [b]", "+c [c]"}));
}

// ---------------------------------------------------------------------------------------------
// Commit data from real configurations

TEST(CommitData, DeletionsDescendThenAdditionsAscend) {
  // The loopback is the same on both sides and gives no call. A changed description or uid gives
  // none of its own either: the call goes to the tag node above it, with the tag value, as in
  // "ethernet eth10". The two phases mirror each other, so the host name comes last among the
  // deletions and first among the additions.
  const std::string running = R"(
interfaces {
  ethernet eth2 { description two; }
  ethernet eth10 { description ten; }
  loopback lo { address 127.0.0.1/8; }
}
system {
  host-name old
  login { user bob { uid 1; } }
}
)";
  const std::string proposed = R"(
interfaces {
  ethernet eth3 { description three; }
  ethernet eth20 { description twenty; }
  loopback lo { address 127.0.0.1/8; }
}
system {
  host-name new
  login { user alice { uid 2; } }
}
)";
  EXPECT_EQ(calls_of(running, proposed), (std::vector<std::string>{
                                             "-interfaces-ethernet eth10 [interfaces ethernet]",
                                             "-interfaces-ethernet eth2 [interfaces ethernet]",
                                             "-system-login-user bob [system login user]",
                                             "-system-host-name [system host-name]",
                                             "+system-host-name [system host-name]",
                                             "+system-login-user alice [system login user]",
                                             "+interfaces-ethernet eth3 [interfaces ethernet]",
                                             "+interfaces-ethernet eth20 [interfaces ethernet]",
                                         }));
}

TEST(CommitData, DeleteListIsTheExactReverseOfTheAddList) {
  // The tag nodes go with all their values: the deleted part lists them from what was removed.
  const std::string base = R"(
interfaces { loopback lo { address 127.0.0.1/8; } }
system { time-zone UTC; login { user root { uid 0; } } }
)";
  const std::string more = R"(
interfaces {
  ethernet eth1 { description a; }
  ethernet eth10 { description b; }
  ethernet eth2 { description c; }
  loopback lo { address 127.0.0.1/8; }
}
system {
  host-name h
  time-zone UTC
  login { user root { uid 0; }; user alice { uid 1; }; user bob { uid 2; } }
}
)";
  const commit_data added =
      make_commit_data(fixture_reftree(), config(base), config(more), "t", 1, "", "u");
  const commit_data deleted =
      make_commit_data(fixture_reftree(), config(more), config(base), "t", 1, "", "u");
  // The six calls are eth1, eth2, eth10, host-name, alice and bob; the loopback, the time zone and
  // root are in both texts. ASSERT stops the test here, before the two lists are compared.
  ASSERT_EQ(added.node_list.size(), 6u);
  std::vector<std::string> reversed = pictures(added.node_list);
  std::reverse(reversed.begin(), reversed.end());
  // The first character of a picture is its source, so changing it to '-' leaves the order as the
  // only thing that can differ.
  for (auto& text : reversed) text[0] = '-';
  EXPECT_EQ(pictures(deleted.node_list), reversed);
}

TEST(CommitData, CarriesTheSessionAndStartsFromTheUnchangedPart) {
  const commit_data c = make_commit_data(
      fixture_reftree(), config("system { host-name a; time-zone UTC; }"),
      config("system { host-name b; time-zone UTC; }"), "token", -3, "root", "alice", true);
  EXPECT_EQ(c.session_id, "token");
  EXPECT_EQ(c.session_pid, -3);
  EXPECT_EQ(c.sudo_user, "root");
  EXPECT_EQ(c.user, "alice");
  EXPECT_TRUE(c.dry_run);
  EXPECT_FALSE(c.atomic);
  EXPECT_FALSE(c.background);
  EXPECT_FALSE(c.init);
  EXPECT_EQ(c.result, default_status);
  // The result starts as what both sides share. The host name differs, so neither a nor b is in it
  // until the replies are folded in.
  EXPECT_EQ(ct::render_config(c.config_result),
            ct::render_config(config("system { time-zone UTC; }")));
  // The comparison is kept as one tree with these four parts side by side under its root.
  EXPECT_EQ(tovrane1x::tovtree::list_children(c.config_diff),
            (std::vector<std::string>{"add", "sub", "del", "inter"}));
}

TEST(CommitData, PartlyDeletedNodesRunWithTheAdditions) {
  const std::string running = R"(
interfaces {
  ethernet eth0 { description x; mtu 1500; }
  ethernet eth1 { description y; }
}
system { host-name a; }
)";
  const std::string proposed = R"(
interfaces {
  ethernet eth0 { mtu 1500; }
  ethernet eth5 { description z; }
}
system { host-name b; }
)";
  // The two lists are computed directly here because make_commit_data returns them joined, which
  // would hide the phase a call belongs to.
  const auto diff = tovrane1x::config_diff::diff_tree({}, config(running), config(proposed));
  const auto [dels, adds] = calculate_priority_lists(fixture_reftree(), diff);
  EXPECT_EQ(pictures(dels), (std::vector<std::string>{
                                "-interfaces-ethernet eth1 [interfaces ethernet]",
                                "-system-host-name [system host-name]",
                            }));
  // eth0 keeps its mtu: its deletion call moves to the add phase and keeps its source.
  EXPECT_EQ(pictures(adds), (std::vector<std::string>{
                                "+system-host-name [system host-name]",
                                "-interfaces-ethernet eth0 [interfaces ethernet]",
                                "+interfaces-ethernet eth5 [interfaces ethernet]",
                            }));
}

// The description changes from x to y while the mtu stays, so the deletion call for eth0 moves to
// the add phase. There it equals the addition call for eth0, as the source is not compared, and
// one call remains: the addition.
TEST(CommitData, AMovedDeletionYieldsToAnEqualAddition) {
  EXPECT_EQ(calls_of("interfaces { ethernet eth0 { description x; mtu 1500; } }",
                     "interfaces { ethernet eth0 { description y; mtu 1500; } }"),
            (std::vector<std::string>{"+interfaces-ethernet eth0 [interfaces ethernet]"}));
}

TEST(CommitData, NoChangeGivesNoCalls) {
  const std::string same = "interfaces { ethernet eth0 { mtu 1500; } }; system { host-name a; }";
  EXPECT_TRUE(calls_of(same, same).empty());
}

// From [interfaces ethernet eth0 address], one "../" climbs to eth0, which becomes the argument;
// mtu.sh has no second word and gets none. Both have priority 10, so the last path element puts
// address before mtu. The two nodes above have no owner and are not called.
TEST(CommitData, OwnerArgumentsComeFromTheChangedPath) {
  const rt::t reftree =
      ref_root({ref("interfaces", rt::node_type::Other, std::nullopt, std::nullopt,
                    {ref("ethernet", rt::node_type::Tag, std::nullopt, std::nullopt,
                         {ref("address", rt::node_type::Leaf, "/x/iface.sh ../", "10"),
                          ref("mtu", rt::node_type::Leaf, "/x/mtu.sh", "10")})})});
  EXPECT_EQ(calls_of("", "interfaces { ethernet eth0 { address 1; mtu 2; } }", reftree),
            (std::vector<std::string>{
                "+iface.sh arg=eth0 [interfaces ethernet eth0 address]",
                "+mtu.sh [interfaces ethernet eth0 mtu]",
            }));
}

// Both the added and the deleted part are checked, and the message names the topmost unknown node,
// [bogus] rather than [bogus x].
TEST(CommitData, ChangedNodesUnknownToTheReferenceTreeFailTheCommit) {
  EXPECT_EQ(failure_text("", "bogus { x 1; }"),
            "The changed node [bogus] is not in the reference tree");
  EXPECT_EQ(failure_text("bogus { x 1; }", ""),
            "The changed node [bogus] is not in the reference tree");
  // The tag value eth0 is not itself a reference tree node: speed is looked up among the children
  // of ethernet, though the message shows the full path.
  EXPECT_EQ(failure_text("", "interfaces { ethernet eth0 { speed 10; } }"),
            "The changed node [interfaces ethernet eth0 speed] is not in the reference tree");
  // Below a leaf there is nothing in the reference tree.
  const ct::t below_leaf =
      ct::create_node(config("system { host-name a; }"), {"system", "host-name", "x"});
  EXPECT_THROW(make_commit_data(fixture_reftree(), config(""), below_leaf, "t", 1, "", "u"),
               Failure);
  // With an empty reference tree even an ordinary node such as system is unknown, so the commit
  // fails instead of running no calls.
  EXPECT_THROW(make_commit_data(rt::empty_tree(), config(""), config("system { host-name a; }"),
                                "t", 1, "", "u"),
               Failure);
}

// An empty tag value is a value, not an absence. The climb from address reaches it and gives an
// argument that is present but empty, shown as "arg=", and eth.sh is called with an empty tag.
// Neither node has a priority, so the last element puts address before ethernet.
TEST(CommitData, EmptyTagValuesAreCalledUnderTheirOwnPath) {
  const rt::t reftree =
      ref_root({ref("ethernet", rt::node_type::Tag, "eth.sh", std::nullopt,
                    {ref("address", rt::node_type::Leaf, "addr.sh ../", std::nullopt)})});
  EXPECT_EQ(calls_of("", "ethernet \"\" { address 1; }", reftree),
            (std::vector<std::string>{
                "+addr.sh arg= [ethernet  address]",
                "+eth.sh  [ethernet]",
            }));
}

// ---------------------------------------------------------------------------------------------
// Folding the commit service's answer

const std::string two_interfaces =
    "interfaces { ethernet eth1 { description one; }; ethernet eth2 { description two; } }";
// Going from two_interfaces to this removes eth1, keeps eth2 and adds eth3. That makes exactly two
// calls, so reply 0 belongs to the deletion of eth1 and reply 1 to the addition of eth3.
const std::string swapped =
    "interfaces { ethernet eth2 { description two; }; ethernet eth3 { description three; } }";

// Replies are matched to calls by position, and a differing count throws instead of leaving calls
// silently unanswered. An empty reply or an empty init stands for a status that the service did
// not send.
commit_data answered(const std::string& running, const std::string& proposed,
                     const std::vector<std::optional<status>>& replies,
                     std::optional<status> init = status{true, ""}) {
  commit_data c =
      make_commit_data(fixture_reftree(), config(running), config(proposed), "t", 1, "", "u");
  if (c.node_list.size() != replies.size()) throw std::logic_error("one reply per call");
  for (std::size_t i = 0; i < replies.size(); ++i) c.node_list[i].reply = replies[i];
  c.init = std::move(init);
  return c;
}

std::string rendered(const ct::t& tree) {
  return ct::render_config(tree, true);
}

struct fold_case {
  status deletion;  // of eth1
  status addition;  // of eth3
  std::string result;
  bool success;
};

// Folding starts from the shared part, eth2 alone. A successful addition puts eth3 in, and a
// failed deletion puts eth1 back. In the second row both happen, so all three interfaces are
// present and the commit still counts as failed.
TEST(CommitUpdate, SucceededAdditionsAndFailedDeletionsTakeEffect) {
  const fold_case cases[] = {
      {{true, "a"}, {true, "b"}, swapped, true},
      {{false, "a"},
       {true, "b"},
       "interfaces { ethernet eth1 { description one; }; ethernet eth2 { description two; }; "
       "ethernet eth3 { description three; } }",
       false},
      {{true, "a"}, {false, "b"}, "interfaces { ethernet eth2 { description two; } }", false},
      {{false, "a"}, {false, "b"}, two_interfaces, false},
  };
  for (const auto& c : cases) {
    const commit_data done =
        commit_update(answered(two_interfaces, swapped, {c.deletion, c.addition}));
    EXPECT_EQ(rendered(done.config_result), rendered(config(c.result))) << c.result;
    // Success needs every reply to succeed, and the outputs are joined in call order, "a" then
    // "b", whether or not the calls succeeded.
    EXPECT_EQ(done.result, (status{c.success, "ab"})) << c.result;
    EXPECT_EQ(done.init, (status{true, ""}));
  }
}

// The shared part holds eth0 with its mtu only. The single deletion call, if it fails, brings the
// description back and so restores the running configuration; if it succeeds, nothing is added and
// the proposed one stands.
TEST(CommitUpdate, AFailedDeletionOfAPartlyDeletedNodeRestoresWhatWasRemoved) {
  const std::string running = "interfaces { ethernet eth0 { description x; mtu 1500; } }";
  const std::string proposed = "interfaces { ethernet eth0 { mtu 1500; } }";
  EXPECT_EQ(rendered(commit_update(answered(running, proposed, {status{false, ""}})).config_result),
            rendered(config(running)));
  EXPECT_EQ(rendered(commit_update(answered(running, proposed, {status{true, ""}})).config_result),
            rendered(config(proposed)));
}

// Both replies succeeded, yet config_result stays at the shared eth2 and result at its default.
// Only init tells of the failure.
TEST(CommitUpdate, WithoutInitialStatusNothingIsFolded) {
  const commit_data done = commit_update(
      answered(two_interfaces, swapped, {status{true, "a"}, status{true, "b"}}, std::nullopt));
  EXPECT_EQ(done.init, (status{false, "commitd failure: no init status provided"}));
  EXPECT_EQ(done.result, default_status);
  EXPECT_EQ(rendered(done.config_result),
            rendered(config("interfaces { ethernet eth2 { description two; } }")));
}

// A missing reply turns init into a failure even though the service had sent a good one. The
// unanswered deletion does not put eth1 back, so the tree equals the proposed one and result reads
// as success. A caller must therefore look at init as well as result.
TEST(CommitUpdate, AMissingReplyFailsTheCommitAndTheOthersAreStillFolded) {
  const commit_data done =
      commit_update(answered(two_interfaces, swapped, {std::nullopt, status{true, "b"}}));
  EXPECT_EQ(done.init, (status{false, "commitd failure: no reply status provided"}));
  EXPECT_EQ(done.result, (status{true, "b"}));
  EXPECT_EQ(rendered(done.config_result), rendered(config(swapped)));

  const commit_data later =
      commit_update(answered(two_interfaces, swapped, {status{true, "a"}, std::nullopt}));
  EXPECT_EQ(later.init, (status{false, "commitd failure: no reply status provided"}));
}

// The service's own failure text is kept in init, and result can still be a success beside it, so
// neither field stands for the other.
TEST(CommitUpdate, AFailedInitialStatusStillFoldsTheReplies) {
  const commit_data done = commit_update(answered(
      two_interfaces, swapped, {status{true, "a"}, status{true, "b"}}, status{false, "busy"}));
  EXPECT_EQ(done.init, (status{false, "busy"}));
  EXPECT_EQ(done.result, (status{true, "ab"}));
  EXPECT_EQ(rendered(done.config_result), rendered(config(swapped)));
}

// commit_update unites the copies of many calls at once; the result must be the one folding
// each reply with config_result_update gives, for every combination of outcomes.
TEST(CommitUpdate, FoldsLikeConfigResultUpdateCallByCall) {
  const std::pair<std::string, std::string> changes[] = {
      {R"(
interfaces {
  /* first */
  ethernet eth1 { address 10.0.0.1/8; address 10.0.0.2/8; description one; }
  ethernet eth2 { description two; mtu 1500; }
  ethernet eth3 { disable; }
  loopback lo { address 127.0.0.1/8; }
}
system { host-name old; login { user bob { uid 1; } } }
)",
       R"(
interfaces {
  ethernet eth1 { address 10.0.0.2/8; address 10.0.0.3/8; description one; }
  /* second */
  ethernet eth2 { mtu 1500; }
  ethernet eth4 { description four; }
  ethernet eth10 { description ten; }
}
system { host-name new; login { user alice { uid 2; }; user bob { uid 3; } } }
)"},
      {two_interfaces, swapped},
      {"", swapped},
      {"system { /* old */; host-name a; }", "system { /* new */; host-name b; }"},
  };
  for (const auto& [running, proposed] : changes) {
    const commit_data c =
        make_commit_data(fixture_reftree(), config(running), config(proposed), "t", 1, "", "u");
    // One bit per call makes 2 to the power of the call count combinations. The limit of 10 keeps
    // that at 1024 rounds per change and the shifts well inside an unsigned.
    ASSERT_LE(c.node_list.size(), 10u);
    for (unsigned outcomes = 0; outcomes < (1u << c.node_list.size()); ++outcomes) {
      // This local variable hides the helper function of the same name for the rest of the loop
      // body.
      commit_data answered = c;
      answered.init = status{true, ""};
      // Bit i decides call i: outcomes 5, binary 101, lets calls 0 and 2 succeed and call 1 fail.
      // The output is the call's index, so the joined text also reveals the order of folding.
      for (std::size_t i = 0; i < c.node_list.size(); ++i)
        answered.node_list[i].reply = status{(outcomes >> i & 1) != 0, std::to_string(i)};
      // Each step takes the result of the one before. The loop walks the list in answered, since
      // one_by_one is replaced on every step and its own list would change under the iteration.
      commit_data one_by_one = answered;
      for (const node_data& node : answered.node_list)
        one_by_one = config_result_update(one_by_one, node);
      const commit_data done = commit_update(answered);
      ASSERT_EQ(ct::render_json_ast(done.config_result),
                ct::render_json_ast(one_by_one.config_result))
          << proposed << " outcomes " << outcomes;
      ASSERT_EQ(done.result, one_by_one.result);
    }
  }
}

TEST(CommitUpdate, ConfigResultUpdateIgnoresACallWithoutReply) {
  const commit_data c = answered(two_interfaces, swapped, {std::nullopt, std::nullopt});
  // The call is the addition of eth3. Without a reply it must not be taken as a success, so the
  // tree is handed on unchanged and nothing is added to result.
  const commit_data same = config_result_update(c, c.node_list[1]);
  EXPECT_TRUE(same.config_result.same_node(c.config_result));
  EXPECT_EQ(same.result, default_status);
}

}  // namespace
