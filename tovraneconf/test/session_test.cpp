/*
 * Checks what a session does in memory: sets and deletes, auxiliary changes, changesets between
 * trees, edit levels with their prompts, queries, JSON forms and completion. An operation takes
 * the world and a record and returns a new record whose changeset has the newest operation first;
 * replaying that list oldest first onto the running configuration gives the proposed
 * configuration, which the queries read. Auxiliary changes work differently: they go straight into
 * a list shared by the copies of a record and stay out of the proposed configuration. Refusals
 * arrive as Session_error, and the tests compare their exact text. Larger groups of cases are
 * tables run by one test each, and googletest builds a new world and session for each test, so
 * edits to w or s do not carry over.
 */
#include "session.hpp"

#include <algorithm>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "completion.hpp"
#include "config_diff.hpp"
#include "session_fixture.hpp"

namespace {

using namespace session_fixture;
using session::cfg_op;
using session::CfgDelete;
using session::CfgSet;
using session::session_data;
using tovrane1x::config_tree::value_behaviour;

// The picture shape() gives of eth0 in the running configuration, which must follow the fixture's
// text. It has to be defined before change_cases, whose initialisation uses it.
const std::string eth0 = "eth0 {address:192.0.2.1/24 description:uplink mtu:1500}";

enum class kind { set, del, aux_set, aux_del };

struct step {
  kind k;
  config_path p;
};

// One row of the table below. The last step is the one under test and the earlier ones prepare for
// it, so steps must not be empty. After a step that fails, the picture at the given path shows
// that nothing moved. A row that leaves out aux expects no auxiliary changes.
struct change_case {
  const char* name;
  std::vector<step> steps;
  std::string error;  // of the last step; empty when it succeeds
  config_path at;     // where the proposed configuration is pictured afterwards
  std::string proposed;
  std::string aux = "[]";
};

// The set and delete_ results are assigned when the call returns, so a refusal leaves t as it was.
// The auxiliary calls return nothing and change the list t points to; their script name is always
// "script" with no tag value, as the expected JSON in the table shows.
void apply(const world& w, session_data& t, const step& st) {
  switch (st.k) {
    case kind::set:
      t = session::set(w, t, st.p);
      break;
    case kind::del:
      t = session::delete_(w, t, st.p);
      break;
    case kind::aux_set:
      session::aux_set(w, t, st.p, "script", std::nullopt);
      break;
    case kind::aux_del:
      session::aux_delete(w, t, st.p, "script", std::nullopt);
      break;
  }
}

const config_path e0{"interfaces", "ethernet", "eth0"};
// Called while change_cases is being initialised, so e0 must be defined above the table: objects
// in one source file are initialised in the order they are written.
config_path in_eth0(std::initializer_list<std::string> words) {
  config_path p = e0;
  p.insert(p.end(), words);
  return p;
}

const change_case change_cases[] = {
    {"set adds a leaf value",
     {{kind::set, {"system", "time-zone", "UTC"}}},
     "",
     {"system"},
     "system {host-name:r1 name-server:192.0.2.53,192.0.2.54 time-zone:UTC}"},
    {"set of a value already held changes nothing",
     {{kind::set, {"system", "host-name", "r1"}}},
     "",
     {"system", "host-name"},
     "host-name:r1"},
    {"a single-value leaf keeps the last value",
     {{kind::set, in_eth0({"description", "a"})}, {kind::set, in_eth0({"description", "b"})}},
     "",
     in_eth0({"description"}),
     "description:b"},
    {"a multi-value leaf adds values",
     {{kind::set, in_eth0({"address", "10.0.0.1/8"})},
      {kind::set, in_eth0({"address", "10.0.0.2/8"})}},
     "",
     in_eth0({"address"}),
     "address:192.0.2.1/24,10.0.0.1/8,10.0.0.2/8"},
    {"set creates a tag value and marks its tag node",
     {{kind::set, {"interfaces", "loopback", "lo", "address", "127.0.0.1/8"}}},
     "",
     {"interfaces", "loopback"},
     "loopback {lo {address:127.0.0.1/8}}"},
    {"set of an existing tag value changes nothing", {{kind::set, e0}}, "", e0, eth0},
    {"delete then set of one leaf: the set wins",
     {{kind::del, in_eth0({"description"})}, {kind::set, in_eth0({"description", "new"})}},
     "",
     in_eth0({"description"}),
     "description:new"},
    {"delete removes a node",
     {{kind::del, {"interfaces", "ethernet", "eth1"}}},
     "",
     {"interfaces", "ethernet"},
     "ethernet {" + eth0 + "}"},
    {"delete removes one of several values",
     {{kind::del, {"system", "name-server", "192.0.2.53"}}},
     "",
     {"system", "name-server"},
     "name-server:192.0.2.54"},
    {"delete of the last tag value removes its tag node",
     {{kind::del, {"interfaces", "loopback", "lo"}}},
     "",
     {"interfaces", "loopback"},
     "(absent)"},
    {"delete of a node the session already deleted",
     {{kind::del, {"interfaces", "ethernet", "eth1"}},
      {kind::del, {"interfaces", "ethernet", "eth1"}}},
     "Non-existent path",
     {"interfaces", "ethernet", "eth1"},
     "(absent)"},
    {"delete of a value the leaf does not hold",
     {{kind::del, {"system", "name-server", "192.0.2.99"}}},
     "Non-existent value",
     {"system", "name-server"},
     "name-server:192.0.2.53,192.0.2.54"},
    {"delete with a mistyped last word keeps the node above",
     {{kind::del, in_eth0({"mtuu"})}},
     "Non-existent path",
     e0,
     eth0},
    {"delete with a word after the leaf value",
     {{kind::del, in_eth0({"mtu", "1500", "extra"})}},
     "Non-existent path",
     in_eth0({"mtu"}),
     "mtu:1500"},
    {"delete of a word the reference tree does not know",
     {{kind::del, {"routing"}}},
     "Non-existent path",
     {"system", "host-name"},
     "host-name:r1"},
    {"set with an empty path", {{kind::set, {}}}, "Path is empty", e0, eth0},
    {"delete with an empty path", {{kind::del, {}}}, "Path is empty", e0, eth0},
    {"set of a value its validator rejects",
     {{kind::set, in_eth0({"mtu", "10"})}},
     "[interfaces ethernet eth0 mtu 10]\nNumber 10 is out of range\nInvalid value\n\n",
     in_eth0({"mtu"}),
     "mtu:1500"},
    {"set of a tag value its pattern rejects",
     {{kind::set, {"interfaces", "ethernet", "wlan0"}}},
     "Ethernet interface names look like eth0\nwlan0 is not a valid child name for node "
     "[interfaces ethernet]\n\n",
     {"interfaces", "ethernet", "wlan0"},
     "(absent)"},
    {"set of a tag value with a NUL byte that its pattern rejects: the whole text comes back",
     {{kind::set, {"interfaces", "ethernet", std::string("wl\0an", 5)}}},
     std::string("Ethernet interface names look like eth0\nwl") + '\0' +
         "an is not a valid child name for node [interfaces ethernet]\n\n",
     {"interfaces", "ethernet", std::string("wl\0an", 5)},
     "(absent)"},
    {"set of a path the reference tree does not know",
     {{kind::set, {"interfaces", "bridge", "br0"}}},
     "Path [interfaces] is incomplete",
     {"interfaces", "bridge"},
     "(absent)"},
    {"auxiliary changes stay out of the proposed configuration",
     {{kind::aux_set, {"system", "time-zone", "UTC"}}},
     "",
     {"system", "time-zone"},
     "(absent)",
     R"([{"script_name":"script","tag_value":null,"changeset":[["CfgSet",["system","time-zone"],"UTC",["ReplaceValue"]]]}])"},
    {"aux_set with an empty path", {{kind::aux_set, {}}}, "Path is empty", e0, eth0},
    {"aux_delete with an empty path", {{kind::aux_del, {}}}, "Path is empty", e0, eth0},
    {"aux_set of a value its validator rejects",
     {{kind::aux_set, in_eth0({"mtu", "10"})}},
     "[interfaces ethernet eth0 mtu 10]\nNumber 10 is out of range\nInvalid value\n\n",
     in_eth0({"mtu"}),
     "mtu:1500"},
    {"aux_delete checks the proposed configuration, not the auxiliary changes",
     {{kind::aux_set, {"system", "time-zone", "UTC"}}, {kind::aux_del, {"system", "time-zone"}}},
     "Non-existent path",
     {"system", "time-zone"},
     "(absent)",
     R"([{"script_name":"script","tag_value":null,"changeset":[["CfgSet",["system","time-zone"],"UTC",["ReplaceValue"]]]}])"},
    {"aux_delete with a mistyped last word",
     {{kind::aux_del, in_eth0({"mtuu"})}},
     "Non-existent path",
     e0,
     eth0},
    {"aux_delete of a node of the proposed configuration",
     {{kind::aux_del, in_eth0({"mtu"})}},
     "",
     in_eth0({"mtu"}),
     "mtu:1500",
     R"([{"script_name":"script","tag_value":null,"changeset":[["CfgDelete",["interfaces","ethernet","eth0","mtu"],null]]}])"},
};

TEST_F(session_test, ChangesAgainstTheProposedConfiguration) {
  for (const auto& c : change_cases) {
    SCOPED_TRACE(c.name);
    // A new record for each row keeps the rows independent, the shared auxiliary list included.
    session_data t = session::make(w, "tests", "", "alice", 42);
    // Runs the steps before the last one; with a single step, i + 1 < 1 is false and nothing runs.
    // These calls are not guarded, so an error in a preparing step fails the test.
    for (std::size_t i = 0; i + 1 < c.steps.size(); ++i) apply(w, t, c.steps[i]);
    const std::string before = snapshot(t);
    EXPECT_EQ(session_error_of([&] { apply(w, t, c.steps.back()); }),
              c.error.empty() ? "(no error)" : c.error);
    // The snapshot holds the auxiliary changes too, so this covers a refused aux_set or aux_delete
    // as well as a refused set or delete.
    if (!c.error.empty()) {
      EXPECT_EQ(snapshot(t), before);
    }
    EXPECT_EQ(proposed_at(t, c.at), c.proposed);
    EXPECT_EQ(session::sprint_changeset(*t.aux_changeset), c.aux);
  }
}

// The list is newest first, so the delete made last comes first. Setting a value already held is
// still recorded, and a trailing value is split from its path. For the tag value eth0 there is no
// value: the whole path stays and the second field is empty. The multi-value address gets
// AddValue, the others ReplaceValue.
TEST_F(session_test, SetPrependsOperationsWithTheReferenceNodesBehaviour) {
  s = session::set(w, s, in_eth0({"address", "10.0.0.1/8"}));
  s = session::set(w, s, {"system", "host-name", "r1"});
  s = session::set(w, s, e0);
  s = session::delete_(w, s, {"system", "name-server", "192.0.2.53"});
  const std::vector<cfg_op> expected{
      CfgDelete{{"system", "name-server"}, "192.0.2.53"},
      CfgSet{e0, std::nullopt, value_behaviour::ReplaceValue},
      CfgSet{{"system", "host-name"}, "r1", value_behaviour::ReplaceValue},
      CfgSet{in_eth0({"address"}), "10.0.0.1/8", value_behaviour::AddValue},
  };
  EXPECT_EQ(s.changeset, expected);
}

// A group is identified by script name and tag value together, and a new group goes to the front:
// tz, then eth/eth0, then eth/eth1 gives the reverse order here. The last call finds eth/eth0
// already present, so 1400 goes in front of 9000 inside that group and the group keeps its place.
TEST_F(session_test, AuxChangesGroupByScriptAndTagValue) {
  session::aux_set(w, s, {"system", "time-zone", "UTC"}, "tz", std::nullopt);
  session::aux_set(w, s, {"system", "host-name", "r2"}, "tz", std::nullopt);
  session::aux_set(w, s, in_eth0({"mtu", "9000"}), "eth", "eth0");
  session::aux_delete(w, s, in_eth0({"description"}), "eth", "eth1");
  session::aux_set(w, s, in_eth0({"mtu", "1400"}), "eth", "eth0");
  EXPECT_EQ(
      session::sprint_changeset(*s.aux_changeset),
      R"([{"script_name":"eth","tag_value":"eth1","changeset":[["CfgDelete",["interfaces","ethernet","eth0","description"],null]]},)"
      R"({"script_name":"eth","tag_value":"eth0","changeset":[["CfgSet",["interfaces","ethernet","eth0","mtu"],"1400",["ReplaceValue"]],["CfgSet",["interfaces","ethernet","eth0","mtu"],"9000",["ReplaceValue"]]]},)"
      R"({"script_name":"tz","tag_value":null,"changeset":[["CfgSet",["system","host-name"],"r2",["ReplaceValue"]],["CfgSet",["system","time-zone"],"UTC",["ReplaceValue"]]]}])");
}

TEST_F(session_test, CopiesOfARecordShareItsAuxChanges) {
  const session_data copy = s;
  const session_data changed = session::set(w, s, {"system", "time-zone", "UTC"});
  // The copy is const, yet the change shows in s: the record holds a pointer to the list, and
  // aux_set changes what it points to.
  session::aux_set(w, copy, {"system", "time-zone", "UTC"}, "tz", std::nullopt);
  EXPECT_EQ(s.aux_changeset->size(), 1u);
  EXPECT_EQ(changed.aux_changeset, s.aux_changeset);
  // A newly made record gets a list of its own, so separate sessions do not see each other's
  // auxiliary changes.
  EXPECT_NE(session::make(w, "", "", "", 0).aux_changeset, s.aux_changeset);
}

TEST_F(session_test, DiscardDropsOnlyThePendingChanges) {
  s = session::set_edit_level(w, s, e0).first;
  // The path is relative to the edit level, so this changes the description of eth0.
  s = session::set(w, s, {"description", "x"});
  session::aux_set(w, s, {"system", "time-zone", "UTC"}, "tz", std::nullopt);
  const session_data d = session::discard(w, s);
  EXPECT_TRUE(d.changeset.empty());
  EXPECT_EQ(d.edit_level, e0);
  // Same pointer, not merely equal content: discard drops the changeset and leaves the shared list
  // alone.
  EXPECT_EQ(d.aux_changeset, s.aux_changeset);
  EXPECT_EQ(d.aux_changeset->size(), 1u);
}

// After the two sets the changeset has two operations, but both values were already held, so the
// trees are the same and the session counts as unchanged. The answer comes from comparing
// configurations, not from whether the changeset is empty.
TEST_F(session_test, SessionChangedLooksAtAdditionsAndDeletions) {
  EXPECT_FALSE(session::session_changed(w, s));
  s = session::set(w, s, {"system", "host-name", "r1"});
  s = session::set(w, s, in_eth0({"address", "192.0.2.1/24"}));
  EXPECT_FALSE(session::session_changed(w, s));
  EXPECT_TRUE(session::session_changed(w, session::set(w, s, {"system", "host-name", "r2"})));
  EXPECT_TRUE(session::session_changed(w, session::delete_(w, s, {"interfaces", "loopback"})));
}

// From eth0, "mtu 1500" would be a valid relative path. Validate ignores the edit level, finds no
// "mtu" at the root, and reports the empty part it could follow as [].
TEST_F(session_test, ValidateTakesThePathFromTheRoot) {
  s = session::set_edit_level(w, s, e0).first;
  EXPECT_EQ(session_error_of([&] {
              session::validate(w, s, {"system", "host-name", "r2"});
            }),
            "(no error)");
  EXPECT_EQ(session_error_of([&] {
              session::validate(w, s, {"mtu", "1500"});
            }),
            "Path [] is incomplete");
}

// A value no validator program can be given whole: the operation fails and changes nothing.
TEST_F(session_test, ValueNoValidatorCanTakeChangesNothing) {
  // The explicit length 12 covers the ten characters of the address, the NUL and the x. The second
  // value is 3 << 20 = 3145728 characters, more than Linux accepts as one program argument.
  const std::string values[] = {std::string("10.0.0.1/8\0x", 12), std::string(3 << 20, '1')};
  for (const auto& value : values) {
    const std::string before = snapshot(s);
    // The kind of exception is left open here; what matters is that the assignment to s is never
    // reached.
    EXPECT_ANY_THROW(s = session::set(w, s, in_eth0({"address", value})));
    EXPECT_ANY_THROW(session::aux_set(w, s, in_eth0({"address", value}), "eth", "eth0"));
    EXPECT_EQ(snapshot(s), before);
  }
}

// Changesets between two trees.

TEST_F(session_test, ChangesetBetweenTwoTreesReplaysDeletionsFirst) {
  EXPECT_TRUE(session::get_changeset(w, s, w.running_config, w.running_config).empty());
  // Compared with the running configuration, this drops eth1, the loopback and one name server,
  // replaces the address and mtu of eth0, and adds eth2 and a time zone, so the changeset needs
  // both kinds of operation.
  const auto target = tovrane1x::parser::from_string(R"(interfaces {
    ethernet eth0 {
        address 10.0.0.1/8
        description uplink
        mtu 9000
    }
    ethernet eth2 {
    }
}
system {
    host-name r1
    name-server 192.0.2.54
    time-zone UTC
}
)");
  const auto changes = session::get_changeset(w, s, w.running_config, target);
  ASSERT_FALSE(changes.empty());
  // The list is newest first, so deletions at its end are replayed first. Replayed after the sets,
  // a deletion could take away what a set had just put in.
  const auto first_delete = std::find_if(changes.begin(), changes.end(), [](const cfg_op& op) {
    return std::holds_alternative<CfgDelete>(op);
  });
  EXPECT_TRUE(std::all_of(first_delete, changes.end(),
                          [](const cfg_op& op) { return std::holds_alternative<CfgDelete>(op); }));
  // Puts the computed changes into a record and replays them; no difference from the target may
  // remain.
  session_data replayed = s;
  replayed.changeset = changes;
  EXPECT_TRUE(
      session::get_changeset(w, s, session::get_proposed_config(w, replayed), target).empty());
  // Deletions come from the difference, not from the session's own pending changes.
  s = session::delete_(w, s, {"interfaces", "ethernet", "eth1"});
  // The session now has a pending deletion of eth1, which the target lacks as well. The result
  // must still equal the earlier one, since the two trees given decide it.
  const auto again = session::get_changeset(w, s, w.running_config, target);
  EXPECT_EQ(again, changes);
}

