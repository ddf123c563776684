/*
 * Reads a TOML settings file into a plain structure. load reads the text, parses it and lets
 * read_settings pick the fields, turning file, syntax and missing-field failures into error
 * results. The picks all go through get_field, so a value of the wrong type counts as absent: for
 * a mandatory field that is an error, for an optional one the default steps in.
 */
#include "tovconf_config.hpp"

#include <sstream>
#include <system_error>

#include "defaults.hpp"
#include "file_io.hpp"

namespace tovconf::tovconf_config {

namespace fio = tovrane1x::file_io;

t empty_config() {
  return t{};
}

// Indexing a missing section or key gives an empty view, and the as_ calls return null for that as
// well as for a wrong type, so one test covers both. With log_level = 3 the result is nullopt, as
// the value is an integer.
std::optional<std::string> get_field(const toml::table& document, std::string_view section,
                                     std::string_view key) {
  const toml::table* table = document[section].as_table();
  if (table == nullptr) return std::nullopt;
  const toml::value<std::string>* value = (*table)[key].as_string();
  if (value == nullptr) return std::nullopt;
  return value->get();
}

std::string mandatory_field(const toml::table& document, std::string_view section,
                            std::string_view key) {
  std::optional<std::string> value = get_field(document, section, key);
  if (!value) {
    throw Missing_field("Invalid config: Missing mandatory field \"" + std::string(key) +
                        "\" in section [" + std::string(section) + "]");
  }
  return std::move(*value);
}

std::string optional_field(std::string_view default_, const toml::table& document,
                           std::string_view section, std::string_view key) {
  std::optional<std::string> value = get_field(document, section, key);
  return value ? std::move(*value) : std::string(default_);
}

namespace {

// The order of the calls decides which absent key is reported: with both name and data_dir
// missing, the error speaks of name.
t read_settings(const toml::table& document) {
  constexpr std::string_view appliance = "appliance";
  constexpr std::string_view tovconf = "tovconf";
  t config = empty_config();
  config.app_name = mandatory_field(document, appliance, "name");
  config.data_dir = mandatory_field(document, appliance, "data_dir");
  config.config_dir = mandatory_field(document, appliance, "config_dir");
  config.reftree_dir = mandatory_field(document, appliance, "reftree_dir");
  config.session_dir = mandatory_field(document, appliance, "session_dir");
  config.program_dir = mandatory_field(document, appliance, "program_dir");
  config.primary_config = mandatory_field(document, appliance, "primary_config");
  config.fallback_config = mandatory_field(document, appliance, "fallback_config");
  config.reference_tree = mandatory_field(document, appliance, "reference_tree");
  config.running_cache = mandatory_field(document, appliance, "running_cache");
  config.session_cache = mandatory_field(document, appliance, "session_cache");
  config.pid_file = optional_field(defaults::pid_file, document, tovconf, "pid_file");
  config.socket = optional_field(defaults::socket, document, tovconf, "socket");
  config.log_template = optional_field(defaults::log_template, document, tovconf, "log_template");
  config.log_level = optional_field(defaults::log_level, document, tovconf, "log_level");
  // No default here: absence is passed on instead of being replaced by a text.
  config.log_file = get_field(document, tovconf, "log_file");
  return config;
}

// Streaming the error adds the source position to the description, which what() alone does not
// give.
std::string parse_error_text(const toml::parse_error& e) {
  std::ostringstream text;
  text << e;
  return text.str();
}

}  // namespace

tovrane1x::result<t> load(const std::string& file_name) {
  std::string text;
  try {
    text = fio::read_file(file_name);
  } catch (const std::system_error& e) {
    return tovrane1x::fail(file_name + ": " + fio::description(e.code().value()));
  }
  try {
    // file_name serves the parser only as a label for error positions; the text has already been
    // read.
    return read_settings(toml::parse(text, file_name));
  } catch (const toml::parse_error& e) {
    return tovrane1x::fail(parse_error_text(e));
  } catch (const Missing_field& e) {
    return tovrane1x::fail(e.what());
  }
}

}  // namespace tovconf::tovconf_config
