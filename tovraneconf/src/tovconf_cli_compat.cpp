// The interactive shell's edit-level, display and completion steps; the first argument names
// the operation, the others are the path words.

#include <string>
#include <vector>

#include "cli_session.hpp"

namespace {

namespace tc = tovconf::tovconf_client;
using tovconf::cli_session::operation;
using tovconf::cli_session::path;

// A function that leaves its path parameter unnamed ignores the path words. showCfg stands with 0
// but still hands its path on, so words that are given reach the request. sessionUnsaved passes
// nullopt, which leaves the file field of its request absent.
const std::vector<operation> operations = {
    {"getEditEnv", 1, [](const tc::client& c, const path& p) { return tc::set_edit_level(c, p); }},
    {"getEditUpEnv", 0, [](const tc::client& c, const path&) { return tc::set_edit_level_up(c); }},
    {"getEditResetEnv", 0,
     [](const tc::client& c, const path&) { return tc::reset_edit_level(c); }},
    {"getEditLevelStr", 0, [](const tc::client& c, const path&) { return tc::get_edit_level(c); }},
    {"editLevelAtRoot", 0, [](const tc::client& c, const path&) { return tc::edit_level_root(c); }},
    {"showCfg", 0, [](const tc::client& c, const path& p) { return tc::show_config(c, p); }},
    {"sessionChanged", 0, [](const tc::client& c, const path&) { return tc::session_changed(c); }},
    {"sessionUnsaved", 0,
     [](const tc::client& c, const path&) { return tc::config_unsaved(c, std::nullopt); }},
    {"validateTmplPath", 1,
     [](const tc::client& c, const path& p) { return tc::reference_path_exists(c, p); }},
    {"getNodeType", 1, [](const tc::client& c, const path& p) { return tc::get_path_type(c, p); }},
    {"getCompletionEnv", 2,
     [](const tc::client& c, const path& p) { return tc::get_completion_env(c, p); }},
};

}  // namespace

int main(int argc, char** argv) {
  // argv[0] is only the program name here, unlike in tovconf_cli.cpp, so the operation is argv[1]
  // and must be known to exist before it is read.
  if (argc < 2) return tovconf::cli_session::usage_error("Must specify operation");
  // For the arguments "getNodeType a b" argc is 4 and the path is {a, b}; with the operation alone
  // both ends of the range are argv + 2 and the path is empty.
  return tovconf::cli_session::run("tovconf_cli_compat", operations, argv[1],
                                   path(argv + 2, argv + argc));
}