// After a reload of the reference tree, paths it no longer knows must still be answered.
TEST_F(session_test, PathsTheReferenceTreeNoLongerKnows) {
  s = session::set(w, s, {"system", "time-zone", "UTC"});
  s = session::set(w, s, in_eth0({"mtu", "9000"}));
  // Takes the system branch out of the reference tree after the changes were recorded, while the
  // running configuration still holds its nodes.
  w.reftree = tovrane1x::tovtree::delete_(w.reftree, {"system"});
  // The replay skips the set it cannot place and keeps it in the changeset.
  EXPECT_EQ(proposed_at(s, {"system", "time-zone"}), "(absent)");
  EXPECT_EQ(proposed_at(s, in_eth0({"mtu"})), "mtu:9000");
  EXPECT_EQ(s.changeset.size(), 2u);
  // The host name is still in the configuration, but answering needs its reference node, so the
  // error names the path the reference tree lacks.
  EXPECT_EQ(session_error_of([&] {
              session::get_value(w, s, {"system", "host-name"});
            }),
            "Configuration path [system host-name] is not in the reference tree");
  // Delete gives the same refusal as for a word that was never known, although the node exists in
  // the running configuration.
  EXPECT_EQ(session_error_of([&] {
              session::delete_(w, s, {"system", "host-name"});
            }),
            "Non-existent path");
  // Turning the missing branch into a deletion needs the reference tree too, so computing this
  // changeset is refused.
  EXPECT_EQ(session_error_of([&] {
              session::get_changeset(w, s, w.running_config,
                                     tovrane1x::tovtree::delete_(w.running_config, {"system"}));
            }),
            "Configuration path [system] is not in the reference tree");
  // Showing and comparing must keep working after the reload, even with a recorded change that can
  // no longer be placed.
  EXPECT_NO_THROW(session::show_config(w, s, {}));
  EXPECT_NO_THROW(session::session_changed(w, s));
}

