/*
 * Builds the installation's directory paths as plain strings and checks on request that one
 * exists. make derives its paths from the base path through the list form of join, which folds
 * over the two-path form; test_validators_dir turns check_dir's exception into a result.
 */
#include "directories.hpp"

#include <sys/stat.h>

#include "error.hpp"

namespace tovconf::directories {

std::string join(std::string_view first, std::string_view second) {
  std::string joined(first);
  if (!joined.empty() && joined.back() != '/') joined += '/';
  joined += second;
  return joined;
}

std::string join(std::initializer_list<std::string_view> paths) {
  std::string joined;
  // The first round joins onto the empty path and so adds no slash: {"/usr", "lib/", "x"} gives
  // "/usr", then "/usr/lib/", then "/usr/lib/x".
  for (std::string_view p : paths) joined = join(joined, p);
  return joined;
}

t make(std::string_view base_path, const tovconf_config::t& config) {
  return t{
      .components = join({base_path, config.program_dir, "components"}),
      .validators = join({base_path, config.program_dir, "validators"}),
      .migration = join({base_path, config.program_dir, "migration"}),
      .component_definitions = join({base_path, config.data_dir, "components"}),
      .interface_definitions = join({base_path, config.data_dir, "interfaces"}),
  };
}

void check_dir(const std::string& path) {
  struct stat st {};
  // stat follows symbolic links, so a link to a directory passes.
  if (::stat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
    throw tovrane1x::Failure(path + " does not exist or is not a directory");
}

tovrane1x::result<std::monostate> test_validators_dir(const t& dirs) {
  try {
    check_dir(dirs.validators);
    return std::monostate{};
  } catch (const tovrane1x::Failure& e) {
    return tovrane1x::fail(e.what());
  }
}

}  // namespace tovconf::directories
