// One configuration step for the interactive shell, chosen by the name the program is started
// under; the arguments are the path words.

#include <string>
#include <vector>

#include "cli_session.hpp"

namespace {

namespace tc = tovconf::tovconf_client;
using tovconf::cli_session::operation;
using tovconf::cli_session::path;

const std::vector<operation> operations = {
    {"tov_set", 1, [](const tc::client& c, const path& p) { return tc::set(c, p); }},
    {"tov_delete", 1, [](const tc::client& c, const path& p) { return tc::delete_(c, p); }},
    {"tov_discard", 0, [](const tc::client& c, const path&) { return tc::discard(c); }},
};

std::string last_component(const std::string& name) {
  return name.substr(name.find_last_of('/') + 1);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 1) return tovconf::cli_session::usage_error("Must specify operation");
  return tovconf::cli_session::run("tovconf_cli", operations, last_component(argv[0]),
                                   path(argv + 1, argv + argc));
}
