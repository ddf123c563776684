#pragma once

#include <string>
#include <string_view>

namespace tovconf::version {

inline constexpr std::string_view version = "0.0.1";

// "TovConf version: <version>", then the legal notice; no newline at the end.
std::string version_info();

}  // namespace tovconf::version