// JSON forms.

TEST_F(session_test, JsonOfAFreshSession) {
  // The comparison is of text, so the order of the fields and the form of empty lists are part of
  // what is fixed here.
  EXPECT_EQ(snapshot(s),
            R"({"modified":false,"conf_mode":false,"changeset":[],"aux_changeset":[],)"
            R"("edit_level":[],"client_app":"tests","client_pid":42,"client_user":"alice",)"
            R"("client_sudo_user":"admin"})");
}

TEST_F(session_test, JsonOfASessionWithChanges) {
  // The quotes in the client name check the escaping, and the negative process id checks that the
  // sign is kept.
  session_data t = session::make(w, "cli \"x\"", "", "bob", -7);
  t = session::set_edit_level(w, t, e0).first;
  // Given relative to eth0 but recorded from the root, as the expected JSON shows. The aux_set on
  // the next line takes its path from the root despite the edit level.
  t = session::delete_(w, t, {"description"});
  session::aux_set(w, t, {"system", "host-name", "r2"}, "host", std::nullopt);
  t.conf_mode = true;
  EXPECT_EQ(
      snapshot(t),
      R"({"modified":false,"conf_mode":true,"changeset":[["CfgDelete",["interfaces","ethernet","eth0","description"],null]],)"
      R"("aux_changeset":[{"script_name":"host","tag_value":null,"changeset":[["CfgSet",["system","host-name"],"r2",["ReplaceValue"]]]}],)"
      R"("edit_level":["interfaces","ethernet","eth0"],"client_app":"cli \"x\"","client_pid":-7,)"
      R"("client_user":"bob","client_sudo_user":""})");
  tovrane1x::json::writer out;
  // An operation without a value writes null, so the array has four entries whether or not there
  // is a value.
  session::cfg_op_to_json(out, CfgSet{e0, std::nullopt, value_behaviour::AddValue});
  EXPECT_EQ(out.str(), R"(["CfgSet",["interfaces","ethernet","eth0"],null,["AddValue"]])");
  EXPECT_EQ(session::sprint_changeset({}), "[]");
}

