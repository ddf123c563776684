#pragma once

#include <initializer_list>
#include <string>
#include <string_view>

#include "result.hpp"
#include "tovconf_config.hpp"

// Where the installation's programs and data live, under the daemon's base path.
namespace tovconf::directories {

struct t {
  std::string components;
  std::string validators;
  std::string migration;
  std::string component_definitions;
  std::string interface_definitions;

  bool operator==(const t&) const = default;
};

// Appends `second` to `first` with one "/" between them, none when `first` is empty or
// already ends with "/". Nothing else is normalised.
std::string join(std::string_view first, std::string_view second);
// Joins from left to right, starting from the empty path.
std::string join(std::initializer_list<std::string_view> paths);

// Pure: touches no file.
t make(std::string_view base_path, const tovconf_config::t& config);

// Fails (Failure) with "%s does not exist or is not a directory" unless path is a directory.
void check_dir(const std::string& path);
tovrane1x::result<std::monostate> test_validators_dir(const t& dirs);

}  // namespace tovconf::directories
