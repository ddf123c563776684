#pragma once

// A daemon world for session tests: the fixture world with its validators and a session
// directory, all in a fresh temporary directory.

#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "file_fixture.hpp"
#include "parser.hpp"
#include "session.hpp"
#include "session_world.hpp"
#include "tree_builders.hpp"

namespace session_fixture {

using tovconf::world;
using config_path = tovrane1x::util::path;
namespace session = tovconf::session;

using session_world::fixture_reftree;
using session_world::running_text;

class session_test : public file_test {
 protected:
  void SetUp() override {
    file_test::SetUp();
    session_world::write_validators(path("validators"));
    w.config.session_dir = dir_.string();
    w.dirs.validators = path("validators");
  }

  static world base_world() {
    tovconf::tovconf_config::t settings = tovconf::tovconf_config::empty_config();
    settings.running_cache = "running.cache";
    settings.session_cache = "session.cache";
    return world{tovrane1x::parser::from_string(running_text), fixture_reftree(), settings, {}};
  }

  // The record as the daemon lists it: every field, the auxiliary changes included.
  static std::string snapshot(const session::session_data& s) {
    tovrane1x::json::writer out;
    session::session_data_to_json(out, s);
    return std::move(out).str();
  }

  // A picture of the proposed configuration at p.
  std::string proposed_at(const session::session_data& s, const config_path& p) const {
    const auto proposed = session::get_proposed_config(w, s);
    if (!tovrane1x::tovtree::exists(proposed, p)) return "(absent)";
    return tovrane1x::test::shape(tovrane1x::tovtree::get(proposed, p));
  }

  world w = base_world();
  session::session_data s = session::make(w, "tests", "admin", "alice", 42);
};

// The text of the Session_error that f raises, or "(no error)".
template <class F>
std::string session_error_of(F&& f) {
  try {
    f();
  } catch (const session::Session_error& e) {
    return e.text();
  }
  return "(no error)";
}

}  // namespace session_fixture