// Edit levels and the prompt.

const std::string top_prompt =
    R"(export PS1='[edit]\n\u@\H${VRF:+(vrf:$VRF)}${NETNS:+(ns:$NETNS)}# ';)";

TEST_F(session_test, PromptAtTheTop) {
  const std::string prompt = session::reset_edit_level(w, s).second;
  EXPECT_EQ(prompt, top_prompt);
  // The frame is 14 characters and the prompt inside the quotes is 54, counting \n as two because
  // it is a backslash and a letter.
  EXPECT_EQ(prompt.size(), std::string("export PS1='';").size() + 54);
  EXPECT_EQ(session::edit_env_str(s), top_prompt);
}

// Entering a level that does not exist yet records a set for it, so eth9 becomes a pending change
// like any other. That set has no value, since eth9 is a tag value and so part of the path.
TEST_F(session_test, SetEditLevelCreatesAMissingLevel) {
  const auto [t, prompt] = session::set_edit_level(w, s, {"interfaces", "ethernet", "eth9"});
  EXPECT_EQ(
      prompt,
      R"(export PS1='[edit interfaces ethernet eth9]\n\u@\H${VRF:+(vrf:$VRF)}${NETNS:+(ns:$NETNS)}# ';)");
  EXPECT_EQ(t.edit_level, (config_path{"interfaces", "ethernet", "eth9"}));
  EXPECT_EQ(t.changeset,
            (std::vector<cfg_op>{CfgSet{
                {"interfaces", "ethernet", "eth9"}, std::nullopt, value_behaviour::ReplaceValue}}));
  EXPECT_EQ(session::get_edit_level(w, t), "interfaces ethernet eth9");
  EXPECT_FALSE(session::edit_level_root(w, t));
  // An existing level is entered without a change.
  EXPECT_TRUE(session::set_edit_level(w, s, e0).first.changeset.empty());
}

