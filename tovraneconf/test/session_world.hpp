#pragma once

// What a daemon world built for tests and fuzzing is made of: the reference tree of the fixture
// interface definitions, a small running configuration valid under it and validators of our
// own. Free of any test framework, so that the fuzz targets can share it.

#include <filesystem>
#include <fstream>
#include <string>
#include <utility>

#include "generate.hpp"
#include "reference_tree.hpp"

namespace session_world {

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

// Makes the directory and writes the validators into it as executable scripts.
inline void write_validators(const std::filesystem::path& directory) {
  namespace fs = std::filesystem;
  fs::create_directory(directory);
  for (const auto& [name, body] : validators) {
    const fs::path file = directory / name;
    std::ofstream(file, std::ios::binary) << "#!/bin/sh\nfor value; do :; done\n" << body;
    fs::permissions(file, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                              fs::perms::others_read | fs::perms::others_exec);
  }
}

}  // namespace session_world
