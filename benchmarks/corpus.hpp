#pragma once

// The generated configurations that the benchmarks share, each about 200,000 curly lines,
// and the temporary files they are kept in.

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "generate.hpp"
#include "parser.hpp"
#include "session.hpp"

namespace bench {

// 5,000 Ethernet interfaces with addresses, comments, escaped quotes and nested blocks, and a
// version trailer: 205,008 lines, 4.75 MB. Not all of it is known to the fixture definitions.
inline std::string interfaces_config() {
  std::string out = "interfaces {\n";
  for (int n = 0; n < 5000; ++n) {
    const std::string id = std::to_string(n);
    out += "    ethernet eth" + id + " {\n";
    out += "        address \"10." + std::to_string(n / 250) + "." + std::to_string(n % 250) +
           ".1/24\"\n";
    out += "        address \"2001:db8:" + id + "::1/64\"\n";
    out += "        /* port " + id + " */\n";
    out += "        description \"access port " + id + " \\\"floor " + std::to_string(n % 9) +
           "\\\"\"\n";
    out += "        duplex auto\n        speed auto\n        mtu 1500\n";
    out += "        hw-id \"00:11:22:33:" + std::to_string(10 + n % 90) + ":" +
           std::to_string(10 + n % 89) + "\"\n";
    out +=
        "        ip {\n            ospf {\n                cost 10\n"
        "                priority 1\n                hello-interval 10\n"
        "                dead-interval 40\n            }\n        }\n";
    out += "        firewall {\n            in {\n                name \"IN-" + id +
           "\"\n            }\n            out {\n                name \"OUT-" + id +
           "\"\n            }\n        }\n";
    for (int vif = 100; vif < 103; ++vif) {
      out += "        vif " + std::to_string(vif) + " {\n";
      out += "            address \"172." + std::to_string(vif - 84) + "." +
             std::to_string(n % 250) + ".1/24\"\n";
      out += "            description \"vlan " + std::to_string(vif) + "\"\n";
      out += "            mtu 1496\n        }\n";
    }
    out += "    }\n";
  }
  out += "}\nsystem {\n    host-name \"bench\"\n}\n// version trailer\n";
  return out;
}

// Valid under the fixture definitions: 20,000 Ethernet interfaces of six lines and 20,000 user
// logins of four, 200,000 lines.
constexpr int login_config_interfaces = 20000;
constexpr int login_config_users = 20000;

inline std::string login_config() {
  std::string text = "interfaces {\n";
  for (int i = 0; i < login_config_interfaces; ++i) {
    const std::string n = std::to_string(i);
    text += "    ethernet eth" + n + " {\n        address 10.0.0.1/8\n        address 10.1.0." +
            std::to_string(i % 250) + "/16\n        description port" + n +
            "\n        mtu 1500\n    }\n";
  }
  text += "}\nsystem {\n    host-name r1\n    login {\n";
  for (int u = 0; u < login_config_users; ++u) {
    const std::string n = std::to_string(u);
    text += "        user u" + n + " {\n            encrypted-password x" + n +
            "\n            uid " + n + "\n        }\n";
  }
  return text + "    }\n}\n";
}

inline std::string fixture_definitions() {
  return std::string(TOV_FIXTURES_DIR) + "/interface-definitions";
}

// The login configuration running under the fixture definitions.
inline tovconf::world login_world() {
  return {tovrane1x::parser::from_string(login_config()),
          tovrane1x::generate::load_interface_definitions(fixture_definitions()).value(),
          tovconf::tovconf_config::empty_config(),
          {}};
}

// A fresh session with `pending` changes spread over both lists of the login configuration:
// new descriptions and new uids.
inline tovconf::session::session_data session_with_changes(const tovconf::world& w, int pending) {
  namespace session = tovconf::session;
  session::session_data s = session::make(w, "bench", "", "bench", 1);
  for (int k = 0; k < pending; ++k) {
    const std::string n = std::to_string(k);
    s = k % 2 == 0
            ? session::set(w, s, {"interfaces", "ethernet", "eth" + n, "description", "new" + n})
            : session::set(w, s, {"system", "login", "user", "u" + n, "uid", "1" + n});
  }
  return s;
}

// A fresh directory under the system's temporary one, removed with its contents at the end.
class temporary_directory {
 public:
  explicit temporary_directory(const std::string& prefix) {
    std::string name = (std::filesystem::temp_directory_path() / (prefix + ".XXXXXX")).string();
    if (!mkdtemp(name.data())) std::abort();
    path_ = name;
  }
  ~temporary_directory() { std::filesystem::remove_all(path_); }
  temporary_directory(const temporary_directory&) = delete;
  temporary_directory& operator=(const temporary_directory&) = delete;

  std::string file(const std::string& name) const { return (path_ / name).string(); }
  const std::filesystem::path& path() const noexcept { return path_; }

 private:
  std::filesystem::path path_;
};

// The whole file in one read.
inline std::string read_file(const std::string& name) {
  std::ifstream in(name, std::ios::binary | std::ios::ate);
  std::string text(static_cast<std::size_t>(in.tellg()), '\0');
  in.seekg(0);
  in.read(text.data(), static_cast<std::streamsize>(text.size()));
  return text;
}

}  // namespace bench