TEST_F(session_test, SetEditLevelRefusals) {
  const session_data at_eth0 = session::set_edit_level(w, s, e0).first;
  // An edit level has to be a place with children of its own: the top, a tag node without its
  // value, and a leaf are refused. The name wlan0 goes through the same check as a set, so the
  // text of its pattern comes back.
  const std::pair<config_path, std::string> refusals[] = {
      {{}, "The \"edit\" command cannot be issued at an empty path"},
      {{"interfaces", "ethernet"},
       "The \"edit\" command cannot be issued at the level of tag node"},
      {in_eth0({"mtu"}), "The \"edit\" command cannot be issued at the level of leaf node"},
      {{"routing"},
       "The \"edit\" command cannot be issued at a non-existent path of the reference tree"},
      {{"interfaces", "ethernet", "wlan0"},
       "Ethernet interface names look like eth0\nwlan0 is not a valid child name for node "
       "[interfaces ethernet]\n\n"},
  };
  for (const auto& [p, text] : refusals) {
    EXPECT_EQ(session_error_of([&] { session::set_edit_level(w, s, p); }), text);
  }
  // Relative to the level: mtu under eth0 is a leaf.
  EXPECT_EQ(session_error_of([&] { session::set_edit_level(w, at_eth0, {"mtu"}); }),
            "The \"edit\" command cannot be issued at the level of leaf node");
}

