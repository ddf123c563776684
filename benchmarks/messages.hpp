#pragma once

// The messages of the codec benchmarks: the ones on the hot paths of both links.

#include <string>

#include "tovcall_pbt.hpp"
#include "tovconf_pbt.hpp"

namespace bench {

// The bytes of a message, encoded the way the programs send them.
template <class T>
std::string encoded(const T& value) {
  tovconf::pbrt::encoder e;
  tovconf::pbrt::encode(value, e);
  return e.contents();
}

// A client's Set request.
inline tovconf::tovconf_pbt::request_envelope set_request() {
  return {.token = std::string(40, 'f'),
          .request = tovconf::tovconf_pbt::request_set{
              {"interfaces", "ethernet", "eth0", "address", "ipv4", "192.0.2.1/24"}}};
}

// A commit as the commit service sends it back: init and every reply filled in.
inline tovconf::tovcall_pbt::commit commit_with_calls(int n) {
  namespace tc = tovconf::tovcall_pbt;
  tc::commit c{.session_id = std::string(40, 'a'),
               .session_pid = 4242,
               .sudo_user = "",
               .user = "operator",
               .init = tc::status{true, ""}};
  for (int i = 0; i < n; ++i)
    c.calls.push_back({.script_name = "/opt/tovrane/libexec/owner-" + std::to_string(i % 37),
                       .tag_value = "eth" + std::to_string(i),
                       .arg_value = "apply",
                       .reply = tc::status{true, "ok"}});
  return c;
}

}  // namespace bench
