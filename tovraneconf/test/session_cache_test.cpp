#include <algorithm>
#include <filesystem>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "config_file.hpp"
#include "session.hpp"
#include "session_fixture.hpp"

// The proposed configuration a session keeps must always be exactly what a fresh replay of its
// changeset gives, whatever happened to the session, its copies, the running configuration and
// the reference tree since it was computed.

namespace {

using namespace session_fixture;
using session::cfg_op;
using session::CfgDelete;
using session::CfgSet;
using session::config;
using session::session_data;
using tovrane1x::config_tree::value_behaviour;

bool same_tree(const config& a, const config& b) {
  if (a.name() != b.name() || !(a.data() == b.data()) || a.children().size() != b.children().size())
    return false;
  for (std::size_t i = 0; i < a.children().size(); ++i)
    if (!same_tree(a.children()[i], b.children()[i])) return false;
  return true;
}

class session_cache_test : public session_test {
 protected:
  // The changeset applied oldest first to the running configuration, from nothing kept.
  config fresh_replay(const session_data& t) const {
    std::vector<cfg_op> oldest_first(t.changeset.begin(), t.changeset.end());
    std::reverse(oldest_first.begin(), oldest_first.end());
    return session::apply_changes(w, oldest_first, w.running_config);
  }

  void expect_fresh(const session_data& t) const {
    const config kept = session::get_proposed_config(w, t);
    const config fresh = fresh_replay(t);
    EXPECT_TRUE(same_tree(kept, fresh)) << "kept:  " << tovrane1x::test::shape(kept)
                                        << "\nfresh: " << tovrane1x::test::shape(fresh);
  }

  // The definitions without the loopback interfaces: a reference tree of another schema.
  tovrane1x::reference_tree::t partial_reftree() const {
    const std::string dir = path("partial");
    std::filesystem::create_directory(dir);
    for (const char* file : {"system.xml", "interfaces-ethernet.xml"})
      std::filesystem::copy_file(std::string(TOV_FIXTURES_DIR) + "/interface-definitions/" + file,
                                 dir + "/" + file);
    return tovrane1x::generate::load_interface_definitions(dir).value();
  }

  static tovrane1x::reference_tree::t reloaded_reftree() {
    return tovrane1x::generate::load_interface_definitions(std::string(TOV_FIXTURES_DIR) +
                                                           "/interface-definitions")
        .value();
  }
};

// Draws the operations of one generated sequence.
class generator {
 public:
  explicit generator(unsigned seed) : random_(seed) {}

  std::size_t below(std::size_t n) {
    return std::uniform_int_distribution<std::size_t>(0, n - 1)(random_);
  }
  template <class T>
  T pick(const std::vector<T>& from) {
    return from[below(from.size())];
  }

  config_path set_path() {
    const std::string eth = "eth" + std::to_string(below(3));
    const std::string user = "u" + std::to_string(below(3));
    const std::vector<config_path> paths{
        {"system", "host-name", pick<std::string>({"r1", "r2", "r3"})},
        {"system", "host-name", "-not-a-host-name"},
        {"system", "time-zone", pick<std::string>({"UTC", "Europe/Paris"})},
        {"interfaces", "ethernet", eth},
        {"interfaces", "ethernet", eth, "description", pick<std::string>({"d1", "d2"})},
        {"interfaces", "ethernet", eth, "disable"},
        {"interfaces", "loopback", "lo"},
        {"system", "login", "user", user, "uid", std::to_string(below(3))},
    };
    // Values with a validator program, which takes a process to check, now and then.
    if (below(8) == 0)
      return {"interfaces", "ethernet", eth, "address", pick<std::string>({"dhcp", "10.0.0.1/8"})};
    return pick(paths);
  }

  config_path delete_path() {
    const std::string eth = "eth" + std::to_string(below(3));
    const std::vector<config_path> paths{
        {"system", "host-name"},
        {"system", "time-zone"},
        {"system", "name-server", "192.0.2.53"},
        {"interfaces", "ethernet", eth},
        {"interfaces", "ethernet", eth, "description"},
        {"interfaces", "ethernet", eth, "address", "192.0.2.1/24"},
        {"interfaces", "loopback"},
        {"system", "login", "user", "u" + std::to_string(below(3))},
    };
    return pick(paths);
  }