// One word up from eth0 would be the tag node ethernet, where edit is refused, so the move goes
// two words up to interfaces. From a plain node it goes one word up, and at the top it stays
// there.
TEST_F(session_test, SetEditLevelUpSkipsTagNodes) {
  const std::pair<config_path, config_path> moves[] = {
      {e0, {"interfaces"}},
      {{"system", "login", "user", "alice"}, {"system", "login"}},
      {{"interfaces"}, {}},
      {{}, {}},
  };
  for (const auto& [from, to] : moves) {
    session_data t = s;
    // Assigned directly, so that a level the configuration does not hold, such as the user alice,
    // can be tried without recording a set.
    t.edit_level = from;
    const auto [up, prompt] = session::set_edit_level_up(w, t);
    EXPECT_EQ(up.edit_level, to);
    EXPECT_EQ(prompt, session::edit_env_str(up));
  }
  EXPECT_TRUE(session::edit_level_root(w, s));
  EXPECT_EQ(session::get_edit_level(w, s), "");
}

TEST_F(session_test, SetDeleteAndShowAreRelativeToTheEditLevel) {
  s = session::set_edit_level(w, s, e0).first;
  s = session::set(w, s, {"mtu", "9000"});
  s = session::delete_(w, s, {"description"});
  EXPECT_EQ(proposed_at(s, e0), "eth0 {address:192.0.2.1/24 mtu:9000}");
  // Showing with an empty path at eth0 must equal showing eth0 from the root. Resetting the level
  // keeps the pending changes, so both sides show the same differences.
  EXPECT_EQ(session::show_config(w, s, {}),
            session::show_config(w, session::reset_edit_level(w, s).first, e0));
  // Queries take their paths from the root.
  EXPECT_EQ(session::get_value(w, s, in_eth0({"mtu"})), "9000");
}

