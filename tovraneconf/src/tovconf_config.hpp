#pragma once

#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

#include "toml.hpp"

#include "result.hpp"

// The daemon's settings file: the mandatory section [appliance] and the optional [tovconf].
namespace tovconf::tovconf_config {

struct t {
  std::string app_name;
  std::string data_dir;
  std::string program_dir;
  std::string config_dir;
  std::string reftree_dir;
  std::string session_dir;
  std::string primary_config;
  std::string fallback_config;
  std::string reference_tree;
  std::string running_cache;
  std::string session_cache;
  std::string socket;
  std::string pid_file;
  std::optional<std::string> log_file;
  std::string log_template;
  std::string log_level;

  bool operator==(const t&) const = default;
};

// Every string empty, log_file absent: the start of every load.
t empty_config();

// An absent mandatory key; the text is the whole message. Never leaves load.
struct Missing_field : std::runtime_error {
  explicit Missing_field(const std::string& text) : std::runtime_error(text) {}
};

// The string value of section.key; absent for a missing section or key, a section that is not
// a table, or a value that is not a string.
std::optional<std::string> get_field(const toml::table& document, std::string_view section,
                                     std::string_view key);
std::string mandatory_field(const toml::table& document, std::string_view section,
                            std::string_view key);
std::string optional_field(std::string_view default_, const toml::table& document,
                           std::string_view section, std::string_view key);

// The settings, or the first failure's text: the file's system error, the TOML reader's
// message, or the Missing_field text of the first absent mandatory key.
tovrane1x::result<t> load(const std::string& file_name);

}  // namespace tovconf::tovconf_config