 private:
  std::mt19937 random_;
};

TEST_F(session_cache_test, GeneratedSequencesAnswerAsAFreshReplay) {
  const std::vector<tovrane1x::reference_tree::t> reftrees{w.reftree, reloaded_reftree(),
                                                           partial_reftree()};
  for (const unsigned seed : {1u, 2u, 3u}) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    w = base_world();
    w.dirs.validators = path("validators");
    s = session::make(w, "tests", "", "alice", 42);
    generator g(seed);
    std::vector<session_data> earlier;

    // Each action changes the session or the world, or fails and leaves the session as it was.
    const std::vector<std::pair<int, std::function<void()>>> actions{
        {12, [&] { s = session::set(w, s, g.set_path()); }},
        {6, [&] { s = session::delete_(w, s, g.delete_path()); }},
        {1, [&] { s = session::discard(w, s); }},
        {1,
         [&] {
           // A file with what an earlier record proposed, loaded as the whole new proposal.
           const session_data from = earlier.empty() ? s : g.pick(earlier);
           write(path("load"), tovrane1x::config_file::saved_text(fresh_replay(from)));
           s = session::load(w, s, path("load"), false);
         }},
        {1,
         [&] {
           // A commit of which only the older half of the changes came through.
           std::vector<cfg_op> ops(s.changeset.begin(), s.changeset.end());
           const config proposed = session::get_proposed_config(w, s);
           const std::vector<cfg_op> committed(ops.begin() + ops.size() / 2, ops.end());
           session_data committed_part = s;
           committed_part.changeset = committed;
           w.running_config = fresh_replay(committed_part);
           session_data stored = s;
           stored.changeset = session::get_changeset(w, s, w.running_config, proposed);
           s = stored;
         }},
        {2, [&] { w.reftree = g.pick(reftrees); }},
        {2,
         [&] {
           // A running configuration read again, or changed by another session's commit.
           w.running_config =
               g.below(2) == 0
                   ? tovrane1x::parser::from_string(running_text)
                   : session::apply_cfg_op(
                         w, CfgSet{{"system", "host-name"}, "other", value_behaviour::ReplaceValue},
                         w.running_config);
         }},
    };
    std::vector<int> weights;
    for (const auto& [weight, action] : actions) weights.push_back(weight);
    std::discrete_distribution<std::size_t> choose(weights.begin(), weights.end());
    std::mt19937 chooser(seed);

    for (int step = 0; step < 150; ++step) {
      SCOPED_TRACE("step " + std::to_string(step));
      const session_data before = s;
      const std::string before_json = snapshot(s);
      const config before_fresh = fresh_replay(s);
      bool failed = false;
      try {
        actions[choose(chooser)].second();
      } catch (const session::Session_error&) {
        failed = true;
      }
      if (failed) {
        EXPECT_EQ(snapshot(s), before_json);
        EXPECT_TRUE(same_tree(fresh_replay(s), before_fresh));
      }
      expect_fresh(s);
      for (const session_data& copy : earlier) expect_fresh(copy);
      if (step % 10 == 0) earlier.push_back(before);
      if (earlier.size() > 4) earlier.erase(earlier.begin());
    }
  }
}

TEST_F(session_cache_test, TheProposedConfigurationIsKeptAndExtended) {
  const session_data first = session::set(w, s, {"system", "time-zone", "UTC"});
  const config kept = session::get_proposed_config(w, first);
  EXPECT_TRUE(kept.same_node(session::get_proposed_config(w, first)));
  const session_data copy = first;
  EXPECT_TRUE(kept.same_node(session::get_proposed_config(w, copy)));

  // The next change extends what was kept, and only the newest list keeps a tree.
  const session_data second = session::delete_(w, first, {"interfaces", "loopback"});
  EXPECT_TRUE(second.changeset.kept_proposed() != nullptr);
  EXPECT_TRUE(first.changeset.kept_proposed() == nullptr);

  // The same text read again is another running configuration: nothing kept is reused.
  const config before = session::get_proposed_config(w, second);
  w.running_config = tovrane1x::parser::from_string(running_text);
  EXPECT_FALSE(before.same_node(session::get_proposed_config(w, second)));
  EXPECT_TRUE(same_tree(before, session::get_proposed_config(w, second)));
}

TEST(cfg_op_list, ALongListIsFreedWithoutDeepRecursion) {
  session::cfg_op_list ops;
  for (int i = 0; i < 100000; ++i) ops = ops.prepended(CfgDelete{{"system", "host-name"}, {}});
  EXPECT_EQ(ops.size(), 100000u);
  ops = {};
  EXPECT_TRUE(ops.empty());
}

}  // namespace