// Queries on the proposed configuration.

struct query_case {
  // Selects the call made by ask(), where any name other than get_value, get_values and
  // list_children means exists.
  const char* query;
  config_path p;
  std::string answer;  // the result, or the error text
};

std::string words(const std::vector<std::string>& list) {
  return tovrane1x::util::string_of_list(list);
}

// Turns the different result types into one string, and a refusal into its text, so that a table
// row needs a single expected answer.
std::string ask(const world& w, const session_data& s, const query_case& q) {
  const std::string query = q.query;
  try {
    if (query == "get_value") return session::get_value(w, s, q.p);
    if (query == "get_values") return words(session::get_values(w, s, q.p));
    if (query == "list_children") return words(session::list_children(w, s, q.p));
    return session::exists(w, s, q.p) ? "true" : "false";
  } catch (const session::Session_error& e) {
    return e.what();
  }
}

// The time-zone rows succeed thanks to a change the test makes first. A value is not a node, so
// "system host-name r1" does not exist although r1 is set. Leaves with one value and leaves with
// several have separate queries, and each refuses the other kind.
const query_case query_cases[] = {
    {"get_value", {"system", "host-name"}, "r1"},
    {"get_value", {"system", "time-zone"}, "UTC"},
    {"get_value", {}, "Config path is empty"},
    {"get_value", {"system", "domain-name"}, "Config path does not exist"},
    {"get_value", {"system", "host-name", "r1"}, "Config path does not exist"},
    {"get_value", e0, "Cannot get a value of a non-leaf node"},
    {"get_value", {"system", "name-server"}, "This node can have more than one value"},
    {"get_value", {"interfaces", "ethernet", "eth1", "disable"}, "This node is valueless"},
    {"get_values", {"system", "name-server"}, "192.0.2.53 192.0.2.54"},
    {"get_values", {}, "Config path is empty"},
    {"get_values", {"system", "missing"}, "Config path does not exist"},
    {"get_values", {"system"}, "Cannot get a value of a non-leaf node"},
    {"get_values", {"system", "host-name"}, "This node can have only one value"},
    {"list_children", {"interfaces", "ethernet"}, "eth0 eth1"},
    {"list_children", {}, "Config path is empty"},
    {"list_children", {"routing"}, "Config path does not exist"},
    {"list_children", {"system", "host-name"}, "Cannot list children of a leaf node"},
    {"exists", {"interfaces", "loopback", "lo"}, "true"},
    {"exists", {"system", "time-zone"}, "true"},
    {"exists", {"system", "host-name", "r1"}, "false"},
    {"exists", {}, "Path is empty"},
};

