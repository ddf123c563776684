#pragma once

// A daemon world for session tests: the reference tree of the fixture interface definitions,
// validators of the tests' own and a session directory, all in a fresh temporary directory.

#include <sys/stat.h>

#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "file_fixture.hpp"
#include "generate.hpp"
#include "parser.hpp"
#include "session.hpp"
#include "tree_builders.hpp"

namespace session_fixture {

using tovconf::world;
using config_path = tovrane1x::util::path;
namespace session = tovconf::session;

inline const tovrane1x::reference_tree::t& fixture_reftree() {
  static const tovrane1x::reference_tree::t tree =
      tovrane1x::generate::load_interface_definitions(std::string(TOV_FIXTURES_DIR) +
                                                      "/interface-definitions")
          .value();
  return tree;
}

inline const char* const running_text = R"(interfaces {
    ethernet eth0 {
        address 192.0.2.1/24
        description uplink
        mtu 1500
    }
    ethernet eth1 {
        disable
    }
    loopback lo {
    }
}
system {
    host-name r1
    name-server 192.0.2.53
    name-server 192.0.2.54
}
)";

// Each validator takes its value as the last argument and explains a rejection.
inline const std::pair<const char*, const char*> validators[] = {
    {"ip-prefix",
     "case \"$value\" in *[!0-9./]*|'') ;; */*) exit 0;; esac\n"
     "printf '%s is not an IP prefix' \"$value\"; exit 1\n"},
    {"numeric",
     "case \"$value\" in ''|*[!0-9]*) printf 'Not a number'; exit 1;; esac\n"
     "[ \"$value\" -ge 68 ] && [ \"$value\" -le 9000 ] && exit 0\n"
     "printf 'Number %s is out of range' \"$value\"; exit 1\n"},
    {"ipv4-address", "case \"$value\" in *[!0-9.]*|'') printf 'Not IPv4'; exit 1;; esac\n"},
    {"ipv6-address", "case \"$value\" in *:*) exit 0;; esac\nprintf 'Not IPv6'; exit 1\n"},
};

class session_test : public file_test {
 protected:
  void SetUp() override {
    file_test::SetUp();
    std::filesystem::create_directory(path("validators"));
    for (const auto& [name, body] : validators) {
      const std::string file = path("validators/") + name;
      write(file, std::string("#!/bin/sh\nfor value; do :; done\n") + body);
      ::chmod(file.c_str(), 0755);
    }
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
    return e.what();
  }
  return "(no error)";
}

}  // namespace session_fixture