TEST_F(session_test, QueriesOnTheProposedConfiguration) {
  // The running configuration has no time zone, so finding it proves that the queries read the
  // proposed configuration.
  s = session::set(w, s, {"system", "time-zone", "UTC"});
  for (const auto& q : query_cases) {
    SCOPED_TRACE(q.query + (" " + words(q.p)));
    EXPECT_EQ(ask(w, s, q), q.answer);
  }
}

TEST_F(session_test, GetValueOfALeafWithoutValue) {
  const config_path description = in_eth0({"description"});
  // Works on the tree directly, without the session's checks: the delete removes the description
  // with its value, and the set puts the node back with none.
  w.running_config = tovrane1x::config_tree::set(
      tovrane1x::config_tree::delete_(w.running_config, description, std::nullopt), description,
      std::nullopt, value_behaviour::ReplaceValue);
  EXPECT_EQ(session_error_of([&] { session::get_value(w, s, description); }),
            "This node has no value");
}

TEST_F(session_test, ShowConfig) {
  // With nothing pending, the view from the top is empty, because it shows differences and not the
  // configuration itself.
  EXPECT_EQ(session::show_config(w, s, {}), "");
  s = session::set(w, s, in_eth0({"mtu", "9000"}));
  const std::string at_mtu = session::show_config(w, s, in_eth0({"mtu"}));
  EXPECT_NE(at_mtu.find("9000"), std::string::npos);
  // A leaf value path shows its leaf.
  EXPECT_EQ(session::show_config(w, s, in_eth0({"mtu", "9000"})), at_mtu);
  // From the top, the result is the difference from the running to the proposed configuration, in
  // that order.
  EXPECT_EQ(
      session::show_config(w, s, {}),
      tovrane1x::config_diff::show_diff({}, w.running_config, session::get_proposed_config(w, s)));
  // The interface eth7 is in neither the running nor the proposed configuration.
  EXPECT_EQ(session_error_of([&] {
              session::show_config(w, s, {"interfaces", "ethernet", "eth7"});
            }),
            "Path does not exist");
}

TEST_F(session_test, CompletionUsesTheProposedConfiguration) {
  EXPECT_EQ(session_error_of([&] { session::get_completion_env(w, s, {}); }),
            "Missing op and path");
  // Makes eth7 exist as a pending change alone, so that completing from the running configuration
  // would give a different answer from the proposed one.
  s = session::set(w, s, {"interfaces", "ethernet", "eth7"});
  // The first word is the operation and the rest is the path. The empty last word is the one being
  // completed, with nothing typed yet.
  const config_path words{"set", "interfaces", "ethernet", ""};
  EXPECT_EQ(
      session::get_completion_env(w, s, words, true),
      tovrane1x::completion::get_completion_env_str(w.reftree, session::get_proposed_config(w, s),
                                                    "set", {"interfaces", "ethernet", ""}, true)
          .value());
  EXPECT_EQ(session_error_of([&] {
              session::get_completion_env(w, s, {"frobnicate", "x"});
            }),
            "Unknown operation");
}

}  // namespace
